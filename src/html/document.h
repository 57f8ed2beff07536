// A window's document: a flat list of elements linked by index, and one text
// pool holding every element's text.
//
// Texts are (offset, length) pairs into the pool, never pointers, because the
// pool moves when it grows. The chain is walked by next/prev indexes; splits
// made by later passes append at the end of the array, so the array order is
// not the chain order. The builder (builder.h) fills the content fields; the
// layout engine owns the layout fields and the line array.
#pragma once
#include <cstddef>
#include <cstdint>

struct ByteBuffer;
struct DocBuilder;
struct ImageRecord;
struct ImageMap;
struct FormControl;
struct TableRecord;
struct WindowContext;

enum ElementKind {
  EL_NONE = 0,
  EL_TEXT = 1,
  EL_IMAGE = 2,
  EL_VSPACE = 3,
  EL_RULE = 4,
  EL_BREAK = 5,
  EL_LIST_BEGIN = 6,
  EL_LIST_END = 7,
  EL_INPUT_TEXT = 9,
  EL_INPUT_PASSWORD = 10,
  EL_CHECKBOX = 11,
  EL_RADIO = 12,
  EL_SUBMIT = 13,
  EL_RESET = 14,
  EL_SELECT = 15,
  EL_LIST = 16,
  EL_TEXTAREA = 17,
  EL_INDENT_BEGIN = 18,
  EL_INDENT_END = 19,
  EL_FORM = 20,
  EL_FORM_END = 21,
  EL_MULTI_LIST = 22,
  EL_HIDDEN = 23,
  EL_TAB = 24,
  EL_ITEM = 25,
  EL_ITEM_END = 26,
  EL_IMAGE_INPUT = 27,
  EL_CENTER_BEGIN = 29,
  EL_CENTER_END = 30,
  EL_CLEAR_LEFT = 31,
  EL_CLEAR_RIGHT = 32,
  EL_CLEAR_ALL = 33,
  EL_TABLE = 34,
  EL_TABLE_END = 35,
  EL_CELL = 36,
  EL_CELL_END = 37,
  EL_TABLE_RESUME = 38,
  EL_RIGHT_BEGIN = 39,
  EL_RIGHT_END = 40,
  EL_END = 255,
};

// Element flags.
enum {
  ELF_VISITED = 0x1,
  ELF_LINK = 0x2,
  ELF_NAMED = 0x4,
  ELF_ISMAP = 0x8,
  ELF_USEMAP = 0x10,
  ELF_HIGHLIGHT = 0x20,
  ELF_COLOUR = 0x40,
  ELF_RULE_PERCENT = 0x100,
  ELF_RULE_PIXELS = 0x200,
  ELF_RULE_NOSHADE = 0x400,
};

// Character attribute bits (fonts are chosen by the font cache).
enum {
  ATTR_BOLD = 0x1,
  ATTR_ITALIC = 0x2,
  ATTR_UNDERLINE = 0x4,
  ATTR_FIXED = 0x8,
  ATTR_STRIKE = 0x10,
  ATTR_HEADER = 0x20,
};

// Image alignment codes; rules use 4, 5 and ALIGN_CENTRE.
enum {
  ALIGN_TOP = 1,
  ALIGN_MIDDLE = 2,
  ALIGN_BOTTOM = 3,
  ALIGN_FLOAT_LEFT = 4,
  ALIGN_FLOAT_RIGHT = 5,
  ALIGN_DOCK_LEFT = 6,
  ALIGN_DOCK_TOP = 7,
  ALIGN_DOCK_RIGHT = 8,
  ALIGN_DOCK_BOTTOM = 9,
  ALIGN_CENTRE = 11,
};

struct Rect32 {
  int32_t left, top, right, bottom;  // right and bottom exclusive
};

struct Element {
  // Content (builder).
  uint8_t kind;
  uint8_t style;          // paragraph style current when the element was made
  uint8_t vspace_units;
  uint8_t border;
  int32_t text_offset;    // into the text pool
  uint32_t href_offset;
  uint32_t text_length;   // 32-bit: a run or link may exceed 64 KB
  uint32_t href_length;
  uint32_t name_offset;
  ImageRecord* image;     // a user reference, dropped when the document is freed
  ImageMap* map;          // a user reference, likewise
  uint32_t flags;         // ELF_*
  uint16_t name_length;
  uint8_t form_method;    // EL_FORM: 1 GET, 2 POST
  uint8_t align;
  int16_t font_id;        // font cache index, -1 until chosen
  FormControl* control;   // owned by the element (freed through the forms hooks)
  int32_t next;           // chain, -1 = none
  int32_t prev;
  int16_t level;          // nesting level on list, indent and item elements
  uint16_t hspace;
  int16_t vspace;
  uint16_t rule_width;
  uint16_t rule_size;
  uint32_t colour;        // palette-relative RGB when ELF_COLOUR
  uint8_t size;           // font size slot
  uint8_t attrs;          // ATTR_*

  // Layout.
  Rect32 box;
  int32_t baseline;

  // Tables: EL_TABLE uses table_index, table_end, caption; EL_CELL uses
  // cell_end, table_element and the grid span; EL_TABLE_END keeps its
  // EL_TABLE in table_element.
  int32_t table_index;
  int32_t table_end;
  int32_t caption;
  int32_t cell_end;
  int32_t table_element;
  int32_t col_first, col_end, row_first, row_end;  // 32-bit: hostile spans must not wrap
  uint8_t halign;
  uint8_t valign;
  uint8_t saved_attrs;
};

struct LineRecord {
  int32_t first;  // first element of the line
  int32_t last;   // last element, inclusive
  int32_t top;
  int32_t bottom;
};

struct FloatEntry {
  int32_t previous_margin;
  int32_t new_margin;
  int32_t bottom;
  int32_t kind;  // 4 left, 5 right
};

enum { FLOAT_STACK_MAX = 16 };

// The state carried from one formatted line to the next.
struct LineBuilder {
  void* hdc;              // measuring device context (HDC on Win32)
  int32_t built_through;  // last_line when this state was saved
  int32_t first, last, prev;
  int32_t left, right;
  int32_t y, bottom;
  int32_t baseline;
  int32_t leading;
  int32_t extra_space;
  int32_t pending_space;
  int32_t level;
  int32_t center, right_align;
  int32_t float_count;
  FloatEntry left_floats[FLOAT_STACK_MAX];
  int32_t left_float_count;
  FloatEntry right_floats[FLOAT_STACK_MAX];
  int32_t right_float_count;
  int32_t clear;          // 1 clear left floats, 2 right, before the next line
  int32_t measure;
  int32_t max_right;      // greatest right edge of the boxes laid out so far
  int32_t float_bottom;   // greatest bottom of the floats placed so far
};

struct ParagraphStyle {
  uint8_t wrap;
  uint8_t collapse;
  uint8_t space_before;
  uint8_t space_after;
  uint8_t extra_indent;
  uint8_t size;
  uint8_t attrs;
};

enum { STYLE_COUNT = 14 };

struct FormatParams {
  int32_t margin_left;
  int32_t margin_top;
  int32_t control_gap;
  int32_t space_unit;
  int32_t indent;
  int32_t resolution;
  int32_t tab_width;
  ParagraphStyle styles[STYLE_COUNT];
};

struct TextAnchor {
  int32_t element;  // -1: none
  int32_t offset;
};

// Body colour override flags (colour_flags).
enum {
  DOCF_BACKGROUND = 0x1,
  DOCF_ALINK = 0x2,
  DOCF_LINK = 0x4,
  DOCF_VLINK = 0x8,
  DOCF_TEXT = 0x10,
};

struct Document {
  char* url;    // owned
  char* title;  // owned, null until TITLE ends

  // Text pool.
  char* pool;
  uint32_t pool_used;
  uint32_t pool_size;
  char charset[32];

  // Elements.
  Element* elements;
  int32_t element_count;
  int32_t element_capacity;
  int32_t tail;  // last element of the chain, -1 while empty

  ByteBuffer* source;  // owned: the raw bytes as received

  // Floating images (IMG aligned left or right), most recent first.
  int32_t* floats;
  int32_t float_count;
  int32_t float_capacity;

  uint32_t background_colour;
  uint32_t alink_colour;
  uint32_t link_colour;
  uint32_t vlink_colour;
  uint32_t text_colour;
  uint32_t colour_flags;     // DOCF_*: the document overrode that colour
  ImageRecord* background;   // a reference, dropped when the document is freed

  bool complete;
  int32_t display_count;     // windows showing it; never evicted while above 0
  int32_t saved_scroll_x;
  int32_t saved_scroll_y;
  uint32_t flags;            // request flags 0x20 and 0x40

  TextAnchor sel_start;
  TextAnchor sel_end;
  int32_t anchor_is_start;
  const FormatParams* params;
  int32_t text_size_base;
  int32_t charset_id;
  int32_t resolution;
  bool images_missing;

  // Layout.
  LineRecord* lines;
  int32_t line_count;
  int32_t line_capacity;
  int32_t last_line;   // last final line, -1 when nothing is formatted
  LineBuilder* builder;
  Rect32 format_rect;
  int32_t doc_width;
  int32_t doc_height;
  bool table_wait;

  // Tables.
  TableRecord* tables;
  int32_t table_count;
  int32_t table_capacity;
  int32_t* table_stack;  // open EL_TABLE and EL_CELL elements, innermost last
  int32_t table_depth;
  int32_t table_stack_capacity;
  int32_t table_ignored;  // tables opened beyond the nesting cap, laid out as content

  int32_t next_control_id;  // child window ids for form controls, from 8192
  DocBuilder* building;     // the builder while the document is being built, else null
};

enum {
  DOC_POOL_INITIAL = 8192,
  DOC_ELEMENTS_INITIAL = 1024,
};

// Allocates an empty document (no elements, empty pool) for url; null on no
// memory. The document owns what it points to; document_free releases it all.
Document* document_new(const char* url);
void document_free(Document* doc);

// Appends bytes to the pool. Returns the offset of the first byte, or -1 when
// the pool cannot grow (the pool is unchanged then).
int32_t document_pool_append(Document* doc, const void* bytes, size_t length);
// Appends a zeroed element to the array (not linked into the chain). Returns
// its index, or -1 when the array cannot grow.
int32_t document_append_element(Document* doc);
// Pointer to an element's text in the pool; valid until the pool grows.
const char* element_text(const Document* doc, const Element* e);
const char* element_href(const Document* doc, const Element* e);
const char* element_name(const Document* doc, const Element* e);

// Puts an image element at the front of the floating-image list; -1 on no memory.
int document_add_float(Document* doc, int32_t element);

// Index of the first element in the chain carrying the anchor name, or -1
// (also for an empty document).
int32_t find_named_element(const Document* doc, const char* name);
