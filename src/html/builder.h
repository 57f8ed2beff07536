// The document builder: appends elements to a window's document while its
// text arrives, collapsing white space and tracking paragraph styles,
// character attributes, links, lists, fonts and anchor names.
//
// It serves the "text/html" sink (html_sink.h), plain text and directory
// listings. A builder lives from new_document_builder until finish_document
// or abort_document, which free it; the document stays with the window.
#pragma once
#include <cstddef>
#include <cstdint>

#include "html/document.h"
#include "html/later_hooks.h"

struct ByteBuffer;
struct LoadRequest;
struct WindowContext;

enum {
  BUILDER_LIST_MAX = 32,
  BUILDER_FONT_MAX = 32,
  BUILDER_ANCHOR_NAME_MAX = 512,
  BUILDER_OPTION_MAX = 512,
};

// Paragraph styles.
enum {
  STYLE_NORMAL = 0,
  STYLE_H1 = 1,       // H1..H7 are 1..7
  STYLE_LISTING = 8,
  STYLE_XMP = 9,
  STYLE_PLAINTEXT = 10,
  STYLE_PRE = 11,     // and plain-text documents
  STYLE_ADDRESS = 12,
  STYLE_BLOCKQUOTE = 13,
};

enum { PARA_ALIGN_NONE, PARA_ALIGN_CENTRE, PARA_ALIGN_RIGHT };
enum { COLLECT_NONE, COLLECT_OPTION, COLLECT_TEXTAREA };

struct ListEntry {
  int element;  // HTML element number of the list (DL is given as HTML_DL)
  long items;
};

struct FontEntry {
  bool has_size;
  uint8_t size;  // 1-7
  bool has_colour;
  uint32_t colour;
};

struct DocBuilder {
  WindowContext* window;
  Document* doc;

  bool run_open;     // the current element is an EL_TEXT receiving characters
  bool line_start;   // nothing but spaces since the last break
  int32_t current;   // the element last added, -1 at first
  int32_t previous;  // the one before it

  bool in_link;
  uint32_t link_offset;
  uint32_t link_length;
  char* link_target;  // owned zero-terminated copy, for the visited test
  char anchor_name[BUILDER_ANCHOR_NAME_MAX + 1];
  bool anchor_pending;

  bool highlight;
  int style;
  uint8_t attrs;

  ListEntry lists[BUILDER_LIST_MAX];
  int list_depth;
  int list_overflow;  // lists opened beyond the stack: their ends are ignored too
  bool dd_indent;
  bool suppress_break;
  int para_align;  // PARA_ALIGN_*

  FontEntry fonts[BUILDER_FONT_MAX];
  int font_depth;
  int font_overflow;
  int base_font_size;

  char* fragment;  // owned; null once scrolled to
  bool add_to_history;
  bool title_recorded;
  uint32_t image_text_offset;
  uint32_t image_text_length;
  int previous_char;

  // Nesting level as the layout engine will count it, written into list,
  // indent and item elements so that the plain-text form has levels before
  // the document is formatted.
  int level;

  // Text collected for an OPTION or TEXTAREA, handed to the forms hooks.
  int collect;
  char* collected;
  size_t collected_length;
  size_t collected_size;
  int collect_previous;  // last byte collected for a TEXTAREA
  bool option_selected;
  char* option_value;  // owned
  int32_t current_form;
};

// Creates the builder and a new document attached to the window (and put in
// its document cache). Takes ownership of source (may be null). Null on no
// memory (reported as 20055); source is then freed.
DocBuilder* new_document_builder(WindowContext* w, LoadRequest* req, ByteBuffer* source);
DocBuilder* new_document_builder_for(WindowContext* w, const DocRequestInfo* info,
                                     ByteBuffer* source);

int32_t new_element(DocBuilder* b, int kind);  // index, or -1 when the array could not grow
void add_char(DocBuilder* b, int ch);
void add_text(DocBuilder* b, const char* text);
void add_break(DocBuilder* b);
void set_paragraph_style(DocBuilder* b, int n);
void refresh(DocBuilder* b);
// Both end the document and free the builder.
void finish_document(DocBuilder* b);
void abort_document(DocBuilder* b);

// Operations of the "text/html" sink.
void builder_close_run(DocBuilder* b);
void builder_link_begin(DocBuilder* b, const char* target);
void builder_link_end(DocBuilder* b);
void builder_anchor_name(DocBuilder* b, const char* name);
void builder_set_attrs(DocBuilder* b, uint8_t on, uint8_t off);
void builder_highlight(DocBuilder* b, bool on);
void builder_list_begin(DocBuilder* b, int element);
void builder_list_end(DocBuilder* b);
void builder_list_item(DocBuilder* b);
void builder_paragraph(DocBuilder* b, const char* align);
void builder_paragraph_end(DocBuilder* b);
void builder_font_push(DocBuilder* b, const char* colour, const char* size);
void builder_font_pop(DocBuilder* b);
void builder_base_font(DocBuilder* b, const char* size);
void builder_rule(DocBuilder* b, const char* size, const char* align, const char* width, bool noshade);

struct ImageAttrs {
  const char* src;      // resolved
  const char* width;
  const char* height;
  const char* align;
  bool ismap;
  const char* usemap;   // resolved map key
  const char* alt;
  const char* border;
  const char* hspace;
  const char* vspace;
  const char* dock;
};
void builder_image(DocBuilder* b, const ImageAttrs* a);
void builder_isindex(DocBuilder* b, const char* action);
void builder_option_begin(DocBuilder* b, bool selected, const char* value);
void builder_option_end(DocBuilder* b);
void builder_textarea_begin(DocBuilder* b);
void builder_textarea_end(DocBuilder* b);

// A colour text: hexadecimal digits from the first one, as palette-relative RGB.
uint32_t parse_colour(const char* text);

// The builder's operations for "PlainText" (install by copying into
// g_plain_text_sink at start-up).
struct PlainTextSink;
extern const PlainTextSink g_builder_plain_text_sink;
