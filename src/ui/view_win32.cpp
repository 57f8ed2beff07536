// The document area: the window services the layout engine and the drawing
// code ask for, painting and erasing, scroll bars (counted in units for very
// tall documents), pointer events handed to the drawing code, copying the
// selection, and the right-button menu.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/preferences.h"
#include "core/app.h"
#include "core/messages.h"
#include "core/status.h"
#include "core/strtab.h"
#include "html/document.h"
#include "html/plaintext_render.h"
#include "images/colour_win32.h"
#include "images/image_record.h"
#include "images/inline_images.h"
#include "layout/draw.h"
#include "layout/fonts_win32.h"
#include "layout/layout.h"
#include "layout/selection.h"
#include "net/url.h"
#include "protocols/load_request.h"
#include "resource.h"
#include "ui/ui_win32.h"

namespace {

enum { MSG_CLIPBOARD_FAILED = 20080 };

// What the view remembers between messages; one per document window.
struct ViewState {
  // Filled by scroll_ranges. The unit is the divisor between document pixels and vertical bar
  // positions, so it must never be zero; doc_proc sets it to 1 when the window is created.
  ScrollRanges ranges;
  int32_t doc_width, doc_height, margin_top;  // as the layout last reported them
  // Used for comparison with the window's current document and never followed, so it may outlive
  // the document it points to.
  const Document* shown;                      // the document the view was last set up for
  bool applying;                              // inside apply_scroll_bars (bars change the client size)
};

// Gives null for a null context, a view not yet created and a handle whose window is gone, so
// callers need only this one test.
HWND doc_hwnd(const WindowContext* w) {
  if (!w || !w->hwnd_doc || !IsWindow(H(w->hwnd_doc))) return nullptr;
  return H(w->hwnd_doc);
}

// The window's extra bytes hold the context at offset 0 and this state at offset 4. doc_proc
// stores both in WM_NCCREATE and clears the state in WM_NCDESTROY, so a null here means there is
// nothing to update.
ViewState* view_of(WindowContext* w) {
  HWND h = doc_hwnd(w);
  return h ? reinterpret_cast<ViewState*>(GetWindowLongPtrA(h, 4)) : nullptr;
}

bool same_rect(const Rect32& a, const Rect32& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// ---------------------------------------------------------------- scroll bars

void apply_scroll_bars(WindowContext* w, ViewState* v) {
  HWND h = doc_hwnd(w);
  // SetScrollInfo can show or hide a bar, which sends WM_SIZE before it returns. The flag stops
  // that nested message from starting the whole calculation again.
  if (!h || !v || v->applying) return;
  v->applying = true;
  bool v4 = g_app.windows_major >= 4;
  // Showing or hiding the horizontal bar changes the client height: a
  // second pass sets the vertical bar for the height that resulted.
  for (int pass = 0; pass < 2; pass++) {
    RECT before;
    GetClientRect(h, &before);
    scroll_ranges(v->doc_width, v->doc_height, v->margin_top, before.right, before.bottom, v4, &v->ranges);
    // The position is clamped in place, so a caller that must know whether the view moved has to
    // save it first. The lower bound comes last and therefore wins over the upper one.
    if (w->scroll_y > v->ranges.max_y) w->scroll_y = v->ranges.max_y;
    if (w->scroll_x > v->ranges.max_x) w->scroll_x = v->ranges.max_x;
    if (w->scroll_y < 0) w->scroll_y = 0;
    if (w->scroll_x < 0) w->scroll_x = 0;
    SCROLLINFO si = {};
    si.cbSize = sizeof si;
    // The vertical bar always shows, so the formatting width never depends on it.
    si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL;
    // With a page size the last reachable position is nMax - nPage + 1. A range of 1000 and a page
    // of 200 give nMax 999 and a last position of 800. Before Windows 4 no page is set, and the
    // range itself is the last position.
    si.nMax = v4 && v->ranges.v_range > 0 ? v->ranges.v_range - 1 : v->ranges.v_range;
    si.nPage = v4 ? static_cast<UINT>(v->ranges.v_page) : 0;
    // The bar counts in units while scroll_y stays in pixels: with a unit of 4, scroll_y 1001
    // shows as position 250 and the odd pixel is kept in scroll_y.
    si.nPos = w->scroll_y / v->ranges.unit;
    SetScrollInfo(h, SB_VERT, &si, TRUE);
    // In kiosk mode the window is created without a horizontal bar, and setting a range here would
    // bring one up.
    if (!kiosk_mode()) {
      // SIF_DISABLENOSCROLL is left out here, so this bar disappears when the page fits the width
      // instead of staying on disabled.
      si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
      si.nMax = v4 && v->ranges.h_range > 0 ? v->ranges.h_range - 1 : v->ranges.h_range;
      si.nPage = v4 ? static_cast<UINT>(v->ranges.h_page) : 0;
      si.nPos = w->scroll_x;
      SetScrollInfo(h, SB_HORZ, &si, TRUE);
    }
    RECT after;
    GetClientRect(h, &after);
    // An unchanged client area means the ranges just set are right. The loop bound of two passes
    // also keeps a bar that comes and goes from looping forever.
    if (after.right == before.right && after.bottom == before.bottom) break;
  }
  v->applying = false;
}

// Moves the view to (x, y) document pixels, clamped; the bits move and the
// uncovered strip is painted at once.
void view_scroll_to(WindowContext* w, int32_t x, int32_t y) {
  HWND h = doc_hwnd(w);
  ViewState* v = view_of(w);
  if (!h || !v) return;
  if (x > v->ranges.max_x) x = v->ranges.max_x;
  if (y > v->ranges.max_y) y = v->ranges.max_y;
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  if (x == w->scroll_x && y == w->scroll_y) return;
  // Old minus new, because the contents move against the view: going from scroll_y 100 to 140
  // gives dy -40, and the bits move up 40 pixels.
  int32_t dx = w->scroll_x - x, dy = w->scroll_y - y;
  // The new position must be stored before UpdateWindow below, since erasing and painting the
  // uncovered strip read it from the context.
  w->scroll_x = x;
  w->scroll_y = y;
  SetScrollPos(h, SB_VERT, y / v->ranges.unit, TRUE);
  if (!kiosk_mode()) SetScrollPos(h, SB_HORZ, x, TRUE);
  // ScrollWindow shifts what is on screen and invalidates only the uncovered part. Painting that
  // at once means the next scroll moves finished bits.
  ScrollWindow(h, dx, dy, nullptr, nullptr);
  UpdateWindow(h);
}

// ---------------------------------------------------------------- layout services

bool platform_format_rect(WindowContext* w, Rect32* out) {
  // Measures the outer window and always takes off the width of a vertical bar, so the result does
  // not depend on which bars show: a window 640 wide with a 17 pixel bar formats to 623. A window
  // with no usable area answers false and leaves the output untouched.
  HWND h = doc_hwnd(w);
  if (!h) return false;
  RECT wr;
  GetWindowRect(h, &wr);
  int32_t width = wr.right - wr.left - GetSystemMetrics(SM_CXVSCROLL);
  int32_t height = wr.bottom - wr.top;
  if (width <= 0 || height <= 0) return false;
  *out = {0, 0, width, height};
  return true;
}

void* platform_get_dc(WindowContext* w) {
  // Without a document window this is GetDC(nullptr), the DC of the whole screen, so text can
  // still be measured.
  HDC dc = GetDC(doc_hwnd(w));
  if (dc) SelectObject(dc, GetStockObject(SYSTEM_FONT));
  return dc;
}

void platform_release_dc(WindowContext* w, void* dc) {
  if (dc) ReleaseDC(doc_hwnd(w), static_cast<HDC>(dc));
}

// The layout engine reports the document's size here. The numbers are kept in the view state
// because later size changes set the bars again without a new report.
void platform_scroll_ranges(WindowContext* w, int32_t doc_width, int32_t doc_height, int32_t margin_top) {
  ViewState* v = view_of(w);
  if (!v) return;
  v->doc_width = doc_width;
  v->doc_height = doc_height;
  v->margin_top = margin_top;
  // Saved first because apply_scroll_bars clamps the position in place without moving any pixels;
  // a difference afterwards means the screen no longer matches it.
  int32_t old_x = w->scroll_x, old_y = w->scroll_y;
  apply_scroll_bars(w, v);
  // A shorter document pulled the view up: what shows now is all new.
  if ((old_x != w->scroll_x || old_y != w->scroll_y) && doc_hwnd(w)) InvalidateRect(doc_hwnd(w), nullptr, TRUE);
}

// A null rectangle means the whole view. Any other is taken as client coordinates: no scroll
// offset is subtracted here, so the caller must have done so.
void platform_invalidate(WindowContext* w, const Rect32* r) {
  HWND h = doc_hwnd(w);
  if (!h) return;
  if (!r) {
    InvalidateRect(h, nullptr, TRUE);
    return;
  }
  RECT rc = {r->left, r->top, r->right, r->bottom};
  InvalidateRect(h, &rc, TRUE);
}

bool platform_kiosk() { return kiosk_mode(); }

// ---------------------------------------------------------------- drawing services

// A link target resolved against the document it was found in; the caller
// frees it. A fragment alone stays as it is: loading resolves it.
char* resolved_url(const char* url, const char* base) {
  // If url_parse gives no result the text is copied as it stands, so a non-null url yields null
  // only when memory runs out.
  if (!url) return nullptr;
  if (url[0] != '#' && base) {
    char* full = url_parse(url, base, URL_ALL);
    if (full) return full;
  }
  return strdup(url);
}

void hook_follow_link(WindowContext* w, const char* url, const char* referer) {
  // The referring document's URL serves twice: as the base for a relative link and as the referer
  // of the load.
  char* full = resolved_url(url, referer);
  if (!full) return;
  load_url(w, full, true, false, false, false, nullptr, referer);
  free(full);
}

void hook_open_in_new_window(WindowContext* w, const char* url, const char* referer) {
  (void)w;
  char* full = resolved_url(url, referer);
  if (!full) return;
  OpenDocumentWindow(full, referer, 0, 0, nullptr, nullptr);
  free(full);
}

void hook_download(WindowContext* w, const char* url, const char* referer) {
  char* full = resolved_url(url, referer);
  if (!full) return;
  download_url(w, full, referer, nullptr, 0);
  free(full);
}

void hook_status_changed(WindowContext* w) {
  // The bars belong to the frame, so nothing is drawn while there is no frame or once the program
  // is exiting.
  if (w && w->hwnd_frame && !g_exiting) statusbar_draw_text(w);
}

void hook_beep() { MessageBeep(MB_ICONWARNING); }

// ---------------------------------------------------------------- picture services

void images_invalidate(WindowContext* w, const Rect32* area) { platform_invalidate(w, area); }

void images_toolbar_refresh(WindowContext* w) {
  if (w && w->hwnd_frame && !g_exiting) toolbar_refresh(w);
}

// All pictures of the document are in: the buttons and the pointer follow.
void images_window_refresh(WindowContext* w) {
  if (!w || !w->hwnd_frame || g_exiting) return;
  toolbar_refresh(w);
  RefreshPointer(w);
}

// ---------------------------------------------------------------- painting

COLORREF fallback_background(const Document* doc, const ColourSettings& cs, bool* system) {
  *system = false;
  // The document's own colour comes first unless the settings ignore document attributes, then the
  // colour from the settings, and last the system window colour. Only the last sets *system, which
  // tells erase to use the system's brush.
  if (!cs.ignore_document_attributes && doc && (doc->colour_flags & DOCF_BACKGROUND)) return doc->background_colour;
  if (!cs.use_system_colors) return cs.background_color;
  *system = true;
  return cs.system_window;
}

void erase(WindowContext* w, HDC dc) {
  RECT rc;
  if (GetClipBox(dc, &rc) == NULLREGION) return;
  Document* doc = w ? w->doc : nullptr;
  ColourSettings cs;
  colour_settings_from_prefs(&cs);
  uint32_t colour = 0;
  // This decides only whether the picture is drawn after the fill. For that the clip box is moved
  // into document pixels: a clip top of 20 with scroll_y 300 asks for the background from row 320.
  int choice = background_choice(doc, &cs, &colour);
  bool system;
  COLORREF fill = fallback_background(doc, cs, &system);
  palette_select(dc);
  if (system) {
    FillRect(dc, &rc, GetSysColorBrush(COLOR_WINDOW));
  } else {
    // The holder deletes the brush at the end of the block. If creating it failed, the system
    // brush stands in; that one belongs to Windows and must not go into the holder.
    GdiHolder<HBRUSH> brush(CreateSolidBrush(fill));
    FillRect(dc, &rc, brush ? static_cast<HBRUSH>(brush) : GetSysColorBrush(COLOR_WINDOW));
  }
  // The picture tiles over the colour, which shows until it has arrived.
  if (choice == BACKGROUND_PICTURE && w)
    draw_background(w, dc, rc.left + w->scroll_x, rc.top + w->scroll_y, rc.right + w->scroll_x,
                    rc.bottom + w->scroll_y, w->scroll_x, w->scroll_y);
}

void paint(HWND hwnd, WindowContext* w) {
  // A width change seen before the paint: format for the new width first.
  if (w && w->reformat_pending && w->doc) {
    // Cleared and formatted before BeginPaint, so whatever the layout invalidates is still part of
    // this paint.
    w->reformat_pending = 0;
    layout_reformat(w);
  }
  PAINTSTRUCT ps;
  // BeginPaint and EndPaint run even without a document, because they validate the update region;
  // otherwise Windows would keep sending WM_PAINT.
  HDC dc = BeginPaint(hwnd, &ps);
  if (w && w->doc && dc) {
    Rect32 area = {ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right, ps.rcPaint.bottom};
    // The DC is lent to the context just for the drawing call. It is invalid after EndPaint, so
    // the field is reset first.
    w->hdc = dc;
    draw_document(w, &area, 0, nullptr, -1, 0, 0);
    w->hdc = nullptr;
  }
  EndPaint(hwnd, &ps);
}

// ---------------------------------------------------------------- hit testing

bool line_holds(const Document* doc, const LineRecord& line, int32_t index) {
  // Reading order is the chain of next links, not the array order, so an index cannot simply be
  // compared with the line's ends. The step count ends the walk even if the chain loops.
  for (int32_t i = line.first, steps = 0; i >= 0 && i < doc->element_count && steps <= doc->element_count;
       i = doc->elements[i].next, steps++) {
    if (i == index) return true;
    if (i == line.last) break;
  }
  return false;
}

// Whether the element lies on a line that is formatted for good.
bool element_formatted(const Document* doc, int32_t index) {
  // With last_line at -1, nothing is formatted yet and the answer is false.
  for (int32_t l = 0; l <= doc->last_line && l < doc->line_count; l++)
    if (line_holds(doc, doc->lines[l], index)) return true;
  return false;
}

bool has_box(const Element* e) { return e->box.bottom > e->box.top && e->box.right > e->box.left; }

// The picture, link or text under a document point; -1 for none. Pictures
// and links win over the table cells that hold them.
int32_t element_at(const Document* doc, int32_t x, int32_t y) {
  // Plain text is only remembered while the walk goes on, because a picture or link later in the
  // chain may cover the same point. Text that is itself a link returns at once.
  int32_t found = -1;
  for (int32_t i = doc->element_count > 0 ? 0 : -1, steps = 0;
       i >= 0 && i < doc->element_count && steps <= doc->element_count; i = doc->elements[i].next, steps++) {
    const Element* e = &doc->elements[i];
    if (!rect_holds(e->box, x, y)) continue;
    if (e->kind == EL_IMAGE || e->kind == EL_IMAGE_INPUT || (e->flags & ELF_LINK)) return i;
    if (e->kind == EL_TEXT && found < 0) found = i;
  }
  return found;
}

// The link target of an element, resolved; null when it has none.
char* element_link(const Document* doc, int32_t index) {
  const Element* e = &doc->elements[index];
  if (!(e->flags & ELF_LINK) || !e->href_length) return nullptr;
  // The target is stored by length, so it is copied with room for a terminator before it is
  // resolved. The caller frees the result and must pass a valid index.
  char* href = static_cast<char*>(malloc(e->href_length + 1));
  if (!href) return nullptr;
  memcpy(href, element_href(doc, e), e->href_length);
  href[e->href_length] = 0;
  char* full = resolved_url(href, doc->url);
  free(href);
  return full;
}

}  // namespace

// ---------------------------------------------------------------- start-up

void ui_view_install_hooks() {
  g_layout_platform.format_rect = platform_format_rect;
  g_layout_platform.get_dc = platform_get_dc;
  g_layout_platform.release_dc = platform_release_dc;
  g_layout_platform.set_scroll_ranges = platform_scroll_ranges;
  g_layout_platform.invalidate = platform_invalidate;
  g_layout_platform.kiosk = platform_kiosk;

  g_draw_hooks.draw_picture = draw_picture_hook;
  g_draw_hooks.realize_palette = realize_palette_hook;
  g_draw_hooks.follow_link = hook_follow_link;
  g_draw_hooks.open_in_new_window = hook_open_in_new_window;
  g_draw_hooks.download = hook_download;
  g_draw_hooks.status_changed = hook_status_changed;
  g_draw_hooks.beep = hook_beep;
  g_draw_hooks.scroll_window = view_scroll_to;

  // These first three entries lead straight to the layout engine, so arriving pictures can have
  // their elements checked and the page formatted again; most of the others come back to this
  // view.
  g_inline_image_hooks.find_resized_image = layout_find_resized_image;
  g_inline_image_hooks.check_image = layout_check_image;
  g_inline_image_hooks.reformat = layout_reformat;
  g_inline_image_hooks.invalidate = images_invalidate;
  g_inline_image_hooks.draw_rows = draw_image_rows;
  g_inline_image_hooks.toolbar_refresh = images_toolbar_refresh;
  g_inline_image_hooks.window_refresh = images_window_refresh;
}

// Measuring with GDI, the fonts from the settings, and the tab stop measured
// in the fixed font; fonts are deleted at exit.
bool ui_styles_init() {
  fonts_win32_init();
  // The screen's DC is enough for measuring, so no window has to exist yet.
  HDC dc = GetDC(nullptr);
  if (!dc) return false;
  format_params_init(dc);
  ReleaseDC(nullptr, dc);
  app_add_cleanup(fonts_release);
  return true;
}

// ---------------------------------------------------------------- window

// The window shows another document, or the same one again: the view starts
// afresh and formats what has arrived.
void docview_reformat(WindowContext* w) {
  ViewState* v = view_of(w);
  if (!v) return;
  // For the same document the scroll position and bars are left alone and only the layout below
  // runs.
  if (v->shown != w->doc) {
    pointer_cancel(w);
    v->shown = w->doc;
    v->doc_width = v->doc_height = v->margin_top = 0;
    // A document that was formatted before brings its known size along. With zeros,
    // apply_scroll_bars would clamp its scroll position to the range of an empty page.
    if (w->doc && w->doc->line_count > 0) {
      v->doc_width = w->doc->doc_width;
      v->doc_height = w->doc->doc_height;
    }
    apply_scroll_bars(w, v);
    InvalidateRect(H(w->hwnd_doc), nullptr, TRUE);
  }
  if (w->doc) layout_reformat(w);
}

// Only the height changed: the scroll bars follow.
void docview_document_changed(WindowContext* w) {
  // Works from the sizes kept in the view state, so a new height must have been reported through
  // platform_scroll_ranges before this call.
  ViewState* v = view_of(w);
  if (v) apply_scroll_bars(w, v);
}

bool scroll_to_element(WindowContext* w, int32_t index) {
  ViewState* v = view_of(w);
  Document* doc = w ? w->doc : nullptr;
  if (!v || !doc || doc->last_line < 0) return false;
  // An index of 0 or less, or one past the end, keeps this target and goes to the top of the
  // document.
  int32_t target = 0;
  if (index > 0 && index < doc->element_count) {
    // False tells the caller that the place has no final position yet; the view is not moved.
    if (!element_formatted(doc, index)) return false;
    // A name may mark an empty element: the first box after it is the place.
    int32_t at = index;
    // The search gives up after 64 elements and then uses the marked element's own box.
    for (int32_t i = index, steps = 0; i >= 0 && steps < 64; i = doc->elements[i].next, steps++)
      if (has_box(&doc->elements[i])) {
        at = i;
        break;
      }
    target = doc->elements[at].box.top;
  }
  // While loading, a target below the last scroll position cannot reach the top of the view yet.
  // With target 900 and max_y 600 the view goes to 600 and the answer is false; once the document
  // is complete, the same move counts as reached.
  bool reached = target <= v->ranges.max_y || doc->complete;
  view_scroll_to(w, 0, target);
  toolbar_refresh(w);
  RefreshPointer(w);
  return reached;
}

void docview_scroll(WindowContext* w, bool vertical, int code, int thumb) {
  ViewState* v = view_of(w);
  if (!v || !w->doc) return;
  HWND focus = GetFocus();
  if (focus) {
    char cls[32];
    // The focus sits in the edit field inside the combo box, so its parent is the window to test.
    // An open list is closed before the page beneath it moves.
    HWND combo = GetParent(focus);
    if (combo && GetClassNameA(combo, cls, sizeof cls) && lstrcmpiA(cls, "ComboBox") == 0)
      SendMessageA(combo, CB_SHOWDROPDOWN, FALSE, 0);
  }
  RECT rc;
  GetClientRect(H(w->hwnd_doc), &rc);
  // The vertical thumb is in bar units and needs the unit to become pixels. The horizontal bar
  // counts pixels directly, hence the 1.
  if (vertical)
    view_scroll_to(w, w->scroll_x, scroll_step(code, w->scroll_y, rc.bottom, thumb, v->ranges.unit, v->ranges.max_y));
  else
    view_scroll_to(w, scroll_step(code, w->scroll_x, rc.right, thumb, 1, v->ranges.max_x), w->scroll_y);
}

bool docview_has_selection(WindowContext* w) {
  Document* doc = w ? w->doc : nullptr;
  if (!doc || doc->sel_start.element < 0 || doc->sel_end.element < 0) return false;
  // The start must lie strictly before the end, so a selection of no characters counts as none.
  return anchor_compare(doc, doc->sel_start, doc->sel_end) < 0;
}

// Selects the text of the lines formatted so far.
void docview_select_all(WindowContext* w) {
  Document* doc = w ? w->doc : nullptr;
  if (!doc || doc->last_line < 0 || doc->last_line >= doc->line_count) return;
  // The walk below covers the chain from the first line to the end of the last formatted one and
  // keeps the first and last non-empty text elements. The end is tested after the element is
  // examined, so it is included.
  int32_t first = -1, last = -1, end = doc->lines[doc->last_line].last;
  for (int32_t i = doc->lines[0].first, steps = 0; i >= 0 && i < doc->element_count && steps <= doc->element_count;
       i = doc->elements[i].next, steps++) {
    if (doc->elements[i].kind == EL_TEXT && doc->elements[i].text_length > 0) {
      if (first < 0) first = i;
      last = i;
    }
    if (i == end) break;
  }
  // A page without text, such as one of pictures alone, keeps whatever selection it had.
  if (first < 0) return;
  TextAnchor a = {first, 0};
  // An anchor is an element and an offset in its text, so the end anchor lies after the last
  // character: a last element of 5 characters gives offset 5.
  TextAnchor b = {last, static_cast<int32_t>(doc->elements[last].text_length)};
  selection_update(w, a, b, 0, 0);
}

bool docview_copy(WindowContext* w) {
  if (!docview_has_selection(w)) return false;
  HWND frame = H(w->hwnd_frame);
  ByteBuffer* text = selection_to_text(w);
  if (!text) return false;
  size_t n = bytebuffer_length(text);
  bool ok = false;
  // The clipboard needs a movable block, and CF_TEXT needs the terminator that the extra byte
  // holds.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, n + 1);
  if (block) {
    char* p = static_cast<char*>(GlobalLock(block));
    if (p) {
      if (n) memcpy(p, bytebuffer_data(text), n);
      p[n] = 0;
      GlobalUnlock(block);
      if (OpenClipboard(frame)) {
        EmptyClipboard();
        ok = SetClipboardData(CF_TEXT, block) != nullptr;
        CloseClipboard();
      }
    }
    // After a successful SetClipboardData the system owns the block and it must not be freed. In
    // every other case, such as a clipboard held open by another program, it is still ours.
    if (!ok) GlobalFree(block);
  }
  bytebuffer_free(text);
  return ok;
}

// Right-button menu; answers the command chosen (0 for none).
int docview_popup_menu(WindowContext* w, POINT p) {
  Document* doc = w->doc;
  if (!doc || doc->element_count <= 0) return 0;
  w->over_link = 0;
  // The click is in client pixels and is moved into document pixels by the scroll position. The
  // result stays in the context, where doc_proc reads it after the menu closes.
  w->popup_element = element_at(doc, p.x + w->scroll_x, p.y + w->scroll_y);
  bool link = false, image = false, usable = false, missing = false;
  if (w->popup_element >= 0) {
    const Element* e = &doc->elements[w->popup_element];
    // Image map links are left out because their target depends on the point clicked, not on the
    // element alone.
    link = (e->flags & ELF_LINK) && e->href_length && !(e->flags & (ELF_ISMAP | ELF_USEMAP));
    image = (e->kind == EL_IMAGE || e->kind == EL_IMAGE_INPUT) && e->image;
    usable = image && image_usable(e->image) && e->image->bits;
    // A picture already being loaded is not offered for loading again.
    missing = image && image_needs_loading(e->image) && !(e->image->status & IMAGE_LOADING);
  }
  HMENU menu = CreatePopupMenu();
  if (!menu) return 0;
  UINT g = MF_GRAYED;
  bool idle = BusyLevel(w) < 2;
  AppendMenuA(menu, MF_STRING, CMD_CLONE_WINDOW, "Clone Window");
  AppendMenuA(menu, MF_STRING | (link ? g : 0), CMD_SET_HOME_PAGE, "Set Home Page");
  AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuA(menu, MF_STRING | (usable ? 0 : g), CMD_POPUP_COPY_IMAGE, "Copy Image");
  AppendMenuA(menu, MF_STRING | (missing && idle ? 0 : g), CMD_POPUP_LOAD_IMAGE, "Load Missing Image");
  AppendMenuA(menu, MF_STRING | (image ? 0 : g), CMD_POPUP_OPEN_IMAGE, "Open Image in New Window");
  AppendMenuA(menu, MF_STRING | (image ? 0 : g), CMD_POPUP_DOWNLOAD_IMAGE, "Download Image to Disk");
  AppendMenuA(menu, MF_STRING | (usable ? 0 : g), CMD_POPUP_WALLPAPER, "Set Image As Wallpaper");
  AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuA(menu, MF_STRING | (link ? 0 : g), CMD_POPUP_OPEN_LINK, "Open Link");
  AppendMenuA(menu, MF_STRING | (link ? 0 : g), CMD_POPUP_OPEN_LINK_NEW, "Open Link in New Window");
  AppendMenuA(menu, MF_STRING | (link ? 0 : g), CMD_POPUP_DOWNLOAD_LINK, "Download Link to Disk");
  AppendMenuA(menu, MF_STRING | g, CMD_POPUP_ADD_LINK, "Add Link to Hotlist");
  POINT sp = p;
  ClientToScreen(H(w->hwnd_doc), &sp);
  // TPM_RETURNCMD makes the call return the chosen command instead of sending WM_COMMAND, so
  // doc_proc can check the window before acting on it.
  int cmd = TrackPopupMenu(menu, TPM_LEFTBUTTON | TPM_RETURNCMD, sp.x, sp.y, 0, H(w->hwnd_frame), nullptr);
  DestroyMenu(menu);
  return cmd;
}

// Acts on a right-button command for the element it was opened on.
static void docview_popup_command(WindowContext* w, int cmd, const Document* opened_on, int32_t element) {
  Document* doc = w->doc;
  // The menu may have stayed open while another document arrived. The old pointer is only
  // compared, and on a mismatch the command is dropped, since the index would name some other
  // element.
  if (!doc || doc != opened_on || element < 0 || element >= doc->element_count) return;
  Element* e = &doc->elements[element];
  ImageRecord* image = (e->kind == EL_IMAGE || e->kind == EL_IMAGE_INPUT) ? e->image : nullptr;
  // Loads below may replace the document: work from copies.
  char* referer = doc->url ? strdup(doc->url) : nullptr;
  char* picture = image ? resolved_url(image->url, referer) : nullptr;
  char* link = element_link(doc, element);
  switch (cmd) {
    case CMD_POPUP_LOAD_IMAGE:
      if (image) image_load_one(w, element);
      break;
    case CMD_POPUP_OPEN_IMAGE:
      if (picture) OpenDocumentWindow(picture, referer, 0, 0, nullptr, nullptr);
      break;
    case CMD_POPUP_DOWNLOAD_IMAGE:
      if (picture) download_url(w, picture, referer, nullptr, 0);
      break;
    case CMD_POPUP_COPY_IMAGE:
      if (image && !picture_to_clipboard(w, image)) report_message(w, MSG_CLIPBOARD_FAILED, nullptr, nullptr);
      break;
    case CMD_POPUP_WALLPAPER:
      if (image) set_wallpaper(w, image);
      break;
    case CMD_POPUP_OPEN_LINK:
      if (link) load_url(w, link, true, false, false, false, nullptr, referer);
      break;
    case CMD_POPUP_OPEN_LINK_NEW:
      if (link) OpenDocumentWindow(link, referer, 0, 0, nullptr, nullptr);
      break;
    case CMD_POPUP_DOWNLOAD_LINK:
      if (link) download_url(w, link, referer, nullptr, 0);
      break;
  }
  free(link);
  free(picture);
  free(referer);
}

// ---------------------------------------------------------------- procedure

static Point32 point_of(LPARAM lp) {
  // The casts keep the sign: while the mouse is captured it can be left of or above the window,
  // and 0xFFF6 must read as -10, not 65526.
  Point32 p = {static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
  return p;
}

LRESULT CALLBACK doc_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    // The last argument of CreateWindowA in docview_create arrives here as the context.
    SetWindowLongPtrA(hwnd, 0, reinterpret_cast<LONG_PTR>(reinterpret_cast<LPCREATESTRUCTA>(lp)->lpCreateParams));
    // Zeroed memory means no document shown, no sizes and not applying. If it cannot be had, the
    // FALSE below makes the window creation fail.
    ViewState* v = static_cast<ViewState*>(calloc(1, sizeof(ViewState)));
    if (!v) return FALSE;
    v->ranges.unit = 1;
    SetWindowLongPtrA(hwnd, 4, reinterpret_cast<LONG_PTR>(v));
  }
  WindowContext* w = reinterpret_cast<WindowContext*>(GetWindowLongPtrA(hwnd, 0));
  ViewState* v = reinterpret_cast<ViewState*>(GetWindowLongPtrA(hwnd, 4));
  switch (msg) {
    case WM_CREATE:
      // Set during creation, before CreateWindowA returns, so later creation messages such as
      // WM_SIZE already find the view through the context.
      w->hwnd_doc = hwnd;
      return 0;
    case WM_NCDESTROY:
      // Cancelled while the handle and the state are still in place, because both are dropped just
      // below. The comparison leaves the context alone if it already names another view.
      if (w && w->hwnd_doc == hwnd) pointer_cancel(w);
      free(v);
      SetWindowLongPtrA(hwnd, 4, 0);
      if (w && w->hwnd_doc == hwnd) w->hwnd_doc = nullptr;
      break;
    case WM_SETFOCUS:
      // The view never keeps the focus; it hands it to the frame, so keys go there.
      if (w && w->hwnd_frame) SetFocus(H(w->hwnd_frame));
      return 0;
    case WM_ERASEBKGND:
      erase(w, reinterpret_cast<HDC>(wp));
      return 1;
    case WM_PAINT:
      paint(hwnd, w);
      return 0;
    case WM_SIZE: {
      if (!w || !v || v->applying) return 0;
      Rect32 r;
      // The format rectangle does not depend on the bars, so only a real change of the window
      // formats the page again; otherwise just the bars are adjusted.
      if (w->doc && platform_format_rect(w, &r) && !same_rect(r, w->doc->format_rect)) {
        // This layout already uses the new width, so a pending request would only make paint
        // repeat it.
        w->reformat_pending = 0;
        layout_reformat(w);
      } else {
        apply_scroll_bars(w, v);
      }
      return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      if (w && w->doc) pointer_press(w, point_of(lp));
      return 0;
    case WM_MOUSEMOVE:
      if (w && w->doc) pointer_move(w, point_of(lp));
      return 0;
    case WM_LBUTTONUP:
      if (w) pointer_release(w, point_of(lp));
      return 0;
    case WM_TIMER:
      if (w && wp == SELECT_TIMER_ID) pointer_timer(w);
      return 0;
    case WM_CAPTURECHANGED:
      if (w && reinterpret_cast<HWND>(lp) != hwnd) pointer_cancel(w);
      return 0;
    case WM_CANCELMODE:
      if (w) pointer_cancel(w);
      // DefWindowProcA must still see this message, as it releases the mouse capture.
      break;
    case WM_RBUTTONUP: {
      if (!w) return 0;
      if (BusyLevel(w) >= 2) {
        MessageBeep(MB_ICONWARNING);
        return 0;
      }
      POINT p = {static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
      const Document* opened_on = w->doc;
      // The frame handle is read before the menu opens because the context may be gone when it
      // closes. Below, w is not read until ContextFromWindow has confirmed it.
      HWND frame = H(w->hwnd_frame);
      int cmd = docview_popup_menu(w, p);
      // The menu was modal: the window and its document may have changed.
      WindowContext* again = ContextFromWindow(frame);
      if (again != w || !IsWindow(hwnd)) return 0;
      int32_t element = w->popup_element;
      // Relies on the element commands having consecutive numbers from the first to the last named
      // here. Other commands, such as Clone Window, go to the frame as ordinary WM_COMMAND
      // messages.
      if (cmd >= CMD_POPUP_LOAD_IMAGE && cmd <= CMD_POPUP_ADD_LINK)
        docview_popup_command(w, cmd, opened_on, element);
      else if (cmd)
        SendMessageA(frame, WM_COMMAND, static_cast<WPARAM>(cmd), 0);
      // The command may have closed this window, so it is tested again before it gets the focus.
      if (IsWindow(hwnd)) SetFocus(hwnd);
      return 0;
    }
    case WM_VSCROLL:
    case WM_HSCROLL:
      if (w) {
        int code = LOWORD(wp);
        int thumb = HIWORD(wp);
        // The message carries only 16 bits of the thumb position, so 70000 would arrive as 4464.
        // The full value is read from the bar.
        if (code == SB_THUMBTRACK || code == SB_THUMBPOSITION) {
          SCROLLINFO si = {};
          si.cbSize = sizeof si;
          si.fMask = SIF_TRACKPOS;
          GetScrollInfo(hwnd, msg == WM_VSCROLL ? SB_VERT : SB_HORZ, &si);
          thumb = si.nTrackPos;
        }
        docview_scroll(w, msg == WM_VSCROLL, code, thumb);
      }
      return 0;
    case UM_DOC_VSCROLL:
    case UM_DOC_HSCROLL:
      // These messages carry the scroll code as the whole of wp and have no thumb position.
      if (w) docview_scroll(w, msg == UM_DOC_VSCROLL, static_cast<int>(wp), 0);
      return 0;
    case WM_COMMAND:
      if (w) doc_command(w, LOWORD(wp));
      return 0;
    case WM_CTLCOLORBTN:
      return reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH));
    case UM_DOC_SYSCOLOR:
      if (w && !kiosk_mode() && w->hwnd_globe) SendMessageA(H(w->hwnd_globe), UM_DOC_SYSCOLOR, 0, 0);
      // The background may be a system colour, so the whole view is erased and drawn again.
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}

HWND docview_create(WindowContext* w, HWND frame) {
  char cls[64];
  class_name_of(cls, sizeof cls, "HTML");
  RECT rc;
  GetClientRect(frame, &rc);
  int status_h = w->hwnd_status ? w->status_height : 0;
  DWORD style = WS_CHILD | WS_VISIBLE | WS_VSCROLL | (kiosk_mode() ? 0 : WS_HSCROLL);
  // The view takes what the bars leave: a client height of 480 with a toolbar of 60 and a status
  // bar of 20 gives a top of 60 and a height of 400.
  HWND h = CreateWindowA(cls, "", style, 0, w->toolbar_height, rc.right, rc.bottom - w->toolbar_height - status_h,
                         frame, reinterpret_cast<HMENU>(0x7F72), app_instance(), w);
  if (!h) report_system_error(146, cls, nullptr);
  return h;
}
