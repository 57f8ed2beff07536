// Parses arbitrary text as an XBM file, and feeds it through the stream.
#include <cstdlib>
#include <cstring>

#include "images/xbm.h"
#include "pipeline/stream.h"

// Stands in for a target that owns what is published; a failure passes null, which free accepts.
static void drop(void*, uint8_t* bits, int32_t, int32_t, void*, int32_t, int32_t) { free(bits); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The input has no terminator, and xbm_parse stops only at a zero byte.
  char* text = (char*)malloc(size + 1);
  memcpy(text, data, size);
  text[size] = 0;
  uint8_t* bits = nullptr;
  int32_t w, h;
  if (xbm_parse(nullptr, text, &bits, &w, &h) == 0) free(bits);
  free(text);

  ImageTarget target = {nullptr, drop, nullptr, nullptr};
  Stream* s = xbm_stream_new(nullptr, size, &target);
  if (!s) return 0;
  size_t half = size / 2;
  // One half goes in as a block and the other by single characters, so both growth steps of the
  // buffer are used.
  s->cls->write_block(s, (const char*)data, half);
  for (size_t i = half; i < size; i++) s->cls->write_char(s, data[i]);
  s->cls->finish(s);
  return 0;
}
