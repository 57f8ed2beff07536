// The document builder: element list, white-space collapse, runs, links,
// lists, fonts and paragraph styles.
#include "html/builder.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/messages.h"
#include "core/strtab.h"
#include "core/window_context.h"
#include "html/doc_cache.h"
#include "html/html_tables.h"
#include "pipeline/plaintext.h"

// Turns parser calls into a Document: an array of elements linked by index, with run text, link
// targets, anchor names and image texts appended to one byte pool. new_document_builder_for makes
// the builder and attaches its document to the window; later calls add elements through
// new_element, which stamps each with the link, style and attributes in force. While an option or
// text area is open, characters go to a side buffer instead. refresh formats the unfinished page;
// finish_document or abort_document appends the end element and frees the builder, while the
// document lives on.
enum {
  MSG_IMAGE_TEXT = 20048,  // "(Image)"
  MSG_ISINDEX = 20049,     // "This is a searchable index.  Enter keyword(s): "
};

namespace {

char* copy_text(const char* text) {
  if (!text) return nullptr;
  size_t n = strlen(text);
  char* copy = static_cast<char*>(malloc(n + 1));
  if (copy) memcpy(copy, text, n + 1);
  return copy;
}

// Does not check n; set_paragraph_style turns an unknown number into 0 before it stores it in
// b->style.
const ParagraphStyle* style_of(const DocBuilder* b, int n) {
  return &b->doc->params->styles[n];
}

bool given(const char* value) { return value && *value; }

// Leading decimal number of an attribute value, clamped to [lo, hi].
long number_in(const char* text, long lo, long hi) {
  // strtol stops at the first character that is not part of the number, so "50%" gives 50 and a
  // value without digits gives 0, which is then clamped.
  long n = strtol(text, nullptr, 10);
  return n < lo ? lo : n > hi ? hi : n;
}

bool is_collapsible_space(int c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

bool equals_ignoring_case(const char* a, const char* b) {
  // A missing attribute matches no keyword, so callers can pass it without a test of their own.
  if (!a) return false;
  for (; *a && *b; a++, b++)
    if (tolower(static_cast<unsigned char>(*a)) != tolower(static_cast<unsigned char>(*b))) return false;
  return *a == *b;
}

void free_builder(DocBuilder* b) {
  // The document outlives its builder, and the plain-text calls test this pointer before they use
  // it.
  if (b->doc) b->doc->building = nullptr;
  free(b->fragment);
  free(b->link_target);
  free(b->collected);
  free(b->option_value);
  free(b);
}

int32_t add_vspace(DocBuilder* b, int units) {
  int32_t i = new_element(b, EL_VSPACE);
  if (i >= 0) b->doc->elements[i].vspace_units = static_cast<uint8_t>(units);
  return i;
}

// Appends one byte to the open run, opening one if needed. The run's text
// must end at the end of the pool; anything else written to the pool closes
// the run first.
void store_byte(DocBuilder* b, int ch) {
  Document* doc = b->doc;
  if (b->run_open) {
    const Element* e = &doc->elements[b->current];
    // A run at offset 100 with 5 bytes can grow only while pool_used is 105. If a link target has
    // since moved it to 112, the next byte would land away from the run, so a new run is opened.
    if (static_cast<uint64_t>(e->text_offset) + e->text_length != doc->pool_used) b->run_open = false;
  }
  if (!b->run_open) {
    if (new_element(b, EL_TEXT) < 0) return;
    b->run_open = true;
  }
  unsigned char byte = static_cast<unsigned char>(ch);
  if (document_pool_append(doc, &byte, 1) < 0) return;
  doc->elements[b->current].text_length++;
}

void collect_byte(DocBuilder* b, char c) {
  // Keeps room for the byte and the closing zero: with 127 bytes stored in a buffer of 128, the
  // buffer grows to 256 first. If that fails, the byte is dropped and the text so far stays
  // terminated.
  if (b->collected_length + 1 >= b->collected_size) {
    size_t size = b->collected_size ? b->collected_size * 2 : 128;
    char* grown = static_cast<char*>(realloc(b->collected, size));
    if (!grown) return;
    b->collected = grown;
    b->collected_size = size;
  }
  b->collected[b->collected_length++] = c;
  b->collected[b->collected_length] = 0;
}

void start_collecting(DocBuilder* b, int mode) {
  b->collect = mode;
  b->collected_length = 0;
  // The buffer is kept from one option or text area to the next, so its old text has to be cut off
  // here.
  if (b->collected) b->collected[0] = 0;
  b->collect_previous = 0;
}

void close_paragraph_align(DocBuilder* b) {
  if (b->para_align == PARA_ALIGN_CENTRE) new_element(b, EL_CENTER_END);
  else if (b->para_align == PARA_ALIGN_RIGHT) new_element(b, EL_RIGHT_END);
  b->para_align = PARA_ALIGN_NONE;
}

void reformat(DocBuilder* b) {
  if (b->window) g_html_hooks.layout_reformat(b->window);
}

}  // namespace

DocBuilder* new_document_builder(WindowContext* w, LoadRequest* req, ByteBuffer* source) {
  DocRequestInfo info;
  g_html_hooks.request_info(req, &info);
  return new_document_builder_for(w, &info, source);
}

// Takes over source: success hands it to the document, and both failures free it and return null.
// If the builder cannot be allocated, the window's old document has not been touched; if
// document_new fails, it has already been detached.
DocBuilder* new_document_builder_for(WindowContext* w, const DocRequestInfo* info, ByteBuffer* source) {
  DocBuilder* b = static_cast<DocBuilder*>(calloc(1, sizeof(DocBuilder)));
  if (!b) {
    bytebuffer_free(source);
    report_message(w, MSG_NO_MEMORY, nullptr, nullptr);
    return nullptr;
  }
  b->window = w;
  b->line_start = true;
  b->base_font_size = 3;
  // -1 stands for no element; new_element copies current into prev, so the first element gets -1
  // there.
  b->current = b->previous = -1;
  b->current_form = -1;
  b->add_to_history = (info->flags & REQF_HISTORY) != 0;
  if (info->fragment && *info->fragment) b->fragment = copy_text(info->fragment);

  document_detach(w);
  char* override_url = g_html_hooks.take_url_override(w);
  // An override becomes doc->url, so it is also the URL that the cache and both histories are
  // given below. The override string is ours to free once the document is made.
  const char* url = override_url ? override_url : (info->url ? info->url : "");
  Document* doc = document_new(url);
  free(override_url);
  if (!doc) {
    free_builder(b);
    bytebuffer_free(source);
    report_message(w, MSG_NO_MEMORY, nullptr, nullptr);
    return nullptr;
  }
  b->doc = doc;
  doc->building = b;
  doc->source = source;

  const HtmlSettings* s = g_html_hooks.settings();
  doc->params = g_html_hooks.format_params();
  doc->text_size_base = s->text_size_base;
  if (given(s->charset)) snprintf(doc->charset, sizeof doc->charset, "%s", s->charset);
  doc->text_colour = s->text_colour;
  doc->link_colour = s->link_colour;
  doc->vlink_colour = s->vlink_colour;
  doc->alink_colour = s->alink_colour;
  doc->background_colour = s->background_colour;
  doc->resolution = s->resolution;
  doc->flags = info->flags & REQF_DOC_FLAGS;

  bool is_post = info->method == 2;
  if (cache_add_document(w, doc, doc->url, is_post, info->post_data) < 0) {
    // Still shown; not being in the cache it is freed when detached.
  }
  document_attach(w, doc);

  if (b->add_to_history) {
    g_html_hooks.session_history_add(w, doc->url, info->method, info->post_data);
    // No markup has been read yet, so there is no title to pass.
    g_html_hooks.global_history_add(doc->url, nullptr);
  }

  const char* image_text = load_text(MSG_IMAGE_TEXT);
  size_t n = strlen(image_text);
  // Stored once for the whole document; images without alternative text all point at these bytes.
  // If the append fails, offset and length stay 0 from calloc.
  int32_t at = document_pool_append(doc, image_text, n);
  if (at >= 0) {
    b->image_text_offset = static_cast<uint32_t>(at);
    b->image_text_length = static_cast<uint32_t>(n);
  }
  return b;
}

int32_t new_element(DocBuilder* b, int kind) {
  // Must come before the append below: the forms side adds the text area's control through this
  // same method, and that control has to precede the new element.
  if (b->collect == COLLECT_TEXTAREA) builder_textarea_end(b);
  Document* doc = b->doc;
  b->run_open = false;
  int32_t i = document_append_element(doc);
  if (i < 0) return -1;
  Element* e = &doc->elements[i];
  if (doc->tail >= 0) doc->elements[doc->tail].next = i;
  e->prev = b->current;
  e->next = -1;
  doc->tail = i;
  b->previous = b->current;
  b->current = i;
  e->font_id = -1;
  e->kind = static_cast<uint8_t>(kind);

  if (b->in_link) {
    e->flags |= ELF_LINK;
    // Elements made within one link share the pool bytes of its target, so a link broken up by
    // font changes or line breaks stores the target once.
    e->href_offset = b->link_offset;
    e->href_length = b->link_length;
    // A link inside this document counts as visited.
    if (b->link_target[0] == '#' || g_html_hooks.global_history_visited(b->link_target))
      e->flags |= ELF_VISITED;
  }
  if (b->highlight) e->flags |= ELF_HIGHLIGHT;
  // The name waits for text or an image; breaks, spacing and list elements made in between leave
  // it pending.
  if (b->anchor_pending && (kind == EL_TEXT || kind == EL_IMAGE)) {
    size_t n = strlen(b->anchor_name);
    int32_t at = document_pool_append(doc, b->anchor_name, n);
    e = &doc->elements[i];
    if (at >= 0) {
      e->name_offset = static_cast<uint32_t>(at);
      e->name_length = static_cast<uint16_t>(n);
      e->flags |= ELF_NAMED;
    }
    b->anchor_pending = false;
  }
  if (kind == EL_TEXT) {
    e->size = style_of(b, b->style)->size;
    // Read after the anchor name went into the pool. Read earlier, the run would start at the
    // name's bytes and show them as its text.
    e->text_offset = static_cast<int32_t>(doc->pool_used);
    e->text_length = 0;
    // The style's size applies first and the font stack overrides it. Looking at the top entry is
    // enough, since builder_font_push copies into it whatever it inherits from the one below.
    if (b->font_depth > 0) {
      const FontEntry* f = &b->fonts[b->font_depth - 1];
      if (f->has_size) e->size = f->size;
      if (f->has_colour) {
        e->colour = f->colour;
        e->flags |= ELF_COLOUR;
      }
    }
  }
  e->style = static_cast<uint8_t>(b->style);
  e->attrs = b->attrs;

  // A begin carries the level inside it, an end the level outside. From level 1, a list begin gets
  // 2 and its item 3; the item end gets 2 and the list end 1. An end without a begin stays at 0.
  switch (kind) {
    case EL_LIST_BEGIN:
    case EL_INDENT_BEGIN:
    case EL_ITEM:
      e->level = static_cast<int16_t>(++b->level);
      break;
    case EL_LIST_END:
    case EL_INDENT_END:
    case EL_ITEM_END:
      if (b->level > 0) b->level--;
      e->level = static_cast<int16_t>(b->level);
      break;
    default:
      break;
  }
  return i;
}

void add_char(DocBuilder* b, int ch) {
  int c = ch & 0xff;
  // Option text loses its line ends and leading spaces, and what goes beyond BUILDER_OPTION_MAX
  // bytes is dropped. Nothing reaches the document until the option ends.
  if (b->collect == COLLECT_OPTION) {
    if (c == '\r' || c == '\n') return;
    if (c == ' ' && b->collected_length == 0) return;
    if (b->collected_length < BUILDER_OPTION_MAX) collect_byte(b, static_cast<char>(c));
    return;
  }
  if (b->collect == COLLECT_TEXTAREA) {
    // Edit controls want CR LF line ends; a CR LF pair in the input is one line end.
    if (c == '\n' && b->collect_previous == '\r') {
      b->collect_previous = 0;
      return;
    }
    b->collect_previous = c;
    // A lone CR or LF is widened too, so "a\nb" and "a\r\nb" both end up as a, CR, LF, b.
    if (c == '\r' || c == '\n') {
      collect_byte(b, '\r');
      collect_byte(b, '\n');
    } else {
      collect_byte(b, static_cast<char>(c));
    }
    return;
  }
  if (!style_of(b, b->style)->collapse) {
    if (c == '\t') {
      new_element(b, EL_TAB);
      return;
    }
    if (c == '\n' || c == '\f' || c == '\r') {
      if (!(c == '\r' && b->previous_char == '\n')) add_break(b);
    } else {
      store_byte(b, c);
    }
    b->previous_char = c;
    return;
  }
  if (c < 128 && is_collapsible_space(c)) c = ' ';
  // White space shrinks to one space and vanishes at a line start: "a \n b" is stored as "a b". If
  // the run was closed after the previous space, as a font change does, the next space is still
  // stored and opens the new run.
  if (c == ' ') {
    if (b->line_start) {
    } else if (b->previous_char == ' ') {
      if (!b->run_open) store_byte(b, c);
    } else {
      store_byte(b, c);
    }
  } else {
    b->line_start = false;
    // Visible text now follows the list marker, so the next paragraph needs its break again.
    // Spaces do not get here and leave the flag set.
    b->suppress_break = false;
    store_byte(b, c);
  }
  b->previous_char = c;
}

void add_text(DocBuilder* b, const char* text) {
  // Makes the text an element of its own instead of extending the run before it. The characters
  // then pass through add_char, with the same collapsing and collecting as document text.
  builder_close_run(b);
  for (const char* p = text; *p; p++) add_char(b, static_cast<unsigned char>(*p));
}

void add_break(DocBuilder* b) {
  new_element(b, EL_BREAK);
  b->line_start = true;
}

void set_paragraph_style(DocBuilder* b, int n) {
  if (n < 0 || n >= STYLE_COUNT) n = 0;
  // Right after a list marker the breaks are skipped so the paragraph starts
  // on the marker's line; the indents still change, or they would not pair up.
  bool breaks = !b->suppress_break;
  b->suppress_break = false;
  const ParagraphStyle* old_style = style_of(b, b->style);
  const ParagraphStyle* new_style = style_of(b, n);
  if (breaks) {
    add_break(b);
    if (old_style->space_after) add_vspace(b, old_style->space_after);
  }
  // Old indents are closed before new ones open. Going from an extra_indent of 2 to 1 gives two
  // ends and one begin, so the level falls by one.
  for (int i = 0; i < old_style->extra_indent; i++) new_element(b, EL_INDENT_END);
  for (int i = 0; i < new_style->extra_indent; i++) new_element(b, EL_INDENT_BEGIN);
  if (breaks && new_style->space_before) add_vspace(b, new_style->space_before);
  // Set last, so the breaks, spacing and indents above still carry the old style. Taking over the
  // style's attrs also discards what builder_set_attrs had changed.
  b->style = n;
  b->attrs = style_of(b, n)->attrs;
  b->run_open = false;
}

void refresh(DocBuilder* b) {
  Document* doc = b->doc;
  if (doc->complete || g_html_hooks.settings()->reformat_handling == 0) return;
  if (b->fragment) {
    // An anchor that cannot be scrolled to yet is tried again after the
    // next block; the lines formatted so far stay, since formatting from
    // the top on every block would make a long page quadratic.
    int32_t at = find_named_element(doc, b->fragment);
    // While the anchor is the last element nothing follows it yet, so the attempt waits. Until the
    // anchor turns up nothing is formatted here; after a successful scroll the fragment is gone
    // and later calls take the plain branch below.
    if (at >= 0 && at != doc->tail) {
      reformat(b);
      if (b->window && g_html_hooks.scroll_to_element(b->window, at)) {
        free(b->fragment);
        b->fragment = nullptr;
      }
    }
  } else if (doc->element_count > 0) {
    reformat(b);
  }
}

void finish_document(DocBuilder* b) {
  // new_element ends an open text area by itself but not an option, so the option is closed here,
  // ahead of the end element.
  if (b->collect == COLLECT_OPTION) builder_option_end(b);
  new_element(b, EL_END);
  Document* doc = b->doc;
  // Set before formatting, so the layout sees a finished document; from here on refresh returns at
  // once.
  doc->complete = true;
  if (g_html_hooks.settings()->reformat_handling != 0) {
    // Format even when the fragment names no anchor: the document must show.
    int32_t at = b->fragment ? find_named_element(doc, b->fragment) : -1;
    reformat(b);
    if (at >= 0 && at != doc->tail && b->window) g_html_hooks.scroll_to_element(b->window, at);
  }
  // b is invalid after this call; the document remains with its building pointer cleared.
  free_builder(b);
}

// Differs from finish_document in that complete is not set, the reformat_handling setting is not
// consulted and no scroll to the fragment is tried.
void abort_document(DocBuilder* b) {
  if (b->collect == COLLECT_OPTION) builder_option_end(b);
  new_element(b, EL_END);
  reformat(b);
  free_builder(b);
}

void builder_close_run(DocBuilder* b) { b->run_open = false; }

void builder_link_begin(DocBuilder* b, const char* target) {
  b->run_open = false;
  char* copy = copy_text(target ? target : "");
  if (!copy) return;
  size_t n = strlen(copy);
  int32_t at = document_pool_append(b->doc, copy, n);
  if (at < 0) {
    free(copy);
    return;
  }
  // The old target is replaced only when both the copy and the pool append have succeeded. in_link
  // therefore implies a non-null link_target, which new_element relies on when it reads the first
  // character.
  free(b->link_target);
  b->link_target = copy;
  b->link_offset = static_cast<uint32_t>(at);
  b->link_length = static_cast<uint32_t>(n);
  b->in_link = true;
}

void builder_link_end(DocBuilder* b) {
  b->in_link = false;
  b->run_open = false;
}

void builder_anchor_name(DocBuilder* b, const char* name) {
  // A name too long for the buffer is cut, and a second name arriving before any text or image
  // replaces the first.
  snprintf(b->anchor_name, sizeof b->anchor_name, "%s", name ? name : "");
  b->anchor_pending = true;
  // The name belongs to the text that follows, not to the run before it.
  b->run_open = false;
}

void builder_set_attrs(DocBuilder* b, uint8_t on, uint8_t off) {
  // off wins over on: with attrs 1, on 3 and off 1, the result is 2. The run is closed because
  // attributes are kept per element, not per character.
  b->attrs = static_cast<uint8_t>((b->attrs | on) & ~off);
  b->run_open = false;
}

void builder_highlight(DocBuilder* b, bool on) {
  b->highlight = on;
  b->run_open = false;
}

void builder_list_begin(DocBuilder* b, int element) {
  if (b->list_depth == BUILDER_LIST_MAX) {
    // Counted so that the matching end is swallowed too. Two lists beyond the limit make this 2,
    // and the next two ends bring it back to 0 without closing a list that was really opened.
    b->list_overflow++;
    return;
  }
  if (b->dd_indent) {
    new_element(b, EL_INDENT_END);
    b->dd_indent = false;
  }
  add_break(b);
  new_element(b, EL_LIST_BEGIN);
  b->lists[b->list_depth].element = element;
  b->lists[b->list_depth].items = 0;
  b->list_depth++;
}

void builder_list_end(DocBuilder* b) {
  if (b->list_overflow > 0) {
    b->list_overflow--;
    return;
  }
  if (b->list_depth == 0) return;
  // A non-zero count means the last item is still open, since an item is closed only by the next
  // one or by the list's end.
  if (b->lists[b->list_depth - 1].items) {
    new_element(b, EL_ITEM_END);
    // An empty last item leaves the flag set, and the first paragraph after the list would then
    // lose its break.
    b->suppress_break = false;
  }
  add_break(b);
  new_element(b, EL_LIST_END);
  b->list_depth--;
}

void builder_list_item(DocBuilder* b) {
  if (b->list_depth == 0) return;
  ListEntry* list = &b->lists[b->list_depth - 1];
  add_break(b);
  // The marker goes between the old item's end and the new item's begin, so it sits at the list's
  // level and the text one deeper. The second item of an HTML_OL list gives break, item end, "2",
  // item begin.
  if (list->items) new_element(b, EL_ITEM_END);
  list->items++;
  if (list->element == HTML_OL) {
    char number[24];
    snprintf(number, sizeof number, "%ld", list->items);
    add_text(b, number);
    // Set after the number is added, because add_char clears the flag for each visible character.
    b->suppress_break = true;
  } else if (list->element == HTML_UL) {
    add_char(b, 149);
    b->suppress_break = true;
  } else if (list->element == HTML_DL) {
    b->suppress_break = true;
  }
  new_element(b, EL_ITEM);
  b->line_start = true;
}

void builder_paragraph(DocBuilder* b, const char* align) {
  if (b->suppress_break) b->suppress_break = false;
  else add_vspace(b, 1);
  b->line_start = true;
  // The paragraph before may have had no end call, so its alignment is closed here, before a new
  // one opens. With none open this adds nothing.
  close_paragraph_align(b);
  if (equals_ignoring_case(align, "center")) {
    new_element(b, EL_CENTER_BEGIN);
    b->para_align = PARA_ALIGN_CENTRE;
  } else if (equals_ignoring_case(align, "right")) {
    new_element(b, EL_RIGHT_BEGIN);
    b->para_align = PARA_ALIGN_RIGHT;
  }
}

void builder_paragraph_end(DocBuilder* b) { close_paragraph_align(b); }

// Skips to the first hex digit and reads on from there: "#FF8000" gives red FF, green 80 and blue
// 00, returned with red in the low byte as 0x020080FF. Of more than six digits the last six count.
// Bit 25 is set in every result, so a null text gives 0x02000000.
uint32_t parse_colour(const char* text) {
  uint32_t n = 0;
  if (text) {
    const char* p = text;
    while (*p && !isxdigit(static_cast<unsigned char>(*p))) p++;
    for (; isxdigit(static_cast<unsigned char>(*p)); p++) {
      int c = tolower(static_cast<unsigned char>(*p));
      n = (n << 4) | static_cast<uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    }
  }
  uint32_t red = (n >> 16) & 0xff, green = (n >> 8) & 0xff, blue = n & 0xff;
  return red | (green << 8) | (blue << 16) | (1u << 25);
}

void builder_font_push(DocBuilder* b, const char* colour, const char* size) {
  b->run_open = false;
  if (b->font_depth == BUILDER_FONT_MAX) {
    // Pushes beyond the limit are only counted, and builder_font_pop takes them off first, which
    // keeps the stored entries paired with their own pops.
    b->font_overflow++;
    return;
  }
  // A new entry inherits what it does not set itself, so a colour inside a sized font keeps that
  // size.
  const FontEntry* below = b->font_depth ? &b->fonts[b->font_depth - 1] : nullptr;
  FontEntry f = {};
  if (colour) {
    f.has_colour = true;
    f.colour = parse_colour(colour);
  } else if (below && below->has_colour) {
    f.has_colour = true;
    f.colour = below->colour;
  }
  if (size) {
    long n = number_in(size, -1000, 1000);
    // A sign makes the size relative to the base. With base 3, "+2" gives 5 and "-4" gives -1,
    // which is raised to 1; a plain "9" is lowered to 7.
    if (strchr(size, '+') || strchr(size, '-')) n += b->base_font_size;
    f.has_size = true;
    f.size = static_cast<uint8_t>(n <= 0 ? 1 : n > 7 ? 7 : n);
  } else if (below && below->has_size) {
    f.has_size = true;
    f.size = below->size;
  }
  b->fonts[b->font_depth++] = f;
}

void builder_font_pop(DocBuilder* b) {
  b->run_open = false;
  if (b->font_overflow > 0) b->font_overflow--;
  else if (b->font_depth > 0) b->font_depth--;
}

void builder_base_font(DocBuilder* b, const char* size) {
  // Without SIZE the base size stays as it is.
  if (size) {
    long n = number_in(size, -1000, 1000);
    // Affects relative sizes pushed later; entries already on the font stack keep the size worked
    // out for them.
    b->base_font_size = n <= 0 ? 1 : n > 7 ? 7 : static_cast<int>(n);
  }
  b->run_open = false;
}

void builder_rule(DocBuilder* b, const char* size, const char* align, const char* width, bool noshade) {
  int32_t i = new_element(b, EL_RULE);
  b->line_start = true;
  if (i < 0) return;
  Element* e = &b->doc->elements[i];
  e->rule_size = 2;
  // A leading minus is skipped, so "-5" gives a rule of 5; otherwise the clamp would turn it into
  // 0.
  if (given(size)) e->rule_size = static_cast<uint16_t>(number_in(size[0] == '-' ? size + 1 : size, 0, 65535));
  if (given(width)) {
    e->rule_width = static_cast<uint16_t>(number_in(width, 0, 65535));
    // "50%" and "50" both store 50, and the flag tells them apart. Without a width neither flag is
    // set.
    e->flags |= strchr(width, '%') ? ELF_RULE_PERCENT : ELF_RULE_PIXELS;
  }
  e->align = equals_ignoring_case(align, "left") ? ALIGN_FLOAT_LEFT
             : equals_ignoring_case(align, "right") ? ALIGN_FLOAT_RIGHT
                                                     : ALIGN_CENTRE;
  if (noshade) e->flags |= ELF_RULE_NOSHADE;
}

void builder_image(DocBuilder* b, const ImageAttrs* a) {
  if (!given(a->src)) {
    add_text(b, "<IMAGE>");
    return;
  }
  int32_t i = new_element(b, EL_IMAGE);
  if (i < 0) return;
  Document* doc = b->doc;
  // Starts with the shared image text, which stays in use if there is no alternative text or the
  // pool cannot take it.
  uint32_t alt_offset = b->image_text_offset, alt_length = b->image_text_length;
  if (given(a->alt)) {
    size_t n = strlen(a->alt);
    int32_t at = document_pool_append(doc, a->alt, n);
    if (at >= 0) {
      alt_offset = static_cast<uint32_t>(at);
      alt_length = static_cast<uint32_t>(n);
    }
  }
  Element* e = &doc->elements[i];
  e->border = static_cast<uint8_t>(given(a->border) ? number_in(a->border, 0, 255) : 2);
  e->hspace = static_cast<uint16_t>(given(a->hspace) ? number_in(a->hspace, 0, 65535) : 2);
  e->vspace = static_cast<int16_t>(given(a->vspace) ? number_in(a->vspace, 0, INT16_MAX) : 2);
  e->text_offset = static_cast<int32_t>(alt_offset);
  e->text_length = alt_length;
  if (a->ismap) e->flags |= ELF_ISMAP;
  e->align = equals_ignoring_case(a->align, "top")      ? ALIGN_TOP
             : equals_ignoring_case(a->align, "middle") ? ALIGN_MIDDLE
             : equals_ignoring_case(a->align, "left")   ? ALIGN_FLOAT_LEFT
             : equals_ignoring_case(a->align, "right")  ? ALIGN_FLOAT_RIGHT
                                                        : ALIGN_BOTTOM;
  if (e->align == ALIGN_FLOAT_LEFT || e->align == ALIGN_FLOAT_RIGHT) {
    if (document_add_float(doc, i) < 0) report_message(b->window, MSG_NO_MEMORY, nullptr, nullptr);
  }
  // A dock value replaces the alignment chosen above. As it comes after the float test, dock
  // "left" alone does not add the image to the floats.
  if (equals_ignoring_case(a->dock, "left")) e->align = ALIGN_DOCK_LEFT;
  else if (equals_ignoring_case(a->dock, "top")) e->align = ALIGN_DOCK_TOP;
  else if (equals_ignoring_case(a->dock, "right")) e->align = ALIGN_DOCK_RIGHT;
  else if (equals_ignoring_case(a->dock, "bottom")) e->align = ALIGN_DOCK_BOTTOM;
  if (given(a->usemap)) {
    e->flags |= ELF_USEMAP;
    e->map = g_html_hooks.map_get(a->usemap);
  }
  long width = given(a->width) ? strtol(a->width, nullptr, 10) : 0;
  long height = given(a->height) ? strtol(a->height, nullptr, 10) : 0;
  // The size counts only when both sides are given and positive; a width of 100 without a height
  // passes 0 and 0.
  bool sized = width > 0 && height > 0 && width <= INT_MAX && height <= INT_MAX;
  ImageRecord* image = g_html_hooks.image_get(a->src, sized ? static_cast<int>(width) : 0,
                                              sized ? static_cast<int>(height) : 0, doc, i);
  // Stored by index and not through e, which was taken before the hook ran with access to the
  // document.
  doc->elements[i].image = image;
}

// Builds the search prompt from ordinary parts: a rule, the prompt text, a GET form with one text
// field named "isindex", and a closing rule.
void builder_isindex(DocBuilder* b, const char* action) {
  builder_rule(b, nullptr, nullptr, nullptr, false);
  add_text(b, load_text(MSG_ISINDEX));
  g_html_hooks.form_begin(b, action, "GET");
  FormInputAttrs input = {};
  input.name = "isindex";
  input.type = "text";
  g_html_hooks.form_input(b, &input);
  g_html_hooks.form_end(b);
  builder_rule(b, nullptr, nullptr, nullptr, false);
}

void builder_option_begin(DocBuilder* b, bool selected, const char* value) {
  // An option may lack an end tag, so the next one delivers it before the buffer is reused.
  if (b->collect == COLLECT_OPTION) builder_option_end(b);
  b->option_selected = selected;
  free(b->option_value);
  b->option_value = copy_text(value);
  start_collecting(b, COLLECT_OPTION);
}

void builder_option_end(DocBuilder* b) {
  if (b->collect != COLLECT_OPTION) return;
  b->collect = COLLECT_NONE;
  // The buffer is still null if no byte was ever collected, hence the empty string.
  g_html_hooks.form_option(b, b->option_selected, b->option_value, b->collected ? b->collected : "",
                           b->collected_length);
  free(b->option_value);
  b->option_value = nullptr;
}

// The text area lasts until its end call or until another element is added, whichever comes first.
void builder_textarea_begin(DocBuilder* b) { start_collecting(b, COLLECT_TEXTAREA); }

void builder_textarea_end(DocBuilder* b) {
  if (b->collect != COLLECT_TEXTAREA) return;
  // Cleared first: the forms side adds the control element through new_element.
  b->collect = COLLECT_NONE;
  g_html_hooks.form_textarea_end(b, b->collected ? b->collected : "", b->collected_length);
}

// Plain-text documents: the "PlainText" stream writes through these.
namespace {

Document* plain_open(WindowContext* w, LoadRequest* req) {
  // The builder takes over the new buffer, so a null result leaves nothing to free here.
  DocBuilder* b = new_document_builder(w, req, bytebuffer_new());
  if (!b) return nullptr;
  set_paragraph_style(b, STYLE_PRE);
  return b->doc;
}

void plain_add_text(Document* doc, const char* bytes, size_t length) {
  // building is null once the document was completed or aborted, so late bytes are ignored.
  if (!doc->building) return;
  for (size_t i = 0; i < length; i++) add_char(doc->building, static_cast<unsigned char>(bytes[i]));
}

void plain_refresh(Document* doc) {
  if (doc->building) refresh(doc->building);
}

void plain_complete(Document* doc) {
  if (doc->building) finish_document(doc->building);
}

void plain_abort(Document* doc) {
  if (doc->building) abort_document(doc->building);
}

}  // namespace

// Filled by position, so the order must match the fields of PlainTextSink.
const PlainTextSink g_builder_plain_text_sink = {
    plain_open, plain_add_text, plain_refresh, plain_complete, plain_abort,
};
