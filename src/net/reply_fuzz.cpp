// Fuzzes the header-end scanner and the reply-number parser: scanning in two
// pieces must find the same end as scanning at once.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "net/connection.h"

// The first byte picks the split point and the rest is the text, so the fuzzer can vary both. A
// broken check ends in a trap, which the fuzzer records as a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // With size 11 and a first byte of 25, the split is 3 of 10 text bytes.
  size_t split = data[0] % (size);
  const char* bytes = reinterpret_cast<const char*>(data + 1);
  int32_t len = static_cast<int32_t>(size - 1);
  if (split > static_cast<size_t>(len)) split = static_cast<size_t>(len);

  HeaderScan whole{};
  int32_t at_once = header_scan(&whole, bytes, len);

  HeaderScan pieces{};
  int32_t first = header_scan(&pieces, bytes, static_cast<int32_t>(split));
  int32_t found = first;
  if (first < 0) {
    int32_t second = header_scan(&pieces, bytes + split, len - static_cast<int32_t>(split));
    // The second result counts from the start of its own piece: split 3 and second 4 mean 7 in the
    // whole text.
    found = second < 0 ? -1 : second + static_cast<int32_t>(split);
  }
  if (found != at_once) __builtin_trap();

  char line[REPLY_LINE_SIZE];
  size_t n = static_cast<size_t>(len) < REPLY_LINE_MAX ? static_cast<size_t>(len) : REPLY_LINE_MAX;
  memcpy(line, bytes, n);
  line[n] = 0;
  int32_t reply = reply_number(line);
  if (reply < -1) __builtin_trap();
  return 0;
}
