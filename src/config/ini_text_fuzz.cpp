// Feeds arbitrary bytes to the settings-file reader and editor. Beyond not
// crashing: a key just set must read back, and a deleted section must be gone.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "config/ini_text.h"

// Runs a found value through the copier and the number parser and ignores the results; the aim is
// to reach their memory accesses. The 8-byte buffer forces truncation of longer values, while 512
// bytes hold many of them whole.
static void check_find(const char* data, size_t len, const char* section, const char* key) {
  const char* v = nullptr;
  size_t n = 0;
  if (!ini_text_find(data, len, section, key, &v, &n)) return;
  char small[8], big[512];
  ini_copy_value(v, n, small, sizeof small);
  ini_copy_value(v, n, big, sizeof big);
  ini_parse_int(v, n);
}

// Initialises out on each call, so the caller must clear it before the next one, also after false,
// when it may hold part of the text.
static bool edited(const char* data, size_t len, const char* section, const char* key, const char* value,
                   ByteBuffer* out) {
  bool changed = false;
  return bytebuffer_init(out) == 0 && ini_text_edit(data, len, section, key, value, out, &changed) == 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const char* data = (const char*)bytes;
  static const char* const sections[] = {"Main", "", "Custom_URL_Menu"};
  static const char* const keys[] = {"Home Page", "k", "Count"};
  for (const char* s : sections)
    for (const char* k : keys) check_find(data, size, s, k);

  ByteBuffer out;
  if (edited(data, size, "Main", "k", "fuzz value", &out)) {
    const char* v = nullptr;
    size_t n = 0;
    // "fuzz value" is 10 characters, without blanks or quotes at its ends, so it must come back
    // exactly.
    if (!ini_text_find((const char*)out.data, out.length, "Main", "k", &v, &n) || n != 10 ||
        memcmp(v, "fuzz value", 10) != 0)
      abort();
  }
  bytebuffer_clear(&out);
  // Only the first k is deleted. A second one may still be found, so the result is not asserted.
  if (edited(data, size, "Main", "k", nullptr, &out)) check_find((const char*)out.data, out.length, "Main", "k");
  bytebuffer_clear(&out);
  if (edited(data, size, "Main", nullptr, nullptr, &out)) {
    const char* v = nullptr;
    size_t n = 0;
    // A null key deletes every section of that name, so no later [Main] can answer either.
    if (ini_text_find((const char*)out.data, out.length, "Main", "Home Page", &v, &n)) abort();
  }
  bytebuffer_clear(&out);
  return 0;
}
