// The layout engine: formats a document's element chain into positioned
// boxes and an array of lines, incrementally while the document arrives.
//
// Each run resumes after the last final line, with the LineBuilder saved in
// the document; only the provisional last line is formatted again. The run
// restarts from the top when the formatting rectangle changes, when
// last_line is reset, or when it was moved back (a picture changed size).
// The document owns its lines and builder; this code only fills them.
#pragma once
#include <cstdint>
#include <cstdio>

#include "html/document.h"

struct FormControl;
struct WindowContext;

// What the engine needs from the window system, filled at start-up by the
// Win32 layer; the defaults do nothing (no window: nothing to format).
struct LayoutPlatform {
  // The window's formatting rectangle (0, 0, width less the vertical scroll
  // bar, height); false when the window has none.
  bool (*format_rect)(WindowContext* w, Rect32* out);
  // A measuring device context with the system font selected, and its release.
  void* (*get_dc)(WindowContext* w);
  void (*release_dc)(WindowContext* w, void* dc);
  // Outer size of a form control's window, and moving it (window coordinates).
  void (*control_size)(FormControl* control, int32_t* width, int32_t* height);
  void (*move_control)(WindowContext* w, FormControl* control, int32_t x, int32_t y);
  void (*set_scroll_ranges)(WindowContext* w, int32_t doc_width, int32_t doc_height, int32_t margin_top);
  void (*invalidate)(WindowContext* w, const Rect32* r);  // with erasing
  bool (*kiosk)();
};
extern LayoutPlatform g_layout_platform;

// The process-wide parameters (start-up: format_params_init measures the tab
// stop in the fixed font).
const FormatParams* format_params_default();
void format_params_init(void* dc);
// A copy scaled to resolution units per inch (the caller frees it).
FormatParams* format_params_scaled(int resolution);
// value x resolution / 72 in single precision, truncated.
int32_t scale_to_resolution(int32_t value, int resolution);

// Continues formatting the window's document.
void layout_reformat(WindowContext* w);
// Formats the window's document again from the top.
void layout_reformat_all(WindowContext* w);

// The portable core of layout_reformat: formats doc for rect, measuring with
// dc. Returns 0, or -1 when memory ran out (reported by the caller). Lines
// up to the previous last_line stay; *old_last_line gets that value.
int layout_document(Document* doc, const Rect32* rect, void* dc, bool kiosk, int32_t* old_last_line);
// Forces the next run to start from the top.
void layout_invalidate(Document* doc);

// The steps of one line (exported for the table passes and the tests).
int32_t layout_line(Document* doc, LineBuilder* lb, int32_t start_x);
void layout_align_vertical(Document* doc, LineBuilder* lb);
void layout_align_horizontal(Document* doc, LineBuilder* lb, int mode);  // 1 centre, 2 right
void layout_place_floats(Document* doc, LineBuilder* lb);
void layout_pop_floats(Document* doc, LineBuilder* lb);
// One line as the reformat driver runs it: clears, pops floats, builds,
// aligns; places floats after moving y on. Returns the element to continue at.
int32_t layout_next_line(Document* doc, LineBuilder* lb, int32_t first, bool align);

void layout_image_size(Document* doc, LineBuilder* lb, int32_t element, int32_t* width, int32_t* height);
// Breaks a text element at spaces to fit; 0: move it to the next line, 1:
// place it (*width its possibly shortened width).
int layout_split_text(Element* e, Document* doc, const void* font, LineBuilder* lb, int32_t x,
                      int32_t element, int32_t placed, int32_t* width);

int layout_find_resized_image(Document* doc);
int layout_check_image(Document* doc, int32_t element);

void anchor_normalise(const Document* doc, TextAnchor* anchor);
void mark_visited_links(Document* doc);

// Puts the engine's and the tables' operations into the builder's hooks.
void layout_install_hooks();

// Writes the lines and boxes of doc formatted at width, for the dump tool.
// Returns 0, or -1 on no memory.
int layout_dump(Document* doc, int32_t width, FILE* out);
