// X bitmaps: C source declaring a width, a height and an array of bits,
// collected whole and parsed when the transfer ends, into a 1-bit bottom-up
// bitmap (leftmost pixel in the most significant bit, rows padded to 4 bytes).
#pragma once
#include <cstddef>
#include <cstdint>

#include "images/image_record.h"

struct WindowContext;
struct Stream;

// Parses text (zero-terminated). On success returns 0 with *bits (malloc'd,
// the caller frees it), *width and *height set; -1 when the text holds no
// acceptable bitmap (a failed allocation is reported with 20071).
int xbm_parse(WindowContext* w, const char* text, uint8_t** bits, int32_t* width, int32_t* height);

// The "XBM" stream of inline images. expected_length is the transfer's
// content length, 0 when unknown. Null after publishing "not loaded" to the
// target when it cannot be allocated.
Stream* xbm_stream_new(WindowContext* w, size_t expected_length, const ImageTarget* target);
extern const struct StreamClass g_xbm_stream_class;

// Set by start-up when the program was started with "-grab": receives every
// XBM file as it arrived. Null otherwise.
extern void (*g_xbm_grab)(const char* bytes, size_t length);
// The -grab copy: writes the file as folder "img<n>.xbm" (n = *counter, then
// incremented) and rewrites folder "images.txt" to name it. folder ends with
// its separator. Returns 0, or -1 when a file could not be written.
int xbm_grab_copy(const char* folder, int* counter, const char* bytes, size_t length);
// g_xbm_grab's usual value: xbm_grab_copy into "c:\temp\".
void xbm_grab_to_temp(const char* bytes, size_t length);
