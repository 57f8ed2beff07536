#include "config/ini_text.h"

#include <cstdint>
#include <cstring>

namespace {

// The Win32 reader also counts ^Z (end-of-file mark of old editors) as blank.
bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f' || c == 0x1a;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; }

struct Span {
  const char* p;
  size_t n;
};

Span trim(const char* p, size_t n) {
  while (n && is_blank(*p)) { p++; n--; }
  while (n && is_blank(p[n - 1])) n--;
  return {p, n};
}

Span trim_cstr(const char* s) { return trim(s, strlen(s)); }

bool same_name(Span a, Span b) {
  if (a.n != b.n) return false;
  for (size_t i = 0; i < a.n; i++)
    if (lower(a.p[i]) != lower(b.p[i])) return false;
  return true;
}

// One line of the file: raw bytes without the line end, and what it says.
enum LineKind { LINE_BLANK, LINE_COMMENT, LINE_SECTION, LINE_KEY, LINE_NAME_ONLY };

struct Line {
  Span raw;     // the line as in the file, without CR LF
  LineKind kind;
  Span name;    // section or key name
  Span value;   // LINE_KEY only
};

struct Cursor {
  const char* p;
  const char* end;
};

void skip_bom(Cursor* c) {
  if (c->end - c->p >= 3 && (unsigned char)c->p[0] == 0xEF && (unsigned char)c->p[1] == 0xBB &&
      (unsigned char)c->p[2] == 0xBF)
    c->p += 3;
}

bool next_line(Cursor* c, Line* line) {
  if (c->p >= c->end) return false;
  const char* start = c->p;
  const char* nl = (const char*)memchr(start, '\n', (size_t)(c->end - start));
  const char* stop = nl ? nl : c->end;
  c->p = nl ? nl + 1 : c->end;
  size_t n = (size_t)(stop - start);
  if (n && start[n - 1] == '\r') n--;
  line->raw = {start, n};
  Span t = trim(start, n);
  line->name = t;
  line->value = {t.p, 0};
  if (!t.n) {
    line->kind = LINE_BLANK;
    return true;
  }
  if (t.p[0] == '[') {
    // The name runs to the last ']' on the line; a line without one is no
    // header and names nothing a caller could ask for.
    size_t close = t.n - 1;
    while (close > 0 && t.p[close] != ']') close--;
    if (close > 0) {
      line->kind = LINE_SECTION;
      line->name = trim(t.p + 1, close - 1);
      return true;
    }
  }
  if (t.p[0] == ';') {
    line->kind = LINE_COMMENT;
    return true;
  }
  const char* eq = (const char*)memchr(t.p, '=', t.n);
  if (!eq) {
    line->kind = LINE_NAME_ONLY;
    return true;
  }
  line->kind = LINE_KEY;
  line->name = trim(t.p, (size_t)(eq - t.p));
  line->value = trim(eq + 1, (size_t)(t.p + t.n - eq - 1));
  return true;
}

bool append(ByteBuffer* out, const char* p, size_t n) {
  return n == 0 || bytebuffer_append(out, p, n) >= 0;
}

bool append_line(ByteBuffer* out, const char* p, size_t n) {
  return append(out, p, n) && append(out, "\r\n", 2);
}

bool append_key(ByteBuffer* out, Span name, const char* value) {
  return append(out, name.p, name.n) && append(out, "=", 1) &&
         append_line(out, value, strlen(value));
}

}  // namespace

bool ini_text_find(const char* data, size_t len, const char* section, const char* key,
                   const char** value, size_t* value_len) {
  if (!data || !section || !key) return false;
  Span want_section = trim_cstr(section);
  Span want_key = trim_cstr(key);
  if (!want_key.n) return false;
  Cursor c = {data, data + len};
  skip_bom(&c);
  // Lines before the first header belong to the section without a name.
  bool inside = want_section.n == 0;
  bool seen = inside;
  Line line;
  while (next_line(&c, &line)) {
    if (line.kind == LINE_SECTION) {
      if (seen) return false;  // only the first section of a name counts
      inside = same_name(line.name, want_section);
      seen = inside;
      continue;
    }
    if (!inside || (line.kind != LINE_KEY && line.kind != LINE_NAME_ONLY)) continue;
    if (!same_name(line.name, want_key)) continue;
    if (line.kind == LINE_NAME_ONLY) return false;  // first one wins, and it has no value
    *value = line.value.p;
    *value_len = line.value.n;
    return true;
  }
  return false;
}

int ini_copy_value(const char* value, size_t value_len, char* out, int size) {
  if (!out || size <= 0) return 0;
  if (value_len >= 2 && (value[0] == '"' || value[0] == '\'') && value[value_len - 1] == value[0]) {
    value++;
    value_len -= 2;
  }
  size_t n = value_len < (size_t)size - 1 ? value_len : (size_t)size - 1;
  // An embedded zero byte ends the text, as it would for the Win32 reader.
  const char* zero = n ? (const char*)memchr(value, 0, n) : nullptr;
  if (zero) n = (size_t)(zero - value);
  memcpy(out, value, n);
  out[n] = 0;
  return (int)n;
}

int ini_parse_int(const char* text, size_t len) {
  size_t i = 0;
  while (i < len && (unsigned char)text[i] <= ' ' && text[i] != 0) i++;
  bool minus = false;
  if (i < len && (text[i] == '-' || text[i] == '+')) minus = text[i++] == '-';
  // The Win32 reader also takes the prefixes 0x, 0o and 0b (lower case only).
  uint32_t base = 10;
  if (i + 1 < len && text[i] == '0') {
    char p = text[i + 1];
    base = p == 'x' ? 16 : p == 'o' ? 8 : p == 'b' ? 2 : 10;
    if (base != 10) i += 2;
  }
  uint32_t total = 0;
  for (; i < len; i++) {
    char c = text[i];
    uint32_t digit = (c >= '0' && c <= '9')   ? (uint32_t)(c - '0')
                     : (c >= 'a' && c <= 'z') ? (uint32_t)(c - 'a' + 10)
                     : (c >= 'A' && c <= 'Z') ? (uint32_t)(c - 'A' + 10)
                                              : 99u;
    if (digit >= base) break;
    total = total * base + digit;
  }
  if (minus) total = 0u - total;
  return (int)total;
}

int ini_text_edit(const char* data, size_t len, const char* section, const char* key,
                  const char* value, ByteBuffer* out, bool* changed) {
  *changed = false;
  Span want_section = trim_cstr(section);
  Span want_key = key ? trim_cstr(key) : Span{nullptr, 0};
  Cursor c = {data ? data : "", data ? data + len : nullptr};
  if (!data) c.end = c.p;
  const char* bom_start = c.p;
  skip_bom(&c);
  if (!append(out, bom_start, (size_t)(c.p - bom_start))) return -1;

  bool inside = want_section.n == 0;  // lines before the first header
  bool seen = inside;                 // met the first section of that name
  bool done = false;                  // the key has been set or deleted
  // While inside the target section, blank lines are held back so that a new
  // key goes right after the section's last line, not after the gap.
  size_t held_blank = 0;
  bool last_blank = true;
  Line line;
  auto flush_blank = [&]() {
    if (held_blank) last_blank = true;
    for (; held_blank; held_blank--)
      if (!append(out, "\r\n", 2)) return false;
    return true;
  };
  auto add_new_key = [&]() {
    if (done || !key || !value) return true;
    done = true;
    *changed = true;
    return append_key(out, want_key, value);
  };
  while (next_line(&c, &line)) {
    if (line.kind == LINE_SECTION) {
      bool match = same_name(line.name, want_section);
      if (inside && !key) {
        // deleting: drop the section's lines (already dropped) and go on
      } else if (inside && !done) {
        if (!add_new_key()) return -1;
      }
      if (!flush_blank()) return -1;
      if (!key) {
        inside = match;
        if (match) {
          *changed = true;
          continue;
        }
      } else {
        inside = match && !seen;
        if (inside) seen = true;
      }
      if (!append_line(out, line.raw.p, line.raw.n)) return -1;
      last_blank = false;
      continue;
    }
    if (inside && !key) continue;  // inside a section being deleted
    if (line.kind == LINE_BLANK && inside && !done) {
      held_blank++;
      continue;
    }
    if (inside && !done && (line.kind == LINE_KEY || line.kind == LINE_NAME_ONLY) &&
        same_name(line.name, want_key)) {
      if (!flush_blank()) return -1;
      done = true;
      *changed = true;
      if (value && !append_key(out, line.name, value)) return -1;
      continue;
    }
    if (!flush_blank()) return -1;
    if (!append_line(out, line.raw.p, line.raw.n)) return -1;
    last_blank = line.kind == LINE_BLANK;
  }
  if (inside && key && !done) {
    if (!add_new_key()) return -1;
  }
  if (!flush_blank()) return -1;
  if (!seen && key && value) {
    // A new section goes at the end, after one blank line.
    if (!last_blank && !append(out, "\r\n", 2)) return -1;
    if (!append(out, "[", 1) || !append(out, want_section.p, want_section.n) || !append_line(out, "]", 1))
      return -1;
    if (!append_key(out, want_key, value)) return -1;
    *changed = true;
  }
  return 0;
}
