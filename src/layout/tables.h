// Tables: the grid each TABLE builds while the document arrives, and the
// three layout passes (column widths, row heights, placement) the line
// builder runs over a table's elements.
//
// A document owns its TableRecord array (doc->tables) and the arrays inside
// each record; tables_free releases them.
#pragma once
#include <cstdint>

#include "html/document.h"

struct DocBuilder;

enum {
  TABLE_NEST_MAX = 32,       // deeper tables are laid out as the enclosing cell's content
  TABLE_COLSPAN_MAX = 1000,
  TABLE_ROWSPAN_MAX = 65534,
  TABLE_CELL_PADDING = 2,
  TABLE_MEASURE_CACHE = 8,
};

enum TableState {
  TABLE_NEW = 0,
  TABLE_WIDTHS = 1,
  TABLE_HEIGHTS = 2,
  TABLE_PLACING = 3,
  TABLE_PLACED = 4,
};

enum { BORDER_DEFAULT = 0, BORDER_ALL = 1, BORDER_NONE = 2, BORDER_FRAME = 3 };

// A measurement remembered for one room, so that nested tables measured
// again by their enclosing cells' passes are not laid out again each time.
struct TableMeasure {
  int32_t room;
  int32_t box_width, box_height;        // the table's own box
  int32_t extent_width, extent_height;  // its contents' reach, from its left and top
};

struct TableRecord {
  int32_t* col_x;       // columns + 1 boundaries
  int32_t* row_y;       // rows + 1 boundaries
  int32_t* min_width;   // per column
  int32_t* max_width;
  int32_t* row_height;  // per row
  int32_t columns, rows;
  int32_t layout_width;
  int32_t x, y;
  int32_t layout_state;  // TableState

  // Grid allocation while the table is built.
  int32_t* occupancy;    // per column: rows an earlier cell still covers
  int32_t occupancy_count;
  int32_t occupancy_capacity;
  int32_t next_col;
  int32_t row;
  int32_t row_state;     // 0 no row, 1 closed by a caption, 2 open
  uint8_t row_halign, row_valign;
  uint8_t border_style;
  bool failed;           // an array could not grow: laid out as content

  int32_t extent_right, extent_bottom;  // contents' reach where last laid out
  bool placed_measuring;                 // the last placement was a measuring one

  TableMeasure measured[TABLE_MEASURE_CACHE];
  int32_t measured_count;
  int32_t measured_next;
};

// The builder's operations (installed as the html hooks).
void table_begin(DocBuilder* b, const char* border, const char* border_style);
void table_row(DocBuilder* b, const char* halign, const char* valign);
void table_cell(DocBuilder* b, int header, const char* halign, const char* colspan, const char* rowspan,
                const char* valign);
void table_caption(DocBuilder* b, const char* align);
void table_caption_end(DocBuilder* b);
void table_row_end(DocBuilder* b);
void table_cell_close(DocBuilder* b, int32_t cell);
void table_end(DocBuilder* b);
void tables_free(Document* doc);

int table_is_complete(const Document* doc, int32_t table_element);
TableRecord* table_of(Document* doc, int32_t table_element);  // null when it has none
Rect32 table_rect(const Document* doc, int32_t table_element);
Rect32 cell_rect(const Document* doc, int32_t cell_element);

// Lays out a cell's contents in rect (right limit rect.right) with a private
// line builder; *width and *height are the extent reached (plus padding).
void cell_layout(Document* doc, void* dc, const Rect32* rect, int32_t cell, int measure, int32_t* width,
                 int32_t* height);

// Moves the table's column positions by dx (horizontal alignment).
void table_shift(Document* doc, int32_t table_element, int32_t dx);

// Column widths from the measured minimum and maximum widths (64-bit sums).
void table_columns(TableRecord* t, int32_t start_x, int32_t room);
