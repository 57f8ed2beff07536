// Spans of lines to paint, the selection model and hit testing.
#include "layout/selection.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "images/image_record.h"
#include "layout/fonts.h"

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Turns an index into an element pointer, or null when it is outside the array, so an anchor's -1
// needs no separate test.
const Element* at(const Document* doc, int32_t i) {
  return i >= 0 && i < doc->element_count ? &doc->elements[i] : nullptr;
}

// Selects the element's font into dc for a measurement; elements without a
// font take the system font, as layout and drawing do.
struct FontScope {
  void* dc;
  void* previous;
  bool selected;
  FontScope(Document* doc, Element* e, void* d) : dc(d), previous(nullptr), selected(false) {
    const FontRecord* f = element_font(doc, e);
    previous = g_measure.select_font(dc, f ? f->handle : nullptr);
    // A null return counts as nothing selected, and the destructor then leaves dc alone. Otherwise
    // the previous font goes back when the scope ends, on every return path.
    selected = previous != nullptr;
  }
  ~FontScope() {
    if (selected) g_measure.select_font(dc, previous);
  }
  // A copy would have its own destructor and put the previous font back a second time.
  FontScope(const FontScope&) = delete;
  FontScope& operator=(const FontScope&) = delete;
};

// Expects the element's font to be in dc already, so a caller that measures repeatedly selects it
// once. A count beyond the text is cut to its length, which keeps the measurement inside this
// element's characters.
int32_t prefix_width_selected(const Document* doc, const Element* e, void* dc, int32_t count) {
  int32_t w = 0, h = 0;
  if (count > static_cast<int32_t>(e->text_length)) count = static_cast<int32_t>(e->text_length);
  measure_text(dc, element_text(doc, e), count, &w, &h);
  return w;
}

int32_t offset_at_selected(const Document* doc, const Element* e, void* dc, int32_t dx) {
  if (dx <= 0) return 0;
  // Extents grow with the prefix, so the count is found by bisection: long
  // preformatted runs would otherwise cost one measurement per character.
  int32_t lo = 0, hi = static_cast<int32_t>(e->text_length);
  while (lo < hi) {
    // Rounding up makes mid at least lo + 1, so lo = mid always advances; rounding down would loop
    // forever once hi is lo + 1. With 6-pixel characters, length 6 and dx 35, mid runs through 3
    // (18 fits), 5 (30 fits) and 6 (36 does not), which leaves 5.
    int32_t mid = lo + (hi - lo + 1) / 2;
    if (prefix_width_selected(doc, e, dc, mid) <= dx) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

// The exclusive end of a text element reached by dragging past it: a
// trailing space stays out, but a last word must be taken whole.
int32_t end_of_text(const Document* doc, const Element* e) {
  // At most one character is dropped: "Hello " gives 5, "world" gives 5, and text ending in two
  // spaces keeps the first of them.
  int32_t n = static_cast<int32_t>(e->text_length);
  if (n <= 0) return 0;
  return is_space(element_text(doc, e)[n - 1]) ? n - 1 : n;
}

// What drawing remembers per document until the document has a field for
// it: the first element met by the last full repaint.
struct TopEntry {
  const Document* doc;
  int32_t top;
};
// Keyed by document address. A null doc marks a free slot, and g_tops_next is the slot the next
// new document takes, wrapping after 32.
TopEntry g_tops[32];
int g_tops_next;

}  // namespace

void draw_span(const Document* doc, const Rect32* area, const LineRecord* first_line, int32_t last_element,
               DrawSpan* out) {
  out->first_line = -1;
  out->first_element = -1;
  out->last_element = -1;
  out->to_end = false;
  if (!doc || doc->line_count <= 0 || doc->last_line < 0) return;
  // Lines after last_line are not final yet and stay out of both the search and the walk below.
  // The minimum with line_count keeps the index inside the array.
  int32_t final_lines = doc->last_line + 1 < doc->line_count ? doc->last_line + 1 : doc->line_count;
  int32_t first = -1;
  if (first_line) {
    first = static_cast<int32_t>(first_line - doc->lines);
    // A pointer from outside this document's lines is dropped and the search decides instead.
    if (first < 0 || first >= doc->line_count) first = -1;
  }
  if (first < 0) {
    // Line bottoms grow down the document: bisect for the first line that
    // reaches the area.
    int32_t lo = 0, hi = final_lines;
    while (lo < hi) {
      int32_t mid = lo + (hi - lo) / 2;
      if (doc->lines[mid].bottom >= area->top) hi = mid;
      else lo = mid + 1;
    }
    // An area below every final line falls back to the last one, so the walk still has a place to
    // start.
    first = lo < final_lines ? lo : final_lines - 1;
  }
  out->first_line = first;
  out->first_element = doc->lines[first].first;
  if (last_element >= 0) {
    out->last_element = last_element;
    // An explicit last element skips the walk over the lines, so the area's bottom plays no part
    // on this path.
    out->to_end = last_element == 0;
    return;
  }
  int32_t i = first;
  while (i < final_lines && doc->lines[i].top <= area->bottom) i++;
  if (i >= final_lines) {
    out->last_element = doc->lines[final_lines - 1].last;
  } else if (i == first) {
    // The area lies in the gap above the line: only floats can meet it.
    out->first_line = -1;
    out->first_element = -1;
  } else {
    out->last_element = doc->lines[i - 1].last;
  }
}

Rect32 rule_rect(const Element* e) {
  Rect32 r;
  // The bar is centred on the box's middle by halves of rule_size, rounded down. A box from 20 to
  // 32 has its middle at 26; size 2 gives 25 to 27 and size 5 gives 24 to 28.
  int32_t mid = (e->box.top + e->box.bottom) / 2;
  r.top = mid - e->rule_size / 2;
  r.bottom = mid + e->rule_size / 2;
  int32_t box_width = e->box.right - e->box.left;
  int32_t width = box_width;
  // The product is formed in 64 bits so that a wide box times a percentage cannot overflow. With
  // neither flag set the bar fills the box.
  if (e->flags & ELF_RULE_PERCENT) width = static_cast<int32_t>(static_cast<int64_t>(box_width) * e->rule_width / 100);
  else if (e->flags & ELF_RULE_PIXELS) width = e->rule_width;
  if (e->align == ALIGN_CENTRE) r.left = (e->box.left + e->box.right - width) / 2;
  else if (e->align == ALIGN_FLOAT_RIGHT) r.left = e->box.right - width;
  else r.left = e->box.left;
  r.right = r.left + width;
  return r;
}

// Costs a walk along the chain unless both anchors share an element or one is unset. Whichever
// element the walk meets first is the earlier one.
int anchor_compare(const Document* doc, TextAnchor a, TextAnchor b) {
  if (a.element == b.element) return a.offset < b.offset ? -1 : a.offset > b.offset ? 1 : 0;
  if (a.element < 0) return -1;
  if (b.element < 0) return 1;
  // Split pieces are appended to the array, so only the chain gives order.
  for (int32_t i = 0, steps = 0; i >= 0 && i < doc->element_count && steps <= doc->element_count;
       i = doc->elements[i].next, steps++) {
    if (i == a.element) return -1;
    if (i == b.element) return 1;
  }
  // Reached when the walk met neither element; array order then still gives a definite answer. The
  // step limit above ends the walk even if the links form a loop.
  return a.element < b.element ? -1 : 1;
}

int32_t text_prefix_width(Document* doc, Element* e, void* dc, int32_t count) {
  if (count <= 0) return 0;
  FontScope scope(doc, e, dc);
  return prefix_width_selected(doc, e, dc, count);
}

// The font is selected once here and stays in dc for all the measurements of the bisection.
int32_t text_offset_at(Document* doc, Element* e, void* dc, int32_t dx) {
  if (dx <= 0) return 0;
  FontScope scope(doc, e, dc);
  return offset_at_selected(doc, e, dc, dx);
}

// Walks the chain for the first text element at or after the point. Only a direct hit measures
// text; every other outcome is offset 0 of the candidate, which is the element where the walk
// stopped or, below all text, the last text element.
TextAnchor hit_selection_start(Document* doc, void* dc, int32_t x, int32_t y) {
  TextAnchor a = {-1, 0};
  int32_t candidate = -1;
  for (int32_t i = doc->element_count > 0 ? 0 : -1, steps = 0; i >= 0 && steps <= doc->element_count;
       i = doc->elements[i].next, steps++) {
    Element* e = &doc->elements[i];
    if (e->kind != EL_TEXT) continue;
    candidate = i;
    if (e->box.top > y) break;
    if (e->box.bottom <= y) continue;
    // The point is on this element's height but left of it, so the selection starts at its
    // beginning. A point to the right goes on to the next element instead, which may be on the
    // following line.
    if (x < e->box.left) break;
    if (x >= e->box.right) continue;
    a.element = i;
    a.offset = text_offset_at(doc, e, dc, x - e->box.left);
    return a;
  }
  a.element = candidate;
  return a;
}

// Mirror of hit_selection_start: when the point falls between elements, the end belongs to the
// text element before it, not the one after.
TextAnchor hit_selection_end(Document* doc, void* dc, int32_t x, int32_t y) {
  TextAnchor a = {-1, 0};
  int32_t previous = -1;
  for (int32_t i = doc->element_count > 0 ? 0 : -1, steps = 0; i >= 0 && steps <= doc->element_count;
       i = doc->elements[i].next, steps++) {
    Element* e = &doc->elements[i];
    if (e->kind != EL_TEXT) continue;
    // True once the walk has passed the point: this element lies below it, or on its height and to
    // the right of it.
    bool stop = e->box.top > y || (e->box.bottom > y && x < e->box.left);
    if (stop) {
      if (previous >= 0) {
        a.element = previous;
        a.offset = end_of_text(doc, &doc->elements[previous]);
      } else {
        // No text precedes the point, so the end is offset 0 of the first text element.
        a.element = i;
      }
      return a;
    }
    if (e->box.bottom > y && x < e->box.right) {
      a.element = i;
      a.offset = text_offset_at(doc, e, dc, x - e->box.left);
      return a;
    }
    previous = i;
  }
  // The point is after all text, so the selection runs to the end of the last text element.
  if (previous >= 0) {
    a.element = previous;
    a.offset = end_of_text(doc, &doc->elements[previous]);
  }
  return a;
}

bool drag_started(Point32 press, Point32 now) {
  // Widened before subtracting, since the difference of two 32-bit coordinates may not fit in 32
  // bits.
  int64_t dx = static_cast<int64_t>(now.x) - press.x;
  int64_t dy = static_cast<int64_t>(now.y) - press.y;
  return dx * dx + dy * dy >= DRAG_DISTANCE_SQUARED;
}

void drag_clamp(const Rect32* client, Point32* p, int32_t* dx, int32_t* dy) {
  int32_t w = client->right - client->left, h = client->bottom - client->top;
  *dx = *dy = 0;
  if (p->x < client->left) {
    p->x = client->left;
    *dx = -w / 8;
  } else if (p->x >= client->right) {
    // Right and bottom are exclusive, so the last point inside is one less. In a client 400 wide,
    // x 500 becomes 399 with a step of 50.
    p->x = client->right - 1;
    *dx = w / 8;
  }
  if (p->y < client->top) {
    p->y = client->top;
    *dy = -h / 8;
  } else if (p->y >= client->bottom) {
    p->y = client->bottom - 1;
    *dy = h / 8;
  }
}

bool point_before_anchor(const Document* doc, TextAnchor anchor, int32_t x, int32_t y, int32_t press_x) {
  const Element* e = at(doc, anchor.element);
  if (!e) return false;
  if (y < e->box.top) return true;
  // Compares with the x of the press instead of measuring up to the anchor's offset, so no font or
  // dc is needed.
  return y < e->box.bottom && x < press_x;
}

// Works on the ends of the two ranges, so an unchanged middle is not painted again. No path adds
// more than two spans.
int selection_changes(const Document* doc, TextAnchor os, TextAnchor oe, TextAnchor ns, TextAnchor ne,
                      SelectionSpan out[4]) {
  int n = 0;
  auto add = [&](TextAnchor s, TextAnchor e, int direct) {
    // Empty and reversed ranges are dropped here, so the callers below need not test for them.
    if (s.element >= 0 && e.element >= 0 && anchor_compare(doc, s, e) < 0) out[n++] = {s, e, direct};
  };
  bool had = os.element >= 0 && oe.element >= 0;
  bool has = ns.element >= 0 && ne.element >= 0;
  // Ranges that merely touch count as separate: the old one is restored whole and the new one
  // highlighted whole.
  if (!had || !has || anchor_compare(doc, ne, os) <= 0 || anchor_compare(doc, oe, ns) <= 0) {
    if (had) add(os, oe, 0);
    if (has) add(ns, ne, 1);
    return n;
  }
  // The new range extends past the old one on both sides and is painted as a single span, the old
  // part included.
  if (anchor_compare(doc, ns, os) < 0 && anchor_compare(doc, ne, oe) > 0) {
    add(ns, ne, 1);
    return n;
  }
  // Each end is now settled on its own: growth is highlighted and shrinkage restored. From 1-6 to
  // 3-8 within one element, 1-3 is restored and 6-8 highlighted.
  int s = anchor_compare(doc, ns, os);
  if (s < 0) add(ns, os, 1);
  else if (s > 0) add(os, ns, 0);
  int e = anchor_compare(doc, ne, oe);
  if (e > 0) add(oe, ne, 1);
  else if (e < 0) add(ne, oe, 0);
  return n;
}

void selection_boxes(Document* doc, void* dc, TextAnchor start, TextAnchor end, const Rect32* visible,
                     void (*add)(void* context, const Rect32* r), void* context) {
  if (!at(doc, start.element) || !at(doc, end.element)) return;
  for (int32_t i = start.element, steps = 0; i >= 0 && steps <= doc->element_count;
       i = doc->elements[i].next, steps++) {
    Element* e = &doc->elements[i];
    if (e->kind == EL_TEXT && rect_meets(e->box, *visible)) {
      Rect32 r = e->box;
      // Both edges are measured from the box's own left side, so a range inside one element is
      // narrowed correctly at both ends. With 6-pixel characters, offsets 1 to 3 cover 6 to 18.
      if (i == end.element) r.right = e->box.left + text_prefix_width(doc, e, dc, end.offset);
      if (i == start.element) r.left = e->box.left + text_prefix_width(doc, e, dc, start.offset);
      if (r.left < r.right) add(context, &r);
    }
    // Tested for elements of any kind and outside the visible area too, otherwise the walk would
    // run on past the end anchor.
    if (i == end.element) break;
  }
}

int32_t image_border(const Document* doc, const Element* e) {
  int resolution = doc->params ? doc->params->resolution : 72;
  if (resolution == 72 || resolution <= 0) return e->border;
  // As the layout engine scales: single precision, truncated.
  volatile float factor = static_cast<float>(resolution) / 72.0f;
  volatile float scaled = static_cast<float>(e->border) * factor;
  return static_cast<int32_t>(scaled);
}

int hover_test(const Document* doc, int32_t from, int32_t hover_element, int32_t x, int32_t y,
               MapLookupFn lookup, char* url, size_t size, int32_t* element) {
  *element = -1;
  if (size) url[0] = 0;
  // An index outside the array restarts the search at element 0; with a valid one, elements
  // earlier in the chain are not tested.
  if (from < 0 || from >= doc->element_count) from = doc->element_count > 0 ? 0 : -1;
  for (int32_t i = from, steps = 0; i >= 0 && i < doc->element_count && steps <= doc->element_count;
       i = doc->elements[i].next, steps++) {
    const Element* e = &doc->elements[i];
    if (!rect_holds(e->box, x, y)) continue;
    // Tested before the link flag, so an element with both is treated as a map. HOVER_SAME is not
    // used here, because another area of the same picture can have another URL.
    if ((e->flags & ELF_USEMAP) && (e->kind == EL_IMAGE || e->kind == EL_IMAGE_INPUT)) {
      *element = i;
      if (!e->image || !image_usable(e->image) || !e->map || !lookup) return HOVER_MAP_UNLOADED;
      int32_t b = image_border(doc, e);
      if (lookup(e->map, x - e->box.left - b, y - e->box.top - b, url, size)) return HOVER_LINK;
      return HOVER_MAP_MISS;
    }
    if (e->flags & ELF_LINK) {
      *element = i;
      if (i == hover_element) return HOVER_SAME;
      // The precision bounds the read to href_length, so the text needs no terminator of its own.
      snprintf(url, size, "%.*s", static_cast<int>(e->href_length), element_href(doc, e));
      return HOVER_LINK;
    }
  }
  return HOVER_NOTHING;
}

void click_result_free(ClickResult* r) {
  free(r->url);
  r->url = nullptr;
}

int click_resolve(const Document* doc, int32_t x, int32_t y, int modifiers, bool kiosk, MapLookupFn lookup,
                  ClickResult* out) {
  memset(out, 0, sizeof *out);
  out->element = -1;
  out->kind = CLICK_CLEAR;
  const Element* e = nullptr;
  int32_t i = doc->element_count > 0 ? 0 : -1;
  for (int32_t steps = 0; i >= 0 && i < doc->element_count && steps <= doc->element_count;
       i = doc->elements[i].next, steps++) {
    const Element* c = &doc->elements[i];
    // An element without one of these flags is passed over, image inputs included. The first match
    // in chain order wins.
    if ((c->flags & (ELF_LINK | ELF_ISMAP | ELF_USEMAP)) && rect_holds(c->box, x, y)) {
      e = c;
      break;
    }
  }
  if (!e) return 0;
  out->element = i;
  int32_t b = image_border(doc, e);
  // Coordinates count from the picture inside its border, so a click on the left or top border
  // gives negative values.
  out->x = x - e->box.left - b;
  out->y = y - e->box.top - b;
  if (e->kind == EL_IMAGE_INPUT) {
    out->kind = CLICK_SUBMIT_IMAGE;
    return 0;
  }
  // Room for a map's area URL, or the link with "?x,y" appended.
  size_t size = e->href_length + 32;
  // The 32 spare bytes cover "?", two numbers of up to 11 characters, the comma and the
  // terminator, 25 in all. The minimum of 1024 is for the map lookup, whose URL replaces the link
  // text.
  if (size < 1024) size = 1024;
  char* target = static_cast<char*>(malloc(size));
  if (!target) return -1;
  snprintf(target, size, "%.*s", static_cast<int>(e->href_length), element_href(doc, e));
  if (e->flags & ELF_USEMAP) {
    if (!e->image || !image_usable(e->image)) {
      free(target);
      out->kind = CLICK_NEED_PICTURE;
      return 0;
    }
    if (!e->map || !lookup || !lookup(e->map, out->x, out->y, target, size)) {
      free(target);
      out->kind = CLICK_NONE;
      return 0;
    }
  } else if (e->flags & ELF_ISMAP) {
    size_t n = strlen(target);
    snprintf(target + n, size - n, "?%d,%d", static_cast<int>(out->x), static_cast<int>(out->y));
  }
  out->kind = CLICK_FOLLOW;
  // Shift is tested before control, so it wins when both are held. In kiosk mode neither has an
  // effect and the link is simply followed.
  if (!kiosk && (modifiers & CLICK_SHIFT)) {
    out->kind = CLICK_NEW_WINDOW;
    if (target[0] == '#' && doc->url) {
      size_t need = strlen(doc->url) + strlen(target) + 1;
      char* full = static_cast<char*>(malloc(need));
      if (!full) {
        free(target);
        return -1;
      }
      snprintf(full, need, "%s%s", doc->url, target);
      free(target);
      target = full;
    }
  } else if (!kiosk && (modifiers & CLICK_CONTROL)) {
    out->kind = CLICK_DOWNLOAD;
  }
  // Ownership passes to the result here; on every earlier return url is still null.
  out->url = target;
  return 0;
}

int32_t doc_top_element(const Document* doc) {
  for (const TopEntry& t : g_tops)
    if (t.doc == doc && doc) return t.top;
  return -1;
}

void doc_set_top_element(const Document* doc, int32_t element) {
  for (TopEntry& t : g_tops)
    if (t.doc == doc) {
      t.top = element;
      return;
    }
  // With all 32 slots in use this overwrites the one filled longest ago, and that document then
  // reads as -1.
  g_tops[g_tops_next] = {doc, element};
  g_tops_next = (g_tops_next + 1) % 32;
}

// Must run before a document is freed: a later one at the same address would otherwise inherit its
// top element.
void draw_forget_document(const Document* doc) {
  for (TopEntry& t : g_tops)
    if (t.doc == doc) t = {nullptr, -1};
}
