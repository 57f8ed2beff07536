/*
 * Puts cached pictures on GDI devices and keeps the one palette object they share. display_init
 * settles g_display_kind first, because the program palette and the later drawing choices depend
 * on it. Screen drawing runs from draw_picture_hook through draw_picture, which composes
 * transparent pictures in memory over what fill_behind paints there. Printing, background tiling
 * and the clipboard take their own paths from the same bits. Document coordinates become device
 * coordinates by subtracting the scroll offsets, and rows counted from the top are turned round by
 * source_y.
 */
#include "images/colour_win32.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/preferences.h"
#include "core/messages.h"
#include "core/window_context.h"
#include "html/document.h"
#include "images/inline_images.h"

namespace {

HPALETTE g_palette;
bool g_kind_forced;

const BITMAPINFO* as_bitmapinfo(const DeviceInfo* info) {
  return reinterpret_cast<const BITMAPINFO*>(info);
}

void make_palette() {
  if (g_palette || g_display_kind != DISPLAY_PALETTE) return;
  // LOGPALETTE declares room for a single entry, so this struct repeats its layout with the full
  // table. The fields must stay in this order for the cast below to hold.
  struct {
    WORD version, count;
    PALETTEENTRY entries[PROGRAM_PALETTE_SIZE];
  } lp;
  lp.version = 0x300;
  lp.count = PROGRAM_PALETTE_SIZE;
  for (int i = 0; i < PROGRAM_PALETTE_SIZE; i++) {
    lp.entries[i].peRed = g_program_palette[i].red;
    lp.entries[i].peGreen = g_program_palette[i].green;
    lp.entries[i].peBlue = g_program_palette[i].blue;
    lp.entries[i].peFlags = 0;
  }
  g_palette = CreatePalette(reinterpret_cast<LOGPALETTE*>(&lp));
}

COLORREF brush_colour(uint32_t rgb) {
  // The top byte of a COLORREF tells GDI how to read the rest, so it is cleared before the palette
  // marker may be added.
  rgb &= 0xffffff;
  return g_display_kind == DISPLAY_PALETTE ? (0x02000000 | rgb) : rgb;
}

void fill(HDC dc, int left, int top, int right, int bottom, uint32_t rgb) {
  HBRUSH brush = CreateSolidBrush(brush_colour(rgb));
  if (!brush) return;
  RECT r = {left, top, right, bottom};
  FillRect(dc, &r, brush);
  DeleteObject(brush);
}

// The window whose document shows image on dc: the one painting into dc,
// else the first showing a document that uses it.
WindowContext* window_for(HDC dc, const ImageRecord* image) {
  for (WindowContext* w = g_window_list; w; w = w->next)
    if (w->hdc == dc) return w;
  for (WindowContext* w = g_window_list; w; w = w->next) {
    if (!w->doc) continue;
    for (int32_t u = 0; u < image->users_count; u++)
      if (image->users[u].document == w->doc) return w;
  }
  return nullptr;
}

// Asked before tiling because draw_background returns silently when it cannot draw, and
// fill_behind must then choose a plain colour instead.
bool background_usable(const Document* doc) {
  const ImageRecord* bg = doc ? doc->background : nullptr;
  return bg && image_usable(bg) && bg->bits && bg->device_info && !g_prefs.ignore_document_attributes;
}

// What lies behind a picture at doc_left, doc_top (document coordinates),
// into mem at 0, 0.
void fill_behind(WindowContext* w, HDC mem, int doc_left, int doc_top, int width, int height) {
  Document* doc = w ? w->doc : nullptr;
  if (background_usable(doc)) {
    // Passing doc_left and doc_top as the scroll offsets puts that document place at 0, 0 in mem,
    // while the tiles stay aligned to the document's origin.
    draw_background(w, mem, doc_left, doc_top, doc_left + width, doc_top + height, doc_left, doc_top);
    return;
  }
  // The page's own colour wins, then the system window colour, then the setting. Ignoring document
  // attributes skips only the first.
  uint32_t colour = g_prefs.background_color;
  if (doc && (doc->colour_flags & DOCF_BACKGROUND) && !g_prefs.ignore_document_attributes)
    colour = doc->background_colour;
  else if (w && g_prefs.use_system_colors)
    colour = GetSysColor(COLOR_WINDOW);
  fill(mem, 0, 0, width, height, colour);
}

// StretchDIBits takes the source rectangle of a bottom-up DIB from its
// lower-left corner; our callers count rows from the top.
int source_y(const DeviceInfo* info, int sy, int sh) { return info->header.height - (sy + sh); }

// Two-colour tables of palette indices are not honoured by every GDI (Wine
// reads the bits as the indices themselves): such a table is given as RGB,
// which the realized program palette matches exactly.
const DeviceInfo* drawable_info(const DeviceInfo* info, DeviceInfo* scratch) {
  // The result points either to info or to scratch, so scratch must live as long as the result is
  // used. Callers must also take usage from the result, since it may have changed.
  if (info->usage != DIB_TABLE_PAL || info->header.bit_count != 1) return info;
  *scratch = *info;
  scratch->usage = DIB_TABLE_RGB;
  for (int i = 0; i < 2; i++) scratch->table.rgb[i] = g_program_palette[info->table.index[i] & 0xff];
  return scratch;
}

}  // namespace

void display_init() {
  // A kind set through display_set_kind outlasts later calls to display_init.
  if (!g_kind_forced) {
    HDC screen = GetDC(nullptr);
    if (screen) {
      g_display_kind = display_classify(GetDeviceCaps(screen, BITSPIXEL), GetDeviceCaps(screen, PLANES));
      ReleaseDC(nullptr, screen);
    }
  }
  colours_refresh_program_palette();
  make_palette();
}

void display_release() {
  if (g_palette) DeleteObject(g_palette);
  g_palette = nullptr;
}

bool palette_init() {
  display_init();
  return true;
}

void palette_free() { display_release(); }

void display_set_kind(DisplayKind kind) {
  g_kind_forced = true;
  g_display_kind = kind;
  // make_palette does nothing while a palette exists, so the old one goes first. The colours are
  // refreshed before it because it copies them.
  display_release();
  colours_refresh_program_palette();
  make_palette();
}

HPALETTE program_palette() { return g_palette; }

bool palette_select(HDC dc) {
  if (g_display_kind != DISPLAY_PALETTE || !g_palette || !dc) return true;
  SelectPalette(dc, g_palette, FALSE);
  return RealizePalette(dc) != GDI_ERROR;
}

void realize_palette_hook(void* dc) { palette_select(static_cast<HDC>(dc)); }

void palette_refresh_colours() {
  colours_refresh_program_palette();
  if (g_display_kind == DISPLAY_PALETTE) {
    if (!g_palette) return;
    PALETTEENTRY e[2];
    for (int i = 0; i < 2; i++) {
      const RgbQuad& q = g_program_palette[PAL_BACKGROUND + i];
      e[i].peRed = q.red;
      e[i].peGreen = q.green;
      e[i].peBlue = q.blue;
      e[i].peFlags = 0;
    }
    // Changing the entries in place keeps the handle, so whoever got it from program_palette still
    // holds the current one.
    SetPaletteEntries(g_palette, PAL_BACKGROUND, 2, e);
    return;
  }
  int n = image_cache_count();
  for (int i = 0; i < n; i++) {
    ImageRecord* r = image_cache_at(i);
    // One failure is reported and the loop goes on, so the other pictures still get their new
    // colours.
    if (r && image_refresh_device(r) < 0) report_message(nullptr, MSG_NO_MEMORY, nullptr, nullptr);
  }
}

// Draws directly when no mask is wanted or can be made, and otherwise builds the result in memory
// and copies it over in one step. rop applies only to the direct draws. The return value is the
// destination height, or 0 when the arguments leave nothing to draw.
int draw_picture(WindowContext* w, HDC dc, int left, int top, int right, int bottom, int inset,
                 int sx, int sy, int sw, int sh, const uint8_t* bits, const DeviceInfo* info,
                 int usage, DWORD rop, int transparent) {
  if (!dc || !bits || !info || sw <= 0 || sh <= 0) return 0;
  int doc_left = left + inset, doc_top = top + inset;
  int x = doc_left, y = doc_top;
  if (w) {
    x -= w->scroll_x;
    y -= w->scroll_y;
  }
  // The inset comes off both sides: left 10, right 30 and inset 2 leave a width of 16.
  int width = right - left - 2 * inset, height = bottom - top - 2 * inset;
  if (width <= 0 || height <= 0) return 0;
  palette_select(dc);
  int ys = source_y(info, sy, sh);
  DeviceInfo mono;
  if (info->header.bit_count == 1) {
    info = drawable_info(info, &mono);
    usage = info->usage;
  }
  DeviceInfo one, two;
  if (transparent < 0 || mask_tables(info, transparent, &one, &two) < 0) {
    StretchDIBits(dc, x, y, width, height, sx, ys, sw, sh, bits, as_bitmapinfo(info), usage, rop);
    return height;
  }
  HDC mem = CreateCompatibleDC(dc);
  // The bitmap is made compatible with dc, not mem: a new memory DC holds a monochrome bitmap, and
  // one matched to it would lose the colours.
  HBITMAP off = mem ? CreateCompatibleBitmap(dc, width, height) : nullptr;
  if (!off) {
    if (mem) DeleteDC(mem);
    // Without the memory bitmap the picture is still drawn, but unmasked, so its transparent
    // pixels show their table colour.
    StretchDIBits(dc, x, y, width, height, sx, ys, sw, sh, bits, as_bitmapinfo(info), usage, rop);
    return height;
  }
  HGDIOBJ old_bitmap = SelectObject(mem, off);
  HPALETTE old_palette = nullptr;
  if (g_display_kind == DISPLAY_PALETTE && g_palette) {
    old_palette = SelectPalette(mem, g_palette, FALSE);
    RealizePalette(mem);
  }
  // Behind, then clear the opaque pixels, then paint them in.
  if (w) fill_behind(w, mem, doc_left, doc_top, width, height);
  else fill(mem, 0, 0, width, height, g_prefs.background_color);
  // For the two passes to work, the first table must be white at the transparent entry and black
  // elsewhere, and the second black at the transparent entry. AND then OR leaves what lies behind
  // untouched there.
  StretchDIBits(mem, 0, 0, width, height, sx, ys, sw, sh, bits, as_bitmapinfo(&one), usage, SRCAND);
  StretchDIBits(mem, 0, 0, width, height, sx, ys, sw, sh, bits, as_bitmapinfo(&two), usage, SRCPAINT);
  BitBlt(dc, x, y, width, height, mem, 0, 0, SRCCOPY);
  if (old_palette) SelectPalette(mem, old_palette, FALSE);
  // A bitmap cannot be deleted properly while selected into a DC, so the old one goes back first.
  SelectObject(mem, old_bitmap);
  DeleteObject(off);
  DeleteDC(mem);
  return height;
}

void draw_picture_hook(void* dc_handle, const ImageRecord* image, const Rect32* dest,
                       int32_t row_first, int32_t row_end, int stretch) {
  HDC dc = static_cast<HDC>(dc_handle);
  if (!dc || !image || !dest || !image->bits || image->width <= 0 || image->height <= 0) return;
  // The printer path takes the whole picture and ignores the row range.
  if (stretch) {
    print_picture(dc, dest->left, dest->top, dest->right - dest->left, dest->bottom - dest->top, 0, 0,
                  image->width, image->height, image);
    return;
  }
  const DeviceInfo* info = static_cast<const DeviceInfo*>(image->device_info);
  if (!info) return;
  if (row_first < 0) row_first = 0;
  if (row_end > image->height) row_end = image->height;
  if (row_first >= row_end) return;
  // dest is on the device already; the window only tells what lies behind,
  // which is found at the matching document place.
  WindowContext* w = window_for(dc, image);
  // The scroll offsets are added here because draw_picture subtracts them again. With scroll_x 1
  // and dest left 4, the picture lies at document 5 and is still drawn at 4.
  int sx = w ? w->scroll_x : 0, sy = w ? w->scroll_y : 0;
  int top = dest->top + row_first + sy;
  draw_picture(w, dc, dest->left + sx, top, dest->left + sx + image->width, top + (row_end - row_first), 0,
               0, row_first, image->width, row_end - row_first, image->bits, info, info->usage, SRCCOPY,
               image->transparent);
}

void print_picture(HDC dc, int x, int y, int width, int height, int sx, int sy, int sw, int sh,
                   const ImageRecord* r) {
  // The table is built afresh for the printer, so the record's device_info is neither needed nor
  // changed.
  DeviceInfo info;
  if (!dc || printer_info_build(&info, r, g_display_kind) < 0) return;
  StretchDIBits(dc, x, y, width, height, sx, source_y(&info, sy, sh), sw, sh, r->bits,
                as_bitmapinfo(&info), DIB_RGB_COLORS, SRCCOPY);
}

void draw_background(WindowContext* w, HDC dc, int left, int top, int right, int bottom,
                     int scroll_x, int scroll_y) {
  Document* doc = w ? w->doc : nullptr;
  if (!dc || !doc || !doc->background) return;
  const ImageRecord* bg = doc->background;
  const DeviceInfo* info = static_cast<const DeviceInfo*>(bg->device_info);
  if (!image_usable(bg) || !bg->bits || !info || bg->width <= 0 || bg->height <= 0) return;
  DeviceInfo mono;
  info = drawable_info(info, &mono);
  // Must come before CreateDIBitmap, since a table of palette indices is looked up in the palette
  // selected into dc.
  palette_select(dc);
  HBITMAP tile = CreateDIBitmap(dc, reinterpret_cast<const BITMAPINFOHEADER*>(&info->header), CBM_INIT,
                                bg->bits, as_bitmapinfo(info), info->usage);
  HDC mem = tile ? CreateCompatibleDC(dc) : nullptr;
  HGDIOBJ old = mem ? SelectObject(mem, tile) : nullptr;
  // The edge tiles reach beyond the area, so drawing is clipped to it. SaveDC lets RestoreDC bring
  // back the caller's clip region afterwards.
  int saved = SaveDC(dc);
  IntersectClipRect(dc, left - scroll_x, top - scroll_y, right - scroll_x, bottom - scroll_y);
  // Rounds down to a multiple of the tile size, also below zero. With width 2, left 5 gives 4 and
  // left -3 gives -4; plain division would give -2 and leave a gap.
  int x0 = left >= 0 ? left / bg->width * bg->width : -((-left + bg->width - 1) / bg->width) * bg->width;
  int y0 = top >= 0 ? top / bg->height * bg->height : -((-top + bg->height - 1) / bg->height) * bg->height;
  for (int y = y0; y < bottom; y += bg->height)
    for (int x = x0; x < right; x += bg->width) {
      // If the tile bitmap or its DC could not be made, each copy is drawn straight from the bits,
      // with the same result.
      if (mem)
        BitBlt(dc, x - scroll_x, y - scroll_y, bg->width, bg->height, mem, 0, 0, SRCCOPY);
      else
        StretchDIBits(dc, x - scroll_x, y - scroll_y, bg->width, bg->height, 0, 0, bg->width, bg->height,
                      bg->bits, as_bitmapinfo(info), info->usage, SRCCOPY);
    }
  RestoreDC(dc, saved);
  if (mem) {
    SelectObject(mem, old);
    DeleteDC(mem);
  }
  if (tile) DeleteObject(tile);
}

bool picture_to_clipboard(WindowContext* w, const ImageRecord* r) {
  const DeviceInfo* info = r ? static_cast<const DeviceInfo*>(r->device_info) : nullptr;
  if (!info || !r->bits) return false;
  DeviceInfo mono;
  info = drawable_info(info, &mono);
  HWND owner = w ? static_cast<HWND>(w->hwnd_frame) : nullptr;
  if (!OpenClipboard(owner)) return false;
  EmptyClipboard();
  bool ok = false;
  // Palette displays offer a device bitmap, made with the program palette selected so that index
  // tables resolve. Other displays offer a packed DIB.
  if (g_display_kind == DISPLAY_PALETTE) {
    HDC screen = GetDC(nullptr);
    if (screen) {
      HPALETTE old = g_palette ? SelectPalette(screen, g_palette, FALSE) : nullptr;
      if (g_palette) RealizePalette(screen);
      HBITMAP bitmap = CreateDIBitmap(screen, reinterpret_cast<const BITMAPINFOHEADER*>(&info->header),
                                      CBM_INIT, r->bits, as_bitmapinfo(info), info->usage);
      if (old) SelectPalette(screen, old, FALSE);
      ReleaseDC(nullptr, screen);
      ok = bitmap && SetClipboardData(CF_BITMAP, bitmap);
      // Once SetClipboardData succeeds the system owns the handle, so it is freed here only on
      // failure. The same holds for the memory block below.
      if (!ok && bitmap) DeleteObject(bitmap);
    }
  } else {
    size_t size = 0;
    uint8_t* dib = packed_dib(info, r->bits, &size);
    // The clipboard needs movable global memory, hence the copy. The packed DIB itself stays ours
    // and is freed either way.
    HGLOBAL block = dib ? GlobalAlloc(GMEM_MOVEABLE, size) : nullptr;
    void* p = block ? GlobalLock(block) : nullptr;
    if (p) {
      memcpy(p, dib, size);
      GlobalUnlock(block);
      ok = SetClipboardData(CF_DIB, block) != nullptr;
    }
    if (!ok && block) GlobalFree(block);
    free(dib);
  }
  CloseClipboard();
  return ok;
}

bool set_wallpaper(WindowContext* w, const ImageRecord* r) {
  const DeviceInfo* info = r ? static_cast<const DeviceInfo*>(r->device_info) : nullptr;
  if (!info || !r->bits) return false;
  char dir[MAX_PATH], path[MAX_PATH];
  UINT n = GetWindowsDirectoryA(dir, sizeof dir);
  // A result as large as the buffer means the path did not fit. The program's own directory is
  // then used instead.
  if (n == 0 || n >= sizeof dir) {
    DWORD m = GetModuleFileNameA(nullptr, dir, sizeof dir);
    if (m == 0 || m >= sizeof dir) return false;
    char* slash = strrchr(dir, '\\');
    if (slash) *slash = 0;
  }
  // The 0 asks for a unique name and has the empty file created. Only the first three letters of
  // the prefix go into the name.
  if (!GetTempFileNameA(dir, "gtrwall", 0, path)) return false;
  if (!write_bmp(w, path, info, r->bits)) {
    DeleteFileA(path);  // GetTempFileName made it; nothing is to be left behind
    return false;
  }
  // The file stays on disk, because the desktop setting refers to it by path. The flags store the
  // setting in the user's profile and tell other windows.
  SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, path, SPIF_UPDATEINIFILE | SPIF_SENDWININICHANGE);
  return true;
}
