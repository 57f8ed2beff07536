// GIF87a/GIF89a decoder: the first image of a file into an 8-bit bottom-up
// bitmap, fed in pieces of any size (a network stream) or in one call (the
// image viewer). Only the bytes of a structure being assembled are copied;
// image data is decoded straight from the caller's blocks.
#pragma once
#include <cstddef>
#include <cstdint>

#include "images/image_record.h"

struct WindowContext;
struct Stream;

// The bytes of one call: data[pos .. length). final: no more will come.
struct GifInput {
  const uint8_t* data;
  size_t length;
  size_t pos;
  bool final;
};

struct GifOptions {
  WindowContext* window;          // where failures are reported; may be null
  DisplayKind display;            // cube mode on a palette display
  bool dither;                    // "Dither_Colors"
  bool progressive;               // "Display_Images_Progressively"
  const ImagePlatform* platform;  // may be null (no palette handle is made)
};

enum GifState {
  GIF_START = 0,
  GIF_HEADER = 1,
  GIF_SCREEN = 2,
  GIF_GLOBAL_TABLE = 3,
  GIF_BLOCK = 4,
  GIF_EXT_LABEL = 5,
  GIF_EXTENSION = 6,
  GIF_DESCRIPTOR = 7,
  GIF_LOCAL_TABLE = 8,
  GIF_SETUP = 9,
  GIF_LZW_START = 10,
  GIF_PIXELS = 11,
  GIF_IMAGE_END = 12,
  GIF_DONE = 0x7fff,
  GIF_FAILED = -1,
};

enum {
  GIF_LZW_CODES = 4096,
  GIF_STACK_SIZE = 8192,
};

struct GifDecoder {
  GifOptions options;
  int32_t state;
  int32_t images;          // image descriptors seen

  // Resumable readers.
  int32_t have;            // bytes of the structure assembled so far
  int32_t sub_length;      // length of the sub-block being read, -1 before its length byte
  int32_t sub_have;
  uint8_t assembly[16];    // header and descriptors
  uint8_t ext_block[256];
  int32_t ext_label;
  int32_t ext_phase;       // 0 first sub-block, 1 skipping the rest

  // Colour tables (RGB triples) and the one in force, zero-filled beyond its size.
  uint8_t global_table[768];
  int32_t global_size;     // entries; 0 without a global table
  uint8_t local_table[768];
  int32_t local_size;
  uint8_t table[768];
  int32_t table_size;      // pixel values are clamped below it
  uint8_t palette_out[1024];  // RGBQUAD (blue, green, red, 0) x 256
  void* palette_handle;       // from options.platform; passes to the caller

  int32_t width, height;
  bool interlaced;
  int32_t transparent;     // colour index, -1 none
  uint8_t* bits;           // height x row_length, bottom-up; passes to the caller
  uint32_t row_length;
  uint8_t* index_bits;     // colour indices of an interlaced dithered picture
  bool cube;               // pixels become colour-cube indices
  bool dither;             // captured when decoding started

  // LZW.
  int32_t min_code_size, clear_code, end_code, next_free, code_size, code_limit;
  uint16_t* prefix;        // GIF_LZW_CODES entries
  uint16_t* suffix;
  uint16_t* stack;         // GIF_STACK_SIZE entries
  int32_t stack_top;
  int32_t old_code, first_char;
  bool after_clear;        // the next code is the first of a string table
  bool end_of_data;
  bool refill_pending;     // carry moved, sub-block being read behind it
  uint8_t code_buffer[2 + 255 + 3];  // 2-byte carry, sub-block, slack for 3-byte reads
  int32_t buffer_length;   // valid bytes in code_buffer
  int32_t bit_pos;

  // Rows.
  int32_t row, col, pass, row_step, replication;
  int32_t rows_decoded;
  int32_t rows_ready;      // last row that may be shown (-1 none); the height when complete
  int32_t first_pass;

  // Floyd-Steinberg errors below the current row: 3 channels x (width + 2).
  int32_t* errors;
  int32_t dithered_to;     // last row dithered in this run, -1 none
};

// Makes d ready for gif_run (state 0). d is zeroed first.
void gif_init(GifDecoder* d, const GifOptions* options);
// Advances as far as the input allows; returns the state reached
// (GIF_DONE, GIF_FAILED, or the state to resume in).
int gif_run(GifInput* in, GifDecoder* d);
// Frees the work buffers, and the bits and palette handle unless the caller
// took them (set d->bits / d->palette_handle to null to take them).
void gif_release(GifDecoder* d);

// Decodes a complete file. Returns the bitmap (malloc'd, the caller frees it)
// and fills width, height, transparent and palette_out (1024 bytes, may be
// null), or null when there is no picture.
uint8_t* gif_decode_buffer(const GifOptions* options, const uint8_t* data, size_t length,
                           int32_t* width, int32_t* height, int32_t* transparent,
                           uint8_t* palette_out);

// The "GIF" stream of inline images: decodes blocks as they arrive and hands
// the picture to target (copied) as the settings in options ask. Null, after
// publishing "not loaded" to the target, when it cannot start.
Stream* gif_stream_new(const GifOptions* options, const ImageTarget* target);
extern const struct StreamClass g_gif_stream_class;
