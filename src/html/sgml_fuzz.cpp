// Fuzzing the tokenizer: each input is parsed once in one block and once cut
// into blocks of pseudo-random sizes; both must give the same sink calls.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "html/sgml.h"

namespace {

// Records what the tokenizer tells its sink, so that two parses can be compared as strings. base
// comes first because log_of casts the sink pointer straight back to the Log. The finish and
// cancel calls only append a mark and free nothing, so a Log can live on the stack.
struct Log {
  ElementSink base;
  std::string calls;
  std::string source;
};

Log* log_of(ElementSink* s) { return (Log*)s; }

void f_finish(ElementSink* s) { log_of(s)->calls += "$"; }
void f_cancel(ElementSink* s, int code) { log_of(s)->calls += "!"; }
int f_write_char(ElementSink* s, int ch) {
  if (ch < 0 || ch > 255) abort();
  // The "c" before each text byte keeps a literal "<" or "&" apart from the marks that tags and
  // entities leave.
  log_of(s)->calls += 'c';
  log_of(s)->calls += (char)ch;
  return 1;
}
int f_write_string(ElementSink* s, const char* text) { return 1; }
int f_write_block(ElementSink* s, const char* bytes, size_t length) { return 1; }
void f_open(ElementSink* s, int element, const bool* present, const char* const* values) {
  if (element < 0 || element >= g_html_tables.element_count) abort();
  std::string& c = log_of(s)->calls;
  c += '<';
  c += g_html_tables.elements[element].name;
  for (int a = 0; a < HTML_MAX_ATTRIBUTES; a++) {
    if (!present[a]) {
      if (values[a]) abort();  // a value must never outlive its tag
      continue;
    }
    // Attribute numbers must lie inside this element's own row, not merely inside the shared
    // array.
    if (a >= g_html_tables.elements[element].attribute_count) abort();
    c += ' ';
    c += std::to_string(a);
    if (values[a]) {
      c += '=';
      c += values[a];
    }
  }
  c += '>';
}
void f_close(ElementSink* s, int element) {
  if (element < 0 || element >= g_html_tables.element_count) abort();
  log_of(s)->calls += "</";
  log_of(s)->calls += g_html_tables.elements[element].name;
}
void f_entity(ElementSink* s, int entity) {
  if (entity < 0 || entity >= g_html_tables.entity_count) abort();
  log_of(s)->calls += '&';
  log_of(s)->calls += std::to_string(entity);
}
int f_source(ElementSink* s, const char* bytes, size_t length) {
  log_of(s)->source.append(bytes, length);
  return (int)length;
}
void f_flush(ElementSink* s) {}

const ElementSinkClass kLogClass = {
    "FuzzLog", f_finish, f_cancel, f_write_char, f_write_string, f_write_block,
    f_open, f_close, f_entity, f_source, f_flush,
};

void parse(const uint8_t* data, size_t size, int flags, uint32_t seed, Log* log) {
  log->base.cls = &kLogClass;
  Stream* s = new_sgml_parser(nullptr, &g_html_tables, &log->base, 0, flags);
  if (!s) abort();
  size_t at = 0;
  while (at < size) {
    size_t n = size - at;
    if (seed) {
      // A zero seed means one block. Otherwise the high bits give a step of 1 to 64 bytes, cut
      // down to what is left.
      seed = seed * 1103515245u + 12345u;
      size_t step = 1 + (seed >> 16) % 64;
      if (step < n) n = step;
    }
    if (!s->cls->write_block(s, (const char*)data + at, n)) abort();
    at += n;
  }
  s->cls->finish(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint32_t seed = 2166136261u;
  // The cuts derive from the input itself, so a failing input fails again in the same way.
  for (size_t i = 0; i < size; i++) seed = (seed ^ data[i]) * 16777619u;
  // An odd seed cannot be the zero that asks parse for a single block.
  seed |= 1;
  // The parity of the input length picks the mode, and both parses must share it.
  int flags = (size & 1) ? SGML_STRICT_HTML : 0;

  Log whole, cut;
  parse(data, size, flags, 0, &whole);
  parse(data, size, flags, seed, &cut);
  if (whole.calls != cut.calls || whole.source != cut.source) abort();
  return 0;
}
