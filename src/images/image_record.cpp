/*
 * Works out bitmap sizes from untrusted dimensions and allocates the bitmaps, reporting a message
 * when that fails. image_alloc_bits takes the row length from image_row_length and passes it with
 * the height through image_checked_size before calling malloc.
 */
#include "images/image_record.h"

#include <cstdlib>
#include <cstring>

#include "core/messages.h"

const uint8_t g_sixteen_colours[16][3] = {
    {0, 0, 0},     {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
    {0, 0, 128},   {128, 0, 128}, {0, 128, 128}, {128, 128, 128},
    {192, 192, 192}, {255, 0, 0}, {0, 255, 0},   {255, 255, 0},
    {0, 0, 255},   {255, 0, 255}, {0, 255, 255}, {255, 255, 255},
};

size_t image_checked_size(WindowContext* w, uint64_t count, uint64_t each, uint64_t cap,
                          int message) {
  // Both factors below 2^32 keep the product exact; a larger factor is over
  // any cap we use anyway.
  if (count != 0 && each != 0 && count <= 0xffffffffu && each <= 0xffffffffu) {
    uint64_t total = count * each;
    if (total <= cap && total <= SIZE_MAX) return (size_t)total;
  }
  // A zero factor ends here too, so an empty picture is reported like one that is too big.
  if (message) report_message(w, message, nullptr, nullptr);
  return 0;
}

// A width of 23 at 8 bits gives 24 bytes; 33 at 1 bit gives 5, rounded up to 8.
uint64_t image_row_length(uint64_t width, int bits_per_pixel) {
  uint64_t bytes = (width * (uint64_t)bits_per_pixel + 7) / 8;
  return (bytes + 3) & ~(uint64_t)3;
}

uint8_t* image_alloc_bits(WindowContext* w, uint32_t width, uint32_t height, int bits_per_pixel,
                          int fill, uint32_t* row_length) {
  uint64_t row = image_row_length(width, bits_per_pixel);
  size_t size = image_checked_size(w, row, height, IMAGE_MAX_BYTES, MSG_IMAGE_NO_MEMORY);
  // The message has already been reported.
  if (!size) return nullptr;
  uint8_t* bits = (uint8_t*)malloc(size);
  if (!bits) {
    report_message(w, MSG_IMAGE_NO_MEMORY, nullptr, nullptr);
    return nullptr;
  }
  memset(bits, fill, size);
  if (row_length) *row_length = (uint32_t)row;
  return bits;
}
