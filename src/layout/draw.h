// Painting a formatted document, the text selection, and the pointer
// behaviour of the document area that depends on the formatted boxes.
//
// The document window calls these from its message handlers: pointer
// positions in window (client) coordinates; document coordinates are window
// coordinates plus scroll_x / scroll_y. Painting draws into w->hdc, which the
// caller sets (BeginPaint's DC during WM_PAINT) and clears afterwards.
// Device contexts are void* (HDC) so that this header stays portable.
#pragma once
#include <cstddef>
#include <cstdint>

#include "html/document.h"

struct ImageMap;
struct ImageRecord;
struct WindowContext;

struct Point32 {
  int32_t x, y;
};

enum {
  SELECT_TIMER_ID = 43969,     // the auto-scroll timer on the document window
  SELECT_TIMER_MS = 150,
  DRAG_DISTANCE_SQUARED = 26,  // squared pointer travel that starts a drag
};

// What painting and pointer handling need from other parts of the program.
// Each null entry is skipped (a null draw_picture draws nothing for pictures;
// null link hooks make clicks do nothing).
struct DrawHooks {
  // Draws rows [row_first, row_end) of the picture (counted from its top)
  // into dest, the place of the whole picture (device coordinates). stretch:
  // scale the picture to dest (printing); else draw it 1:1, transparency
  // honoured.
  void (*draw_picture)(void* dc, const ImageRecord* image, const Rect32* dest, int32_t row_first,
                       int32_t row_end, int stretch);
  // Selects and realizes the program palette into dc.
  void (*realize_palette)(void* dc);
  // Client-side map lookup at picture coordinates: 1 and the area's URL in
  // url on a hit, 0 on a miss.
  int (*map_lookup)(const ImageMap* map, int32_t x, int32_t y, char* url, size_t size);
  // A click on a link: load into this window, open in a new window (Shift),
  // download to disk (Ctrl). referer is the document's URL.
  void (*follow_link)(WindowContext* w, const char* url, const char* referer);
  void (*open_in_new_window)(WindowContext* w, const char* url, const char* referer);
  void (*download)(WindowContext* w, const char* url, const char* referer);
  // A click on an image submit control at picture coordinates.
  void (*submit_image)(WindowContext* w, int32_t element, int32_t x, int32_t y);
  // The status override text (w->status_override) changed; "" = none.
  void (*status_changed)(WindowContext* w);
  // Warning beep (busy window).
  void (*beep)();
  // Scrolls the document area to (x, y) document pixels, clamped, scroll
  // bars updated, then updated at once. When null, scroll_to does it with
  // pixel-valued scroll bars itself; a window whose bars count in larger
  // units (very tall documents) fills this in.
  void (*scroll_window)(WindowContext* w, int32_t x, int32_t y);
};
extern DrawHooks g_draw_hooks;

// Paints the part of the document that meets area (window coordinates) into
// w->hdc. first_line (null) and last_element (-1) limit the walk for
// printing; draw_controls draws form controls as pictures; opaque gives text
// an opaque background; printing suppresses the selection and stretches
// pictures.
void draw_document(WindowContext* w, const Rect32* area, int draw_controls, const LineRecord* first_line,
                   int32_t last_element, int opaque, int printing);
// Picture, border or placeholder of an EL_IMAGE / EL_IMAGE_INPUT.
void draw_image(WindowContext* w, int32_t element, int printing);
// Draws the rows of an arriving picture that became ready since the last call
// (uses the window's DC itself when w->hdc is null).
void draw_image_rows(WindowContext* w, int32_t element);

// Characters first..last of a text element (last -1: to the end), highlighted
// or normal, into w->hdc (or the window's DC when null).
void draw_text_range(WindowContext* w, int32_t element, int32_t first, int32_t last, int highlighted);
// direct 0: invalidate the range's region and update at once; 1: draw the
// range highlighted now.
void redraw_selection(WindowContext* w, TextAnchor start, TextAnchor end, int direct);
void selection_update(WindowContext* w, TextAnchor anchor, TextAnchor current, int32_t dx, int32_t dy);
void selection_clear(WindowContext* w);

// Scrolls the document area to (x, y) in document pixels, clamped to the
// scroll bars' ranges; moves the bits with ScrollWindow and updates at once.
void scroll_to(WindowContext* w, int32_t x, int32_t y);

// Pointer events of the document area (window coordinates). pointer_release
// reads Shift and Ctrl itself.
void pointer_press(WindowContext* w, Point32 point);
void pointer_move(WindowContext* w, Point32 point);
void pointer_timer(WindowContext* w);
void pointer_release(WindowContext* w, Point32 point);
void pointer_cancel(WindowContext* w);

// First element met by the last full repaint of doc (-1 before any, 0 at the
// top); the session history keeps it as the place to return to.
int32_t doc_top_element(const Document* doc);
// Forgets what drawing remembered about doc (call before freeing it).
void draw_forget_document(const Document* doc);
