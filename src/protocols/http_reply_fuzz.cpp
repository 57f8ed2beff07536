// Reply parsing on arbitrary bytes: the status line, the header fields,
// each field's value and any date in it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "protocols/http.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  long code = 0;
  http_status_line(text, size, &code);
  HttpMessage* m = http_read_header(text, size);
  if (!m) return 0;
  for (HttpField* f = m->first; f; f = f->next) {
    HttpField* parsed = http_parse_value(f);
    http_field_free(parsed);
    http_parse_date(f->value);
  }
  size_t n = 0;
  char* out = http_format(m, &n);
  free(out);
  http_message_free(m);
  // The whole input as one date text.
  char* date = static_cast<char*>(malloc(size + 1));
  if (date) {
    memcpy(date, data, size);
    date[size] = 0;
    http_parse_date(date);
    free(date);
  }
  return 0;
}
