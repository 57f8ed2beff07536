// JPEG decoding with libjpeg in its suspending mode: fed block by block as
// data arrives (progressive files shown scan by scan), or over one complete
// buffer (the image viewer). Output is a bottom-up bitmap for the display:
// cube indices, sixteen-colour indices or 24-bit BGR.
#pragma once
#include <cstddef>
#include <cstdint>

#include "images/image_record.h"

struct WindowContext;
struct Stream;
struct JpegLib;  // the libjpeg objects, private to jpeg.cpp

struct JpegOptions {
  WindowContext* window;  // where failures are reported; may be null
  DisplayKind display;    // the output mode
  bool progressive;       // "Display_Images_Progressively"
};

enum JpegState {
  JPEG_NEW = 0,
  JPEG_READY = 1,       // error manager set up
  JPEG_HEADER = 2,
  JPEG_STARTING = 3,
  JPEG_ALLOCATING = 4,
  JPEG_SCANLINES = 5,
  JPEG_FINISHING = 6,
  JPEG_DONE = 0x7fff,
  JPEG_FAILED = -1,
};

enum {
  JPEG_SOURCE_BUFFER = 4096 + 2048,  // bytes held for libjpeg between blocks
};

struct JpegDecoder {
  JpegOptions options;
  int32_t state;
  bool whole_buffer;     // decoding one complete buffer
  bool final;            // no more data will come
  uint8_t* bits;         // zero-filled, bottom-up; freed on failure while bits_owned
  bool bits_owned;       // cleared once the picture has been handed on
  int32_t width, height;
  uint32_t row_length;
  int32_t rows_read;
  int32_t rows_ready;    // last row available (-1 none); the height when complete
  int32_t pass;          // output scan number
  int32_t first_pass;    // 1 until the first output pass of a progressive file ended
  int32_t pass_state;    // buffered-image output: 0 start a pass, 1 its scanlines, 2 finish it
  bool progressive;      // decoded in buffered-image mode
  JpegLib* lib;
};

// A decoder in state JPEG_NEW; null when memory runs out.
JpegDecoder* jpeg_decoder_new(const JpegOptions* options, bool whole_buffer);
// Advances as far as the data allows and returns the state reached. A stream
// decoder copies what libjpeg has not consumed; a whole-buffer decoder reads
// block in place (it must stay valid until the decoder is done).
int jpeg_run(const uint8_t* block, size_t length, JpegDecoder* d);
// True when the data ran out before the picture ended (its end was made up).
bool jpeg_cut_short(const JpegDecoder* d);
// Releases libjpeg, and the bits while the decoder owns them.
void jpeg_decoder_free(JpegDecoder* d);

// Decodes a complete file for display mode; the bitmap (malloc'd, the caller
// frees it) or null.
uint8_t* jpeg_decode_buffer(const uint8_t* data, size_t length, int32_t* width, int32_t* height,
                            DisplayKind mode);

// The "JPEG" stream of inline images. Null, after publishing "not loaded" to
// the target, when it cannot start.
Stream* jpeg_stream_new(const JpegOptions* options, const ImageTarget* target);
extern const struct StreamClass g_jpeg_stream_class;
