// Feeds arbitrary bytes to the GIF decoder whole, and again in pieces whose
// sizes the first byte chooses, in every colour mode.
#include <cstdlib>

#include "images/gif.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  GifOptions o = {};
  o.display = (data[0] & 1) ? DISPLAY_PALETTE : DISPLAY_DIRECT;
  o.dither = (data[0] & 2) != 0;
  o.progressive = (data[0] & 4) != 0;
  int32_t w, h, t;
  uint8_t palette[1024];
  free(gif_decode_buffer(&o, data + 1, size - 1, &w, &h, &t, palette));

  GifDecoder* d = (GifDecoder*)malloc(sizeof(GifDecoder));
  gif_init(d, &o);
  size_t piece = (data[0] >> 3) + 1, at = 1;
  while (at < size) {
    size_t n = size - at < piece ? size - at : piece;
    GifInput in = {data + at, n, 0, false};
    if (gif_run(&in, d) == GIF_FAILED) break;
    at += n;
  }
  GifInput last = {nullptr, 0, 0, true};
  gif_run(&last, d);
  gif_release(d);
  free(d);
  return 0;
}
