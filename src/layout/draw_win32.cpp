// Painting a formatted document with GDI, the selection on screen, and the
// pointer in the document area.
#include "layout/draw_win32.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "config/preferences.h"
#include "core/messages.h"
#include "core/status.h"
#include "core/window_context.h"
#include "images/image_record.h"
#include "layout/fonts_win32.h"
#include "layout/selection.h"
#include "layout/tables.h"

// Static storage leaves each entry null until the program fills it in, so the functions below test
// a hook before calling it. map_lookup is the exception: it is handed on untested to hover_test
// and click_resolve.
DrawHooks g_draw_hooks;

namespace {

// The first three ids are looked up with load_text_alt and shown as status text; the two
// 20000-range ids go to report_message.
enum { MSG_LINK_IMAGE_MAP = 124, MSG_LINK_PREFIX = 125, MSG_NO_LINK = 126, MSG_LOAD_MAP_FIRST = 20076,
       MSG_NO_MEMORY_DRAW = 20055 };

// One set for the program: only one document window holds the pointer.
struct PointerState {
  // Set by pointer_press and cleared by stop_tracking. dragging is only set while this is true, so
  // hover runs only when neither is set.
  bool button_down;
  bool dragging;
  Point32 press;       // window coordinates
  // Kept separately from press because auto-scrolling during a drag changes what document point
  // the window position stands for.
  int32_t press_doc_x; // the press point in document coordinates
  int32_t press_doc_y;
  // pointer_timer replays this position, which lets a drag go on scrolling while the pointer rests
  // outside the window.
  Point32 last;        // last pointer position, window coordinates
  // hover_element is an index into this document's elements and means nothing for another one, so
  // hover resets it to -1 when the document differs.
  const Document* hover_doc;
  int32_t hover_element;
  bool link_cursor;
};
PointerState g_pointer = {false, false, {0, 0}, 0, 0, {0, 0}, nullptr, -1, false};

HWND doc_window(const WindowContext* w) { return static_cast<HWND>(w->hwnd_doc); }

// Boxes are stored in document coordinates, so the scroll offset is subtracted: with scroll_y 500,
// a box top at 620 lands at window row 120.
Rect32 to_window(const WindowContext* w, Rect32 r) {
  r.left -= w->scroll_x;
  r.right -= w->scroll_x;
  r.top -= w->scroll_y;
  r.bottom -= w->scroll_y;
  return r;
}

RECT win_rect(const Rect32& r) {
  RECT out = {r.left, r.top, r.right, r.bottom};
  return out;
}

// Empty or inverted rectangles draw nothing, so callers may pass strips that have collapsed. If
// the brush cannot be created the area is left as it was.
void fill(HDC dc, const Rect32& r, COLORREF colour) {
  if (r.left >= r.right || r.top >= r.bottom) return;
  GdiObject<HBRUSH> brush(CreateSolidBrush(colour));
  if (!brush.get()) return;
  RECT rc = win_rect(r);
  FillRect(dc, &rc, brush.get());
}

// Four strips of width b inside r.
void fill_border(HDC dc, const Rect32& r, int32_t b, COLORREF colour) {
  if (b <= 0) return;
  // The top and bottom strips span the full width and the side strips fit between them. For a 100
  // by 50 box with b = 2, the rows are 0-2 and 48-50, and the sides cover rows 2-48.
  fill(dc, {r.left, r.top, r.right, r.top + b}, colour);
  fill(dc, {r.left, r.bottom - b, r.right, r.bottom}, colour);
  fill(dc, {r.left, r.top + b, r.left + b, r.bottom - b}, colour);
  fill(dc, {r.right - b, r.top + b, r.right, r.bottom - b}, colour);
}

// Draws with whatever pen is selected in dc. Right and bottom are exclusive edges, hence the -1.
// LineTo omits its end point, but each corner is covered by the line that starts there.
void outline(HDC dc, const Rect32& r) {
  if (r.left >= r.right || r.top >= r.bottom) return;
  MoveToEx(dc, r.left, r.top, nullptr);
  LineTo(dc, r.right - 1, r.top);
  LineTo(dc, r.right - 1, r.bottom - 1);
  LineTo(dc, r.left, r.bottom - 1);
  LineTo(dc, r.left, r.top);
}

// The user's choice to ignore document attributes overrides whatever the document set.
bool document_gave(const Document* doc, uint32_t flag) {
  return !g_prefs.ignore_document_attributes && (doc->colour_flags & flag);
}

// The order of precedence is the document's own colour, then the system window text colour if
// preferred, then the colour from the preferences.
COLORREF plain_text_colour(const Document* doc) {
  if (document_gave(doc, DOCF_TEXT)) return doc->text_colour;
  if (g_prefs.use_system_colors) return GetSysColor(COLOR_WINDOWTEXT);
  return g_prefs.text_color;
}

// Image borders of links use the document's fields directly: they start as
// the user's anchor colours and BODY may override them.
COLORREF link_border_colour(const Document* doc, const Element* e) {
  return (e->flags & ELF_VISITED) ? doc->vlink_colour : doc->link_colour;
}

// Draws count bytes of text at (x, y), each glyph advanced by the width the
// extent functions give: left to itself the system may place glyphs at
// other advances than it reports when measuring, and a run then overlaps
// the next one or leaves a gap before it. Double-byte text keeps the
// system's placement (its advances are not one per byte).
void text_out(HDC dc, int x, int y, UINT options, const RECT* rect, const char* text, int count) {
  if (count <= 0) return;
  enum { SMALL = 256 };
  INT small[SMALL];
  // Runs of up to 256 bytes use the stack buffer. A failed allocation leaves dx null, which makes
  // placed false, so the text is still drawn, with the system's own advances.
  INT* dx = count <= SMALL ? small : static_cast<INT*>(malloc(sizeof(INT) * static_cast<size_t>(count)));
  SIZE size;
  bool placed = dx && GetTextCharset(dc) != SHIFTJIS_CHARSET &&
                GetTextExtentExPointA(dc, text, count, 0, nullptr, dx, &size);
  // Going from the end backwards keeps dx[k - 1] cumulative until it has been used. Extents 7, 13,
  // 21 become advances 7, 6, 8; the first entry is already an advance.
  if (placed) {
    // Cumulative extents to advances.
    for (int k = count - 1; k > 0; k--) dx[k] -= dx[k - 1];
  }
  ExtTextOutA(dc, x, y, options, rect, text, static_cast<UINT>(count), placed ? dx : nullptr);
  if (dx != small) free(dx);
}

// The font the layout measured the element in: its own, else the system
// font (never the one the previous element left selected).
void select_element_font(HDC dc, Document* doc, Element* e) {
  const FontRecord* f = element_font(doc, e);
  SelectObject(dc, f && f->handle ? static_cast<HGDIOBJ>(f->handle) : GetStockObject(SYSTEM_FONT));
}

void draw_rule(HDC dc, WindowContext* w, const Element* e) {
  Rect32 r = to_window(w, rule_rect(e));
  if (r.left >= r.right || r.top >= r.bottom) return;
  if (e->flags & ELF_RULE_NOSHADE) {
    fill(dc, r, plain_text_colour(w->doc));
    return;
  }
  // The shaded rule looks sunken: top and left edges dark, right and bottom edges light. The light
  // strips start one pixel in, so the top right and bottom left corners keep the shadow colour.
  COLORREF shadow = GetSysColor(COLOR_BTNSHADOW), light = GetSysColor(COLOR_BTNHIGHLIGHT);
  fill(dc, {r.left, r.top, r.right, r.top + 1}, shadow);
  fill(dc, {r.left, r.top, r.left + 1, r.bottom}, shadow);
  fill(dc, {r.right - 1, r.top + 1, r.right, r.bottom}, light);
  fill(dc, {r.left + 1, r.bottom - 1, r.right, r.bottom}, light);
}

// The rectangle an element is tested against the area with: tables and
// cells by their outline, everything else by its box.
Rect32 element_extent(const Document* doc, int32_t i) {
  const Element* e = &doc->elements[i];
  if (e->kind == EL_TABLE) return table_rect(doc, i);
  if (e->kind == EL_CELL) return cell_rect(doc, i);
  return e->box;
}

// Leaves the element's font and text colour selected in dc; draw_document saves both before its
// walk and restores them afterwards. Kinds without a case, and tables or cells without a border,
// draw nothing.
void draw_element(WindowContext* w, HDC dc, int32_t i, int printing) {
  Document* doc = w->doc;
  Element* e = &doc->elements[i];
  switch (e->kind) {
    case EL_TEXT: {
      select_element_font(dc, doc, e);
      text_colour(dc, e, doc);
      text_out(dc, e->box.left - w->scroll_x, e->box.top - w->scroll_y, 0, nullptr, element_text(doc, e),
               static_cast<int>(e->text_length));
      break;
    }
    case EL_IMAGE:
    case EL_IMAGE_INPUT:
      draw_image(w, i, printing);
      break;
    case EL_RULE:
      draw_rule(dc, w, e);
      break;
    case EL_TABLE:
    case EL_CELL:
      if (e->border) outline(dc, to_window(w, element_extent(doc, i)));
      break;
    default:
      break;
  }
}

// Limits a wanted position to what the bar can reach with a page of content still showing. With
// range 0-999 and page 400 the largest position is 600, so 700 becomes 600. A page larger than the
// range would give a value below nMin, so it is raised to nMin. If the bar cannot be queried the
// result is 0.
int32_t clamp_scroll(HWND hwnd, int bar, int32_t want) {
  SCROLLINFO si;
  memset(&si, 0, sizeof si);
  si.cbSize = sizeof si;
  si.fMask = SIF_RANGE | SIF_PAGE;
  if (!GetScrollInfo(hwnd, bar, &si)) return 0;
  int32_t page = si.nPage > 0 ? static_cast<int32_t>(si.nPage) : 1;
  int32_t most = si.nMax - page + 1;
  if (most < si.nMin) most = si.nMin;
  if (want > most) want = most;
  if (want < si.nMin) want = si.nMin;
  return want;
}

// Gives an all-zero rectangle when there is no document window; redraw_selection takes zero width
// as a sign that there is nothing to clip to.
Rect32 client_rect(WindowContext* w) {
  RECT rc = {0, 0, 0, 0};
  if (doc_window(w)) GetClientRect(doc_window(w), &rc);
  return {rc.left, rc.top, rc.right, rc.bottom};
}

// Either part may be null and counts as empty. Text longer than status_override is cut off by
// snprintf, and the hook is told after the buffer has changed.
void set_status(WindowContext* w, const char* prefix, const char* text) {
  snprintf(w->status_override, sizeof w->status_override, "%s%s", prefix ? prefix : "", text ? text : "");
  if (g_draw_hooks.status_changed) g_draw_hooks.status_changed(w);
}

// Falls back to the arrow if the hand cursor cannot be loaded. link_cursor records what was asked
// for, so hover knows whether a link cursor has to be undone.
void show_cursor(bool link) {
  HCURSOR c = link ? LoadCursor(nullptr, IDC_HAND) : nullptr;
  if (!c) c = LoadCursor(nullptr, IDC_ARROW);
  SetCursor(c);
  g_pointer.link_cursor = link;
}

void beep() {
  if (g_draw_hooks.beep) g_draw_hooks.beep();
  else MessageBeep(MB_ICONEXCLAMATION);
}

// Callback for selection_boxes: context carries the region being built and the window whose scroll
// offset applies. A box whose region cannot be created is left out of the union.
void add_to_region(void* context, const Rect32* r) {
  auto* c = static_cast<std::pair<HRGN, const WindowContext*>*>(context);
  Rect32 wr = to_window(c->second, *r);
  GdiObject<HRGN> piece(CreateRectRgn(wr.left, wr.top, wr.right, wr.bottom));
  if (piece.get()) CombineRgn(c->first, c->first, piece.get(), RGN_OR);
}

// Updates cursor, status text and over_link for the element under the pointer. hover_element
// carries the last result into hover_test, and HOVER_SAME returns without touching anything, so
// small moves within one element do not rewrite the status.
void hover(WindowContext* w, Point32 p) {
  Document* doc = w->doc;
  if (!doc || doc->element_count <= 0) return;
  if (g_pointer.hover_doc != doc) {
    g_pointer.hover_doc = doc;
    g_pointer.hover_element = -1;
  }
  char url[sizeof w->status_override];
  int32_t element = -1;
  int kind = hover_test(doc, doc_top_element(doc), g_pointer.hover_element, p.x + w->scroll_x, p.y + w->scroll_y,
                        g_draw_hooks.map_lookup, url, sizeof url, &element);
  switch (kind) {
    case HOVER_SAME:
      return;
    case HOVER_LINK:
      w->over_link = 1;
      show_cursor(true);
      set_status(w, load_text_alt(MSG_LINK_PREFIX), url);
      g_pointer.hover_element = element;
      return;
    case HOVER_MAP_UNLOADED:
      set_status(w, load_text_alt(MSG_LINK_IMAGE_MAP), nullptr);
      g_pointer.hover_element = element;
      return;
    case HOVER_MAP_MISS:
      if (g_pointer.link_cursor) show_cursor(false);
      set_status(w, load_text_alt(MSG_NO_LINK), nullptr);
      g_pointer.hover_element = element;
      return;
    default:
      break;
  }
  // From here the pointer is over nothing of interest. If the previous move found nothing either,
  // the cursor and status are already plain.
  if (g_pointer.hover_element < 0) return;
  if (g_pointer.link_cursor) show_cursor(false);
  // While the button is down the capture belongs to the press begun in pointer_press and must
  // survive until stop_tracking.
  if (!g_pointer.button_down && GetCapture() == doc_window(w)) ReleaseCapture();
  w->over_link = 0;
  set_status(w, "", nullptr);
  g_pointer.hover_element = -1;
}

// Undoes everything pointer_press set up: capture, w->selecting, the timer and the button state.
// The selection itself stays in the document.
void stop_tracking(WindowContext* w) {
  if (GetCapture() == doc_window(w)) ReleaseCapture();
  w->selecting = 0;
  if (doc_window(w)) KillTimer(doc_window(w), SELECT_TIMER_ID);
  g_pointer.button_down = false;
  g_pointer.dragging = false;
}

}  // namespace

// Painting goes to w->hdc when the caller has set one; otherwise the document window's own DC is
// used, which lets the same drawing code run outside WM_PAINT.
DrawDC::DrawDC(WindowContext* w) : given_(static_cast<HDC>(w->hdc)), own_(w->hdc ? nullptr : doc_window(w)) {}

// The settings are built anew from the preferences on each call; the overload taking them chooses
// the colour for the element.
void text_colour(HDC dc, const Element* e, const Document* doc) {
  ColourSettings cs;
  colour_settings_from_prefs(&cs);
  SetTextColor(dc, text_colour(doc, e, &cs));
}

void draw_document(WindowContext* w, const Rect32* area, int draw_controls, const LineRecord* first_line,
                   int32_t last_element, int opaque, int printing) {
  Document* doc = w ? w->doc : nullptr;
  HDC dc = w ? static_cast<HDC>(w->hdc) : nullptr;
  if (!doc || !dc || doc->line_count <= 0 || doc->last_line < 0) return;

  if (g_draw_hooks.realize_palette) g_draw_hooks.realize_palette(dc);
  // The DC belongs to the caller, so its colours, modes, alignment and font are saved here and put
  // back after the walk.
  COLORREF old_text = SetTextColor(dc, doc->text_colour);
  COLORREF old_back = SetBkColor(dc, g_prefs.background_color);
  int old_mode = SetBkMode(dc, opaque ? OPAQUE : TRANSPARENT);
  UINT old_align = SetTextAlign(dc, TA_LEFT | TA_TOP);
  HGDIOBJ old_font = GetCurrentObject(dc, OBJ_FONT);

  // Elements and lines are compared in document coordinates. With scroll_y 500, window rows 0-300
  // become document rows 500-800.
  Rect32 doc_area = {area->left + w->scroll_x, area->top + w->scroll_y, area->right + w->scroll_x,
                     area->bottom + w->scroll_y};
  DrawSpan span;
  draw_span(doc, &doc_area, first_line, last_element, &span);
  bool full_repaint = !first_line && last_element < 0;
  // At scroll position 0 the top element is 0 whatever is drawn first. Otherwise -1 means not
  // found yet, and the first element that meets the area takes its place. A limited walk, as for
  // printing, leaves the remembered value alone.
  int32_t top = full_repaint ? (w->scroll_y == 0 ? 0 : -1) : doc_top_element(doc);
  bool track_top = full_repaint;

  // Follows the next links from the first element of the span to its last, inclusive, or to the
  // end of the chain when to_end is set. The step count is bounded by the number of elements, so a
  // chain that loops cannot hang painting.
  for (int32_t i = span.first_element, steps = 0; span.first_line >= 0 && i >= 0 && i < doc->element_count &&
                                                  steps <= doc->element_count;
       steps++) {
    if (rect_meets(element_extent(doc, i), doc_area)) {
      if (track_top && top < 0) top = i;
      draw_element(w, dc, i, printing);
    }
    if (i == span.last_element && !span.to_end) break;
    i = doc->elements[i].next;
  }

  // Floating images lie outside the lines that hold them.
  for (int32_t k = 0; k < doc->float_count; k++) {
    int32_t i = doc->floats[k];
    if (i < 0 || i >= doc->element_count || !rect_meets(doc->elements[i].box, doc_area)) continue;
    if (track_top && top < 0) top = i;
    draw_image(w, i, printing);
  }
  if (track_top) doc_set_top_element(doc, top);

  SelectObject(dc, old_font);
  SetTextColor(dc, old_text);
  SetBkColor(dc, old_back);
  SetBkMode(dc, old_mode);
  SetTextAlign(dc, old_align);
  // The highlight goes over the finished text, after the DC state is restored, since
  // draw_text_range saves and restores its own. It is skipped for printing and while w->selecting
  // is set, when selection_update draws the changes.
  if (!printing && !w->selecting && doc->sel_start.element >= 0)
    redraw_selection(w, doc->sel_start, doc->sel_end, 1);
}

void draw_image(WindowContext* w, int32_t index, int printing) {
  Document* doc = w->doc;
  if (!doc || index < 0 || index >= doc->element_count) return;
  Element* e = &doc->elements[index];
  ImageRecord* image = e->image;
  if (!image || (e->align >= ALIGN_DOCK_LEFT && e->align <= ALIGN_DOCK_BOTTOM)) return;
  DrawDC ddc(w);
  HDC dc = ddc.get();
  if (!dc) return;
  // For links and image maps the border lies inside the box, so the picture area is the box less b
  // on each side: a 104 by 54 box with b = 2 leaves 100 by 50.
  int32_t b = image_border(doc, e);
  bool framed = (e->flags & (ELF_LINK | ELF_USEMAP)) != 0;
  Rect32 box = to_window(w, e->box);
  int32_t inset = framed ? b : 0;
  Rect32 pic = {box.left + inset, box.top + inset, box.right - inset, box.bottom - inset};

  // On screen the picture is drawn 1:1, so it is used only if it has exactly the size the layout
  // left for it; otherwise the placeholder is drawn. Printing stretches, so there any size will
  // do.
  if (image_usable(image) &&
      (printing || (image->width == pic.right - pic.left && image->height == pic.bottom - pic.top))) {
    if (!framed) b = 0;
    if (g_draw_hooks.draw_picture) {
      int32_t rows = image->height;
      // Arriving, or stopped after some rows: only those rows hold picture.
      if (image->status & (IMAGE_LOADING | IMAGE_PARTIAL)) rows = image->rows_ready;
      if (rows > image->height) rows = image->height;
      g_draw_hooks.draw_picture(dc, image, &pic, 0, rows, printing);
    }
    if (b > 0) fill_border(dc, box, b, link_border_colour(doc, e));
    return;
  }
  // With no text to show, the placeholder is omitted altogether, including its border and the
  // cross for a failed picture.
  if (e->text_length == 0) return;
  if (b > 0) fill_border(dc, box, b, framed ? link_border_colour(doc, e) : plain_text_colour(doc));
  const FontRecord* f = normal_font(doc);
  HGDIOBJ old_font = f && f->handle ? SelectObject(dc, static_cast<HFONT>(f->handle)) : nullptr;
  text_colour(dc, e, doc);
  int old_mode = SetBkMode(dc, TRANSPARENT);
  RECT clip = win_rect(box);
  // The text starts 2 * b in from the box edge, which is the border plus a gap of the same width,
  // and is clipped to the box so that a long label cannot run over its neighbours.
  text_out(dc, box.left + 2 * b, box.top + 2 * b, ETO_CLIPPED, &clip, element_text(doc, e),
           static_cast<int>(e->text_length));
  SetBkMode(dc, old_mode);
  if (old_font) SelectObject(dc, old_font);
  if (image->status & IMAGE_FAILED) {
    GdiObject<HPEN> red(CreatePen(PS_SOLID, 1, RGB(255, 0, 0)));
    if (!red.get()) return;
    HGDIOBJ old_pen = SelectObject(dc, red.get());
    // The cross stays one pixel clear of the border. For a box from 0 to 100 with b = 1 it runs
    // from 2 to 97; a box too small for that gets no cross.
    int32_t l = box.left + b + 1, t = box.top + b + 1, r = box.right - 1 - (b + 1), bt = box.bottom - 1 - (b + 1);
    if (l < r && t < bt) {
      // LineTo leaves out the end point: set it, so the cross reaches all
      // four corners.
      MoveToEx(dc, l, t, nullptr);
      LineTo(dc, r, bt);
      SetPixel(dc, r, bt, RGB(255, 0, 0));
      MoveToEx(dc, r, t, nullptr);
      LineTo(dc, l, bt);
      SetPixel(dc, l, bt, RGB(255, 0, 0));
    }
    SelectObject(dc, old_pen);
  }
}

void draw_image_rows(WindowContext* w, int32_t index) {
  Document* doc = w ? w->doc : nullptr;
  if (!doc || index < 0 || index >= doc->element_count || !g_draw_hooks.draw_picture) return;
  Element* e = &doc->elements[index];
  ImageRecord* image = e->image;
  if (e->kind != EL_IMAGE || !image || !image_usable(image) ||
      (e->align >= ALIGN_DOCK_LEFT && e->align <= ALIGN_DOCK_BOTTOM))
    return;
  DrawDC ddc(w);
  HDC dc = ddc.get();
  if (!dc) return;
  int32_t b = (e->flags & (ELF_LINK | ELF_USEMAP)) ? image_border(doc, e) : 0;
  Rect32 box = to_window(w, e->box);
  Rect32 pic = {box.left + b, box.top + b, box.right - b, box.bottom - b};
  // rows_drawn and pass_drawn remember how far earlier calls got, so each call paints only the new
  // band.
  int32_t from = image->rows_drawn, to = image->rows_ready;
  if (to > image->height) to = image->height;
  // With height 100, rows_drawn 80 and rows_ready 10 on a new pass, rows 80-100 are drawn first,
  // then 0-10, and rows_drawn becomes 10.
  if (image->pass != image->pass_drawn && to < from) {
    // An interlaced pass restarted at the top: finish the old band first.
    g_draw_hooks.draw_picture(dc, image, &pic, from, image->height, 0);
    from = 0;
  }
  if (from < to) g_draw_hooks.draw_picture(dc, image, &pic, from, to, 0);
  image->rows_drawn = to;
  image->pass_drawn = image->pass;
}

void draw_text_range(WindowContext* w, int32_t index, int32_t first, int32_t last, int highlighted) {
  Document* doc = w ? w->doc : nullptr;
  if (!doc || index < 0 || index >= doc->element_count) return;
  Element* e = &doc->elements[index];
  int32_t length = static_cast<int32_t>(e->text_length);
  if (e->kind != EL_TEXT || length <= 0) return;
  // first and last are both inclusive. Any last outside the text, including -1, means its final
  // character: in a 10-byte text, -1 and 25 both become 9.
  if (last < 0 || last >= length) last = length - 1;
  if (first < 0) first = 0;
  if (first > last) return;
  DrawDC ddc(w);
  HDC dc = ddc.get();
  if (!dc) return;
  HGDIOBJ old_font = GetCurrentObject(dc, OBJ_FONT);
  // The width of the characters before first gives the starting point, so a part of the run lands
  // exactly over the same characters drawn earlier as a whole.
  int32_t x = e->box.left + text_prefix_width(doc, e, dc, first);
  select_element_font(dc, doc, e);
  // The background must be painted too: it makes the highlight visible, and in normal drawing it
  // covers a highlight left on screen.
  int old_mode = SetBkMode(dc, OPAQUE);
  COLORREF old_text, old_back;
  if (highlighted) {
    old_text = SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
    old_back = SetBkColor(dc, GetSysColor(COLOR_HIGHLIGHT));
  } else {
    // text_colour does not return the previous colour, so it has to be read before the call.
    old_text = GetTextColor(dc);
    text_colour(dc, e, doc);
    old_back = SetBkColor(dc, g_prefs.background_color);
  }
  UINT old_align = SetTextAlign(dc, TA_LEFT | TA_TOP);
  text_out(dc, x - w->scroll_x, e->box.top - w->scroll_y, 0, nullptr, element_text(doc, e) + first,
           static_cast<int>(last - first + 1));
  SetTextAlign(dc, old_align);
  SetTextColor(dc, old_text);
  SetBkColor(dc, old_back);
  SetBkMode(dc, old_mode);
  SelectObject(dc, old_font);
}

// Builds the visible part of the range in window coordinates by uniting the boxes that
// selection_boxes reports, then cutting the result to the client area. The caller owns the
// returned region and must delete it; null means an unset end or a failed creation.
HRGN selection_region(WindowContext* w, TextAnchor start, TextAnchor end) {
  Document* doc = w ? w->doc : nullptr;
  if (!doc || start.element < 0 || end.element < 0) return nullptr;
  Rect32 client = client_rect(w);
  HRGN region = CreateRectRgn(0, 0, 0, 0);
  if (!region) return nullptr;
  DrawDC ddc(w);
  Rect32 visible = {client.left + w->scroll_x, client.top + w->scroll_y, client.right + w->scroll_x,
                    client.bottom + w->scroll_y};
  std::pair<HRGN, const WindowContext*> context(region, w);
  selection_boxes(doc, ddc.get(), start, end, &visible, add_to_region, &context);
  GdiObject<HRGN> clip(CreateRectRgn(client.left, client.top, client.right, client.bottom));
  if (clip.get()) CombineRgn(region, region, clip.get(), RGN_AND);
  return region;
}

void redraw_selection(WindowContext* w, TextAnchor start, TextAnchor end, int direct) {
  Document* doc = w ? w->doc : nullptr;
  if (!doc || start.element < 0 || end.element < 0 || start.element >= doc->element_count ||
      end.element >= doc->element_count)
    return;
  if (!direct) {
    GdiObject<HRGN> region(selection_region(w, start, end));
    if (region.get() && doc_window(w)) {
      // Erases the region's background and repaints before returning. draw_document reads the
      // selection from the document at that point, so callers must store the new selection first.
      InvalidateRgn(doc_window(w), region.get(), TRUE);
      UpdateWindow(doc_window(w));
    }
    return;
  }
  if (start.element == end.element) {
    // end.offset is exclusive while draw_text_range takes an inclusive last: offsets 2 to 5 draw
    // characters 2, 3 and 4.
    if (end.offset > start.offset) draw_text_range(w, start.element, start.offset, end.offset - 1, 1);
    return;
  }
  // Only what can be seen: a long selection must not cost a draw per element.
  Rect32 client = client_rect(w);
  Rect32 visible = {client.left + w->scroll_x, client.top + w->scroll_y, client.right + w->scroll_x,
                    client.bottom + w->scroll_y};
  bool check = client.right > client.left;  // a window to clip to (not a bare memory DC)
  // start must come before end along the next links, or the walk misses end and highlights
  // everything after start.
  for (int32_t i = start.element, steps = 0; i >= 0 && steps <= doc->element_count;
       i = doc->elements[i].next, steps++) {
    const Element* e = &doc->elements[i];
    if (e->kind == EL_TEXT && (!check || rect_meets(e->box, visible))) {
      if (i == start.element) draw_text_range(w, i, start.offset, -1, 1);
      else if (i == end.element) {
        // With offset 0 nothing in the last element is selected. Without this test the call would
        // pass -1, which means to the end, and highlight the whole element.
        if (end.offset > 0) draw_text_range(w, i, 0, end.offset - 1, 1);
      } else draw_text_range(w, i, 0, -1, 1);
    }
    if (i == end.element) break;
  }
}

// Makes the range between anchor and current the selection and repaints only what differs from the
// old one. Any scrolling comes first, so the repainting uses the new offsets. An unset end clears
// the selection instead.
void selection_update(WindowContext* w, TextAnchor anchor, TextAnchor current, int32_t dx, int32_t dy) {
  Document* doc = w ? w->doc : nullptr;
  if (!doc) return;
  if (dx || dy) scroll_to(w, w->scroll_x + dx, w->scroll_y + dy);
  if (anchor.element < 0 || current.element < 0) {
    selection_clear(w);
    return;
  }
  // The document keeps its selection in document order, whichever way the drag goes. Anchor (5, 3)
  // with current (2, 0) is stored as start (2, 0), end (5, 3) and anchor_is_start 0, which tells
  // pointer_move that the end is the fixed side.
  bool anchor_first = anchor_compare(doc, anchor, current) <= 0;
  TextAnchor ns = anchor_first ? anchor : current, ne = anchor_first ? current : anchor;
  TextAnchor os = doc->sel_start, oe = doc->sel_end;
  SelectionSpan spans[4];
  int n = selection_changes(doc, os, oe, ns, ne, spans);
  doc->sel_start = ns;
  doc->sel_end = ne;
  doc->anchor_is_start = anchor_first ? 1 : 0;
  for (int k = 0; k < n; k++) redraw_selection(w, spans[k].start, spans[k].end, spans[k].direct);
}

void selection_clear(WindowContext* w) {
  Document* doc = w ? w->doc : nullptr;
  if (!doc || doc->sel_start.element < 0) return;
  // The old range is copied and the fields reset before repainting; otherwise draw_document would
  // highlight the text again.
  TextAnchor s = doc->sel_start, e = doc->sel_end;
  doc->sel_start = {-1, 0};
  doc->sel_end = {-1, 0};
  redraw_selection(w, s, e, 0);
}

void scroll_to(WindowContext* w, int32_t x, int32_t y) {
  if (w && g_draw_hooks.scroll_window) {
    g_draw_hooks.scroll_window(w, x, y);
    return;
  }
  HWND hwnd = w ? doc_window(w) : nullptr;
  if (!hwnd) return;
  x = clamp_scroll(hwnd, SB_HORZ, x);
  y = clamp_scroll(hwnd, SB_VERT, y);
  if (x == w->scroll_x && y == w->scroll_y) return;
  // Old minus new, as the content moves against the scroll direction: going from 100 to 140 moves
  // the bits by -40, which is up. The offsets are stored before ScrollWindow and UpdateWindow
  // because the repaint they cause reads them.
  int32_t dx = w->scroll_x - x, dy = w->scroll_y - y;
  w->scroll_x = x;
  w->scroll_y = y;
  SCROLLINFO si;
  memset(&si, 0, sizeof si);
  si.cbSize = sizeof si;
  si.fMask = SIF_POS;
  si.nPos = x;
  SetScrollInfo(hwnd, SB_HORZ, &si, TRUE);
  si.nPos = y;
  SetScrollInfo(hwnd, SB_VERT, &si, TRUE);
  ScrollWindow(hwnd, dx, dy, nullptr, nullptr);
  UpdateWindow(hwnd);
}

// Only records the press and starts tracking; whether it becomes a drag or a click is decided by
// pointer_move and pointer_release. At status level 3 or more nothing is recorded, so the matching
// release is ignored.
void pointer_press(WindowContext* w, Point32 point) {
  if (status_level(w) >= 3) {
    beep();
    return;
  }
  HWND hwnd = doc_window(w);
  // Capture keeps moves and the release coming when the pointer leaves the window during a drag.
  if (hwnd) SetCapture(hwnd);
  w->selecting = 1;
  g_pointer.button_down = true;
  g_pointer.dragging = false;
  g_pointer.press = point;
  g_pointer.press_doc_x = point.x + w->scroll_x;
  g_pointer.press_doc_y = point.y + w->scroll_y;
  g_pointer.last = point;
  if (hwnd) SetTimer(hwnd, SELECT_TIMER_ID, SELECT_TIMER_MS, nullptr);
}

void pointer_move(WindowContext* w, Point32 point) {
  // Stored before the early returns, so that pointer_timer works with the latest position even
  // when this move is otherwise ignored.
  g_pointer.last = point;
  Document* doc = w->doc;
  HWND hwnd = doc_window(w);
  if (!doc || !hwnd) return;
  if (GetForegroundWindow() != GetAncestor(hwnd, GA_ROOT)) return;
  if (status_level(w) >= 3 || w->transaction) return;
  if (g_pointer.button_down && !g_pointer.dragging) {
    if (!drag_started(g_pointer.press, point)) return;
    g_pointer.dragging = true;
    // The selection starts where the button went down, not where the
    // pointer has travelled to by the time it counts as a drag.
    WindowDC dc(hwnd);
    TextAnchor a = hit_selection_end(doc, dc.get(), g_pointer.press_doc_x, g_pointer.press_doc_y);
    TextAnchor c = hit_selection_end(doc, dc.get(), point.x + w->scroll_x, point.y + w->scroll_y);
    selection_update(w, a, c, 0, 0);
    return;
  }
  if (g_pointer.dragging) {
    Rect32 client = client_rect(w);
    int32_t dx = 0, dy = 0;
    drag_clamp(&client, &point, &dx, &dy);
    // Scroll first so that the point is tested where it now lies.
    if (dx || dy) scroll_to(w, w->scroll_x + dx, w->scroll_y + dy);
    // The end that stays put is read back from the document on each move, because selection_update
    // may have swapped start and end when the pointer crossed it.
    TextAnchor fixed = doc->anchor_is_start ? doc->sel_start : doc->sel_end;
    int32_t x = point.x + w->scroll_x, y = point.y + w->scroll_y;
    WindowDC dc(hwnd);
    // The moving end is tested as a selection start if the pointer lies before the fixed end, and
    // as a selection end if it lies after.
    TextAnchor current = point_before_anchor(doc, fixed, x, y, g_pointer.press_doc_x)
                             ? hit_selection_start(doc, dc.get(), x, y)
                             : hit_selection_end(doc, dc.get(), x, y);
    selection_update(w, fixed, current, 0, 0);
    return;
  }
  hover(w, point);
}

void pointer_timer(WindowContext* w) {
  if (!g_pointer.button_down) {
    if (doc_window(w)) KillTimer(doc_window(w), SELECT_TIMER_ID);
    return;
  }
  Rect32 client = client_rect(w);
  // Inside the window, real moves are enough. Outside it, repeating the last position makes
  // pointer_move scroll another step and extend the selection.
  if (!rect_holds(client, g_pointer.last.x, g_pointer.last.y)) pointer_move(w, g_pointer.last);
}

void pointer_cancel(WindowContext* w) { stop_tracking(w); }

// Finishes a drag, or carries out a click if the pointer never travelled far enough to become one.
void pointer_release(WindowContext* w, Point32 point) {
  if (!g_pointer.button_down) return;
  // Must be read before stop_tracking, which clears it.
  bool dragged = g_pointer.dragging;
  stop_tracking(w);
  if (status_level(w) >= 3) {
    beep();
    return;
  }
  w->over_link = 0;
  Document* doc = w->doc;
  if (dragged || !doc) return;
  if (w->hwnd_frame) SetFocus(static_cast<HWND>(w->hwnd_frame));
  int modifiers = (GetKeyState(VK_SHIFT) < 0 ? CLICK_SHIFT : 0) | (GetKeyState(VK_CONTROL) < 0 ? CLICK_CONTROL : 0);
  ClickResult click;
  // A negative result is reported as lack of memory, and nothing is carried out.
  if (click_resolve(doc, point.x + w->scroll_x, point.y + w->scroll_y, modifiers, g_prefs.kiosk,
                    g_draw_hooks.map_lookup, &click) < 0) {
    report_message(w, MSG_NO_MEMORY_DRAW, nullptr, nullptr);
    return;
  }
  // The hooks may load another document into w: keep the referring URL apart.
  char* referer = doc->url ? strdup(doc->url) : nullptr;
  switch (click.kind) {
    case CLICK_CLEAR:
      selection_clear(w);
      break;
    case CLICK_SUBMIT_IMAGE:
      if (g_draw_hooks.submit_image) g_draw_hooks.submit_image(w, click.element, click.x, click.y);
      break;
    case CLICK_NEED_PICTURE:
      report_message(w, MSG_LOAD_MAP_FIRST, nullptr, nullptr);
      break;
    case CLICK_FOLLOW:
      if (g_draw_hooks.follow_link) g_draw_hooks.follow_link(w, click.url, referer);
      break;
    case CLICK_NEW_WINDOW:
      if (g_draw_hooks.open_in_new_window) g_draw_hooks.open_in_new_window(w, click.url, referer);
      break;
    case CLICK_DOWNLOAD:
      if (g_draw_hooks.download) g_draw_hooks.download(w, click.url, referer);
      break;
    default:
      break;
  }
  // Freed only after the hooks have returned, as they are given referer and click.url. doc is not
  // used after the switch, since a hook may have replaced it.
  free(referer);
  click_result_free(&click);
}
