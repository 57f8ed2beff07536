// Decodes arbitrary bytes as JPEG in each display mode, whole and streamed in
// pieces whose size the first byte chooses.
#include <cstdlib>

#include "images/jpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  DisplayKind mode = (DisplayKind)(data[0] % 3);
  int32_t w, h;
  free(jpeg_decode_buffer(data + 1, size - 1, &w, &h, mode));

  JpegOptions o = {nullptr, mode, true};
  JpegDecoder* d = jpeg_decoder_new(&o, false);
  if (!d) return 0;
  jpeg_run(nullptr, 0, d);
  size_t piece = (size_t)(data[0] >> 2) * 97 + 1, at = 1;
  int state = JPEG_READY;
  while (at < size && state != JPEG_FAILED && state != JPEG_DONE) {
    size_t n = size - at < piece ? size - at : piece;
    state = jpeg_run(data + at, n, d);
    at += n;
  }
  d->final = true;
  if (state != JPEG_FAILED && state != JPEG_DONE) jpeg_run(nullptr, 0, d);
  jpeg_decoder_free(d);
  return 0;
}
