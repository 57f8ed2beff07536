// The decoded picture of one URL, shared by the decoders, layout, drawing,
// image maps and printing; and what the decoders share to fill it.
//
// Bitmaps are bottom-up rows padded to 4 bytes, allocated with malloc; whoever
// holds `bits` frees it with free(). Window-system objects (the palette, the
// BITMAPINFO) are carried as void* so that portable code can hold them.
#pragma once
#include <cstddef>
#include <cstdint>

struct WindowContext;
struct Document;

// ImageRecord.status bits.
enum {
  IMAGE_FAILED = 0x001,
  IMAGE_NOT_LOADED = 0x004,
  IMAGE_CUBE = 0x008,      // bits are colour-cube indices
  IMAGE_MONO = 0x010,      // 1 bit per pixel (XBM)
  IMAGE_JPEG = 0x020,      // JPEG output for the display kind
  IMAGE_LOADING = 0x100,
  IMAGE_PARTIAL = 0x200,   // a load stopped after rows were shown
};

struct ImageUser {
  Document* document;
  int32_t element;         // index in the document's element list
};

struct ImageRecord {
  int32_t users_count;
  int32_t width, height;   // 0 until known
  int32_t status;
  char url[1024];
  int32_t rows_ready;      // rows 0 .. rows_ready - 1 (from the top) may be drawn
  int32_t rows_drawn;
  int32_t pass, pass_drawn;
  int32_t first_pass;
  ImageUser* users;        // owned array of users_capacity entries
  int32_t users_capacity;
  void* palette;           // the picture's own palette (HPALETTE), or null
  void* device_info;       // BITMAPINFO for the display, or null
  uint8_t* bits;           // owned, or null
  int32_t transparent;     // -1 none; 216 once the bits are cube indices
};

// A picture is usable unless it failed or is not loaded; it needs loading
// when not loaded or partial.
inline bool image_usable(const ImageRecord* r) {
  return (r->status & (IMAGE_FAILED | IMAGE_NOT_LOADED)) == 0;
}
inline bool image_needs_loading(const ImageRecord* r) {
  return (r->status & (IMAGE_NOT_LOADED | IMAGE_PARTIAL)) != 0;
}

// What kind of display the pictures are decoded for. The values are the
// JPEG decoder's output modes.
enum DisplayKind {
  DISPLAY_PALETTE = 0,  // 8-bit palette display: the 6x6x6 colour cube
  DISPLAY_SIXTEEN = 1,  // 16-colour display
  DISPLAY_DIRECT = 2,   // anything else: true colour
};

enum {
  CUBE_COLOURS = 216,
  CUBE_TRANSPARENT = 216,  // cube index of transparent pixels
};

// Nearest colour of the cube: 36r + 6g + b with levels 0, 51, ..., 255.
inline int cube_index(int red, int green, int blue) {
  return (red + 25) / 51 * 36 + (green + 25) / 51 * 6 + (blue + 25) / 51;
}

// The 16 VGA colours in the standard Windows order, as red, green, blue.
extern const uint8_t g_sixteen_colours[16][3];

// Largest bitmap any decoder will allocate, and the largest side of a picture
// whose size the data declares freely (XBM).
constexpr uint32_t IMAGE_MAX_BYTES = 64u << 20;
constexpr int32_t IMAGE_MAX_SIDE = 32767;

// count x each with 64-bit arithmetic; 0 when the product is 0 or above cap,
// after reporting message (20071 for pictures, 20055 otherwise; 0 for none)
// on w. Every size a decoder allocates from data it was given goes through here.
size_t image_checked_size(WindowContext* w, uint64_t count, uint64_t each, uint64_t cap,
                          int message);

// Bytes of one bitmap row: width x bits_per_pixel bits rounded up to 4 bytes.
uint64_t image_row_length(uint64_t width, int bits_per_pixel);

// A bitmap of height rows of image_row_length(width, bpp) bytes, every byte
// set to fill. Null after reporting message 20071 when it is too big or memory
// runs out. *row_length receives the row length.
uint8_t* image_alloc_bits(WindowContext* w, uint32_t width, uint32_t height, int bits_per_pixel,
                          int fill, uint32_t* row_length);

// Where a decoder stream hands its picture. The inline-image code fills it to
// publish into the request's ImageRecord; tests record the calls.
struct ImageProgress {
  int32_t pass;        // interlace pass or output scan number
  int32_t rows_ready;  // last row that may be drawn while decoding; the height when complete
  int32_t first_pass;  // 1 until the first pass has completed
};

struct ImageTarget {
  void* context;
  // Follows image_publish: with a width, bits and palette pass to the target
  // (the decoder may keep writing rows into bits until the stream ends); with
  // width 0 there is no picture and height carries the status (IMAGE_FAILED
  // or IMAGE_NOT_LOADED). The stream calls it at most once with a picture.
  void (*publish)(void* context, uint8_t* bits, int32_t width, int32_t height, void* palette,
                  int32_t transparent, int32_t status);
  // Progressive display: more rows of the published picture are ready.
  void (*progress)(void* context, const ImageProgress* progress);
  // The load stopped after rows were shown: the picture stays, marked partial.
  void (*partial)(void* context);
};

// Window-system services the decoders use, null where there are none.
struct ImagePlatform {
  // A palette of count RGBQUAD entries (blue, green, red, 0); null on failure.
  void* (*palette_create)(const uint8_t* rgbquad, int count);
  void (*palette_delete)(void* palette);
};
