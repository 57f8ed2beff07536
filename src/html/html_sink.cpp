// The "text/html" element sink.
#include "html/html_sink.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/messages.h"
#include "core/strtab.h"
#include "core/window_context.h"
#include "html/sgml.h"
#include "net/url.h"

namespace {

// Turns elements, characters and entities into calls on a DocBuilder and on g_html_hooks. The
// callbacks receive the ElementSink at the start of HtmlSink, so this cast gets the whole object
// back. Paragraph style changes mostly wait: request_style notes one, and apply_pending carries it
// out when text or an element that needs it arrives. A stack of open elements decides how
// characters are treated and which style returns when an element closes. A sink must end with one
// call of finish or cancel, which frees it, and no callback may follow.
HtmlSink* as_sink(ElementSink* s) { return reinterpret_cast<HtmlSink*>(s); }

// A no-break space (0xA0) doesn't count, so trimmed keeps it and sink_char treats it as text that
// brings a waiting style into force.
bool is_space(int c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// A copy of value without white space at either end; null on no memory.
char* trimmed(const char* value) {
  const char* p = value ? value : "";
  while (*p && is_space(static_cast<unsigned char>(*p))) p++;
  size_t n = strlen(p);
  while (n > 0 && is_space(static_cast<unsigned char>(p[n - 1]))) n--;
  char* copy = static_cast<char*>(malloc(n + 1));
  if (!copy) return nullptr;
  memcpy(copy, p, n);
  copy[n] = 0;
  return copy;
}

// value trimmed and resolved against related; null when it is empty or on no memory.
char* resolve_against(const char* value, const char* related) {
  char* t = trimmed(value);
  if (!t) return nullptr;
  char* url = nullptr;
  // A value of nothing but white space never reaches url_parse and gives null, the same result as
  // running out of memory; callers can't tell the two apart.
  if (*t) url = url_parse(t, related, URL_ALL);
  free(t);
  return url;
}

// base starts as the document's URL and is replaced by BASE, so the result depends on where in the
// document the element stands. The caller frees it.
char* resolve(HtmlSink* s, const char* value) { return resolve_against(value, s->base); }

// Null can mean that the attribute is absent or that it came without a value. Code that needs the
// difference tests present itself, as TABLE does for BORDER.
const char* attr(const bool* present, const char* const* values, int n) {
  return present[n] ? values[n] : nullptr;
}

// A number outside the table counts as EMPTY, so it is neither pushed on open nor popped on close
// and the stack stays balanced.
int content_of(const HtmlSink* s, int element) {
  if (element < 0 || element >= s->tables->element_count) return HTML_CONTENT_EMPTY;
  return s->tables->elements[element].content;
}

// pending_style holds the last style asked for, applied or not, so asking for it again does
// nothing. With an empty H1 in normal text it goes to STYLE_H1 and back to STYLE_NORMAL before
// anything is applied, and the builder never sees the heading style.
void request_style(HtmlSink* s, int style) {
  if (style != s->pending_style) {
    s->pending_style = style;
    s->style_pending = true;
  }
}

// Call this before a builder operation that belongs to the new style; otherwise its result lands
// in the paragraph before the change.
void apply_pending(HtmlSink* s) {
  if (s->style_pending) {
    s->style_pending = false;
    set_paragraph_style(s->builder, s->pending_style);
  }
}

// Used for the elements whose characters sink_char hands straight to add_char without looking at
// style_pending. A style left waiting would not take effect for their text. Any earlier request is
// dropped, as this one replaces it.
void style_at_once(HtmlSink* s, int style) {
  s->pending_style = style;
  s->style_pending = false;
  set_paragraph_style(s->builder, style);
}

// With nothing open this is the bottom entry's -1, which sink_char handles as ordinary text. While
// pushes are being refused it stays the last element that fitted.
int innermost(const HtmlSink* s) { return s->stack[s->depth].element; }

// The entry records pending_style, so an element that asks for a style must do so before it is
// pushed; one that asks for none records the style around it. A full stack only counts the push.
void push_element(HtmlSink* s, int element) {
  if (s->depth == SINK_STACK_MAX) {
    s->overflow++;
    return;
  }
  s->depth++;
  s->stack[s->depth].element = element;
  s->stack[s->depth].style = s->pending_style;
}

void pop_element(HtmlSink* s) {
  // Refused pushes are the newest, so they are undone first. With 63 entries and two refused, two
  // closes bring overflow to 0 and the third removes entry 63. The bottom entry is never removed.
  if (s->overflow > 0) s->overflow--;
  else if (s->depth > 0) s->depth--;
}

void title_append(HtmlSink* s, char c) {
  // One byte is kept for the final zero: at size 128 the buffer grows when title_length is 127. If
  // that fails the character is dropped and the text so far stays terminated.
  if (s->title_length + 1 >= s->title_size) {
    char* grown = static_cast<char*>(realloc(s->title, s->title_size + 128));
    if (!grown) return;
    s->title = grown;
    s->title_size += 128;
  }
  s->title[s->title_length++] = c;
  s->title[s->title_length] = 0;
}

void record_title(HtmlSink* s) {
  DocBuilder* b = s->builder;
  Document* doc = b->doc;
  size_t n = s->title_length;
  // The document gets its own copy because the sink keeps its buffer for a further TITLE. The copy
  // is made before the old title is freed, so on no memory the document keeps the title it had.
  char* title = static_cast<char*>(malloc(n + 1));
  if (!title) {
    report_message(b->window, MSG_NO_MEMORY, nullptr, nullptr);
    return;
  }
  if (n) memcpy(title, s->title, n);
  title[n] = 0;
  free(doc->title);
  doc->title = title;
  if (b->window) g_html_hooks.window_title_changed(b->window);
  // A later TITLE still replaces the document's title, but only the first one recorded goes into
  // the global history.
  if (b->add_to_history && !b->title_recorded) {
    g_html_hooks.global_history_add(doc->url, doc->title);
    b->title_recorded = true;
  }
}

void sink_char(HtmlSink* s, int ch) {
  // The mask keeps the value within 0 to 255, even if the caller passed a negative char.
  int c = ch & 0xff;
  switch (innermost(s)) {
    case HTML_COMMENT:
      return;
    case HTML_LISTING:
    case HTML_PLAINTEXT:
    case HTML_PRE:
    case HTML_TEXTAREA:
    case HTML_XMP:
      add_char(s->builder, c);
      return;
    case HTML_TITLE:
      // Title text goes to the sink's buffer and not to the builder. Each white space character
      // becomes one space; runs are not shortened.
      title_append(s, is_space(c) ? ' ' : static_cast<char>(c));
      return;
    default:
      if (s->style_pending) {
        // White space ahead of the first text in a new style is dropped and the style keeps
        // waiting. In an H1 holding "  Hi" the two spaces vanish and the style is set just before
        // the H.
        if (is_space(c)) return;
        apply_pending(s);
      }
      // An option's text drops its line ends itself; elsewhere a CR is a space.
      add_char(s->builder, c == '\r' && s->builder->collect != COLLECT_OPTION ? ' ' : c);
      return;
  }
}

// source isn't freed here, since the builder took it over. The builder must already be finished,
// aborted or never made, because nothing here releases it.
void free_sink(HtmlSink* s) {
  free(s->url);
  free(s->title);
  free(s);
}

void sink_finish(ElementSink* es) {
  HtmlSink* s = as_sink(es);
  // A style still waiting has to go in now, as the builder is given up on the next line. A MAP
  // left open is ended below just as its end tag would end it.
  apply_pending(s);
  finish_document(s->builder);
  s->builder = nullptr;
  if (s->map) g_html_hooks.map_end(s->map);
  if (s->output) s->output_class->finish(s->output);
  free_sink(s);
}

void sink_cancel(ElementSink* es, int code) {
  HtmlSink* s = as_sink(es);
  apply_pending(s);
  abort_document(s->builder);
  s->builder = nullptr;
  // Unlike finish, cancel throws away a half-read map and passes the code on to the output stream.
  if (s->map) g_html_hooks.map_discard(s->map);
  if (s->output) s->output_class->cancel(s->output, code);
  free_sink(s);
}

int sink_write_char(ElementSink* es, int ch) {
  sink_char(as_sink(es), ch);
  return 1;
}

int sink_write_string(ElementSink* es, const char* text) {
  for (const char* p = text; *p; p++) sink_char(as_sink(es), static_cast<unsigned char>(*p));
  return 1;
}

int sink_write_block(ElementSink* es, const char* bytes, size_t length) {
  // The length decides the end, so zero bytes within the block go through, whereas
  // sink_write_string stops at the first one.
  for (size_t i = 0; i < length; i++) sink_char(as_sink(es), static_cast<unsigned char>(bytes[i]));
  return 1;
}

void sink_write_entity(ElementSink* es, int entity) {
  HtmlSink* s = as_sink(es);
  if (entity < 0 || entity >= s->tables->entity_count) return;
  // Entity text takes the same path as typed characters, so it can end up in a title, be skipped
  // in a comment or bring a waiting style into force. An entity with empty text adds nothing.
  sink_write_string(es, s->tables->entity_texts[entity]);
}

int sink_write_source(ElementSink* es, const char* bytes, size_t length) {
  HtmlSink* s = as_sink(es);
  if (!s->source) return -1;
  return bytebuffer_append(s->source, bytes, length) < 0 ? -1 : 1;
}

void sink_flush(ElementSink* es) { refresh(as_sink(es)->builder); }

void open_image(HtmlSink* s, const bool* present, const char* const* v) {
  DocBuilder* b = s->builder;
  char* src = resolve(s, attr(present, v, HTML_IMG_SRC));
  char* usemap = nullptr;
  const char* map_value = attr(present, v, HTML_IMG_USEMAP);
  if (map_value) {
    while (*map_value && is_space(static_cast<unsigned char>(*map_value))) map_value++;
    // "#name" means a map in this document, so it is resolved against the document's own URL even
    // after BASE has pointed base elsewhere. Other values follow base.
    if (*map_value) usemap = resolve_against(map_value, map_value[0] == '#' ? b->doc->url : s->base);
  }
  ImageAttrs a = {};
  a.src = src;
  a.width = attr(present, v, HTML_IMG_WIDTH);
  a.height = attr(present, v, HTML_IMG_HEIGHT);
  a.align = attr(present, v, HTML_IMG_ALIGN);
  a.ismap = present[HTML_IMG_ISMAP];
  a.usemap = usemap;
  a.alt = attr(present, v, HTML_IMG_ALT);
  a.border = attr(present, v, HTML_IMG_BORDER);
  a.hspace = attr(present, v, HTML_IMG_HSPACE);
  a.vspace = attr(present, v, HTML_IMG_VSPACE);
  a.dock = attr(present, v, HTML_IMG_DOCK);
  // src and usemap are freed right after this call, so the pointers in a are good only while it
  // runs.
  builder_image(b, &a);
  free(src);
  free(usemap);
}

void open_body(HtmlSink* s, const bool* present, const char* const* v) {
  Document* doc = s->builder->doc;
  if (present[HTML_BODY_BACKGROUND]) {
    // If the value can't be resolved, a background set by an earlier BODY stays.
    char* url = resolve(s, v[HTML_BODY_BACKGROUND]);
    if (url) {
      // The document is the picture's user, so its loader finds the
      // document to show it in; a second BACKGROUND replaces the first.
      if (doc->background) g_html_hooks.image_drop_user(doc->background, doc, -1);
      doc->background = g_html_hooks.image_get(url, 0, 0, doc, -1);
      free(url);
    }
  }
  struct {
    int attribute;
    uint32_t* colour;
    uint32_t flag;
  } colours[] = {
      {HTML_BODY_BGCOLOR, &doc->background_colour, DOCF_BACKGROUND},
      {HTML_BODY_TEXT, &doc->text_colour, DOCF_TEXT},
      {HTML_BODY_LINK, &doc->link_colour, DOCF_LINK},
      {HTML_BODY_VLINK, &doc->vlink_colour, DOCF_VLINK},
      {HTML_BODY_ALINK, &doc->alink_colour, DOCF_ALINK},
  };
  // An attribute that is absent or has no value leaves both its colour and its flag alone. A
  // second BODY therefore changes only the colours it names.
  for (const auto& c : colours) {
    const char* value = attr(present, v, c.attribute);
    if (value) {
      *c.colour = parse_colour(value);
      doc->colour_flags |= c.flag;
    }
  }
}

void open_input(HtmlSink* s, const bool* present, const char* const* v) {
  char* src = resolve(s, attr(present, v, HTML_INPUT_SRC));
  FormInputAttrs a = {};
  a.checked = present[HTML_INPUT_CHECKED];
  a.disabled = present[HTML_INPUT_DISABLED];
  a.max = attr(present, v, HTML_INPUT_MAX);
  a.min = attr(present, v, HTML_INPUT_MIN);
  a.name = attr(present, v, HTML_INPUT_NAME);
  a.size = attr(present, v, HTML_INPUT_SIZE);
  a.type = attr(present, v, HTML_INPUT_TYPE);
  a.value = attr(present, v, HTML_INPUT_VALUE);
  a.maxlength = attr(present, v, HTML_INPUT_MAXLENGTH);
  a.align = attr(present, v, HTML_INPUT_ALIGN);
  a.src = src;
  g_html_hooks.form_input(s->builder, &a);
  free(src);
}

bool equals_ignoring_case(const char* a, const char* b) { return a && text_case_compare(a, b) == 0; }

// Each case applies or requests a style first where it needs one, then calls the builder or a
// hook. The element goes on the stack only after the switch.
void sink_open_element(ElementSink* es, int element, const bool* present, const char* const* v) {
  HtmlSink* s = as_sink(es);
  DocBuilder* b = s->builder;
  switch (element) {
    case HTML_A:
      apply_pending(s);
      if (present[HTML_A_HREF]) {
        const char* href = v[HTML_A_HREF] ? v[HTML_A_HREF] : "";
        if (href[0] == '#') {
          // A reference within the document is passed on as written, so BASE has no effect on it.
          // Any other href is resolved, and if that fails the link still begins, with an empty
          // target.
          builder_link_begin(b, href);
        } else {
          char* url = resolve(s, href);
          builder_link_begin(b, url ? url : "");
          free(url);
        }
      }
      if (present[HTML_A_NAME]) builder_anchor_name(b, v[HTML_A_NAME]);
      break;
    case HTML_ADDRESS: request_style(s, STYLE_ADDRESS); break;
    case HTML_AREA:
      if (s->map)
        g_html_hooks.map_area(s->map, attr(present, v, HTML_AREA_COORDS), attr(present, v, HTML_AREA_HREF),
                              present[HTML_AREA_NOHREF], attr(present, v, HTML_AREA_SHAPE));
      break;
    case HTML_B:
    case HTML_STRONG: apply_pending(s); builder_set_attrs(b, ATTR_BOLD, 0); break;
    case HTML_BASE:
      if (present[HTML_BASE_HREF]) {
        char* t = trimmed(v[HTML_BASE_HREF]);
        if (t) {
          // A longer value is cut to SINK_BASE_MAX characters. Only what follows is resolved
          // against the new base; URLs already resolved keep their old one, and the document's own
          // url doesn't change.
          snprintf(s->base, sizeof s->base, "%s", t);
          free(t);
        }
      }
      break;
    case HTML_BASEFONT: builder_base_font(b, attr(present, v, HTML_BASEFONT_SIZE)); break;
    case HTML_BLOCKQUOTE: request_style(s, STYLE_BLOCKQUOTE); break;
    case HTML_BODY: open_body(s, present, v); break;
    case HTML_BR: {
      apply_pending(s);
      add_break(b);
      const char* clear = attr(present, v, HTML_BR_CLEAR);
      if (equals_ignoring_case(clear, "left")) new_element(b, EL_CLEAR_LEFT);
      else if (equals_ignoring_case(clear, "right")) new_element(b, EL_CLEAR_RIGHT);
      else if (equals_ignoring_case(clear, "all")) new_element(b, EL_CLEAR_ALL);
      break;
    }
    case HTML_CAPTION: apply_pending(s); g_html_hooks.table_caption(b, attr(present, v, HTML_CAPTION_ALIGN)); break;
    case HTML_CENTER: new_element(b, EL_CENTER_BEGIN); break;
    case HTML_CITE:
    case HTML_DFN:
    case HTML_EM:
    case HTML_I: apply_pending(s); builder_set_attrs(b, ATTR_ITALIC, 0); break;
    case HTML_CODE:
    case HTML_SAMP:
    case HTML_TT:
    case HTML_VAR: apply_pending(s); builder_set_attrs(b, ATTR_FIXED, 0); break;
    case HTML_KBD: builder_set_attrs(b, ATTR_FIXED | ATTR_BOLD, 0); break;
    case HTML_S:
    case HTML_STRIKE: apply_pending(s); builder_set_attrs(b, ATTR_STRIKE, 0); break;
    case HTML_U: apply_pending(s); builder_set_attrs(b, ATTR_UNDERLINE, 0); break;
    case HTML_DD:
      add_break(b);
      // dd_indent lets a run of DDs share one indent. DD, DD, DT adds one EL_INDENT_BEGIN at the
      // first DD and one EL_INDENT_END at the DT.
      if (!b->dd_indent) {
        new_element(b, EL_INDENT_BEGIN);
        b->dd_indent = true;
      }
      break;
    case HTML_DT:
      add_break(b);
      if (b->dd_indent) {
        new_element(b, EL_INDENT_END);
        b->dd_indent = false;
      }
      break;
    case HTML_DIR:
    case HTML_MENU:
    case HTML_OL:
    case HTML_UL: builder_list_begin(b, element); break;
    case HTML_DL:
      builder_list_begin(b, HTML_DL);
      b->dd_indent = false;
      break;
    case HTML_LI: apply_pending(s); builder_list_item(b); break;
    case HTML_FONT:
      builder_font_push(b, attr(present, v, HTML_FONT_COLOR), attr(present, v, HTML_FONT_SIZE));
      break;
    case HTML_FORM: {
      char* action = resolve(s, attr(present, v, HTML_FORM_ACTION));
      // With no usable ACTION the form is sent to base, which is the document's URL unless BASE
      // changed it.
      g_html_hooks.form_begin(b, action ? action : s->base, attr(present, v, HTML_FORM_METHOD));
      free(action);
      break;
    }
    case HTML_H1:
    case HTML_H2:
    case HTML_H3:
    case HTML_H4:
    case HTML_H5:
    case HTML_H6:
    // This needs the element numbers H1 to H7 and their styles to run in the same unbroken order:
    // H3 gives STYLE_H1 + 2.
    case HTML_H7: request_style(s, STYLE_H1 + (element - HTML_H1)); break;
    case HTML_HL: builder_highlight(b, true); break;
    case HTML_HR:
      apply_pending(s);
      builder_rule(b, attr(present, v, HTML_HR_SIZE), attr(present, v, HTML_HR_ALIGN),
                   attr(present, v, HTML_HR_WIDTH), present[HTML_HR_NOSHADE]);
      break;
    case HTML_IMG:
    case HTML_IMAGE:
      // IMG and IMAGE share their attribute numbers.
      if (present[HTML_IMG_SRC]) open_image(s, present, v);
      break;
    case HTML_INPUT: apply_pending(s); open_input(s, present, v); break;
    case HTML_ISINDEX: {
      apply_pending(s);
      char* action = resolve(s, attr(present, v, HTML_ISINDEX_ACTION));
      builder_isindex(b, action ? action : s->base);
      free(action);
      break;
    }
    case HTML_LISTING: style_at_once(s, STYLE_LISTING); break;
    case HTML_XMP: style_at_once(s, STYLE_XMP); break;
    case HTML_PLAINTEXT: style_at_once(s, STYLE_PLAINTEXT); break;
    case HTML_PRE: style_at_once(s, STYLE_PRE); break;
    case HTML_MAP:
      // Maps don't nest, so a new MAP ends the open one. Without a NAME s->map stays null, and the
      // AREAs that follow are ignored.
      if (s->map) g_html_hooks.map_end(s->map);
      s->map = nullptr;
      if (present[HTML_MAP_NAME])
        s->map = g_html_hooks.map_begin(v[HTML_MAP_NAME] ? v[HTML_MAP_NAME] : "", b->doc->url, s->base);
      break;
    case HTML_OPTION:
      builder_option_begin(b, present[HTML_OPTION_SELECTED], attr(present, v, HTML_OPTION_VALUE));
      break;
    case HTML_P: apply_pending(s); builder_paragraph(b, attr(present, v, HTML_P_ALIGN)); break;
    case HTML_SELECT:
      apply_pending(s);
      g_html_hooks.form_select_begin(b, attr(present, v, HTML_SELECT_NAME), present[HTML_SELECT_MULTIPLE],
                                     attr(present, v, HTML_SELECT_SIZE));
      break;
    case HTML_TABLE:
      // A style change still waiting (a heading's end) belongs before the
      // table, not inside its first cell with text.
      apply_pending(s);
      // The hook can tell three cases apart: null for no BORDER, "" for BORDER without a value,
      // and otherwise the value.
      g_html_hooks.table_begin(b, present[HTML_TABLE_BORDER] ? (v[HTML_TABLE_BORDER] ? v[HTML_TABLE_BORDER] : "") : nullptr,
                               attr(present, v, HTML_TABLE_BORDERSTYLE));
      break;
    case HTML_TD:
    case HTML_TH:
      apply_pending(s);
      // TD and TH share their attribute numbers.
      g_html_hooks.table_cell(b, element == HTML_TH, attr(present, v, HTML_TD_ALIGN),
                              attr(present, v, HTML_TD_COLSPAN), attr(present, v, HTML_TD_ROWSPAN),
                              attr(present, v, HTML_TD_VALIGN));
      break;
    case HTML_TR:
      apply_pending(s);
      g_html_hooks.table_row(b, attr(present, v, HTML_TR_ALIGN), attr(present, v, HTML_TR_VALIGN));
      break;
    case HTML_TEXTAREA:
      apply_pending(s);
      g_html_hooks.form_textarea_begin(b, attr(present, v, HTML_TEXTAREA_COLS), attr(present, v, HTML_TEXTAREA_NAME),
                                       attr(present, v, HTML_TEXTAREA_ROWS));
      builder_textarea_begin(b);
      break;
    case HTML_TITLE:
      // The buffer is emptied but kept, so a second TITLE starts afresh instead of adding to the
      // first.
      s->title_length = 0;
      if (s->title) s->title[0] = 0;
      break;
    default:
      break;
  }
  // This comes after the switch so that the entry holds the style just requested: ADDRESS records
  // STYLE_ADDRESS, while CENTER records the style around it. EMPTY and UNNESTED elements are left
  // off here and in the close, which must use the same test.
  int content = content_of(s, element);
  if (content == HTML_CONTENT_MIXED || content == HTML_CONTENT_LITERAL) push_element(s, element);
}

void sink_close_element(ElementSink* es, int element) {
  HtmlSink* s = as_sink(es);
  DocBuilder* b = s->builder;
  int content = content_of(s, element);
  // The pop comes first, so the top entry in the switch below is the enclosing element, whose
  // style the default case needs. The number on the entry isn't compared, so closes must arrive in
  // step with opens.
  if (content == HTML_CONTENT_MIXED || content == HTML_CONTENT_LITERAL) pop_element(s);
  switch (element) {
    case HTML_A: apply_pending(s); builder_link_end(b); break;
    case HTML_B:
    case HTML_STRONG: builder_set_attrs(b, 0, ATTR_BOLD); break;
    case HTML_CITE:
    case HTML_DFN:
    case HTML_EM:
    case HTML_I: builder_set_attrs(b, 0, ATTR_ITALIC); break;
    case HTML_CODE:
    case HTML_SAMP:
    case HTML_TT:
    case HTML_VAR: builder_set_attrs(b, 0, ATTR_FIXED); break;
    case HTML_KBD: builder_set_attrs(b, 0, ATTR_FIXED | ATTR_BOLD); break;
    case HTML_S:
    case HTML_STRIKE: builder_set_attrs(b, 0, ATTR_STRIKE); break;
    case HTML_U: builder_set_attrs(b, 0, ATTR_UNDERLINE); break;
    case HTML_CAPTION: apply_pending(s); g_html_hooks.table_caption_end(b); break;
    case HTML_CENTER:
      apply_pending(s);
      new_element(b, EL_CENTER_END);
      b->line_start = true;
      break;
    case HTML_DIR:
    case HTML_MENU:
    case HTML_OL:
    case HTML_UL: builder_list_end(b); break;
    case HTML_DL:
      // An indent left open by the last DD has to end before the list that contains it.
      if (b->dd_indent) {
        new_element(b, EL_INDENT_END);
        b->dd_indent = false;
      }
      builder_list_end(b);
      break;
    case HTML_FONT: builder_font_pop(b); break;
    case HTML_FORM: g_html_hooks.form_end(b); break;
    case HTML_HL: apply_pending(s); builder_highlight(b, false); break;
    case HTML_MAP:
      if (s->map) g_html_hooks.map_end(s->map);
      // Cleared so that sink_finish or a later MAP doesn't end the same map twice.
      s->map = nullptr;
      break;
    case HTML_P: builder_paragraph_end(b); break;
    case HTML_SELECT:
      // The open case for OPTION has no counterpart in this switch, so the last option's text is
      // ended here, before the SELECT itself.
      builder_option_end(b);
      g_html_hooks.form_select_end(b);
      break;
    case HTML_TEXTAREA: builder_textarea_end(b); break;
    case HTML_TABLE: apply_pending(s); g_html_hooks.table_end(b); break;
    case HTML_TR: apply_pending(s); g_html_hooks.table_row_end(b); break;
    case HTML_TITLE: record_title(s); break;
    // Headings, ADDRESS, BLOCKQUOTE and the preformatted elements end here. Closing an ADDRESS
    // within a BLOCKQUOTE asks for STYLE_BLOCKQUOTE again. For an element that set no style this
    // normally asks for the current one and does nothing.
    default: request_style(s, s->stack[s->depth].style); break;
  }
}

}  // namespace

const ElementSinkClass g_html_sink_class = {
    "text/html",
    sink_finish,
    sink_cancel,
    sink_write_char,
    sink_write_string,
    sink_write_block,
    sink_open_element,
    sink_close_element,
    sink_write_entity,
    sink_write_source,
    sink_flush,
};

HtmlSink* new_html_sink(WindowContext* w, LoadRequest* req, Stream* output) {
  DocRequestInfo info;
  g_html_hooks.request_info(req, &info);
  return new_html_sink_for(w, &info, output);
}

// Copies the URL, so info need not outlive the call. When this returns null, output hasn't been
// stored or ended and is still the caller's.
HtmlSink* new_html_sink_for(WindowContext* w, const DocRequestInfo* info, Stream* output) {
  // The zeroed memory is the starting state the other functions count on: no title buffer, no map,
  // an empty stack and no refused pushes.
  HtmlSink* s = static_cast<HtmlSink*>(calloc(1, sizeof(HtmlSink)));
  const char* url = info->url ? info->url : "";
  ByteBuffer* source = bytebuffer_new();
  if (s) s->url = static_cast<char*>(malloc(strlen(url) + 1));
  if (!s || !s->url || !source) {
    if (s) free(s->url);
    free(s);
    bytebuffer_free(source);
    report_message(w, MSG_NO_MEMORY, nullptr, nullptr);
    return nullptr;
  }
  s->sink.cls = &g_html_sink_class;
  strcpy(s->url, url);
  snprintf(s->base, sizeof s->base, "%s", url);
  s->tables = &g_html_tables;
  // The bottom entry is what remains when the outermost element closes, so text after it returns
  // to the normal style.
  s->stack[0].style = STYLE_NORMAL;
  s->stack[0].element = -1;
  s->source = source;
  s->builder = new_document_builder_for(w, info, source);  // owns source from here on
  if (!s->builder) {
    free_sink(s);
    return nullptr;
  }
  s->output = output;
  s->output_class = output ? output->cls : nullptr;
  set_paragraph_style(s->builder, STYLE_NORMAL);
  return s;
}

Stream* new_html_presenter(WindowContext* w, LoadRequest* req, void* param, FormatId input,
                           FormatId output_format, Stream* output) {
  DocRequestInfo info;
  g_html_hooks.request_info(req, &info);
  HtmlSink* s = new_html_sink_for(w, &info, output);
  if (!s) return nullptr;
  int flags = g_html_hooks.settings()->strict_html ? SGML_STRICT_HTML : 0;
  Stream* parser = new_sgml_parser(w, &g_html_tables, &s->sink, info.content_length, flags);
  // With no parser to end the sink, it is cancelled here, which also cancels output and frees s.
  if (!parser) s->sink.cls->cancel(&s->sink, STREAM_CANCEL_FAILED);
  return parser;
}
