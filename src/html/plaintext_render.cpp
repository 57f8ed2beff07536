// The document as plain text.
#include "html/plaintext_render.h"

#include <cstring>

#include "core/messages.h"
#include "core/status.h"
#include "core/strtab.h"
#include "core/window_context.h"
#include "html/later_hooks.h"

// Turns a document's chain of elements into plain text with CR LF line ends, either whole or
// between two anchors. A TextWriter carries the output position from element to element, while
// convert picks the action for each kind and wrap breaks running text into lines. Append failures
// are remembered in the writer and become a -1 result, on which the window-level functions free
// their buffer and return null.
enum {
  MSG_FORMATTING_TEXT = 20044,
  MSG_CONVERTING_SELECTION = 20045,
};

namespace {

// State of one conversion. column counts text bytes since the last line end and leaves out
// indentation tabs; failed is never cleared once set, so callers can check it after several
// writes.
struct TextWriter {
  const Document* doc;
  ByteBuffer* out;
  int column;
  int lines;
  bool line_start;
  int level;
  int columns;
  bool failed;
};

void put(TextWriter* t, const void* bytes, size_t n) {
  if (n && bytebuffer_append(t->out, bytes, n) < 0) t->failed = true;
}

void line_end(TextWriter* t) {
  put(t, "\r\n", 2);
  t->column = 0;
  t->lines++;
  t->line_start = true;
}

// Two levels make one tab, so level 5 gives two. Clearing line_start keeps later pieces of the
// same line from being indented again.
void indentation(TextWriter* t) {
  if (!t->line_start) return;
  int tabs = t->level / 2;
  for (int i = 0; i < tabs; i++) put(t, "\t", 1);
  if (tabs > 0) t->line_start = false;
}

// Falls back to the built-in parameters when the document has none, and to style 0 when the style
// number is out of range.
bool collapses(const TextWriter* t, const Element* e) {
  const FormatParams* p = t->doc->params ? t->doc->params : &g_default_format_params;
  return p->styles[e->style < STYLE_COUNT ? e->style : 0].collapse != 0;
}

// With 10 columns, "hello world foo" does not fit: the search starts at index 10, finds the space
// at 5 and writes "hello " as one line, then "world foo" fits. A word with no usable space moves
// to a fresh line first, and is cut at the column width only if it is still too long there.
void wrap(TextWriter* t, const char* p, size_t n) {
  while (n > 0) {
    if (static_cast<size_t>(t->column) + n <= static_cast<size_t>(t->columns)) {
      indentation(t);
      put(t, p, n);
      t->column += static_cast<int>(n);
      return;
    }
    // The last space at or before the wrap column, not counting the first character.
    long limit = t->columns - t->column;
    long k = limit < static_cast<long>(n) - 1 ? limit : static_cast<long>(n) - 1;
    while (k > 0 && p[k] != ' ') k--;
    if (k > 0) {
      indentation(t);
      put(t, p, static_cast<size_t>(k) + 1);
      p += k + 1;
      n -= static_cast<size_t>(k) + 1;
      line_end(t);
    } else if (t->column == 0) {
      indentation(t);
      put(t, p, static_cast<size_t>(t->columns));
      p += t->columns;
      n -= static_cast<size_t>(t->columns);
      line_end(t);
    } else {
      line_end(t);
    }
  }
}

void write_text(TextWriter* t, const Element* e, uint32_t from, uint32_t to) {
  if (to > e->text_length) to = e->text_length;
  if (from >= to) return;
  const char* p = element_text(t->doc, e) + from;
  size_t n = to - from;
  if (collapses(t, e)) {
    wrap(t, p, n);
  } else {
    indentation(t);
    put(t, p, n);
    // This text is not wrapped, so column may pass the limit. The next wrapped piece then finds no
    // room and starts a new line.
    t->column += static_cast<int>(n);
  }
}

void convert(TextWriter* t, const Element* e) {
  switch (e->kind) {
    case EL_TEXT:
      write_text(t, e, 0, e->text_length);
      break;
    case EL_VSPACE:
      for (int i = 0; i < e->vspace_units; i++) line_end(t);
      t->line_start = true;
      break;
    case EL_RULE:
      line_end(t);
      for (int i = 0; i < t->columns; i++) put(t, "-", 1);
      line_end(t);
      break;
    case EL_BREAK:
      // At column 0 a break adds nothing in collapsing text, but elsewhere it yields an empty
      // line, which preserves blank lines in preformatted text.
      if (t->column != 0 || !collapses(t, e)) line_end(t);
      t->line_start = true;
      break;
    case EL_TAB:
      put(t, "\t", 1);
      break;
    case EL_LIST_BEGIN:
    case EL_LIST_END:
    case EL_INDENT_BEGIN:
    case EL_INDENT_END:
    case EL_ITEM:
    case EL_ITEM_END:
      t->level = e->level;
      break;
    default:
      break;
  }
}

TextWriter writer_for(const Document* doc, ByteBuffer* out, int columns) {
  TextWriter t = {};
  t.doc = doc;
  t.out = out;
  t.line_start = true;
  // At least one column is needed: with 0, wrap would cut off zero bytes at a time and never
  // finish.
  t.columns = columns < 1 ? 1 : columns;
  return t;
}

bool valid(const Document* doc, int32_t i) { return i >= 0 && i < doc->element_count; }

}  // namespace

static int document_text_with_progress(const Document* doc, ByteBuffer* out, WindowContext* w,
                                       int columns) {
  TextWriter t = writer_for(doc, out, columns);
  int32_t steps = 0;
  // Elements are followed through next, not in array order. Limiting the steps to element_count
  // ends the walk even if the links form a loop.
  for (int32_t i = doc->element_count ? 0 : -1; valid(doc, i) && steps < doc->element_count && !t.failed;
       i = doc->elements[i].next) {
    convert(&t, &doc->elements[i]);
    steps++;
    if (w) progress_update(w, steps);
  }
  return t.failed ? -1 : 0;
}

int document_text(const Document* doc, ByteBuffer* out) {
  return document_text_with_progress(doc, out, nullptr, TEXT_WRAP_COLUMNS);
}

int document_text_columns(const Document* doc, ByteBuffer* out, int columns) {
  return document_text_with_progress(doc, out, nullptr, columns);
}

// Text elements at the ends are cut at the offsets, with negative offsets taken as 0; other
// elements are converted whole. An anchor outside the document gives 0 and no output.
int selection_text(const Document* doc, TextAnchor start, TextAnchor end, ByteBuffer* out) {
  if (!valid(doc, start.element) || !valid(doc, end.element)) return 0;
  TextWriter t = writer_for(doc, out, TEXT_WRAP_COLUMNS);
  int32_t i = start.element;
  const Element* first = &doc->elements[i];
  uint32_t from = start.offset > 0 ? static_cast<uint32_t>(start.offset) : 0;
  uint32_t to = end.offset > 0 ? static_cast<uint32_t>(end.offset) : 0;
  if (first->kind == EL_TEXT) {
    if (i == end.element) {
      write_text(&t, first, from, to);
      return t.failed ? -1 : 0;
    }
    write_text(&t, first, from, first->text_length);
    i = first->next;
  }
  // The step count bounds the walk if the end is not on the chain after the start.
  for (int32_t steps = 0; valid(doc, i) && steps <= doc->element_count && !t.failed;
       i = doc->elements[i].next, steps++) {
    const Element* e = &doc->elements[i];
    if (i == end.element) {
      if (e->kind == EL_TEXT) write_text(&t, e, 0, to);
      else convert(&t, e);
      break;
    }
    convert(&t, e);
  }
  return t.failed ? -1 : 0;
}

ByteBuffer* document_to_text(WindowContext* w) {
  if (!w || !w->doc) return nullptr;
  ByteBuffer* out = bytebuffer_new();
  if (!out) return nullptr;
  status_push(w, load_text(MSG_FORMATTING_TEXT), 3);
  // An empty document still gets a total of 1, so the range is never zero.
  progress_range(w, 0, 100, w->doc->element_count > 0 ? w->doc->element_count : 1);
  int result = document_text_with_progress(w->doc, out, w, TEXT_WRAP_COLUMNS);
  status_pop(w);
  if (result < 0) {
    bytebuffer_free(out);
    return nullptr;
  }
  return out;
}

// Returns null when nothing is selected or on failure; otherwise the caller owns the buffer.
ByteBuffer* selection_to_text(WindowContext* w) {
  if (!w || !w->doc || w->doc->sel_start.element < 0) return nullptr;
  ByteBuffer* out = bytebuffer_new();
  if (!out) return nullptr;
  status_push(w, load_text(MSG_CONVERTING_SELECTION), 3);
  int result = selection_text(w->doc, w->doc->sel_start, w->doc->sel_end, out);
  status_pop(w);
  if (result < 0) {
    bytebuffer_free(out);
    return nullptr;
  }
  return out;
}
