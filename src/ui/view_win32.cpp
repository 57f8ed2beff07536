// The document area: its own simple line formatter and painter of text runs,
// scroll bars and scroll commands, pointer handling for links and text
// selection, copying, the right-button menu, and the session history.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/preferences.h"
#include "core/app.h"
#include "core/messages.h"
#include "core/scheduler.h"
#include "core/status.h"
#include "html/document.h"
#include "net/url.h"
#include "protocols/load_request.h"
#include "resource.h"
#include "ui/ui_win32.h"

namespace {

enum RunKind { RUN_TEXT, RUN_RULE, RUN_BULLET, RUN_IMAGE };

struct Run {
  int32_t element;
  int32_t offset, length;  // characters of the element's text
  int32_t x, y, w, h, ascent;
  int16_t font;
  int16_t kind;
};

struct ViewState {
  Run* runs;
  int count, capacity;
  const Document* formatted;   // document the runs belong to
  int32_t formatted_elements;  // element count when formatted
  int32_t width;               // client width formatted for
  int32_t doc_width, doc_height;
  ScrollRanges ranges;
  // Selection in run order: start and end (run, character within the run).
  int sel_run[2], sel_char[2];
  bool selecting, pressed_on_link, dragged;
  POINT press;
  int press_run;
  // Session history: newest at 0.
  char** urls;
  int url_count, url_capacity, url_index;
};

enum { MARGIN_LEFT_PX = 10, MARGIN_TOP_PX = 8, INDENT_PX = 24, FONT_SLOTS = 6 * 16 };
HFONT g_fonts[FONT_SLOTS];

int font_slot(const Element* e) {
  int size = 0;
  switch (e->style) {
    case 1: size = 1; break;
    case 2: size = 2; break;
    case 3: size = 3; break;
    case 4: size = 4; break;
    case 5: case 6: size = 5; break;
  }
  int attrs = e->attrs & (ATTR_BOLD | ATTR_ITALIC | ATTR_UNDERLINE | ATTR_FIXED);
  if ((e->flags & ELF_LINK) && g_prefs.anchor_underline) attrs |= ATTR_UNDERLINE;
  return size * 16 + attrs;
}

HFONT font_for(int slot) {
  if (slot < 0 || slot >= FONT_SLOTS) slot = 0;
  if (g_fonts[slot]) return g_fonts[slot];
  static const int heights[] = {16, 30, 24, 20, 17, 15};
  int size = slot / 16, attrs = slot % 16;
  bool header = size > 0;
  g_fonts[slot] = CreateFontA(-heights[size], 0, 0, 0, (header || (attrs & ATTR_BOLD)) ? FW_BOLD : FW_NORMAL,
                              (attrs & ATTR_ITALIC) != 0, (attrs & ATTR_UNDERLINE) != 0, 0, ANSI_CHARSET,
                              OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                              (attrs & ATTR_FIXED) ? FIXED_PITCH | FF_MODERN : VARIABLE_PITCH | FF_ROMAN,
                              (attrs & ATTR_FIXED) ? "Courier New" : "Times New Roman");
  return g_fonts[slot];
}

ViewState* view_of(WindowContext* w) {
  if (!w || !w->hwnd_doc || !IsWindow(H(w->hwnd_doc))) return nullptr;
  return reinterpret_cast<ViewState*>(GetWindowLongPtrA(H(w->hwnd_doc), 4));
}

bool push_run(ViewState* v, const Run& r) {
  if (v->count == v->capacity) {
    int cap = v->capacity ? v->capacity * 2 : 256;
    Run* p = static_cast<Run*>(realloc(v->runs, cap * sizeof(Run)));
    if (!p) return false;
    v->runs = p;
    v->capacity = cap;
  }
  v->runs[v->count++] = r;
  return true;
}

struct LineState {
  int32_t x, y, left, right, line_h, ascent;
  int first_run;
  bool empty;
};

void end_line(ViewState* v, LineState* ls, bool force_height) {
  int h = ls->line_h;
  // Breaks before any content leave no blank lines at the top.
  if (ls->empty && force_height && v->count > 0) h = 18;
  // Align the runs of the line on one baseline.
  for (int i = ls->first_run; i < v->count; i++) v->runs[i].y = ls->y + (ls->ascent - v->runs[i].ascent);
  ls->y += h;
  ls->x = ls->left;
  ls->line_h = 0;
  ls->ascent = 0;
  ls->first_run = v->count;
  ls->empty = true;
}

void new_line_if_needed(ViewState* v, LineState* ls) {
  if (!ls->empty) end_line(v, ls, false);
}

void place(ViewState* v, LineState* ls, Run r) {
  r.x = ls->x;
  if (!push_run(v, r)) return;
  ls->x += r.w;
  if (r.h > ls->line_h) ls->line_h = r.h;
  if (r.ascent > ls->ascent) ls->ascent = r.ascent;
  ls->empty = false;
  if (ls->x > v->doc_width) v->doc_width = ls->x;
}

void format_text(ViewState* v, LineState* ls, HDC dc, const Document* doc, int32_t index) {
  const Element* e = &doc->elements[index];
  const char* text = element_text(doc, e);
  int32_t n = static_cast<int32_t>(e->text_length);
  if (!text || n <= 0) return;
  int slot = font_slot(e);
  SelectObject(dc, font_for(slot));
  TEXTMETRICA tm;
  GetTextMetricsA(dc, &tm);
  int32_t i = 0;
  while (i < n) {
    if (text[i] == '\r' || text[i] == '\n') {
      end_line(v, ls, true);
      i++;
      continue;
    }
    // One word with the spaces after it.
    int32_t j = i;
    while (j < n && text[j] != ' ' && text[j] != '\r' && text[j] != '\n') j++;
    while (j < n && text[j] == ' ') j++;
    SIZE sz;
    GetTextExtentPoint32A(dc, text + i, j - i, &sz);
    if (ls->x + sz.cx > ls->right && !ls->empty) {
      end_line(v, ls, false);
      if (text[i] == ' ') {  // no spaces at the start of a line
        while (i < j && text[i] == ' ') i++;
        continue;
      }
    }
    Run r = {index, i, j - i, 0, 0, sz.cx, tm.tmHeight, tm.tmAscent, static_cast<int16_t>(slot), RUN_TEXT};
    // Merge with the run before when it is the same element on the same line.
    if (v->count > ls->first_run && !ls->empty) {
      Run& last = v->runs[v->count - 1];
      if (last.element == index && last.offset + last.length == i && last.kind == RUN_TEXT) {
        last.length += j - i;
        last.w += sz.cx;
        ls->x += sz.cx;
        if (ls->x > v->doc_width) v->doc_width = ls->x;
        i = j;
        continue;
      }
    }
    place(v, ls, r);
    i = j;
  }
}

void format_view(WindowContext* w, ViewState* v) {
  v->count = 0;
  v->doc_width = v->doc_height = 0;
  v->sel_run[0] = v->sel_run[1] = -1;
  Document* doc = w->doc;
  v->formatted = doc;
  v->formatted_elements = doc ? doc->element_count : 0;
  RECT rc;
  GetClientRect(H(w->hwnd_doc), &rc);
  v->width = rc.right;
  if (!doc || doc->element_count <= 0) return;
  HDC dc = GetDC(H(w->hwnd_doc));
  HGDIOBJ old = SelectObject(dc, font_for(0));
  LineState ls = {MARGIN_LEFT_PX, MARGIN_TOP_PX, MARGIN_LEFT_PX, rc.right - MARGIN_LEFT_PX, 0, 0, 0, true};
  if (ls.right < ls.left + 40) ls.right = ls.left + 40;
  int level = 0;
  int guard = doc->element_count + 1;
  for (int32_t i = 0; i >= 0 && i < doc->element_count && guard-- > 0; i = doc->elements[i].next) {
    const Element* e = &doc->elements[i];
    switch (e->kind) {
      case EL_TEXT:
        format_text(v, &ls, dc, doc, i);
        break;
      case EL_BREAK:
        end_line(v, &ls, true);
        break;
      case EL_VSPACE:
        new_line_if_needed(v, &ls);
        ls.y += 8;
        break;
      case EL_RULE: {
        new_line_if_needed(v, &ls);
        Run r = {i, 0, 0, 0, 0, ls.right - ls.left, 12, 6, 0, RUN_RULE};
        place(v, &ls, r);
        end_line(v, &ls, false);
        break;
      }
      case EL_LIST_BEGIN: case EL_INDENT_BEGIN:
        new_line_if_needed(v, &ls);
        level++;
        ls.left = MARGIN_LEFT_PX + level * INDENT_PX;
        ls.x = ls.left;
        break;
      case EL_LIST_END: case EL_INDENT_END:
        new_line_if_needed(v, &ls);
        if (level > 0) level--;
        ls.left = MARGIN_LEFT_PX + level * INDENT_PX;
        ls.x = ls.left;
        break;
      case EL_ITEM: {
        new_line_if_needed(v, &ls);
        Run r = {i, 0, 0, 0, 0, 0, 16, 12, 0, RUN_BULLET};
        place(v, &ls, r);
        break;
      }
      case EL_IMAGE: case EL_IMAGE_INPUT: {
        Run r = {i, 0, 0, 0, 0, 24, 24, 22, 0, RUN_IMAGE};
        if (ls.x + 24 > ls.right && !ls.empty) end_line(v, &ls, false);
        place(v, &ls, r);
        break;
      }
      case EL_TABLE: case EL_TABLE_END: case EL_CELL:
        new_line_if_needed(v, &ls);
        break;
    }
  }
  new_line_if_needed(v, &ls);
  SelectObject(dc, old);
  ReleaseDC(H(w->hwnd_doc), dc);
  v->doc_height = ls.y;
  v->doc_width += MARGIN_LEFT_PX;
}

void set_scroll_bars(WindowContext* w, ViewState* v) {
  RECT rc;
  GetClientRect(H(w->hwnd_doc), &rc);
  bool v4 = g_app.windows_major >= 4;
  scroll_ranges(v->doc_width, v->doc_height, 0, rc.right, rc.bottom, v4, &v->ranges);
  SCROLLINFO si = {};
  si.cbSize = sizeof si;
  si.fMask = SIF_RANGE | SIF_PAGE;
  si.nMin = 0;
  si.nMax = v->ranges.v_range;
  si.nPage = static_cast<UINT>(v->ranges.v_page);
  SetScrollInfo(H(w->hwnd_doc), SB_VERT, &si, FALSE);
  if (w->scroll_y > v->ranges.max_y) w->scroll_y = v->ranges.max_y;
  SetScrollPos(H(w->hwnd_doc), SB_VERT, w->scroll_y / v->ranges.unit, TRUE);
  if (!kiosk_mode()) {
    si.nMax = v->ranges.h_range;
    si.nPage = static_cast<UINT>(v->ranges.h_page);
    SetScrollInfo(H(w->hwnd_doc), SB_HORZ, &si, FALSE);
    if (w->scroll_x > v->ranges.max_x) w->scroll_x = v->ranges.max_x;
    SetScrollPos(H(w->hwnd_doc), SB_HORZ, w->scroll_x, TRUE);
  }
}

// Runs the formatter when the document, its length or the width changed.
void ensure_formatted(WindowContext* w, ViewState* v) {
  RECT rc;
  GetClientRect(H(w->hwnd_doc), &rc);
  if (v->formatted == w->doc && w->doc && v->formatted_elements == w->doc->element_count && v->width == rc.right &&
      !w->reformat_pending)
    return;
  w->reformat_pending = 0;
  format_view(w, v);
  set_scroll_bars(w, v);
}

COLORREF colour_of(uint32_t c) { return RGB(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

bool run_selected_span(const ViewState* v, int r, int* from, int* to) {
  if (v->sel_run[0] < 0 || v->sel_run[1] < 0) return false;
  int a = v->sel_run[0], ac = v->sel_char[0], b = v->sel_run[1], bc = v->sel_char[1];
  if (a > b || (a == b && ac > bc)) {
    int t = a; a = b; b = t;
    t = ac; ac = bc; bc = t;
  }
  if (r < a || r > b) return false;
  *from = r == a ? ac : 0;
  *to = r == b ? bc : v->runs[r].length;
  return *to > *from;
}

void paint(WindowContext* w, ViewState* v, HDC dc, const RECT& clip) {
  Document* doc = w->doc;
  if (!doc) return;
  uint32_t text_c = (doc->colour_flags & DOCF_TEXT) ? doc->text_colour : g_prefs.text_color;
  uint32_t link_c = (doc->colour_flags & DOCF_LINK) ? doc->link_colour : g_prefs.anchor_color;
  uint32_t vlink_c = (doc->colour_flags & DOCF_VLINK) ? doc->vlink_colour : g_prefs.anchor_color_visited;
  SetBkMode(dc, TRANSPARENT);
  for (int i = 0; i < v->count; i++) {
    const Run& r = v->runs[i];
    int x = r.x - w->scroll_x, y = r.y - w->scroll_y;
    if (y > clip.bottom || y + r.h < clip.top) continue;
    const Element* e = &doc->elements[r.element];
    switch (r.kind) {
      case RUN_RULE: {
        RECT a = {x, y + 5, x + r.w, y + 6}, b = {x, y + 6, x + r.w, y + 7};
        FillRect(dc, &a, GetSysColorBrush(COLOR_BTNSHADOW));
        FillRect(dc, &b, GetSysColorBrush(COLOR_BTNHIGHLIGHT));
        break;
      }
      case RUN_BULLET: {
        HGDIOBJ oldb = SelectObject(dc, GetStockObject(BLACK_BRUSH));
        Ellipse(dc, x - 12, y + 6, x - 6, y + 12);
        SelectObject(dc, oldb);
        break;
      }
      case RUN_IMAGE: {
        RECT box = {x + 2, y + 2, x + 22, y + 22};
        FrameRect(dc, &box, GetSysColorBrush(COLOR_BTNSHADOW));
        break;
      }
      default: {
        const char* text = element_text(doc, e) + r.offset;
        SelectObject(dc, font_for(r.font));
        uint32_t c = (e->flags & ELF_LINK) ? ((e->flags & ELF_VISITED) ? vlink_c : link_c) : text_c;
        SetTextColor(dc, colour_of(c));
        TextOutA(dc, x, y, text, r.length);
        int from, to;
        if (run_selected_span(v, i, &from, &to)) {
          SIZE a = {}, b = {};
          GetTextExtentPoint32A(dc, text, from, &a);
          GetTextExtentPoint32A(dc, text, to, &b);
          RECT sel = {x + a.cx, y, x + b.cx, y + r.h};
          InvertRect(dc, &sel);
        }
      }
    }
  }
}

// Run and character under a document point; -1 when none.
int hit_run(WindowContext* w, ViewState* v, POINT p, int* ch, bool nearest) {
  int32_t dx = p.x + w->scroll_x, dy = p.y + w->scroll_y;
  int best = -1;
  for (int i = 0; i < v->count; i++) {
    const Run& r = v->runs[i];
    if (r.kind != RUN_TEXT) continue;
    if (dy >= r.y && dy < r.y + r.h) {
      if (dx >= r.x && dx < r.x + r.w) {
        best = i;
        break;
      }
      if (nearest && dx >= r.x + r.w) best = i;
    } else if (nearest && dy >= r.y + r.h) {
      best = i;
    }
  }
  if (best < 0) return -1;
  const Run& r = v->runs[best];
  *ch = r.length;
  if (dx < r.x + r.w && dy < r.y + r.h) {
    HDC dc = GetDC(H(w->hwnd_doc));
    HGDIOBJ old = SelectObject(dc, font_for(r.font));
    const char* text = element_text(w->doc, &w->doc->elements[r.element]) + r.offset;
    int k = 0;
    for (; k < r.length; k++) {
      SIZE s;
      GetTextExtentPoint32A(dc, text, k + 1, &s);
      if (r.x + s.cx > dx) break;
    }
    *ch = k;
    SelectObject(dc, old);
    ReleaseDC(H(w->hwnd_doc), dc);
  }
  return best;
}

bool run_is_link(WindowContext* w, ViewState* v, int r) {
  return r >= 0 && (w->doc->elements[v->runs[r].element].flags & ELF_LINK) && w->doc->elements[v->runs[r].element].href_length;
}

// The link's target resolved against the document.
char* link_url(WindowContext* w, int32_t element) {
  const Element* e = &w->doc->elements[element];
  const char* href = element_href(w->doc, e);
  if (!href) return nullptr;
  char* target = static_cast<char*>(malloc(e->href_length + 1));
  if (!target) return nullptr;
  memcpy(target, href, e->href_length);
  target[e->href_length] = 0;
  char* full = target[0] == '#' ? nullptr : url_parse(target, w->doc->url, URL_ALL);
  if (full) {
    free(target);
    return full;
  }
  return target;
}

void follow(WindowContext* w, int32_t element, bool new_window, bool download) {
  char* url = link_url(w, element);
  if (!url) return;
  char referer[1100] = "";
  if (w->doc && w->doc->url) snprintf(referer, sizeof referer, "%s", w->doc->url);
  const char* ref = referer[0] ? referer : nullptr;
  SetFocus(H(w->hwnd_frame));
  if (new_window) {
    char full[2200];
    if (url[0] == '#') snprintf(full, sizeof full, "%s%s", referer, url); else snprintf(full, sizeof full, "%s", url);
    OpenDocumentWindow(full, ref, 0, 0, nullptr, nullptr);
  } else if (download) {
    download_url(w, url, ref, nullptr, 0);
  } else {
    load_url(w, url, true, false, false, false, nullptr, ref);
  }
  free(url);
}

void hover(WindowContext* w, ViewState* v, POINT p) {
  int ch;
  int r = hit_run(w, v, p, &ch, false);
  bool link = run_is_link(w, v, r);
  if (link) {
    char* url = link_url(w, v->runs[r].element);
    if (url) {
      SetStatusOverride(w, url);
      free(url);
    }
    w->over_link = 1;
    SetCursor(g_cursor_link);
  } else if (w->over_link) {
    w->over_link = 0;
    SetStatusOverride(w, "");
    SetCursor(LoadCursor(nullptr, IDC_ARROW));
  }
}

void erase(WindowContext* w, HDC dc) {
  RECT rc;
  GetClientRect(H(w->hwnd_doc), &rc);
  Document* doc = w->doc;
  COLORREF c;
  if (!g_prefs.ignore_document_attributes && doc && (doc->colour_flags & DOCF_BACKGROUND))
    c = colour_of(doc->background_colour);
  else if (!g_prefs.use_system_colors)
    c = colour_of(g_prefs.background_color);
  else
    c = GetSysColor(COLOR_WINDOW);
  HBRUSH b = CreateSolidBrush(c);
  FillRect(dc, &rc, b);
  DeleteObject(b);
}

}  // namespace

// ---------------------------------------------------------------- window

void docview_document_changed(WindowContext* w) {
  ViewState* v = view_of(w);
  if (!v) return;
  ensure_formatted(w, v);
  set_scroll_bars(w, v);
}

void docview_reformat(WindowContext* w) {
  ViewState* v = view_of(w);
  if (!v) return;
  bool first = v->formatted != w->doc;
  if (first) {
    w->scroll_x = w->scroll_y = 0;
  }
  ensure_formatted(w, v);
  InvalidateRect(H(w->hwnd_doc), nullptr, first);
}

bool scroll_to_element(WindowContext* w, int32_t index) {
  ViewState* v = view_of(w);
  if (!v || !w->doc) return false;
  ensure_formatted(w, v);
  bool reached = true;
  if (v->ranges.max_y > 0) {
    int32_t target = 0;
    if (index > 0) {
      target = -1;
      for (int i = 0; i < v->count; i++)
        if (v->runs[i].element == index) {
          target = v->runs[i].y;
          break;
        }
      if (target < 0) target = 0;
    }
    if (target > v->ranges.max_y) {
      target = v->ranges.max_y;
      reached = false;
    }
    if (target < 0) target = 0;
    if (target != w->scroll_y || w->scroll_x != 0) {
      w->scroll_y = target;
      w->scroll_x = 0;
      SetScrollPos(H(w->hwnd_doc), SB_VERT, w->scroll_y / v->ranges.unit, TRUE);
      SetScrollPos(H(w->hwnd_doc), SB_HORZ, 0, TRUE);
    }
  }
  InvalidateRect(H(w->hwnd_doc), nullptr, TRUE);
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
    HWND combo = GetParent(focus);
    if (combo && GetClassNameA(combo, cls, sizeof cls) && lstrcmpiA(cls, "ComboBox") == 0)
      SendMessageA(combo, CB_SHOWDROPDOWN, FALSE, 0);
  }
  RECT rc;
  GetClientRect(H(w->hwnd_doc), &rc);
  if (vertical) {
    int32_t y = scroll_step(code, w->scroll_y, rc.bottom, thumb, v->ranges.unit, v->ranges.max_y);
    if (y == w->scroll_y) return;
    int32_t dy = w->scroll_y - y;
    w->scroll_y = y;
    SetScrollPos(H(w->hwnd_doc), SB_VERT, y / v->ranges.unit, TRUE);
    ScrollWindow(H(w->hwnd_doc), 0, dy, nullptr, nullptr);
  } else {
    int32_t x = scroll_step(code, w->scroll_x, rc.right, thumb, 1, v->ranges.max_x);
    if (x == w->scroll_x) return;
    int32_t dx = w->scroll_x - x;
    w->scroll_x = x;
    SetScrollPos(H(w->hwnd_doc), SB_HORZ, x, TRUE);
    ScrollWindow(H(w->hwnd_doc), dx, 0, nullptr, nullptr);
  }
  UpdateWindow(H(w->hwnd_doc));
}

bool docview_has_selection(WindowContext* w) {
  ViewState* v = view_of(w);
  if (!v || v->sel_run[0] < 0) return false;
  return v->sel_run[0] != v->sel_run[1] || v->sel_char[0] != v->sel_char[1];
}

void docview_select_all(WindowContext* w) {
  ViewState* v = view_of(w);
  if (!v || !w->doc) return;
  ensure_formatted(w, v);
  int first = -1, last = -1;
  for (int i = 0; i < v->count; i++)
    if (v->runs[i].kind == RUN_TEXT) {
      if (first < 0) first = i;
      last = i;
    }
  if (first < 0) return;
  v->sel_run[0] = first;
  v->sel_char[0] = 0;
  v->sel_run[1] = last;
  v->sel_char[1] = v->runs[last].length;
  InvalidateRect(H(w->hwnd_doc), nullptr, TRUE);
}

// The selection as text: runs on a new line start a new line of text.
bool docview_copy(WindowContext* w) {
  ViewState* v = view_of(w);
  if (!v || !w->doc || !docview_has_selection(w)) return false;
  size_t size = 1, used = 0;
  for (int i = 0; i < v->count; i++) size += v->runs[i].length + 2;
  char* text = static_cast<char*>(malloc(size));
  if (!text) return false;
  int last_y = -1;
  for (int i = 0; i < v->count; i++) {
    int from, to;
    if (v->runs[i].kind != RUN_TEXT || !run_selected_span(v, i, &from, &to)) continue;
    if (last_y >= 0 && v->runs[i].y != last_y) {
      while (used > 0 && text[used - 1] == ' ') used--;
      text[used++] = '\r';
      text[used++] = '\n';
    }
    last_y = v->runs[i].y;
    memcpy(text + used, element_text(w->doc, &w->doc->elements[v->runs[i].element]) + v->runs[i].offset + from,
           to - from);
    used += to - from;
  }
  text[used] = 0;
  bool ok = false;
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, used + 1);
  if (block) {
    char* p = static_cast<char*>(GlobalLock(block));
    memcpy(p, text, used + 1);
    GlobalUnlock(block);
    if (OpenClipboard(H(w->hwnd_frame))) {
      EmptyClipboard();
      ok = SetClipboardData(CF_TEXT, block) != nullptr;
      CloseClipboard();
    }
    if (!ok) GlobalFree(block);
  }
  free(text);
  return ok;
}

// Right-button menu; answers the command chosen (0 for none).
int docview_popup_menu(WindowContext* w, POINT p) {
  ViewState* v = view_of(w);
  if (!v || !w->doc || w->doc->element_count <= 0) return 0;
  ensure_formatted(w, v);
  SetCursor(LoadCursor(nullptr, IDC_ARROW));
  w->over_link = 0;
  w->popup_element = -1;
  int ch;
  int r = hit_run(w, v, p, &ch, false);
  if (r >= 0) w->popup_element = v->runs[r].element;
  for (int i = 0; i < v->count && r < 0; i++) {
    const Run& run = v->runs[i];
    if (run.kind == RUN_IMAGE && p.x + w->scroll_x >= run.x && p.x + w->scroll_x < run.x + run.w &&
        p.y + w->scroll_y >= run.y && p.y + w->scroll_y < run.y + run.h)
      w->popup_element = run.element;
  }
  bool link = false, image = false;
  if (w->popup_element >= 0) {
    const Element* e = &w->doc->elements[w->popup_element];
    link = (e->flags & ELF_LINK) && !(e->flags & (ELF_ISMAP | ELF_USEMAP));
    image = e->kind == EL_IMAGE || e->kind == EL_IMAGE_INPUT;
  }
  HMENU menu = CreatePopupMenu();
  if (!menu) return 0;
  UINT g = MF_GRAYED;
  AppendMenuA(menu, MF_STRING, CMD_CLONE_WINDOW, "Clone Window");
  AppendMenuA(menu, MF_STRING | (link ? g : 0), CMD_SET_HOME_PAGE, "Set Home Page");
  AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
  // Pictures are never usable yet: the image items stay gray except loading.
  AppendMenuA(menu, MF_STRING | g, CMD_POPUP_COPY_IMAGE, "Copy Image");
  AppendMenuA(menu, MF_STRING | (image ? 0 : g), CMD_POPUP_LOAD_IMAGE, "Load Missing Image");
  AppendMenuA(menu, MF_STRING | g, CMD_POPUP_OPEN_IMAGE, "Open Image in New Window");
  AppendMenuA(menu, MF_STRING | g, CMD_POPUP_DOWNLOAD_IMAGE, "Download Image to Disk");
  AppendMenuA(menu, MF_STRING | g, CMD_POPUP_WALLPAPER, "Set Image As Wallpaper");
  AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuA(menu, MF_STRING | (link ? 0 : g), CMD_POPUP_OPEN_LINK, "Open Link");
  AppendMenuA(menu, MF_STRING | (link ? 0 : g), CMD_POPUP_OPEN_LINK_NEW, "Open Link in New Window");
  AppendMenuA(menu, MF_STRING | (link ? 0 : g), CMD_POPUP_DOWNLOAD_LINK, "Download Link to Disk");
  AppendMenuA(menu, MF_STRING | g, CMD_POPUP_ADD_LINK, "Add Link to Hotlist");
  POINT sp = p;
  ClientToScreen(H(w->hwnd_doc), &sp);
  int cmd = TrackPopupMenu(menu, TPM_LEFTBUTTON | TPM_RETURNCMD, sp.x, sp.y, 0, H(w->hwnd_frame), nullptr);
  DestroyMenu(menu);
  return cmd;
}

// Acts on a right-button command for the element it was opened on.
void docview_popup_command(WindowContext* w, int cmd, const Document* opened_on, int32_t element) {
  if (!w->doc || w->doc != opened_on || element < 0 || element >= w->doc->element_count) return;
  switch (cmd) {
    case CMD_POPUP_OPEN_LINK: follow(w, element, false, false); break;
    case CMD_POPUP_OPEN_LINK_NEW: follow(w, element, true, false); break;
    case CMD_POPUP_DOWNLOAD_LINK: follow(w, element, false, true); break;
  }
  if (WindowContext* again = w; again->doc_request) again->doc_request->referer = nullptr;
}

// ---------------------------------------------------------------- history

static ViewState* history_view(WindowContext* w) { return view_of(w); }

bool history_older(WindowContext* w) {
  ViewState* v = history_view(w);
  return v && v->url_index + 1 < v->url_count;
}
bool history_newer(WindowContext* w) {
  ViewState* v = history_view(w);
  return v && v->url_index > 0;
}
const char* history_current(WindowContext* w) {
  ViewState* v = history_view(w);
  return v && v->url_count ? v->urls[v->url_index] : nullptr;
}

void history_record(WindowContext* w, const char* url) {
  ViewState* v = history_view(w);
  if (!v || !url || !*url) return;
  if (v->url_count && strcmp(v->urls[v->url_index], url) == 0) return;
  // A new visit drops the entries newer than the current one.
  for (int i = 0; i < v->url_index; i++) free(v->urls[i]);
  memmove(v->urls, v->urls + v->url_index, (v->url_count - v->url_index) * sizeof(char*));
  v->url_count -= v->url_index;
  v->url_index = 0;
  if (v->url_count == v->url_capacity) {
    int cap = v->url_capacity ? v->url_capacity * 2 : 16;
    char** p = static_cast<char**>(realloc(v->urls, cap * sizeof(char*)));
    if (!p) return;
    v->urls = p;
    v->url_capacity = cap;
  }
  char* copy = static_cast<char*>(malloc(strlen(url) + 1));
  if (!copy) return;
  strcpy(copy, url);
  memmove(v->urls + 1, v->urls, v->url_count * sizeof(char*));
  v->urls[0] = copy;
  v->url_count++;
}

const char* history_step(WindowContext* w, int delta) {
  ViewState* v = history_view(w);
  if (!v) return nullptr;
  int to = v->url_index + delta;
  if (to < 0 || to >= v->url_count) return nullptr;
  v->url_index = to;
  return v->urls[to];
}

void history_free(WindowContext* w) { (void)w; }

static void view_free(ViewState* v) {
  if (!v) return;
  for (int i = 0; i < v->url_count; i++) free(v->urls[i]);
  free(v->urls);
  free(v->runs);
  free(v);
}

// ---------------------------------------------------------------- procedure

LRESULT CALLBACK doc_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    SetWindowLongPtrA(hwnd, 0, reinterpret_cast<LONG_PTR>(reinterpret_cast<LPCREATESTRUCTA>(lp)->lpCreateParams));
    ViewState* v = static_cast<ViewState*>(calloc(1, sizeof(ViewState)));
    if (!v) return FALSE;
    v->sel_run[0] = v->sel_run[1] = -1;
    SetWindowLongPtrA(hwnd, 4, reinterpret_cast<LONG_PTR>(v));
  }
  WindowContext* w = reinterpret_cast<WindowContext*>(GetWindowLongPtrA(hwnd, 0));
  ViewState* v = reinterpret_cast<ViewState*>(GetWindowLongPtrA(hwnd, 4));
  switch (msg) {
    case WM_CREATE:
      w->hwnd_doc = hwnd;
      return 0;
    case WM_NCDESTROY:
      view_free(v);
      SetWindowLongPtrA(hwnd, 4, 0);
      if (w && w->hwnd_doc == hwnd) w->hwnd_doc = nullptr;
      break;
    case WM_SETFOCUS:
      if (w && w->hwnd_frame) SetFocus(H(w->hwnd_frame));
      return 0;
    case WM_ERASEBKGND:
      erase(w, reinterpret_cast<HDC>(wp));
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      if (w && w->doc && v) {
        ensure_formatted(w, v);
        w->hdc = dc;
        paint(w, v, dc, ps.rcPaint);
        w->hdc = nullptr;
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_SIZE:
      if (w && v && w->doc) set_scroll_bars(w, v);
      return 0;
    case WM_LBUTTONDOWN: {
      if (!w || !v || !w->doc || BusyLevel(w) >= 3) return 0;
      ensure_formatted(w, v);
      POINT p = {static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
      int ch;
      int r = hit_run(w, v, p, &ch, false);
      v->press = p;
      v->press_run = r;
      v->pressed_on_link = run_is_link(w, v, r);
      v->dragged = false;
      v->selecting = true;
      w->selecting = 1;
      SetCapture(hwnd);
      int nr = hit_run(w, v, p, &ch, true);
      if (v->sel_run[0] >= 0) InvalidateRect(hwnd, nullptr, TRUE);
      v->sel_run[0] = v->sel_run[1] = nr;
      v->sel_char[0] = v->sel_char[1] = nr >= 0 ? ch : 0;
      return 0;
    }
    case WM_MOUSEMOVE: {
      if (!w || !v || !w->doc) return 0;
      ensure_formatted(w, v);
      POINT p = {static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
      if (v->selecting) {
        // Moves made while no button is down (the system's after a capture change) are no drag.
        if (!(wp & MK_LBUTTON)) return 0;
        int dx = p.x - v->press.x, dy = p.y - v->press.y;
        if (dx * dx + dy * dy >= 26) v->dragged = true;
        if (v->dragged) {
          int ch;
          int r = hit_run(w, v, p, &ch, true);
          if (r >= 0 && (r != v->sel_run[1] || ch != v->sel_char[1])) {
            v->sel_run[1] = r;
            v->sel_char[1] = ch;
            InvalidateRect(hwnd, nullptr, FALSE);
          }
        }
      } else if (BusyLevel(w) < 3) {
        hover(w, v, p);
      }
      return 0;
    }
    case WM_LBUTTONUP: {
      if (!w || !v || !v->selecting) return 0;
      v->selecting = false;
      w->selecting = 0;
      ReleaseCapture();
      POINT p = {static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
      int ch;
      int r = hit_run(w, v, p, &ch, false);
      if (!v->dragged && v->pressed_on_link && r == v->press_run && w->doc) {
        v->sel_run[0] = v->sel_run[1] = -1;
        follow(w, v->runs[r].element, GetKeyState(VK_SHIFT) < 0, GetKeyState(VK_CONTROL) < 0);
      }
      return 0;
    }
    case WM_CANCELMODE:
      if (v && v->selecting) {
        v->selecting = false;
        if (w) w->selecting = 0;
        ReleaseCapture();
      }
      break;
    case WM_RBUTTONUP: {
      if (!w) return 0;
      if (BusyLevel(w) >= 2) {
        MessageBeep(MB_ICONWARNING);
        return 0;
      }
      POINT p = {static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
      const Document* opened_on = w->doc;
      HWND frame = H(w->hwnd_frame);
      int cmd = docview_popup_menu(w, p);
      // The menu was modal: the window and its document may have changed.
      WindowContext* again = ContextFromWindow(frame);
      if (again != w || !IsWindow(hwnd)) return 0;
      int32_t element = w->popup_element;
      if (cmd >= CMD_POPUP_LOAD_IMAGE && cmd <= CMD_POPUP_ADD_LINK) {
        extern void docview_popup_command(WindowContext*, int, const Document*, int32_t);
        docview_popup_command(w, cmd, opened_on, element);
      } else if (cmd) {
        SendMessageA(frame, WM_COMMAND, static_cast<WPARAM>(cmd), 0);
      }
      if (IsWindow(hwnd)) SetFocus(hwnd);
      return 0;
    }
    case WM_VSCROLL:
    case WM_HSCROLL:
      if (w) {
        int code = LOWORD(wp);
        int thumb = HIWORD(wp);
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
      if (w) docview_scroll(w, msg == UM_DOC_VSCROLL, static_cast<int>(wp), 0);
      return 0;
    case WM_COMMAND:
      if (w) doc_command(w, LOWORD(wp));
      return 0;
    case WM_CTLCOLORBTN:
      return reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH));
    case UM_DOC_SYSCOLOR:
      if (w && !kiosk_mode() && w->hwnd_globe) SendMessageA(H(w->hwnd_globe), UM_DOC_SYSCOLOR, 0, 0);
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
  HWND h = CreateWindowA(cls, "", style, 0, w->toolbar_height, rc.right, rc.bottom - w->toolbar_height - status_h,
                         frame, reinterpret_cast<HMENU>(0x7F72), app_instance(), w);
  if (!h) report_system_error(146, cls, nullptr);
  return h;
}

void docview_fonts_release() {
  for (HFONT& f : g_fonts) {
    if (f) DeleteObject(f);
    f = nullptr;
  }
}
