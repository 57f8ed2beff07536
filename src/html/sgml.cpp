// The HTML tokenizer: one byte at a time through a state machine whose state
// is kept in the stream between writes.
#include "html/sgml.h"

#include <cstdlib>
#include <cstring>

#include "core/messages.h"
#include "core/status.h"

enum SgmlState {
  S_CONTENT = 0,
  S_LITERAL_END = 1,   // "<" seen inside literal content: maybe its end tag
  S_TAG_OPEN = 2,
  S_BEFORE_ATTR = 3,
  S_ATTR_NAME = 4,
  S_AFTER_ATTR = 5,
  S_BEFORE_VALUE = 6,
  S_VALUE = 7,         // unquoted
  S_CONTENT_AMP = 8,
  S_NUMERIC_REF = 9,
  S_VALUE_SQ = 10,
  S_VALUE_DQ = 11,
  S_VALUE_REF = 12,    // reference inside a value
  S_END_TAG = 13,
  S_ENTITY_REF = 14,
  S_SKIP = 15,         // up to the next ">"
  S_BANG = 16,
  S_BANG_DASH = 17,
  S_COMMENT = 18,
  S_COMMENT_DASH = 19,
  S_COMMENT_DASHES = 20,
};

enum {
  BUFFER_STEP = 128,
  VALUE_CAP = 1024,      // quoted values and references inside values
  REFERENCE_CAP = 254,   // longer references in values are left as written
};

// What became of one byte in one state.
enum { STEP_DONE, STEP_AGAIN, STEP_FAILED };

struct SgmlParser {
  Stream base;
  const HtmlTables* tables;
  ElementSink* sink;  // owned
  WindowContext* w;
  long content_length;
  long received;
  int flags;

  int state;
  int return_state;  // after a reference inside a value

  int element;  // element of the tag being read, -1 when none
  int attribute;  // current attribute number, -1 when none
  bool present[HTML_MAX_ATTRIBUTES];
  char* values[HTML_MAX_ATTRIBUTES];  // owned

  char* buf;  // owned; names, values and references being read
  size_t len, cap;
  size_t entity_start;  // where the "&" of a reference in a value sits in buf

  // Open-element stack, innermost last, with how often each element is on
  // it: an end tag for an element that is not open then costs nothing.
  int* stack;  // owned
  int depth, stack_cap;
  int open_count[HTML_ELEMENT_COUNT];
};

static bool is_name_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

static bool is_blank(unsigned char c) { return c <= 32; }

static int upper(unsigned char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

static bool fail_no_memory(SgmlParser* p) {
  report_message(p->w, MSG_NO_MEMORY, nullptr, nullptr);
  return false;
}

static bool buf_put(SgmlParser* p, unsigned char c) {
  if (p->len == p->cap) {
    char* grown = (char*)realloc(p->buf, p->cap + BUFFER_STEP);
    if (!grown) return fail_no_memory(p);
    p->buf = grown;
    p->cap += BUFFER_STEP;
  }
  p->buf[p->len++] = (char)c;
  return true;
}

static void put_char(SgmlParser* p, unsigned char c) { p->sink->cls->write_char(p->sink, c); }

static const HtmlElementRow* row_of(const SgmlParser* p, int element) {
  return &p->tables->elements[element];
}

static int innermost(const SgmlParser* p) { return p->depth ? p->stack[p->depth - 1] : -1; }

static int innermost_content(const SgmlParser* p) {
  int e = innermost(p);
  return e < 0 ? -1 : row_of(p, e)->content;
}

static void release_values(SgmlParser* p) {
  for (int i = 0; i < HTML_MAX_ATTRIBUTES; i++) {
    free(p->values[i]);
    p->values[i] = nullptr;
  }
}

static bool push_element(SgmlParser* p, int element) {
  if (p->depth == p->stack_cap) {
    int cap = p->stack_cap ? p->stack_cap * 2 : 32;
    int* grown = (int*)realloc(p->stack, (size_t)cap * sizeof(int));
    if (!grown) return fail_no_memory(p);
    p->stack = grown;
    p->stack_cap = cap;
  }
  p->stack[p->depth++] = element;
  p->open_count[element]++;
  return true;
}

static bool open_element(SgmlParser* p) {
  int e = p->element;
  p->sink->cls->open_element(p->sink, e, p->present, p->values);
  int content = row_of(p, e)->content;
  if (content == HTML_CONTENT_EMPTY || content == HTML_CONTENT_UNNESTED) return true;
  return push_element(p, e);
}

static void end_tag(SgmlParser* p, int element) {
  int content = row_of(p, element)->content;
  if (content == HTML_CONTENT_EMPTY) return;
  if (content == HTML_CONTENT_UNNESTED) {
    p->sink->cls->close_element(p->sink, element);
    return;
  }
  if (p->open_count[element] == 0) return;
  for (;;) {
    int top = p->stack[--p->depth];
    p->open_count[top]--;
    p->sink->cls->close_element(p->sink, top);
    if (top == element) return;
  }
}

// The buffer becomes the value of the current attribute (dropped when none).
static bool store_value(SgmlParser* p) {
  int a = p->attribute;
  p->attribute = -1;
  if (a < 0) return true;
  char* copy = (char*)malloc(p->len + 1);
  if (!copy) return fail_no_memory(p);
  memcpy(copy, p->buf, p->len);
  copy[p->len] = 0;
  free(p->values[a]);
  p->values[a] = copy;
  return true;
}

// Low byte of the decimal number at the start of text; *nonzero tells whether
// the number itself is nonzero. Only the low byte is ever used, so the value
// is kept modulo 256 and cannot overflow however many digits there are.
static unsigned char leading_number(const char* text, size_t length, bool* nonzero) {
  unsigned v = 0;
  *nonzero = false;
  for (size_t i = 0; i < length && text[i] >= '0' && text[i] <= '9'; i++) {
    v = (v * 10 + (unsigned)(text[i] - '0')) & 0xFF;
    if (text[i] != '0') *nonzero = true;
  }
  return (unsigned char)v;
}

// Replaces the reference buf[entity_start..len) by what it stands for;
// false when it stays as written.
static bool replace_value_reference(SgmlParser* p) {
  size_t start = p->entity_start;
  size_t ref_len = p->len - start;
  if (ref_len > REFERENCE_CAP) return false;
  const char* name = p->buf + start + 1;
  size_t name_len = ref_len - 1;
  if (name_len > 0 && name[0] == '#') {
    bool nonzero;
    unsigned char byte = leading_number(name + 1, name_len - 1, &nonzero);
    if (!nonzero) return false;
    p->len = start;
    if (byte) p->buf[p->len++] = (char)byte;  // a NUL would cut the value short
    return true;
  }
  int entity = html_find_entity(p->tables, name, name_len);
  if (entity < 0) return false;
  const char* text = p->tables->entity_texts[entity];
  size_t text_len = strlen(text);  // at most one byte, never longer than the reference
  memcpy(p->buf + start, text, text_len);
  p->len = start + text_len;
  return true;
}

static void write_buffer_as_text(SgmlParser* p, size_t count) {
  for (size_t i = 0; i < count; i++) put_char(p, (unsigned char)p->buf[i]);
}

static int step(SgmlParser* p, unsigned char c) {
  switch (p->state) {
    case S_CONTENT:
      if (c == '&') {
        int content = innermost_content(p);
        if (content < 0 || content == HTML_CONTENT_MIXED) {
          p->len = 0;
          p->state = S_CONTENT_AMP;
        } else {
          put_char(p, '&');
        }
      } else if (c == '<') {
        p->len = 0;
        p->state = innermost_content(p) == HTML_CONTENT_LITERAL ? S_LITERAL_END : S_TAG_OPEN;
      } else {
        put_char(p, c);
      }
      return STEP_DONE;

    case S_LITERAL_END: {
      if (!buf_put(p, c)) return STEP_FAILED;
      const char* name = row_of(p, innermost(p))->name;
      size_t i = p->len - 1;
      int expected = i == 0 ? '/' : (unsigned char)name[i - 1];
      if (expected != 0 && upper(c) == expected) return STEP_DONE;
      if (c == '>' && expected == 0) {
        end_tag(p, innermost(p));
        p->state = S_CONTENT;
      } else if (c == '<') {
        // This "<" may begin the real end tag: start matching again from it.
        put_char(p, '<');
        write_buffer_as_text(p, p->len - 1);
        p->len = 0;
      } else {
        put_char(p, '<');
        write_buffer_as_text(p, p->len);
        p->state = S_CONTENT;
      }
      return STEP_DONE;
    }

    case S_TAG_OPEN: {
      if (is_name_char(c)) return buf_put(p, c) ? STEP_DONE : STEP_FAILED;
      if (c == '!') {
        p->state = S_BANG;
        return STEP_DONE;
      }
      if (c == '/') {
        p->state = S_END_TAG;
        return STEP_DONE;
      }
      int e = html_find_element(p->tables, p->buf, p->len);
      if (e < 0) {
        p->state = c == '>' ? S_CONTENT : S_SKIP;
        return STEP_DONE;
      }
      p->element = e;
      memset(p->present, 0, sizeof p->present);
      release_values(p);  // no value of an earlier tag may reach the sink
      p->len = 0;
      p->attribute = -1;
      if (c == '>') {
        p->state = S_CONTENT;
        return open_element(p) ? STEP_DONE : STEP_FAILED;
      }
      p->state = S_BEFORE_ATTR;
      return STEP_DONE;
    }

    case S_BEFORE_ATTR:
      if (is_blank(c)) return STEP_DONE;
      if (c == '>') {
        p->state = S_CONTENT;
        return open_element(p) ? STEP_DONE : STEP_FAILED;
      }
      p->len = 0;
      p->state = S_ATTR_NAME;
      return buf_put(p, c) ? STEP_DONE : STEP_FAILED;

    case S_ATTR_NAME: {
      if (!is_blank(c) && c != '>' && c != '=') return buf_put(p, c) ? STEP_DONE : STEP_FAILED;
      int a = html_find_attribute(row_of(p, p->element), p->buf, p->len);
      p->attribute = a;
      if (a >= 0) {
        p->present[a] = true;
        free(p->values[a]);
        p->values[a] = nullptr;
      }
      p->len = 0;
      if (c == '>') {
        p->state = S_CONTENT;
        return open_element(p) ? STEP_DONE : STEP_FAILED;
      }
      p->state = c == '=' ? S_BEFORE_VALUE : S_AFTER_ATTR;
      return STEP_DONE;
    }

    case S_AFTER_ATTR:
      if (is_blank(c)) return STEP_DONE;
      if (c == '>') {
        p->state = S_CONTENT;
        return open_element(p) ? STEP_DONE : STEP_FAILED;
      }
      if (c == '=') {
        p->state = S_BEFORE_VALUE;
        return STEP_DONE;
      }
      p->len = 0;
      p->state = S_ATTR_NAME;
      return buf_put(p, c) ? STEP_DONE : STEP_FAILED;

    case S_BEFORE_VALUE:
      if (is_blank(c)) return STEP_DONE;
      if (c == '>') {
        p->attribute = -1;
        p->state = S_CONTENT;
        return open_element(p) ? STEP_DONE : STEP_FAILED;
      }
      p->len = 0;
      if (c == '\'') {
        p->state = S_VALUE_SQ;
        return STEP_DONE;
      }
      if (c == '"') {
        p->state = S_VALUE_DQ;
        return STEP_DONE;
      }
      // The first byte of an unquoted value is read like the rest, so that a
      // value may begin with a reference.
      p->state = S_VALUE;
      return STEP_AGAIN;

    case S_VALUE:
      if (is_blank(c) || c == '>') {
        if (!store_value(p)) return STEP_FAILED;
        p->len = 0;
        if (c == '>') {
          p->state = S_CONTENT;
          return open_element(p) ? STEP_DONE : STEP_FAILED;
        }
        p->state = S_BEFORE_ATTR;
        return STEP_DONE;
      }
      if (c == '&') {
        p->entity_start = p->len;
        p->return_state = S_VALUE;
        p->state = S_VALUE_REF;
      }
      return buf_put(p, c) ? STEP_DONE : STEP_FAILED;

    case S_VALUE_SQ:
    case S_VALUE_DQ: {
      int quote = p->state == S_VALUE_SQ ? '\'' : '"';
      if (c == quote || (c == '>' && !(p->flags & SGML_STRICT_HTML))) {
        if (!store_value(p)) return STEP_FAILED;
        p->len = 0;
        if (c == quote) {
          p->state = S_BEFORE_ATTR;
          return STEP_DONE;
        }
        p->state = S_CONTENT;
        return open_element(p) ? STEP_DONE : STEP_FAILED;
      }
      if (p->len >= VALUE_CAP) return STEP_DONE;
      if (c == '&') {
        p->entity_start = p->len;
        p->return_state = p->state;
        p->state = S_VALUE_REF;
      }
      return buf_put(p, c) ? STEP_DONE : STEP_FAILED;
    }

    case S_VALUE_REF: {
      if (is_name_char(c) || c == '#') {
        if (p->len >= VALUE_CAP) return STEP_DONE;
        return buf_put(p, c) ? STEP_DONE : STEP_FAILED;
      }
      bool replaced = replace_value_reference(p);
      p->state = p->return_state;
      // Only ";" belongs to the reference; any other byte ends it and is
      // read again ("a=&amp&lt;" or "x=&amp>text").
      return replaced && c == ';' ? STEP_DONE : STEP_AGAIN;
    }

    case S_CONTENT_AMP:
      if (c == '#') {
        p->state = S_NUMERIC_REF;
        return STEP_DONE;
      }
      p->state = S_ENTITY_REF;
      return STEP_AGAIN;

    case S_NUMERIC_REF: {
      if (is_name_char(c)) return buf_put(p, c) ? STEP_DONE : STEP_FAILED;
      bool nonzero;
      unsigned char byte = leading_number(p->buf, p->len, &nonzero);
      if (byte) put_char(p, byte);  // no NUL reaches the sink from a reference
      p->state = S_CONTENT;
      return c == ';' ? STEP_DONE : STEP_AGAIN;
    }

    case S_ENTITY_REF: {
      if (is_name_char(c)) return buf_put(p, c) ? STEP_DONE : STEP_FAILED;
      int entity = html_find_entity(p->tables, p->buf, p->len);
      p->state = S_CONTENT;
      if (entity < 0) {
        put_char(p, '&');
        write_buffer_as_text(p, p->len);
        return STEP_AGAIN;
      }
      p->sink->cls->write_entity(p->sink, entity);
      return c == ';' ? STEP_DONE : STEP_AGAIN;
    }

    case S_END_TAG: {
      if (is_name_char(c)) return buf_put(p, c) ? STEP_DONE : STEP_FAILED;
      int e = p->len == 0 ? innermost(p) : html_find_element(p->tables, p->buf, p->len);
      if (e >= 0) end_tag(p, e);
      p->len = 0;
      p->attribute = -1;
      p->state = c == '>' ? S_CONTENT : S_SKIP;
      return STEP_DONE;
    }

    case S_SKIP:
      if (c == '>') p->state = S_CONTENT;
      return STEP_DONE;

    case S_BANG:
      p->state = c == '-' ? S_BANG_DASH : c == '>' ? S_CONTENT : S_SKIP;
      return STEP_DONE;

    case S_BANG_DASH:
      p->state = c == '-' ? S_COMMENT : c == '>' ? S_CONTENT : S_SKIP;
      return STEP_DONE;

    case S_COMMENT:
      if (c == '-') p->state = S_COMMENT_DASH;
      return STEP_DONE;

    case S_COMMENT_DASH:
      p->state = c == '-' ? S_COMMENT_DASHES : S_COMMENT;
      return STEP_DONE;

    case S_COMMENT_DASHES:
      if (c == '>') p->state = S_CONTENT;
      else if (c != '-') p->state = S_COMMENT;
      return STEP_DONE;
  }
  p->state = S_CONTENT;  // not reached: every state is handled above
  return STEP_DONE;
}

// One byte of the document; false when it failed.
static bool feed(SgmlParser* p, unsigned char c) {
  p->received++;
  if (p->w && p->content_length > 0) progress_update(p->w, (int)p->received);
  if (p->sink->cls->write_source) {
    char ch = (char)c;
    int r = p->sink->cls->write_source(p->sink, &ch, 1);
    if (r >= 0 && c == '\r') r = p->sink->cls->write_source(p->sink, "\n", 1);
    if (r < 0) return fail_no_memory(p);
  }
  int r;
  while ((r = step(p, c)) == STEP_AGAIN) {
  }
  return r == STEP_DONE;
}

static int sgml_write_char(Stream* s, int ch) {
  return feed((SgmlParser*)s, (unsigned char)ch) ? 1 : 0;
}

static int sgml_write_string(Stream* s, const char* text) {
  SgmlParser* p = (SgmlParser*)s;
  for (; *text; text++)
    if (!feed(p, (unsigned char)*text)) return 0;
  return 1;
}

static int sgml_write_block(Stream* s, const char* bytes, size_t length) {
  SgmlParser* p = (SgmlParser*)s;
  for (size_t i = 0; i < length; i++)
    if (!feed(p, (unsigned char)bytes[i])) return 0;
  if (p->sink->cls->flush) p->sink->cls->flush(p->sink);
  return 1;
}

static void release(SgmlParser* p) {
  release_values(p);
  free(p->buf);
  free(p->stack);
  free(p);
}

// A reference or a possible end tag left open by the last byte of the
// document is written as if the data had gone on with a blank, so the
// document's last word is not lost; an unfinished tag is dropped.
static void flush_pending(SgmlParser* p) {
  switch (p->state) {
    case S_CONTENT_AMP:
      put_char(p, '&');
      break;
    case S_NUMERIC_REF: {
      bool nonzero;
      unsigned char byte = leading_number(p->buf, p->len, &nonzero);
      if (byte) put_char(p, byte);
      break;
    }
    case S_ENTITY_REF: {
      int entity = html_find_entity(p->tables, p->buf, p->len);
      if (entity >= 0) {
        p->sink->cls->write_entity(p->sink, entity);
      } else {
        put_char(p, '&');
        write_buffer_as_text(p, p->len);
      }
      break;
    }
    case S_LITERAL_END:
      put_char(p, '<');
      write_buffer_as_text(p, p->len);
      break;
  }
  p->state = S_CONTENT;
}

// Elements still open are not closed: the sink completes its own structures.
static void sgml_finish(Stream* s) {
  SgmlParser* p = (SgmlParser*)s;
  flush_pending(p);
  free(p->stack);
  p->stack = nullptr;
  p->sink->cls->finish(p->sink);
  if (p->w && p->content_length > 0) progress_update(p->w, (int)p->content_length);
  release(p);
}

static void sgml_cancel(Stream* s, int code) {
  SgmlParser* p = (SgmlParser*)s;
  free(p->stack);
  p->stack = nullptr;
  p->sink->cls->cancel(p->sink, code);
  release(p);
}

const StreamClass g_sgml_parser_class = {
  "SGMLParser",
  "Receiving HTML document: %s",
  "Receiving HTML document (%s): %s",
  nullptr,
  sgml_finish,
  sgml_cancel,
  sgml_write_char,
  sgml_write_string,
  sgml_write_block,
};

Stream* new_sgml_parser(WindowContext* w, const HtmlTables* tables, ElementSink* sink,
                        long content_length, int flags) {
  // The open-element counts and attribute slots are sized for these tables.
  if (tables->element_count > HTML_ELEMENT_COUNT) return nullptr;
  SgmlParser* p = (SgmlParser*)calloc(1, sizeof(SgmlParser));
  if (!p) {
    report_message(w, MSG_PARSE_NO_MEMORY, nullptr, nullptr);
    return nullptr;
  }
  p->base.cls = &g_sgml_parser_class;
  p->tables = tables;
  p->sink = sink;
  p->w = w;
  p->content_length = content_length > 0 ? content_length : 0;
  p->flags = flags;
  p->state = S_CONTENT;
  p->element = -1;
  p->attribute = -1;
  if (w && p->content_length > 0) progress_range(w, 0, 100, (int)p->content_length);
  return &p->base;
}
