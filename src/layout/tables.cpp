// Tables: grid allocation while the document is built, and the width,
// height and placement passes run from the line builder.
#include "layout/tables.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "html/builder.h"
#include "html/later_hooks.h"
#include "layout/layout.h"
#include "layout/layout_internal.h"

namespace {

// The record array starts at 10 entries and doubles. TABLES_STEP is the smaller growth tried when
// doubling cannot be allocated, so a full array of 40 asks for 80 and then for 60.
enum { TABLES_INITIAL = 10, TABLES_STEP = 20, STACK_INITIAL = 16 };
// Columns one table may have; further cells of a row start a new row.
enum { TABLE_COLUMNS_MAX = 4096 };
// Cell layouts one formatting run may do before nested tables are no longer
// laid out again; keeps hostile nesting from taking unbounded time.
enum : int64_t { CELL_WORK_MIN = 1 << 20, CELL_WORK_PER_ELEMENT = 64 };

// Refilled by tables_forget_measures and spent by pass_cell. It is one counter for the whole file,
// so nested cell layouts draw on the same budget as the tables around them.
int64_t g_cell_work;  // cell layouts left in this run

// Positions are added in 64 bits and brought back here, so that a sum past the range sticks at the
// limit instead of wrapping to the other sign.
int32_t clamp32(int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Only a is folded to lower case, so b must already be lower case. A null a matches nothing, which
// lets callers pass missing attributes straight in.
bool same_word(const char* a, const char* b) {
  if (!a) return false;
  for (; *a && *b; a++, b++)
    if (tolower(static_cast<unsigned char>(*a)) != *b) return false;
  // Both words must end together: neither "le" nor "lefty" matches "left".
  return *a == 0 && *b == 0;
}

// ALIGN: "left" 4, "right" 5, "center"/"middle" 11; 255 when missing or other.
uint8_t parse_halign(const char* v) {
  if (same_word(v, "left")) return ALIGN_FLOAT_LEFT;
  if (same_word(v, "right")) return ALIGN_FLOAT_RIGHT;
  if (same_word(v, "center") || same_word(v, "middle")) return ALIGN_CENTRE;
  return 255;
}

// 255 means not given, and lets table_cell fall back to the row's alignment and then to the
// default.
uint8_t parse_valign(const char* v) {
  if (same_word(v, "top")) return ALIGN_TOP;
  if (same_word(v, "middle") || same_word(v, "center")) return ALIGN_MIDDLE;
  if (same_word(v, "bottom")) return ALIGN_BOTTOM;
  return 255;
}

// Leading decimal number, clamped to [lo, hi]; fallback when none or <= 0.
int32_t parse_span(const char* v, int32_t fallback, int32_t hi) {
  if (!v) return fallback;
  while (*v == ' ' || *v == '\t') v++;
  // A sign or a letter here gives the fallback, so "-3" counts as missing. Text after the digits
  // is ignored: "3x" is 3.
  if (!isdigit(static_cast<unsigned char>(*v))) return fallback;
  int64_t n = 0;
  for (; isdigit(static_cast<unsigned char>(*v)); v++) {
    n = n * 10 + (*v - '0');
    // Leaving as soon as hi is passed keeps n within 64 bits however many digits follow.
    if (n > hi) return hi;
  }
  return n <= 0 ? fallback : static_cast<int32_t>(n);
}

Element* el(Document* doc, int32_t i) { return &doc->elements[i]; }

// The stack holds open tables and open cells together, each cell directly above its table. On
// failure the old block and capacity stay as they were.
int stack_push(Document* doc, int32_t element) {
  if (doc->table_depth == doc->table_stack_capacity) {
    int32_t capacity = doc->table_stack_capacity ? doc->table_stack_capacity * 2 : STACK_INITIAL;
    int32_t* grown = static_cast<int32_t*>(realloc(doc->table_stack, sizeof(int32_t) * capacity));
    if (!grown) return -1;
    doc->table_stack = grown;
    doc->table_stack_capacity = capacity;
  }
  doc->table_stack[doc->table_depth++] = element;
  return 0;
}

int32_t stack_top(const Document* doc) { return doc->table_depth > 0 ? doc->table_stack[doc->table_depth - 1] : -1; }

// Counts the tables among the open elements and leaves out the cells: table, cell, table is a
// depth of 3 but a nesting of 2.
int table_nesting(const Document* doc) {
  int n = 0;
  for (int32_t i = 0; i < doc->table_depth; i++)
    if (doc->elements[doc->table_stack[i]].kind == EL_TABLE) n++;
  return n;
}

// Grows a zero-filled int32 array to at least n entries.
int grow_ints(int32_t** a, int32_t* capacity, int32_t n) {
  if (n <= *capacity) return 0;
  // Doubles from 8 until n fits, so 20 entries from an empty array give 32. For very large sizes
  // exactly n is taken instead.
  int64_t c = *capacity ? *capacity : 8;
  while (c < n) c *= 2;
  if (c > INT32_MAX / 8) c = n;
  int32_t* grown = static_cast<int32_t*>(realloc(*a, sizeof(int32_t) * static_cast<size_t>(c)));
  if (!grown) return -1;
  // Clears just the new tail, keeping the older entries. allocate_cell relies on this, because a
  // zero in the occupancy array means a free column.
  memset(grown + *capacity, 0, sizeof(int32_t) * static_cast<size_t>(c - *capacity));
  *a = grown;
  *capacity = static_cast<int32_t>(c);
  return 0;
}

// The extra entry holds the closing edge: n columns have n + 1 edges in col_x, and n rows have n +
// 1 in row_y. It also keeps the request above zero bytes for an empty table.
int32_t* zeroed_ints(int32_t n) { return static_cast<int32_t*>(calloc(static_cast<size_t>(n) + 1, sizeof(int32_t))); }

// A blank element: one space of text, a break or a vertical space.
bool is_blank(const Document* doc, int32_t i) {
  const Element* e = &doc->elements[i];
  if (e->kind == EL_BREAK || e->kind == EL_VSPACE) return true;
  return e->kind == EL_TEXT && e->text_length == 1 && doc->pool[e->text_offset] == ' ';
}

// Takes an element out of the chain but leaves it in the element array, so the indices of all
// other elements stay valid. The builder's own positions are moved off it too.
void unlink(DocBuilder* b, int32_t i) {
  Document* doc = b->doc;
  Element* e = el(doc, i);
  if (i == 0 || e->prev < 0) return;  // the chain starts at element 0
  el(doc, e->prev)->next = e->next;
  if (e->next >= 0) el(doc, e->next)->prev = e->prev;
  if (doc->tail == i) doc->tail = e->prev;
  if (b->current == i) b->current = e->prev;
  if (b->previous == i) b->previous = e->prev >= 0 ? el(doc, e->prev)->prev : -1;
  // The -1 in prev marks the element as out of the chain, so a second unlink of it returns at the
  // top.
  e->next = e->prev = -1;
}

// The neighbour is read again from i each time round, because unlink has just changed it. Element
// 0 is not removed.
void unlink_blanks_before(DocBuilder* b, int32_t i) {
  for (int32_t p = el(b->doc, i)->prev; p > 0 && is_blank(b->doc, p); p = el(b->doc, i)->prev) unlink(b, p);
}
// Stops at the chain's last element even when that is blank, so the tail stays where it is.
void unlink_blanks_after(DocBuilder* b, int32_t i) {
  for (int32_t n = el(b->doc, i)->next; n > 0 && is_blank(b->doc, n) && n != b->doc->tail; n = el(b->doc, i)->next)
    unlink(b, n);
}

// Closes the innermost cell; returns the table element now on top, or -1.
int32_t close_innermost(DocBuilder* b) {
  // One close is enough to reach the table, since a cell is pushed directly above its table. The
  // -1 can go straight to table_of, which turns it into null.
  Document* doc = b->doc;
  int32_t top = stack_top(doc);
  if (top >= 0 && doc->elements[top].kind == EL_CELL) {
    table_cell_close(b, top);
    top = stack_top(doc);
  }
  return top >= 0 && doc->elements[top].kind == EL_TABLE ? top : -1;
}

// Returns an index rather than a pointer, because a later growth may move the whole array.
int32_t new_table_record(Document* doc) {
  if (doc->table_count == doc->table_capacity) {
    int32_t capacity = doc->table_capacity ? doc->table_capacity * 2 : TABLES_INITIAL;
    TableRecord* grown = static_cast<TableRecord*>(realloc(doc->tables, sizeof(TableRecord) * capacity));
    if (!grown) {
      capacity = doc->table_capacity + TABLES_STEP;
      grown = static_cast<TableRecord*>(realloc(doc->tables, sizeof(TableRecord) * capacity));
      if (!grown) return -1;
    }
    doc->tables = grown;
    doc->table_capacity = capacity;
  }
  TableRecord* t = &doc->tables[doc->table_count];
  memset(t, 0, sizeof *t);
  // Row -1 means no row has begun, so the first table_row makes it 0. The 255 values mean that the
  // row sets no alignment.
  t->row = -1;
  t->row_halign = t->row_valign = 255;
  return doc->table_count++;
}

// Allocates the cell's grid position in the current row.
bool allocate_cell(Document* doc, TableRecord* t, Element* cell, int32_t colspan, int32_t rowspan) {
  // A count above zero means that a cell of this row or a span from an earlier one holds the
  // column. With counts 2, 0, 0 the next cell goes to column 1.
  int32_t c = t->next_col;
  while (c < t->occupancy_count && t->occupancy[c] > 0) c++;
  if (c >= TABLE_COLUMNS_MAX) return false;
  if (grow_ints(&t->occupancy, &t->occupancy_capacity, c + 1) < 0) return false;
  // The count grows to the widest row seen, and table_end takes it as the table's number of
  // columns.
  if (t->occupancy_count < c + 1) t->occupancy_count = c + 1;
  t->occupancy[c] = rowspan;
  int32_t k = c + 1;
  // A span is cut short at a held column rather than laid over it: colspan 3 from column 1 with
  // column 3 held takes columns 1 and 2, and col_end is 3. Running out of memory shortens the span
  // in the same way.
  for (int32_t n = 1; n < colspan && k < TABLE_COLUMNS_MAX; n++, k++) {
    if (k < t->occupancy_count && t->occupancy[k] > 0) break;
    if (grow_ints(&t->occupancy, &t->occupancy_capacity, k + 1) < 0) break;
    if (t->occupancy_count < k + 1) t->occupancy_count = k + 1;
    t->occupancy[k] = rowspan;
  }
  (void)doc;
  t->next_col = k;
  cell->col_first = c;
  cell->col_end = k;
  cell->row_first = t->row;
  // Both end positions are exclusive. The row end may lie past the last row for now; table_end
  // cuts it back.
  cell->row_end = clamp32(static_cast<int64_t>(t->row) + rowspan);
  return true;
}

// Left alignment needs no marker. table_cell_close picks the matching end marker from the cell's
// halign, so the value passed here must be the one stored in the cell.
void start_alignment(DocBuilder* b, uint8_t halign) {
  if (halign == ALIGN_CENTRE) new_element(b, EL_CENTER_BEGIN);
  else if (halign == ALIGN_FLOAT_RIGHT) new_element(b, EL_RIGHT_BEGIN);
}

// Adds the EL_CELL of the table on top (its grid position is the caller's).
int32_t add_cell(DocBuilder* b, int32_t table_element, TableRecord** t) {
  Document* doc = b->doc;
  int32_t i = new_element(b, EL_CELL);
  if (i < 0) return -1;
  if (stack_push(doc, i) < 0) {
    // The element stays in the chain but no longer counts as a cell, since nothing on the stack
    // would ever close it.
    el(doc, i)->kind = EL_NONE;
    return -1;
  }
  *t = table_of(doc, table_element);  // the record array may not move, but be plain
  Element* cell = el(doc, i);
  cell->table_element = table_element;
  cell->border = el(doc, table_element)->border;
  // Saved before the caller sets the cell's own attributes; table_cell_close puts them back, so a
  // header's bold ends with its cell.
  cell->saved_attrs = b->attrs;
  return i;
}

}  // namespace

// Gives null for -1, for an element that is not a table and for one turned into EL_NONE, so
// callers need just one test.
TableRecord* table_of(Document* doc, int32_t table_element) {
  if (table_element < 0 || table_element >= doc->element_count) return nullptr;
  const Element* e = &doc->elements[table_element];
  if (e->kind != EL_TABLE || e->table_index < 0 || e->table_index >= doc->table_count) return nullptr;
  return &doc->tables[e->table_index];
}

// An open table has table_end 0, which cannot lie after the table itself, so it counts as
// incomplete until table_end stores the real index.
int table_is_complete(const Document* doc, int32_t table_element) {
  if (table_element < 0 || table_element >= doc->element_count) return 0;
  int32_t end = doc->elements[table_element].table_end;
  return end > table_element && end < doc->element_count && doc->elements[end].kind == EL_TABLE_END ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Building.

void table_begin(DocBuilder* b, const char* border, const char* border_style) {
  Document* doc = b->doc;
  // Tables inside an ignored one are counted as well, so that each table_end takes off its own.
  // Until the count is back at 0, rows, cells and captions are ignored and their text flows into
  // the enclosing cell.
  if (doc->table_ignored > 0 || table_nesting(doc) >= TABLE_NEST_MAX) {
    doc->table_ignored++;
    return;
  }
  int32_t i = new_element(b, EL_TABLE);
  if (i < 0) return;
  int32_t record = new_table_record(doc);
  if (record < 0 || stack_push(doc, i) < 0) {
    el(doc, i)->kind = EL_NONE;  // laid out as content
    return;
  }
  Element* e = el(doc, i);
  e->table_index = record;
  // Zero stands for "none" in both fields. Element 0 starts the chain, so it can be neither a
  // caption nor a table's end.
  e->table_end = 0;
  e->caption = 0;
  int has_border = 0;
  if (border) {
    const char* v = border;
    while (*v == ' ') v++;
    // An empty value or a plain word turns the border on, "2" does too, and "0" turns it off.
    if (!isdigit(static_cast<unsigned char>(*v))) has_border = 1;  // empty or not a number
    else has_border = parse_span(v, 0, INT32_MAX) != 0;
  }
  TableRecord* t = &doc->tables[record];
  // The style is read after the border value because "none" overrides it: a border of 1 with style
  // "none" still ends up as 0.
  if (same_word(border_style, "all")) t->border_style = BORDER_ALL;
  else if (same_word(border_style, "none")) t->border_style = BORDER_NONE, has_border = 0;
  else if (same_word(border_style, "frame")) t->border_style = BORDER_FRAME;
  else t->border_style = BORDER_DEFAULT;
  e->border = static_cast<uint8_t>(has_border);
}

void table_row(DocBuilder* b, const char* halign, const char* valign) {
  Document* doc = b->doc;
  if (doc->table_ignored > 0) return;
  // The open cell is closed before the row changes, because closing a caption itself moves the row
  // on.
  int32_t tel = close_innermost(b);
  TableRecord* t = table_of(doc, tel);
  if (!t) return;
  t->next_col = 0;
  // State 0 is a new table, 2 a row in use, and 1 a row number that is already right and must not
  // advance. State 1 is set when a caption closes and before a bottom caption opens.
  if (t->row_state != 1) {
    if (t->row < INT32_MAX - TABLE_ROWSPAN_MAX) t->row++;
    // Moving down uses up one row of each span. A rowspan of 2 leaves 1 in the next row, so the
    // column is still held there, and 0 in the row after. A -1 in column 0 marks a caption row at
    // the top, which has no spans to count down.
    if (t->row > 0 && !(t->occupancy_count > 0 && t->occupancy[0] == -1)) {
      for (int32_t c = 0; c < t->occupancy_count; c++)
        if (t->occupancy[c] > 0) t->occupancy[c]--;
    }
  }
  t->row_state = 2;
  // Stored even when it is 255, so that the previous row's alignment does not carry over.
  t->row_valign = parse_valign(valign);
  t->row_halign = parse_halign(halign);
}

void table_cell(DocBuilder* b, int header, const char* halign, const char* colspan, const char* rowspan,
                const char* valign) {
  Document* doc = b->doc;
  if (doc->table_ignored > 0) return;
  int32_t tel = close_innermost(b);
  TableRecord* t = table_of(doc, tel);
  if (!t) return;
  // A cell given without a row, at the table's start or after a caption, starts one itself. After
  // a caption the row number does not advance.
  if (t->row_state == 0 || t->row_state == 1) table_row(b, nullptr, nullptr);
  int32_t rows = parse_span(rowspan, 1, TABLE_ROWSPAN_MAX);
  int32_t cols = parse_span(colspan, 1, TABLE_COLSPAN_MAX);
  int32_t i = add_cell(b, tel, &t);
  if (i < 0) return;
  Element* cell = el(doc, i);
  if (!allocate_cell(doc, t, cell, cols, rows)) {
    // The row is full: the cell starts a row of its own.
    table_row(b, nullptr, nullptr);
    t->row_state = 2;
    cell = el(doc, i);
    if (!allocate_cell(doc, t, cell, cols, rows)) cell->col_first = cell->col_end = 0;  // takes no place
  }
  // Replaces the surrounding attributes rather than adding to them, so text in a cell starts plain
  // or bold. This must follow add_cell, which saved the old ones.
  b->attrs = header ? ATTR_BOLD : 0;
  uint8_t v = parse_valign(valign);
  // The cell's own value wins, then the row's, then the default. Horizontally, a plain cell in a
  // right-aligned row gets right, and a header with nothing set anywhere gets centre.
  if (v == 255) v = t->row_valign != 255 ? t->row_valign : static_cast<uint8_t>(ALIGN_MIDDLE);
  uint8_t h = parse_halign(halign);
  if (h == 255) h = t->row_halign != 255 ? t->row_halign : static_cast<uint8_t>(header ? ALIGN_CENTRE : ALIGN_FLOAT_LEFT);
  cell->valign = v;
  cell->halign = h;
  start_alignment(b, h);
}

void table_caption(DocBuilder* b, const char* align) {
  Document* doc = b->doc;
  if (doc->table_ignored > 0) return;
  int32_t tel = close_innermost(b);
  TableRecord* t = table_of(doc, tel);
  if (!t) return;
  // Once any row has begun, the caption goes below the table whatever its attribute says.
  bool bottom = same_word(align, "bottom") || t->row != -1;
  // Keeps table_row from advancing, so the caption opens without using up a row number of the
  // grid.
  if (bottom) t->row_state = 1;
  table_row(b, "center", nullptr);
  int32_t i = add_cell(b, tel, &t);
  if (i < 0) return;
  Element* cell = el(doc, i);
  cell->border = 0;
  if (!bottom) {
    // A top caption comes before any row, so there are no counts to lose here. The -1 gives the
    // table at least one column and leaves that column free, since allocate_cell looks for counts
    // above zero.
    if (grow_ints(&t->occupancy, &t->occupancy_capacity, 1) == 0) {
      t->occupancy_count = 1;
      t->occupancy[0] = -1;
    }
  }
  Element* table = el(doc, tel);
  if (table->caption > 0) {
    // A second caption is an ordinary one-column cell of the row, so that
    // it never lies over another cell.
    if (!allocate_cell(doc, t, cell, 1, 1)) cell->col_first = cell->col_end = 0;
  } else {
    table->caption = i;
    cell->col_first = 0;
    // The number of columns is not known yet; table_end fills it in so that the caption spans the
    // full width.
    cell->col_end = -1;
    // Row -1 asks table_end to add a row for the caption below all the others.
    cell->row_first = bottom ? -1 : t->row;
    cell->row_end = bottom ? -2 : t->row + 1;
  }
  b->attrs = ATTR_BOLD;
  // Neither middle nor bottom, so pass_cell leaves the caption at the top of its row.
  cell->valign = 255;
  uint8_t h = parse_halign(align);
  if (h == 255) h = t->row_halign != 255 ? t->row_halign : static_cast<uint8_t>(ALIGN_CENTRE);
  cell->halign = h;
  start_alignment(b, h);
}

void table_caption_end(DocBuilder* b) {
  Document* doc = b->doc;
  if (doc->table_ignored > 0) return;
  int32_t top = stack_top(doc);
  if (top < 0 || doc->elements[top].kind != EL_CELL) return;
  int32_t tel = doc->elements[top].table_element;
  // Closes the cell only if it is the table's caption, so a stray caption end inside an ordinary
  // cell leaves that cell open.
  if (tel >= 0 && tel < doc->element_count && doc->elements[tel].caption == top) table_cell_close(b, top);
}

// Nothing is needed here: the open cell is closed by the next row, cell or caption, or by the end
// of the table.
void table_row_end(DocBuilder*) {}

void table_cell_close(DocBuilder* b, int32_t cell) {
  Document* doc = b->doc;
  // Attributes go back first, so the end markers and the text after them are created with the
  // surrounding style.
  b->attrs = el(doc, cell)->saved_attrs;
  uint8_t h = el(doc, cell)->halign;
  if (h == ALIGN_CENTRE) new_element(b, EL_CENTER_END);
  else if (h == ALIGN_FLOAT_RIGHT) new_element(b, EL_RIGHT_END);
  int32_t end = new_element(b, EL_CELL_END);
  // The cell must be off the stack before table_row is called below, or close_innermost would find
  // it there and close it again.
  if (doc->table_depth > 0) doc->table_depth--;
  int32_t tel = el(doc, cell)->table_element;
  TableRecord* t = table_of(doc, tel);
  if (end < 0) {
    // A failed table is laid out as plain content, because pass_table then steps into it without
    // making it active.
    if (t) t->failed = true;
    return;
  }
  el(doc, cell)->cell_end = end;
  el(doc, end)->table_element = tel;
  // Blanks go from before the cell and from just inside both of its ends. This comes before the
  // border test, so a left-aligned cell holding a single space counts as empty.
  unlink_blanks_before(b, cell);
  unlink_blanks_after(b, cell);
  unlink_blanks_before(b, end);
  int32_t top = stack_top(doc);
  Element* c = el(doc, cell);
  if (t && top >= 0 && doc->elements[top].kind == EL_TABLE && c->border) {
    // In the default style an empty cell loses its border; in the "none" and "frame" styles every
    // cell does. "all" keeps it even on empty cells.
    if (t->border_style == BORDER_DEFAULT && c->next == end) c->border = 0;
    else if (t->border_style == BORDER_NONE || t->border_style == BORDER_FRAME) c->border = 0;
  }
  if (t && el(doc, tel)->caption == cell) {
    // Moves past the caption's row at once; state 1 then stops the next row from advancing a
    // second time.
    table_row(b, nullptr, nullptr);
    t = table_of(doc, tel);
    if (t) t->row_state = 1;
  }
}

void table_end(DocBuilder* b) {
  Document* doc = b->doc;
  if (doc->table_ignored > 0) {
    doc->table_ignored--;
    return;
  }
  int32_t tel = close_innermost(b);
  TableRecord* t = table_of(doc, tel);
  if (!t) return;
  int32_t end = new_element(b, EL_TABLE_END);
  if (doc->table_depth > 0) doc->table_depth--;
  if (end < 0) {
    el(doc, tel)->kind = EL_NONE;  // never complete: its contents flow as text
    return;
  }
  // From here on table_is_complete is true for the table.
  el(doc, tel)->table_end = end;
  el(doc, end)->table_element = tel;
  unlink_blanks_after(b, tel);
  unlink_blanks_before(b, end);

  t = table_of(doc, tel);
  t->columns = t->occupancy_count;
  // Turns the index of the last row into a count: last row 4 gives 5 rows. After a caption the row
  // has already moved on and is the count as it stands.
  if (t->row_state != 1) t->row++;
  t->rows = t->row < 0 ? 0 : t->row;
  int32_t caption = el(doc, tel)->caption;
  for (int32_t i = el(doc, tel)->next; i >= 0 && i != end; i = doc->elements[i].next) {
    Element* e = &doc->elements[i];
    if (e->kind != EL_CELL || e->table_element != tel || i == caption) continue;
    // Cuts spans that run past the last row: a rowspan of 5 from row 2 of a 3-row table ends at 3,
    // not 7. Cells of nested tables are passed over by their table_element.
    if (e->row_end > t->rows) e->row_end = t->rows;
  }
  if (caption > 0) {
    Element* c = el(doc, caption);
    c->col_end = t->columns;
    // A bottom caption gets its row now: with 3 rows it takes row 3 and the table has 4. This must
    // come before the row arrays are allocated.
    if (c->row_first == -1) {
      c->row_first = t->rows;
      t->rows++;
      c->row_end = t->rows;
    }
  }
  t->col_x = zeroed_ints(t->columns);
  t->min_width = zeroed_ints(t->columns);
  t->max_width = zeroed_ints(t->columns);
  t->row_y = zeroed_ints(t->rows);
  t->row_height = zeroed_ints(t->rows);
  // The arrays that were obtained stay in the record and are released by tables_free.
  if (!t->col_x || !t->min_width || !t->max_width || !t->row_y || !t->row_height) t->failed = true;
  free(t->occupancy);
  t->occupancy = nullptr;
  t->occupancy_count = t->occupancy_capacity = 0;

  // Waits for the outermost table, since an inner one that has ended still lies inside a table
  // that cannot be laid out.
  if (doc->table_wait && doc->table_depth == 0) {
    new_element(b, EL_TABLE_RESUME);
    if (b->window) g_html_hooks.layout_reformat(b->window);
  }
}

// Frees what each record owns but keeps the record array and its capacity for reuse.
// new_table_record clears a record before use, so the old pointers are not seen again.
void tables_free(Document* doc) {
  for (int32_t i = 0; i < doc->table_count; i++) {
    TableRecord* t = &doc->tables[i];
    free(t->col_x);
    free(t->row_y);
    free(t->min_width);
    free(t->max_width);
    free(t->row_height);
    free(t->occupancy);
  }
  doc->table_count = 0;
}

Rect32 cell_rect(const Document* doc, int32_t cell) {
  Rect32 r = {0, 0, 0, 0};
  const Element* c = &doc->elements[cell];
  const TableRecord* t = table_of(const_cast<Document*>(doc), c->table_element);
  // The ends are used as indices into the edge arrays, so the range is checked first. A cell
  // without a place in the grid gets an empty rectangle.
  if (!t || t->failed || c->col_first < 0 || c->col_end > t->columns || c->col_first >= c->col_end ||
      c->row_first < 0 || c->row_end > t->rows || c->row_first >= c->row_end)
    return r;
  return {t->col_x[c->col_first], t->row_y[c->row_first], t->col_x[c->col_end], t->row_y[c->row_end]};
}

Rect32 table_rect(const Document* doc, int32_t table_element) {
  Rect32 r = {0, 0, 0, 0};
  const TableRecord* t = table_of(const_cast<Document*>(doc), table_element);
  if (!t || t->failed) return r;
  int32_t top = t->row_y[0], bottom = t->row_y[t->rows];
  int32_t caption = doc->elements[table_element].caption;
  // Leaves the caption's row out of the rectangle: a caption in row 0 moves the top down to the
  // second edge, and one below moves the bottom up by one row.
  if (caption > 0 && t->rows > 0) {
    const Element* c = &doc->elements[caption];
    if (c->row_first == 0) top = t->row_y[1];
    else if (c->row_first > 0) bottom = t->row_y[t->rows - 1];
  }
  return {t->col_x[0], top, t->col_x[t->columns], bottom};
}

// ---------------------------------------------------------------------------
// Layout.

void table_columns(TableRecord* t, int32_t start_x, int32_t room) {
  // Sums the narrowest and the widest widths, adding one unit per column and two for the table. At
  // or below the first total, columns keep their minimum even if the table sticks out; from the
  // second on, they get their maximum.
  int64_t n = t->columns, minsum = 0, maxsum = 0;
  for (int32_t j = 0; j < t->columns; j++) {
    minsum += t->min_width[j];
    maxsum += t->max_width[j] > t->min_width[j] ? t->max_width[j] : t->min_width[j];
  }
  int64_t b = n + 2 + minsum, c = n + 2 + maxsum;
  t->col_x[0] = start_x;
  // Between the two totals, spare room is shared by how far each column can grow. Minimums 10 and
  // 20, maximums 30 and 60 and a room of 80 give b = 34 and c = 94, so the columns get 10 + 16 =
  // 26 and 20 + 31 = 51. With one unit each, the last edge is at 79.
  for (int32_t j = 0; j < t->columns; j++) {
    int64_t lo = t->min_width[j];
    int64_t hi = t->max_width[j] > lo ? t->max_width[j] : lo;
    int64_t w;
    if (b >= room) w = lo;
    else if (c <= room) w = hi;
    else w = lo + ((room - b) * (hi - lo) + (c - b) - 1) / (c - b);
    t->col_x[j + 1] = clamp32(static_cast<int64_t>(t->col_x[j]) + w + 1);
  }
}

// Moves the column edges and the horizontal reach but no element boxes; translate_table moves
// those as well.
void table_shift(Document* doc, int32_t table_element, int32_t dx) {
  TableRecord* t = table_of(doc, table_element);
  if (!t || t->failed) return;
  for (int32_t j = 0; j <= t->columns; j++) t->col_x[j] += dx;
  t->x += dx;
  t->extent_right += dx;
}

void tables_forget_measures(Document* doc) {
  for (int32_t i = 0; i < doc->table_count; i++) {
    // Resetting the count is enough to empty the cache, since lookups stop at it.
    doc->tables[i].measured_count = 0;
    doc->tables[i].layout_state = TABLE_NEW;  // fonts may have changed: lay out afresh
  }
  // A document of 1000 elements gets 1048576 + 64000 = 1112576 cell layouts.
  g_cell_work = CELL_WORK_MIN + CELL_WORK_PER_ELEMENT * static_cast<int64_t>(doc->element_count);
}

namespace {

bool has_box(const Element* e) {
  switch (e->kind) {
    case EL_TEXT:
    case EL_RULE:
    case EL_TAB:
      return true;
    case EL_IMAGE:
    case EL_IMAGE_INPUT:
      // Docked images and images without data do not count towards the size of the content around
      // them.
      return e->image && (e->align < ALIGN_DOCK_LEFT || e->align > ALIGN_DOCK_BOTTOM);
    default:
      // Relies on the input kinds being numbered without a gap from EL_INPUT_TEXT to EL_TEXTAREA.
      return ((e->kind >= EL_INPUT_TEXT && e->kind <= EL_TEXTAREA) || e->kind == EL_MULTI_LIST) && e->control;
  }
}

// Greatest right and bottom of the boxes from `from` up to (not including)
// `to`; complete tables count by their recorded reach.
void chain_extent(Document* doc, int32_t from, int32_t to, int32_t* right, int32_t* bottom) {
  // Both results are only ever raised, so the caller's starting values act as a lower limit.
  // Incomplete and failed tables are walked like ordinary content.
  for (int32_t i = from; i >= 0 && i != to;) {
    Element* e = &doc->elements[i];
    TableRecord* t = e->kind == EL_TABLE && table_is_complete(doc, i) ? table_of(doc, i) : nullptr;
    if (t && !t->failed) {
      if (t->extent_right > *right) *right = t->extent_right;
      if (t->extent_bottom > *bottom) *bottom = t->extent_bottom;
      // Jumps past the end marker, because the recorded reach already covers everything inside,
      // nested tables included.
      i = doc->elements[e->table_end].next;
      continue;
    }
    if (has_box(e)) {
      if (e->box.right > *right) *right = e->box.right;
      if (e->box.bottom > *bottom) *bottom = e->box.bottom;
    }
    i = e->next;
  }
}

void set_table_boxes(Document* doc, int32_t tel, const Rect32& box) {
  doc->elements[tel].box = box;
  doc->elements[doc->elements[tel].table_end].box = box;
}

// Moves a placed table and everything in it (nested tables too).
void translate_table(Document* doc, int32_t tel, int32_t dx, int32_t dy) {
  int32_t end = doc->elements[tel].table_end;
  for (int32_t i = tel; i >= 0; i = doc->elements[i].next) {
    Element* e = &doc->elements[i];
    e->box.left += dx;
    e->box.right += dx;
    e->box.top += dy;
    e->box.bottom += dy;
    e->baseline += dy;
    TableRecord* t = e->kind == EL_TABLE ? table_of(doc, i) : nullptr;
    // Edges are moved along with the boxes, because later passes compare them with the line's
    // position to see whether the table has to move.
    if (t && !t->failed && t->col_x) {
      for (int32_t j = 0; j <= t->columns; j++) t->col_x[j] += dx;
      for (int32_t r = 0; r <= t->rows; r++) t->row_y[r] += dy;
      t->x += dx;
      t->y += dy;
      t->extent_right += dx;
      t->extent_bottom += dy;
    }
    // Tested after the move, so that the end marker's box is shifted too.
    if (i == end) break;
  }
}

// Ends are exclusive, so an empty range such as 0 to 0 is refused. That is how cells which take no
// place are told apart.
bool cell_grid_valid(const TableRecord* t, const Element* c) {
  return c->col_first >= 0 && c->col_first < c->col_end && c->col_end <= t->columns && c->row_first >= 0 &&
         c->row_first < c->row_end && c->row_end <= t->rows;
}

// Rounds up so that the shares together cover the value: 100 over 3 columns gives 34 each, 102 in
// all. The span must be above zero, which cell_grid_valid has ensured for its callers.
int32_t per_span(int32_t value, int32_t span) {
  if (value < 0) value = 0;
  return static_cast<int32_t>((static_cast<int64_t>(value) + span - 1) / span);
}

// The line builder comes through here once per pass. On the first visit cells are measured for
// width, on the second for height, and on the third they are placed. Between passes pass_end works
// out the column or row edges and sends the builder back to this element. The return value is the
// element to go on with.
int32_t pass_table(Document* doc, LineBuilder* lb, int32_t tel, int32_t start_x, int32_t* active, bool* ends) {
  Element* e = &doc->elements[tel];
  TableRecord* t = table_of(doc, tel);
  if (!t || t->failed) return e->next;  // laid out as content
  int32_t end = e->table_end;
  int32_t room = clamp32(static_cast<int64_t>(lb->right) - start_x);
  // Column widths depend on the room, so a change of room in mid-pass starts again from the
  // widths. The comparison needs the three working states to be numbered in order.
  bool resuming = t->layout_state >= TABLE_WIDTHS && t->layout_state <= TABLE_PLACING && room == t->layout_width;
  if (!resuming) {
    // A placement made while measuring is not reused for the real layout, or the other way round.
    if (t->layout_state == TABLE_PLACED && room == t->layout_width && t->placed_measuring == (lb->measure != 0)) {
      // Placed before for this room: moving it is enough.
      translate_table(doc, tel, start_x - t->col_x[0], lb->y - t->row_y[0]);
      if (t->row_y[t->rows] > lb->bottom) lb->bottom = t->row_y[t->rows];
      *ends = true;
      return end;
    }
    // While measuring, just the size matters, so a table already measured for this room takes its
    // size from the cache and its cells are not visited.
    if (lb->measure) {
      for (int32_t k = 0; k < t->measured_count; k++) {
        const TableMeasure* m = &t->measured[k];
        if (m->room != room) continue;
        Rect32 box = {start_x, lb->y, clamp32(static_cast<int64_t>(start_x) + m->box_width),
                      clamp32(static_cast<int64_t>(lb->y) + m->box_height)};
        set_table_boxes(doc, tel, box);
        t->extent_right = clamp32(static_cast<int64_t>(start_x) + m->extent_width);
        t->extent_bottom = clamp32(static_cast<int64_t>(lb->y) + m->extent_height);
        if (box.bottom > lb->bottom) lb->bottom = box.bottom;
        *ends = true;
        return end;
      }
    }
    t->layout_state = TABLE_WIDTHS;
    t->layout_width = room;
    t->x = t->y = 0;
    // Cleared because pass_cell only raises these values; widths from another room would otherwise
    // stay in.
    memset(t->min_width, 0, sizeof(int32_t) * static_cast<size_t>(t->columns));
    memset(t->max_width, 0, sizeof(int32_t) * static_cast<size_t>(t->columns));
    *active = tel;
    return e->next;
  }
  bool replace = false;
  if (t->layout_state == TABLE_WIDTHS) {
    // Second visit: pass_end has set the column edges, so cells can now be measured at their real
    // widths. Row heights start from zero for the same reason as the widths did.
    t->layout_state = TABLE_HEIGHTS;
    t->x = start_x;
    int32_t dx = start_x - t->col_x[0];
    for (int32_t j = 0; j <= t->columns; j++) t->col_x[j] += dx;
    t->y = lb->y;
    memset(t->row_height, 0, sizeof(int32_t) * static_cast<size_t>(t->rows));
  } else if (t->layout_state == TABLE_HEIGHTS) {
    replace = true;
  } else if (start_x != t->col_x[0] || lb->y != t->row_y[0]) {
    // The line has moved since the cells were placed, so they are placed again at the new
    // position.
    replace = true;
  } else {
    // Nothing has moved: the cells are skipped and the end marker finishes the table.
    t->layout_state = TABLE_PLACED;
    *active = tel;
    return end;
  }
  if (replace) {
    t->layout_state = TABLE_PLACING;
    t->x = start_x;
    t->y = lb->y;
    // Edges move before the cells are visited, since pass_cell reads its positions from them.
    int32_t dx = start_x - t->col_x[0], dy = lb->y - t->row_y[0];
    for (int32_t j = 0; j <= t->columns; j++) t->col_x[j] += dx;
    for (int32_t r = 0; r <= t->rows; r++) t->row_y[r] += dy;
  }
  *active = tel;
  return e->next;
}

// Lays out one cell for the current pass and returns the element after its end. The contents go
// through a separate line builder in cell_layout, so the outer line does not walk them.
int32_t pass_cell(Document* doc, LineBuilder* lb, int32_t ci, int32_t active) {
  Element* c = &doc->elements[ci];
  int32_t end = c->cell_end;
  if (active < 0 || c->table_element != active || end <= ci || end >= doc->element_count ||
      doc->elements[end].kind != EL_CELL_END)
    return c->next;  // not one of this line's table's cells: its contents flow
  int32_t after = doc->elements[end].next;
  TableRecord* t = table_of(doc, active);
  if (!t || t->layout_state == TABLE_PLACED) return after;
  if (!cell_grid_valid(t, c)) {
    // A cell the grid has no room for takes none.
    Rect32 none = {t->col_x[0], t->row_y[0], t->col_x[0], t->row_y[0]};
    c->box = none;
    doc->elements[end].box = none;
    return after;
  }
  int32_t cf = c->col_first, ce = c->col_end, rf = c->row_first, re = c->row_end;
  // Past the run's budget, cells keep the sizes they were last given.
  bool budget = g_cell_work-- > 0;
  int32_t w = 0, h = 0;
  if (t->layout_state == TABLE_WIDTHS) {
    if (!budget) return after;
    // With no right limit the text need not wrap, which gives the widest useful width. The second
    // run, with the right edge at 0, gives the narrowest.
    Rect32 r = {0, 0, INT32_MAX, 0};
    cell_layout(doc, lb->hdc, &r, ci, 1, &w, &h);
    // A spanning cell asks each of its columns for an equal share: 100 over 2 columns raises both
    // to at least 50, even if one of them alone is wide enough.
    int32_t each = per_span(w, ce - cf);
    t = table_of(doc, active);
    for (int32_t j = cf; j < ce; j++)
      if (each > t->max_width[j]) t->max_width[j] = each;
    r.right = 0;
    cell_layout(doc, lb->hdc, &r, ci, 1, &w, &h);
    each = per_span(w, ce - cf);
    t = table_of(doc, active);
    for (int32_t j = cf; j < ce; j++)
      if (each > t->min_width[j]) t->min_width[j] = each;
  } else if (t->layout_state == TABLE_HEIGHTS) {
    if (!budget) return after;
    // The top is 0 so that the bottom returned by cell_layout is the height itself.
    Rect32 r = {t->col_x[cf], 0, t->col_x[ce], 0};
    cell_layout(doc, lb->hdc, &r, ci, 1, &w, &h);
    int32_t each = per_span(h, re - rf);
    t = table_of(doc, active);
    for (int32_t k = rf; k < re; k++)
      if (each > t->row_height[k]) t->row_height[k] = each;
  } else {
    int32_t offset = 0;
    uint8_t valign = doc->elements[ci].valign;
    // The content's height is found first by laying it out from 0. With rows from 10 to 70 and a
    // height of 40, 20 units are spare: middle moves down by 10, bottom by 20. Content taller than
    // its rows stays at the top.
    if (budget && (valign == ALIGN_MIDDLE || valign == ALIGN_BOTTOM)) {
      Rect32 r = {t->col_x[cf], 0, t->col_x[ce], 0};
      cell_layout(doc, lb->hdc, &r, ci, 0, &w, &h);
      t = table_of(doc, active);
      int64_t room = static_cast<int64_t>(t->row_y[re]) - t->row_y[rf] - h;
      if (room > 0) offset = clamp32(valign == ALIGN_BOTTOM ? room : room / 2);
    }
    if (budget) {
      // This run must come last, because the one for the alignment left the contents at the wrong
      // height.
      Rect32 r = {t->col_x[cf], clamp32(static_cast<int64_t>(t->row_y[rf]) + offset), t->col_x[ce], 0};
      cell_layout(doc, lb->hdc, &r, ci, 0, &w, &h);
      t = table_of(doc, active);
    }
    // The box covers the cell's whole place in the grid, not just its contents, and is recorded
    // even when the budget is spent.
    Rect32 box = {t->col_x[cf], t->row_y[rf], t->col_x[ce], t->row_y[re]};
    doc->elements[ci].box = box;
    doc->elements[end].box = box;
  }
  return after;
}

// Ends a pass. After the width and height passes it returns the table element, which sends the
// line builder round again with x and placed reset; after placing it records the results and ends
// the line.
int32_t pass_end(Document* doc, LineBuilder* lb, int32_t ei, int32_t start_x, int32_t* x, int32_t* placed,
                 int32_t* active, bool* ends) {
  int32_t tel = doc->elements[ei].table_element;
  if (*active < 0 || tel != *active) return doc->elements[ei].next;
  TableRecord* t = table_of(doc, tel);
  switch (t->layout_state) {
    case TABLE_WIDTHS:
      table_columns(t, start_x, t->layout_width);
      *x = start_x;
      *placed = 0;
      return tel;
    case TABLE_HEIGHTS:
      // Each row takes its height plus one unit: heights 20 and 30 from y = 100 give edges at 100,
      // 121 and 152.
      t->row_y[0] = lb->y;
      for (int32_t r = 0; r < t->rows; r++)
        t->row_y[r + 1] = clamp32(static_cast<int64_t>(t->row_y[r]) + t->row_height[r] + 1);
      *x = start_x;
      *placed = 0;
      return tel;
    default:
      break;
  }
  t->layout_state = TABLE_PLACED;
  t->placed_measuring = lb->measure != 0;
  Rect32 box = {t->col_x[0], t->row_y[0], t->col_x[t->columns], t->row_y[t->rows]};
  set_table_boxes(doc, tel, box);
  if (box.bottom > lb->bottom) lb->bottom = box.bottom;
  int32_t right = box.right, bottom = box.bottom;
  // Starts from the table's own box, so the reach is larger only where contents stick out, such as
  // a nested table wider than its cell.
  chain_extent(doc, doc->elements[tel].next, ei, &right, &bottom);
  t->extent_right = right;
  t->extent_bottom = bottom;
  if (lb->measure) {
    // All sizes are relative to the table's corner, so pass_table can apply them at any other
    // position. Once the cache is full, entries are overwritten in turn.
    TableMeasure m = {t->layout_width, box.right - box.left, box.bottom - box.top, right - box.left, bottom - box.top};
    if (t->measured_count < TABLE_MEASURE_CACHE) {
      t->measured[t->measured_count++] = m;
    } else {
      t->measured[t->measured_next] = m;
      t->measured_next = (t->measured_next + 1) % TABLE_MEASURE_CACHE;
    }
  }
  *active = -1;
  *ends = true;
  return ei;
}

}  // namespace

// Handles one table element for the line builder and returns the next one to visit, which may lie
// earlier in the chain. Kinds other than a table or a cell are treated as the end marker.
int32_t table_step(Document* doc, LineBuilder* lb, int32_t element, int32_t start_x, int32_t* x, int32_t* placed,
                   int32_t* active_table, bool* ends_line) {
  switch (doc->elements[element].kind) {
    case EL_TABLE:
      return pass_table(doc, lb, element, start_x, active_table, ends_line);
    case EL_CELL:
      return pass_cell(doc, lb, element, *active_table);
    default:
      return pass_end(doc, lb, element, start_x, x, placed, active_table, ends_line);
  }
}

int32_t table_skip_stray(Document* doc, int32_t tel, int32_t x, int32_t y) {
  if (!table_is_complete(doc, tel)) return doc->elements[tel].next;
  int32_t end = doc->elements[tel].table_end;
  for (int32_t i = tel; i >= 0; i = doc->elements[i].next) {
    // Every element gets an empty box at the given point, so that positions from an earlier layout
    // do not count in chain_extent.
    doc->elements[i].box = {x, y, x, y};
    if (i == end) break;
  }
  TableRecord* t = table_of(doc, tel);
  if (t) {
    t->extent_right = x;
    t->extent_bottom = y;
  }
  return doc->elements[end].next;
}

// Lays out a cell's contents between padded edges. The results are the right and bottom
// coordinates plus padding, not differences, so they are a true width or height only when the
// rectangle starts at 0, which is how pass_cell asks for them.
void cell_layout(Document* doc, void* dc, const Rect32* rect, int32_t cell, int measure, int32_t* width,
                 int32_t* height) {
  int32_t p = layout_scale(doc, TABLE_CELL_PADDING);
  LineBuilder lb;
  memset(&lb, 0, sizeof lb);
  lb.hdc = dc;
  lb.built_through = -1;
  lb.left = clamp32(static_cast<int64_t>(rect->left) + p);
  lb.right = rect->right;
  lb.y = clamp32(static_cast<int64_t>(rect->top) + p);
  lb.pending_space = 100000;
  lb.measure = measure;
  lb.last = lb.prev = -1;
  lb.baseline = lb.leading = -1;
  int32_t end = doc->elements[cell].cell_end;
  int32_t i = doc->elements[cell].next;
  // Without a valid end marker there is no stopping point, and the lines run to the end of the
  // chain.
  int32_t stop = end > cell && end < doc->element_count ? doc->elements[end].next : -1;
  while (i >= 0 && i != stop) {
    layout_begin_line(doc, &lb, i, !measure);
    int32_t last = lb.last;
    i = layout_end_line(doc, &lb);
    // The line that took in the end marker is the cell's last, even if the returned element
    // differs from stop.
    if (last == end) break;
  }
  // A cell without any boxes keeps -1 here, so its width and height come out as the padding less
  // one.
  int32_t right = -1, bottom = -1;
  chain_extent(doc, doc->elements[cell].next, end, &right, &bottom);
  *width = clamp32(static_cast<int64_t>(right) + p);
  *height = clamp32(static_cast<int64_t>(bottom) + p);
}
