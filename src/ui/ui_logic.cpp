// The window shell's decisions, kept apart from the window system.
#include "ui/ui_logic.h"

#include <cstdio>
#include <cstring>

#include "net/url.h"

// Answers the shell's questions from plain values: callers describe the window in small structs
// and get back command sets, scroll positions, cursor choices or rectangles. The busy level steers
// most window rules: document commands need it below 2, navigation still works at 2, and from 3 on
// little but stopping and the scroll bars gets through. Some results feed later calls:
// scroll_ranges yields the unit and maximum that scroll_step takes, and status_geometry fills the
// panel that gauge_span measures.
bool enable_has(const EnableSet* s, int cmd) {
  if (cmd < 0 || cmd >= CMD_COUNT) return false;
  return (s->bits[cmd / 32] >> (cmd % 32)) & 1u;
}

// Dropping out-of-range numbers keeps the index inside bits; CMD_UNDO, 153, is word 4, bit 25.
void enable_put(EnableSet* s, int cmd, bool on) {
  if (cmd < 0 || cmd >= CMD_COUNT) return;
  uint32_t bit = 1u << (cmd % 32);
  if (on)
    s->bits[cmd / 32] |= bit;
  else
    s->bits[cmd / 32] &= ~bit;
}

EnableSet menu_enable_set(const EnableInputs* in) {
  EnableSet s = {};
  const int L = in->level;
  // An edit control wins over the toolbar around it. With the focus in one at level 2 or more,
  // neither branch runs and the zeroed set leaves Cut, Copy, Paste and Undo off.
  if (!in->focus_in_edit) {
    bool toolbar = in->focus_in_toolbar && L <= 2;
    enable_put(&s, CMD_PASTE, toolbar);
    enable_put(&s, CMD_CUT, toolbar);
    enable_put(&s, CMD_UNDO, toolbar);
    enable_put(&s, CMD_COPY, (in->has_doc && in->selection && L < 2) || toolbar);
  } else if (L <= 1) {
    enable_put(&s, CMD_PASTE, in->clipboard_text);
    enable_put(&s, CMD_CUT, in->edit_selection);
    enable_put(&s, CMD_COPY, in->edit_selection);
    enable_put(&s, CMD_UNDO, in->edit_can_undo);
  }
  enable_put(&s, CMD_BACK, in->history_older && L <= 2);
  enable_put(&s, CMD_FORWARD, in->history_newer && L <= 2);
  enable_put(&s, CMD_LOAD_IMAGES, in->has_doc && in->images_missing && L < 2);
  bool idle_doc = in->has_doc && L <= 1;
  enable_put(&s, CMD_SELECT_ALL, idle_doc);
  enable_put(&s, CMD_PRINT, idle_doc);
  enable_put(&s, CMD_FIND, idle_doc);
  enable_put(&s, CMD_FIND_AGAIN, idle_doc && in->find_text);
  enable_put(&s, CMD_HOME, in->has_doc && L <= 2);
  enable_put(&s, CMD_ADD_HOTLIST, in->has_doc && L <= 2);
  enable_put(&s, CMD_RELOAD, in->has_doc && in->reloadable && L <= 2);
  enable_put(&s, CMD_SAVE_AS, idle_doc);
  enable_put(&s, CMD_VIEW_SOURCE, idle_doc && in->has_source);
  enable_put(&s, CMD_CLOSE, true);
  enable_put(&s, CMD_NEW_WINDOW, true);
  enable_put(&s, CMD_EXIT, true);
  enable_put(&s, CMD_OPEN_URL, L <= 1);
  enable_put(&s, CMD_OPEN_LOCAL, L <= 1);
  enable_put(&s, CMD_HELP, L <= 1);
  return s;
}

// Literal command numbers that must follow the header's enum: 14 is CMD_SELECT_ALL, 22 is
// CMD_HOME.
const int kBusyGrayed[] = {14, 22, 20, 21, 12, 13, 15, 16, 26, 27, 6, 7, 17,
                           25, 5, 2, 3, 4, 8, 10, 18, 23, 24, 30, 31};
const int kBusyGrayedCount = sizeof kBusyGrayed / sizeof kBusyGrayed[0];

// Buttons without a case answer true at any level, CMD_OPEN_URL included; Stop follows
// status_busy, not the level.
bool button_enabled(int cmd, const EnableInputs* in, bool status_busy) {
  const int L = in->level;
  switch (cmd) {
    case CMD_SAVE_AS: case CMD_PRINT: case CMD_FIND: return in->has_doc && L < 2;
    case CMD_FIND_AGAIN: return in->has_doc && L < 2 && in->find_text;
    case CMD_BACK: return in->history_older && L <= 2;
    case CMD_HOME: case CMD_ADD_HOTLIST: return in->has_doc && L < 3;
    case CMD_LOAD_IMAGES: return in->has_doc && in->images_missing && L < 2;
    case CMD_RELOAD: return in->has_doc && in->reloadable && L <= 2;
    case CMD_STOP: return status_busy;
    default: return true;
  }
}

int32_t scroll_step(int code, int32_t current, int32_t extent, int32_t thumb, int32_t unit,
                    int32_t max) {
  int64_t h = (int64_t)extent + 1;
  int64_t line = h / 8, page = h - h / 8;
  int64_t v = current;
  switch (code) {
    case SCROLL_LINE_UP: v -= line; break;
    case SCROLL_LINE_DOWN: v += line; break;
    case SCROLL_PAGE_UP: v -= page; break;
    case SCROLL_PAGE_DOWN: v += page; break;
    case SCROLL_THUMB_POSITION:
    case SCROLL_THUMB_TRACK: v = (int64_t)thumb * (unit < 1 ? 1 : unit); break;
    case SCROLL_TOP: v = 0; break;
    case SCROLL_BOTTOM: v = max; break;
    default: return current;
  }
  // The lower bound is applied last, so a negative max still answers 0.
  if (v > max) v = max;
  if (v < 0) v = 0;
  return (int32_t)v;
}

void scroll_ranges(int32_t doc_width, int32_t doc_height, int32_t margin_top, int32_t view_width,
                   int32_t view_height, bool version4, ScrollRanges* out) {
  int64_t full = (int64_t)doc_height + margin_top;
  int64_t max_y = full - view_height;
  if (max_y < 0) max_y = 0;
  // With version4 the range spans the whole document, since the page size is reported too;
  // otherwise it is the largest position itself.
  int64_t r = version4 ? (doc_height < 1 ? 0 : full) : max_y;
  // Rounds up so the range fits 16 signed bits: 100020 gives unit 4 and range 25005, while
  // rounding down to 3 would give 33340, above 32767.
  int64_t unit = (r + 32766) / 32767;
  if (unit < 1) unit = 1;
  out->max_y = (int32_t)max_y;
  out->unit = (int32_t)unit;
  out->v_range = (int32_t)(r / unit);
  out->v_page = (int32_t)(view_height / unit);
  int64_t max_x = (int64_t)doc_width - view_width;
  if (max_x < 0) max_x = 0;
  out->max_x = (int32_t)max_x;
  out->h_range = version4 ? (doc_width < 0 ? 0 : doc_width) : (int32_t)max_x;
  out->h_page = view_width;
}

static bool keeps_hit_when_busy(int hit) {
  return hit == HIT_CAPTION || (hit >= HIT_HSCROLL && hit <= HIT_BORDER_LAST);
}

int busy_hit_code(int level, int hit) {
  if (level < 3) return hit;
  return keeps_hit_when_busy(hit) ? hit : HIT_ERROR;
}

int busy_mouse_activate(int level, int hit, bool frame_active, bool on_stop, bool on_globe,
                        bool globe_stophome) {
  if (level < 3) {
    if (hit != HIT_CLIENT) return MA_DEFAULT_HANDLING;
    return frame_active ? MA_ACTIVATE_ONLY : MA_ACTIVATE_EAT;
  }
  if (on_stop) return MA_ACTIVATE_ONLY;
  if (globe_stophome && on_globe) return MA_ACTIVATE_ONLY;
  // Any other click of a busy window only brings it forward; the scroll
  // bars keep working so a long page can be read while it loads.
  if (hit == HIT_HSCROLL || hit == HIT_VSCROLL) return MA_ACTIVATE_ONLY;
  return MA_NOACTIVATE_EAT_IT;
}

static bool is_border(int hit) { return hit >= HIT_BORDER_FIRST && hit <= HIT_BORDER_LAST; }

int busy_cursor(int level, int hit, bool minimised, bool over_link) {
  // Matches level 3 exactly; level 4 falls to the next branch and gets the working cursor, not the
  // wait cursor.
  if (level == 3) {
    if (hit == HIT_CAPTION || hit == HIT_MINBUTTON || hit == HIT_MAXBUTTON)
      return minimised ? CURSOR_WORKING : CURSOR_ARROW;
    if (hit == HIT_HSCROLL || hit == HIT_VSCROLL || is_border(hit)) return CURSOR_DEFAULT;
    return CURSOR_WAIT;
  }
  if (level >= 2) {
    if (is_border(hit)) return CURSOR_DEFAULT;
    return over_link ? CURSOR_LINK : CURSOR_WORKING;
  }
  return over_link ? CURSOR_KEEP : CURSOR_DEFAULT;
}

KeyDecision frame_key(unsigned vk, int level, bool kiosk_without_urlbar) {
  // The names after VK_PRIOR_ count up from 0x21 to 0x28, so their order must stay that of the
  // system's codes.
  enum { VK_TAB_ = 0x09, VK_ESC_ = 0x1B, VK_PRIOR_ = 0x21, VK_NEXT_, VK_END_, VK_HOME_, VK_LEFT_,
         VK_UP_, VK_RIGHT_, VK_DOWN_ };
  KeyDecision d = {KEY_NONE, 0};
  // Tested before the level check, so Escape still stops a load at level 3.
  if (vk == VK_ESC_) return {KEY_STOP, 0};
  if (level >= 3) return d;
  switch (vk) {
    case VK_TAB_: return {kiosk_without_urlbar ? KEY_NONE : KEY_FOCUS_URL, 0};
    case VK_UP_: return {KEY_VSCROLL, SCROLL_LINE_UP};
    case VK_DOWN_: return {KEY_VSCROLL, SCROLL_LINE_DOWN};
    case VK_PRIOR_: return {KEY_VSCROLL, SCROLL_PAGE_UP};
    case VK_NEXT_: return {KEY_VSCROLL, SCROLL_PAGE_DOWN};
    case VK_HOME_: return {KEY_VSCROLL, SCROLL_TOP};
    case VK_END_: return {KEY_VSCROLL, SCROLL_BOTTOM};
    case VK_LEFT_: return {KEY_HSCROLL, SCROLL_LINE_UP};
    case VK_RIGHT_: return {KEY_HSCROLL, SCROLL_LINE_DOWN};
  }
  return d;
}

// The url is read again after entries are removed, so it must not point into the list's own
// storage.
bool url_history_add(const UrlList* list, const char* url) {
  if (!url || !*url) return false;
  char entry[1100];
  int n = list->count(list->self);
  for (int i = 0; i < n; i++) {
    int len = list->get(list->self, i, entry, sizeof entry);
    if (len >= 0 && strcmp(entry, url) == 0) {
      // Removal shifts the indexes and makes n stale, so the search must end here.
      list->remove(list->self, i);
      break;
    }
  }
  // Each refused insertion costs the last entry, so the loop ends in success, a failed removal or
  // an empty list.
  while (!list->insert_top(list->self, url)) {
    n = list->count(list->self);
    if (n <= 0) return false;  // nothing left to make room with
    if (!list->remove(list->self, n - 1)) return false;
  }
  return true;
}

// Leaving a tool whose count reached 2 restarts at 2, so the neighbour's tip shows at the next
// tick; leaving earlier restarts at 0. Staying on the same tool keeps the count.
void tooltip_new_tool(TooltipState* s, int id) {
  if (s->tool_id != 0 && s->tool_id != id)
    s->count = s->count >= 2 ? 2 : 0;
  else if (s->tool_id == 0)
    s->count = 0;
  s->tool_id = id;
}

// One past the last visible count, so further ticks keep the tip hidden until tooltip_new_tool
// lowers it.
void tooltip_hide(TooltipState* s) { s->count = 13; }

bool tooltip_tick(TooltipState* s) {
  if (s->count < 1000) s->count++;
  return s->count >= 3 && s->count <= 12;
}

char* short_title(const char* title, const char* url, const char* untitled, char* out, size_t size) {
  if (!size) return out;
  if (title && *title) {
    // A cut title is 45 characters plus three dots, 48 in all, no longer than the longest uncut
    // one.
    size_t n = strlen(title);
    if (n > 48)
      snprintf(out, size, "%.45s...", title);
    else
      snprintf(out, size, "%s", title);
  } else if (url && *url) {
    snprintf(out, size, "%s", url_abbreviate(url));
  } else {
    snprintf(out, size, "%s", untitled ? untitled : "");
  }
  return out;
}

void status_geometry(int w, int h, int u, bool small_screen, PanelGeometry* text, PanelGeometry* gauge) {
  int g = small_screen ? 50 : 100;
  gauge->outer_top = text->outer_top = 4 * u;
  gauge->outer_bottom = text->outer_bottom = h - 3 * u;
  gauge->inner_top = text->inner_top = 5 * u;
  gauge->inner_bottom = text->inner_bottom = h - 4 * u;
  gauge->border = text->border = u;
  gauge->outer_right = w - 4 * u;
  gauge->inner_right = w - 5 * u;
  gauge->inner_left = gauge->inner_right - g;
  gauge->outer_left = gauge->inner_left - u;
  text->outer_right = gauge->outer_left - 4 * u;
  text->inner_right = text->outer_right - u;
  // Without room beside the gauge the text panel keeps a fixed 40 units, even at negative
  // positions, so its left edge stays before its right.
  if (5 * u < text->inner_right) {
    text->outer_left = 4 * u;
    text->inner_left = 5 * u;
  } else {
    text->inner_left = text->inner_right - 40 * u;
    text->outer_left = text->inner_left - u;
  }
}

// Multiplying before dividing keeps small steps: 33 percent of a 50 pixel gauge fills 16.
void gauge_span(const PanelGeometry* gauge, int p, int* fill_right) {
  if (p < 0) p = 0;
  if (p > 100) p = 100;
  int width = gauge->inner_right - gauge->inner_left;
  *fill_right = gauge->inner_left + (int)((int64_t)p * width / 100);
}

void toolbar_metrics(int u, bool kiosk, bool show_toolbar, ToolbarMetrics* out) {
  const int button = 24;
  out->urlbar_height = kiosk ? 0 : 4 * u + 32;
  out->buttonbar_height = 8 * u + button + (button & 1);
  out->toolbar_height = out->urlbar_height + (kiosk ? 0 : 2 * u) +
                        (show_toolbar ? out->buttonbar_height + u : 0);
}

// Two thirds of the spare height go between the bars: 71, 32 and 36 leave 3, so the URL bar starts
// at 34 and buttonbar_y answers 0.
int urlbar_y(int toolbar_height, int buttonbar_height, int urlbar_height, bool buttons_shown) {
  if (buttons_shown)
    return buttonbar_height + (toolbar_height - buttonbar_height - urlbar_height) * 2 / 3;
  return (toolbar_height - urlbar_height) / 2;
}

int buttonbar_y(int toolbar_height, int buttonbar_height, int urlbar_height) {
  return (toolbar_height - buttonbar_height - urlbar_height) / 3 - 1;
}

size_t url_field_text(const char* field, size_t limit, char* out, size_t size) {
  if (!size) return 0;
  size_t n = strnlen(field, limit);
  // Cutting before trimming leaves a byte for the terminator and also drops spaces that the cut
  // exposes at the end.
  if (n >= size) n = size - 1;
  while (n > 0 && field[n - 1] == ' ') n--;
  memcpy(out, field, n);
  out[n] = 0;
  return n;
}
