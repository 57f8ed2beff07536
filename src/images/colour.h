// Colour handling shared by every picture: the display kind, the program
// palette of the 6x6x6 cube, the BITMAPINFO each picture is drawn with, the
// colour tables of the masked and printed draws, and BMP files.
//
// Everything here is data: the Win32 side (colour_win32.h) hands these
// records to GDI as they are, since their layout is GDI's.
#pragma once
#include <cstddef>
#include <cstdint>

#include "images/image_record.h"

struct WindowContext;

enum {
  PROGRAM_PALETTE_SIZE = 218,
  PAL_BACKGROUND = 216,  // entry holding "Background_Color"
  PAL_TEXT = 217,        // entry holding "Text_Color"
  PAL_BLACK = 0,
  PAL_WHITE = 215,
};

// GDI's colour-table usage values.
enum { DIB_TABLE_RGB = 0, DIB_TABLE_PAL = 1 };

struct RgbQuad {
  uint8_t blue, green, red, reserved;
};

// BITMAPINFOHEADER, field for field.
struct DibHeader {
  uint32_t size;
  int32_t width;
  int32_t height;
  uint16_t planes;
  uint16_t bit_count;
  uint32_t compression;
  uint32_t size_image;
  int32_t x_pels_per_meter;
  int32_t y_pels_per_meter;
  uint32_t colours_used;
  uint32_t colours_important;
};
static_assert(sizeof(DibHeader) == 40, "DibHeader must match BITMAPINFOHEADER");

// A picture's BITMAPINFO for the display (ImageRecord.device_info, malloc'd;
// the record owns it). GDI reads the header and the table; the words after
// the table are ours.
struct DeviceInfo {
  DibHeader header;
  union {
    RgbQuad rgb[256];
    uint16_t index[256];  // program palette indices (DIB_TABLE_PAL)
  } table;
  int32_t usage;          // DIB_TABLE_RGB or DIB_TABLE_PAL
  int32_t entries;        // colour table entries, 0 for 24-bit pictures
  int32_t picture_width;  // the header of monochrome pictures is rounded up to 16
};

// The picture's own colours (ImageRecord.palette): what the decoders hand
// over for GIF pictures, malloc'd, owned by the record.
struct PictureColours {
  int32_t count;
  RgbQuad entries[256];
};

// The display everything is prepared for: set by display_init() (Win32) or
// by a test, and the program palette that goes with it.
extern DisplayKind g_display_kind;
// Entries 0-217 as described by colours_build_program_palette; 218-255 zero.
extern RgbQuad g_program_palette[256];

// Depth is the larger of bits per pixel and planes: 8 palette, 4 sixteen
// colours, anything else direct.
DisplayKind display_classify(int bits_per_pixel, int planes);

// The 218-entry program palette: the cube (entry 36r + 6g + b is
// r*51, g*51, b*51), then background and text (0x00BBGGRR colours).
// Entries 218-255 of out are zero-filled, so out is a complete 256-entry table.
void colours_build_program_palette(RgbQuad out[256], uint32_t background, uint32_t text);
// Sets g_program_palette from the "Background_Color" and "Text_Color" settings.
void colours_refresh_program_palette();

// ImagePlatform for the decoders: PictureColours instead of a GDI palette
// object, since pictures are drawn through their BITMAPINFO.
extern const ImagePlatform g_picture_colours_platform;
PictureColours* picture_colours_new(const uint8_t* rgbquad, int count);
void picture_colours_free(void* colours);

// Fills info for the record on display (background and text 0x00BBGGRR).
// -1 when the record has no usable bits or size. The record is not changed.
int device_info_build(DeviceInfo* info, const ImageRecord* r, DisplayKind display,
                      uint32_t background, uint32_t text);

// image_prepare_device: builds the record's device_info for g_display_kind,
// replacing any previous one; on palette displays the record becomes cube
// indices (0x008) and, unless JPEG, its transparent index 216. 0, or -1 when
// memory ran out or the record holds no picture (device_info left empty).
int image_prepare_device(WindowContext* w, ImageRecord* r);
// palette_refresh_colours on a direct or sixteen-colour display, for one
// record: rebuilds device_info when the colours of the settings matter to it
// (monochrome, or a palette with a transparent index). 0 / -1 as above.
int image_refresh_device(ImageRecord* r);

// The colour tables of the two passes of a masked draw, from info (a
// 256-entry table only). Pass 1: every entry black, transparent white; pass
// 2: the table with the transparent entry black. -1 when info does not
// qualify (the picture then draws unmasked).
int mask_tables(const DeviceInfo* info, int transparent, DeviceInfo* pass1, DeviceInfo* pass2);

// A BITMAPINFO with RGB colours for a printer: cube pictures get the program
// palette with entry 216 white; JPEG the sixteen-colour table or 24 bits;
// others their own colours with the transparent entry white; monochrome
// white (0) and black (1). -1 without a picture.
int printer_info_build(DeviceInfo* out, const ImageRecord* r, DisplayKind display);

// BMP files. Row length, file layout and the colour table follow the file
// format: 1-bit pictures carry their two colours, 8-bit ones 256 entries,
// 24-bit ones none.
enum {
  BMP_WRITTEN = 1,
  BMP_CANNOT_OPEN = -1,
  BMP_REFUSED = -2,   // an 8-bit picture on a sixteen-colour display
  BMP_BAD_PICTURE = -3,
};
enum { WALLPAPER_REFUSED_TEXT = 20740, WALLPAPER_REFUSED_CAPTION = 20741 };
// The whole file in memory: size receives its length. Null with *status set
// when the picture cannot be written (BMP_REFUSED, BMP_BAD_PICTURE, or
// BMP_CANNOT_OPEN for no memory). The caller frees the result.
uint8_t* bmp_encode(const DeviceInfo* info, const uint8_t* bits, DisplayKind display,
                    size_t* size, int* status);
// write_bmp: 1 when written; 0 after telling the user (the sixteen-colour
// warning box, or message 20074 with the path).
int write_bmp(WindowContext* w, const char* path, const DeviceInfo* info, const uint8_t* bits);

// A packed DIB (header, as many colour entries as the header declares, the
// rows) with RGB colours, for the clipboard; null when it cannot be made.
uint8_t* packed_dib(const DeviceInfo* info, const uint8_t* bits, size_t* size);
