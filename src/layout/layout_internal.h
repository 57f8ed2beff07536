// What the layout engine and the table passes share inside this folder.
#pragma once
#include <cstdint>

#include "html/document.h"

const FormatParams* layout_params(const Document* doc);
const ParagraphStyle* layout_style(const Document* doc, const Element* e);
int32_t layout_scale(const Document* doc, int32_t value);  // by the params' resolution
void layout_note_box(LineBuilder* lb, const Element* e);
void image_box_size(Document* doc, LineBuilder* lb, int32_t element, int32_t* w, int32_t* h);

// A line in two halves, so that the driver can record it in between:
// begin clears and pops floats, builds and aligns; end moves y on, places
// the line's floats and returns the element after the line.
void layout_begin_line(Document* doc, LineBuilder* lb, int32_t first, bool align);
int32_t layout_end_line(Document* doc, LineBuilder* lb);

// A table marker met by layout_line. Returns the element to step to; with
// *ends_line the line ends and the returned element is its last.
int32_t table_step(Document* doc, LineBuilder* lb, int32_t element, int32_t start_x, int32_t* x, int32_t* placed,
                   int32_t* active_table, bool* ends_line);
// A table met between another table's cells: it takes no room (its boxes are
// emptied at x, y). Returns the element after it.
int32_t table_skip_stray(Document* doc, int32_t table_element, int32_t x, int32_t y);
// Drops every table's remembered measurements (fonts or content changed).
void tables_forget_measures(Document* doc);
