// The portable half of drawing and pointer handling: which lines and
// elements an update area meets, the selection model with its anchors,
// character-level hit testing against the measuring table, the drag
// threshold and auto-scroll steps, rule bars, and what a hover or a click on
// the formatted boxes means. All coordinates are 32-bit document pixels
// unless a name says "window".
#pragma once
#include <cstddef>
#include <cstdint>

#include "html/document.h"
#include "layout/draw.h"

inline bool rect_meets(const Rect32& a, const Rect32& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}
inline bool rect_holds(const Rect32& r, int32_t x, int32_t y) {
  return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// The part of the chain a paint walks for an area (document coordinates).
struct DrawSpan {
  int32_t first_line;     // -1: nothing to draw
  int32_t first_element;  // the walk starts here
  int32_t last_element;   // and stops after this one
  bool to_end;            // ... or runs to the end of the chain
};
// Lines are searched among 0..last_line. first_line / last_element given by
// the caller (printing) win over the search; a given last_element of 0 walks
// to the end of the chain.
void draw_span(const Document* doc, const Rect32* area, const LineRecord* first_line,
               int32_t last_element, DrawSpan* out);

// The bar of an EL_RULE inside its box.
Rect32 rule_rect(const Element* e);

// -1, 0, 1: a before, equal to, after b in chain order (within one element
// by offset). Anchors with element -1 sort first.
int anchor_compare(const Document* doc, TextAnchor a, TextAnchor b);

// Number of leading characters of a text element whose extent (measured in
// its font, selected into dc) is at most dx: n such that n + 1 characters
// would be wider than dx. 0 for dx <= 0.
int32_t text_offset_at(Document* doc, Element* e, void* dc, int32_t dx);
// Width of the first count characters of a text element in its font.
int32_t text_prefix_width(Document* doc, Element* e, void* dc, int32_t count);

// Anchors for a point: the start anchor (a drag upward / before the fixed
// end) and the end anchor (exclusive) of a selection. element -1 when the
// document has no text.
TextAnchor hit_selection_start(Document* doc, void* dc, int32_t x, int32_t y);
TextAnchor hit_selection_end(Document* doc, void* dc, int32_t x, int32_t y);

// True when the pointer has moved far enough from the press point to drag.
bool drag_started(Point32 press, Point32 now);
// Clamps a window point to the client rectangle and gives the auto-scroll
// step per axis: -1/8 of the client size when it was left of / above it,
// +1/8 when right of / below it, else 0.
void drag_clamp(const Rect32* client, Point32* point, int32_t* dx, int32_t* dy);
// Whether a pointer at document (x, y) lies before the fixed anchor: above
// its element, or within its height and left of press_x (document x).
bool point_before_anchor(const Document* doc, TextAnchor anchor, int32_t x, int32_t y, int32_t press_x);

// What changed between two selections: ranges to paint normally again
// (direct 0) and ranges to paint highlighted (direct 1). Returns the count
// (at most 4). Both ranges ordered; element -1 means none.
struct SelectionSpan {
  TextAnchor start, end;
  int direct;
};
int selection_changes(const Document* doc, TextAnchor old_start, TextAnchor old_end, TextAnchor new_start,
                      TextAnchor new_end, SelectionSpan out[4]);

// Calls add for every document rectangle covered by the range [start, end)
// that meets visible: each text element's box, the first narrowed by the
// width of its first start.offset characters, the last cut to its first
// end.offset characters.
void selection_boxes(Document* doc, void* dc, TextAnchor start, TextAnchor end, const Rect32* visible,
                     void (*add)(void* context, const Rect32* r), void* context);

// The border of an image scaled to the document's resolution.
int32_t image_border(const Document* doc, const Element* e);

typedef int (*MapLookupFn)(const ImageMap* map, int32_t x, int32_t y, char* url, size_t size);

enum HoverKind {
  HOVER_NOTHING = 0,  // no link under the pointer
  HOVER_SAME = 1,     // still the link of the last test: nothing to change
  HOVER_LINK = 2,     // status "Link: " + url, link cursor
  HOVER_MAP_UNLOADED = 3,  // "Link: (Image map)"
  HOVER_MAP_MISS = 4,      // "(No Link)", arrow cursor
};
// Hover test at document (x, y) from element `from`; url receives the text
// after "Link: " for HOVER_LINK (cut to size). *element gets the element found.
int hover_test(const Document* doc, int32_t from, int32_t hover_element, int32_t x, int32_t y,
               MapLookupFn lookup, char* url, size_t size, int32_t* element);

enum ClickKind {
  CLICK_NONE = 0,          // nothing to do (a map click that met no area)
  CLICK_CLEAR = 1,         // no link there: clear the selection
  CLICK_SUBMIT_IMAGE = 2,  // element, x, y
  CLICK_NEED_PICTURE = 3,  // message 20076
  CLICK_FOLLOW = 4,        // url
  CLICK_NEW_WINDOW = 5,
  CLICK_DOWNLOAD = 6,
};
enum { CLICK_SHIFT = 1, CLICK_CONTROL = 2 };
struct ClickResult {
  int kind;
  int32_t element;
  int32_t x, y;  // picture coordinates for maps and image inputs
  char* url;     // owned by the result: click_result_free
};
// What a click at document (x, y) means. Returns 0, or -1 when memory ran out.
int click_resolve(const Document* doc, int32_t x, int32_t y, int modifiers, bool kiosk, MapLookupFn lookup,
                  ClickResult* out);
void click_result_free(ClickResult* r);

// Records the first element met by a full repaint (see doc_top_element).
void doc_set_top_element(const Document* doc, int32_t element);
