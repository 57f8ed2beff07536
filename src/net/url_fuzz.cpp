// Fuzzes URL resolution and the in-place text functions. The input is a
// reference and a base separated by the first newline.
#include "net/url.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

static void check(bool ok) {
  if (!ok) abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  char* text = static_cast<char*>(malloc(size + 1));
  if (!text) return 0;
  memcpy(text, data, size);
  text[size] = 0;
  size_t len = strlen(text);  // up to any zero byte
  char* base = static_cast<char*>(memchr(text, '\n', len));
  if (base) *base++ = 0;
  else base = text + len;

  static const int kWanted[] = {31, 25, 16, 8, 5, 4, 2, 30, 0};
  for (int wanted : kWanted) {
    char* r = url_parse(text, base, wanted);
    check(r != nullptr);
    if (wanted == URL_ALL) {
      // Simplifying may only add the root '/' of a path that vanished.
      size_t n = strlen(r);
      url_simplify(r);
      check(strlen(r) <= n);
      const char* shown = url_abbreviate(r);
      check(strlen(shown) <= 48);
    }
    free(r);
  }

  char* copy = strdup(text);
  if (copy) {
    url_simplify(copy);
    free(copy);
  }

  static const int kMasks[] = {ESC_ALPHA, ESC_PLUS, ESC_PATH};
  for (int mask : kMasks) {
    char* e = url_escape(text, mask, '|');
    check(e != nullptr);
    check(strcmp(url_unescape(e), text) == 0);
    free(e);
  }
  char* u = path_to_url(base);
  free(u);

  char typed[64];
  size_t n = len < sizeof typed - 1 ? len : sizeof typed - 1;
  memcpy(typed, text, n);
  typed[n] = 0;
  url_normalize_typed(typed, sizeof typed);
  check(strlen(typed) < sizeof typed);
  url_canonical(typed, sizeof typed);
  check(strlen(typed) < sizeof typed);

  // next_field on an exactly sized copy: any read past the end is caught.
  char* line = strdup(base);
  if (line) {
    char* cursor = line;
    while (next_field(&cursor)) check(cursor <= line + strlen(base));
    free(line);
  }
  free(text);
  return 0;
}
