/*
 * Builds the bitmap headers and colour tables with which a picture is drawn, masked, printed,
 * saved or copied, and serialises them to bytes. image_prepare_device fills a DeviceInfo from the
 * record, g_display_kind and the preferences; mask_tables, bmp_encode and packed_dib work from
 * such a DeviceInfo, while printer_info_build starts again from the record. On a palette display
 * the tables hold indices into g_program_palette, so that palette has to be filled before they are
 * turned into RGB. On other displays the colours are copied into the table, so a changed setting
 * reaches it through image_refresh_device.
 */
#include "images/colour.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/preferences.h"
#include "core/messages.h"

DisplayKind g_display_kind = DISPLAY_DIRECT;
RgbQuad g_program_palette[256];

// Planar modes report one bit per pixel and several planes, so 1 x 4 counts as depth 4 just as 4 x
// 1 does.
DisplayKind display_classify(int bits_per_pixel, int planes) {
  int depth = bits_per_pixel > planes ? bits_per_pixel : planes;
  if (depth == 8) return DISPLAY_PALETTE;
  if (depth == 4) return DISPLAY_SIXTEEN;
  return DISPLAY_DIRECT;
}

// The input has red in its low byte while RgbQuad starts with blue: 0x001E140A becomes blue 30,
// green 20, red 10.
static RgbQuad quad_of(uint32_t colour) {
  RgbQuad q = {(uint8_t)(colour >> 16), (uint8_t)(colour >> 8), (uint8_t)colour, 0};
  return q;
}

void colours_build_program_palette(RgbQuad out[256], uint32_t background, uint32_t text) {
  memset(out, 0, 256 * sizeof(RgbQuad));
  for (int r = 0; r < 6; r++)
    for (int g = 0; g < 6; g++)
      for (int b = 0; b < 6; b++) {
        // Steps of 51 reach exactly 255 at level 5. With r=1, g=2, b=3 this fills entry 36 + 12 +
        // 3 = 51 with red 51, green 102, blue 153.
        RgbQuad q = {(uint8_t)(b * 51), (uint8_t)(g * 51), (uint8_t)(r * 51), 0};
        out[36 * r + 6 * g + b] = q;
      }
  out[PAL_BACKGROUND] = quad_of(background);
  out[PAL_TEXT] = quad_of(text);
}

void colours_refresh_program_palette() {
  colours_build_program_palette(g_program_palette, g_prefs.background_color, g_prefs.text_color);
}

// The count is clamped to 0-256 so that the copy cannot overrun entries. calloc leaves the rest
// black, and a null rgbquad gives an all-black table that still reports count.
PictureColours* picture_colours_new(const uint8_t* rgbquad, int count) {
  if (count < 0) count = 0;
  if (count > 256) count = 256;
  PictureColours* p = (PictureColours*)calloc(1, sizeof(PictureColours));
  if (!p) return nullptr;
  p->count = count;
  if (rgbquad) memcpy(p->entries, rgbquad, (size_t)count * sizeof(RgbQuad));
  return p;
}

void picture_colours_free(void* colours) { free(colours); }

static void* platform_palette_create(const uint8_t* rgbquad, int count) {
  return picture_colours_new(rgbquad, count);
}

const ImagePlatform g_picture_colours_platform = {platform_palette_create, picture_colours_free};

// Zeroing leaves compression at 0, uncompressed, for which size_image may stay 0. A positive
// height means that rows run bottom-up.
static void header_init(DibHeader* h, int32_t width, int32_t height, int bits) {
  memset(h, 0, sizeof *h);
  h->size = sizeof(DibHeader);
  h->width = width;
  h->height = height;
  h->planes = 1;
  h->bit_count = (uint16_t)bits;
}

static bool has_picture(const ImageRecord* r) {
  return r && r->bits && r->width > 0 && r->height > 0;
}

int device_info_build(DeviceInfo* info, const ImageRecord* r, DisplayKind display,
                      uint32_t background, uint32_t text) {
  if (!has_picture(r)) return -1;
  memset(info, 0, sizeof *info);
  info->picture_width = r->width;
  bool mono = (r->status & IMAGE_MONO) != 0;
  bool jpeg = (r->status & IMAGE_JPEG) != 0;
  // Rounds up to a multiple of 16: 21 + 15 = 36, and clearing the low four bits gives 32.
  int32_t mono_width = (r->width + 15) & ~15;

  if (display == DISPLAY_PALETTE) {
    info->usage = DIB_TABLE_PAL;
    if (mono) {
      header_init(&info->header, mono_width, r->height, 1);
      info->entries = 2;
      // Indices rather than colours, so a new background or text colour needs no new table.
      info->table.index[0] = PAL_BACKGROUND;
      info->table.index[1] = PAL_TEXT;
    } else {
      header_init(&info->header, r->width, r->height, 8);
      info->entries = 256;
      // Pixels here are program palette indices, so the table maps 0-217 to themselves; higher
      // values fall back to entry 0, black.
      for (int i = 0; i < 256; i++) info->table.index[i] = (uint16_t)(i < PROGRAM_PALETTE_SIZE ? i : 0);
    }
    return 0;
  }

  info->usage = DIB_TABLE_RGB;
  if (jpeg && display == DISPLAY_SIXTEEN) {
    header_init(&info->header, r->width, r->height, 8);
    info->entries = 16;
    // Left at 0, this would mean a full 256 entries for an 8-bit picture, and a reader would run
    // past the 16 filled here.
    info->header.colours_used = 16;
    for (int i = 0; i < 16; i++) {
      RgbQuad q = {g_sixteen_colours[i][2], g_sixteen_colours[i][1], g_sixteen_colours[i][0], 0};
      info->table.rgb[i] = q;
    }
  } else if (jpeg) {
    header_init(&info->header, r->width, r->height, 24);
  } else if (mono) {
    header_init(&info->header, mono_width, r->height, 1);
    info->entries = 2;
    info->table.rgb[0] = quad_of(background);
    info->table.rgb[1] = quad_of(text);
  } else {
    header_init(&info->header, r->width, r->height, 8);
    info->entries = 256;
    const PictureColours* own = (const PictureColours*)r->palette;
    // Without a palette the table keeps the zeros from memset and the picture is black.
    if (own) memcpy(info->table.rgb, own->entries, sizeof info->table.rgb);
    // Has to follow the copy, which would overwrite it. A negative index means no transparent
    // entry.
    if (r->transparent >= 0 && r->transparent < 256) info->table.rgb[r->transparent] = quad_of(background);
  }
  return 0;
}

int image_prepare_device(WindowContext* w, ImageRecord* r) {
  (void)w;
  if (!r) return -1;
  // The old info goes first and the pointer is cleared, so a failure below leaves null instead of
  // a dangling pointer.
  free(r->device_info);
  r->device_info = nullptr;
  DeviceInfo* info = (DeviceInfo*)malloc(sizeof(DeviceInfo));
  if (!info) return -1;
  if (device_info_build(info, r, g_display_kind, g_prefs.background_color, g_prefs.text_color) < 0) {
    free(info);
    return -1;
  }
  r->device_info = info;
  if (g_display_kind == DISPLAY_PALETTE) {
    // Done after the build succeeded, so a failed call leaves status and transparent as they were.
    // The picture's earlier transparent index is not kept.
    if (!(r->status & IMAGE_JPEG)) r->transparent = CUBE_TRANSPARENT;
    r->status |= IMAGE_CUBE;
  }
  return 0;
}

int image_refresh_device(ImageRecord* r) {
  // A record that was never prepared stays that way; this does not build a first info.
  if (!r || !r->device_info || g_display_kind == DISPLAY_PALETTE) return 0;
  bool mono = (r->status & IMAGE_MONO) != 0;
  if (!mono && !(r->palette && r->transparent >= 0)) return 0;
  return image_prepare_device(nullptr, r);
}

int mask_tables(const DeviceInfo* info, int transparent, DeviceInfo* pass1, DeviceInfo* pass2) {
  // Monochrome records also get transparent 216 on a palette display, but their two-entry table is
  // turned away here.
  if (!info || info->entries != 256 || info->header.bit_count != 8 || transparent < 0 ||
      transparent > 255)
    return -1;
  *pass1 = *info;
  *pass2 = *info;
  if (info->usage == DIB_TABLE_PAL) {
    for (int i = 0; i < 256; i++) pass1->table.index[i] = PAL_BLACK;
    pass1->table.index[transparent] = PAL_WHITE;
    pass2->table.index[transparent] = PAL_BLACK;
  } else {
    RgbQuad black = {0, 0, 0, 0}, white = {255, 255, 255, 0};
    for (int i = 0; i < 256; i++) pass1->table.rgb[i] = black;
    pass1->table.rgb[transparent] = white;
    pass2->table.rgb[transparent] = black;
  }
  return 0;
}

int printer_info_build(DeviceInfo* out, const ImageRecord* r, DisplayKind display) {
  RgbQuad white = {255, 255, 255, 0}, black = {0, 0, 0, 0};
  uint32_t white_ref = 0xffffff;
  if (!has_picture(r)) return -1;
  bool jpeg = (r->status & IMAGE_JPEG) != 0;
  // Preparation sets IMAGE_CUBE on monochrome records too, so they are excluded here and take the
  // two-colour path below.
  if (display == DISPLAY_PALETTE && (r->status & IMAGE_CUBE) && !(r->status & IMAGE_MONO)) {
    memset(out, 0, sizeof *out);
    out->picture_width = r->width;
    header_init(&out->header, r->width, r->height, 8);
    out->usage = DIB_TABLE_RGB;
    out->entries = 256;
    memcpy(out->table.rgb, g_program_palette, sizeof out->table.rgb);
    out->table.rgb[PAL_BACKGROUND] = white;
    return 0;
  }
  // Off palette displays the screen's info already has RGB colours; build
  // it for a direct display (sixteen-colour JPEG keeps its table) and
  // whiten what shows the background.
  DisplayKind kind = jpeg && display == DISPLAY_SIXTEEN ? DISPLAY_SIXTEEN : DISPLAY_DIRECT;
  // Passing white as the background is what whitens a transparent entry; text 0 is black.
  if (device_info_build(out, r, kind, white_ref, 0) < 0) return -1;
  if (r->status & IMAGE_MONO) {
    out->table.rgb[0] = white;
    out->table.rgb[1] = black;
  }
  return 0;
}

static void put16(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}
// Low byte first whatever the host's byte order: 0x01020304 is written as 04 03 02 01.
static void put32(uint8_t* p, uint32_t v) {
  put16(p, v);
  put16(p + 2, v >> 16);
}

// Width is separate from h because bmp_encode writes the picture's own width and packed_dib the
// rounded one.
static void put_header(uint8_t* p, const DibHeader* h, int32_t width) {
  put32(p, 40);
  put32(p + 4, (uint32_t)width);
  put32(p + 8, (uint32_t)h->height);
  put16(p + 12, h->planes);
  put16(p + 14, h->bit_count);
  put32(p + 16, h->compression);
  put32(p + 20, h->size_image);
  put32(p + 24, (uint32_t)h->x_pels_per_meter);
  put32(p + 28, (uint32_t)h->y_pels_per_meter);
  put32(p + 32, h->colours_used);
  put32(p + 36, h->colours_important);
}

// RGB entry i of info's table; palette indices go through the program palette.
static RgbQuad table_rgb(const DeviceInfo* info, int i) {
  if (info->usage == DIB_TABLE_PAL) return g_program_palette[info->table.index[i] & 0xff];
  return info->table.rgb[i];
}

// Negative heights must be refused, since callers convert the height to unsigned before
// multiplying.
static bool info_sane(const DeviceInfo* info, const uint8_t* bits) {
  if (!info || !bits || info->header.height <= 0 || info->header.width <= 0) return false;
  int b = info->header.bit_count;
  return b == 1 || b == 8 || b == 24;
}

// A 19 x 7 8-bit picture has rows padded to 20 bytes: offset 54 + 1024 = 1078, pixels 140, total
// 1218.
uint8_t* bmp_encode(const DeviceInfo* info, const uint8_t* bits, DisplayKind display, size_t* size,
                    int* status) {
  *status = BMP_BAD_PICTURE;
  if (!info_sane(info, bits)) return nullptr;
  int bpp = info->header.bit_count;
  if (bpp == 8 && display == DISPLAY_SIXTEEN) {
    *status = BMP_REFUSED;
    return nullptr;
  }
  int32_t width = info->picture_width > 0 ? info->picture_width : info->header.width;
  uint64_t row = image_row_length((uint64_t)width, bpp);
  uint64_t pixels = row * (uint64_t)info->header.height;
  uint32_t entries = bpp == 8 ? 256 : bpp == 1 ? 2 : 0;
  uint64_t offset = 54 + 4 * entries;
  if (pixels > IMAGE_MAX_BYTES) return nullptr;
  uint64_t total = offset + pixels;
  // Zero filling also supplies the reserved bytes 6-9 of the file header, which are not written
  // below.
  uint8_t* out = (uint8_t*)calloc(1, (size_t)total);
  if (!out) {
    *status = BMP_CANNOT_OPEN;
    return nullptr;
  }
  out[0] = 'B';
  out[1] = 'M';
  put32(out + 2, (uint32_t)total);
  put32(out + 10, (uint32_t)offset);
  DibHeader h = info->header;
  h.colours_used = 0;  // the table written always has 2^bpp entries
  h.colours_important = 0;
  put_header(out + 14, &h, width);
  uint8_t* t = out + 54;
  for (uint32_t i = 0; i < entries; i++, t += 4) {
    RgbQuad q;
    if (bpp == 8 && info->usage == DIB_TABLE_PAL)
      q = g_program_palette[i];  // the picture's pixels are program palette indices
    else if ((int32_t)i < info->entries)
      q = table_rgb(info, (int)i);
    else
      q = RgbQuad{0, 0, 0, 0};
    t[0] = q.blue;
    t[1] = q.green;
    t[2] = q.red;
    t[3] = 0;
  }
  // Rows can be copied whole even for a rounded monochrome width: 19 and 32 pixels both take 4
  // bytes once padded to a multiple of four.
  memcpy(out + offset, bits, (size_t)pixels);
  *size = (size_t)total;
  *status = BMP_WRITTEN;
  return out;
}

int write_bmp(WindowContext* w, const char* path, const DeviceInfo* info, const uint8_t* bits) {
  FILE* f = path ? fopen(path, "wb") : nullptr;
  if (!f) {
    report_message(w, MSG_SAVE_FAILED, path ? path : "", nullptr);
    return 0;
  }
  size_t size = 0;
  int status = 0;
  uint8_t* data = bmp_encode(info, bits, g_display_kind, &size, &status);
  if (!data) {
    fclose(f);
    if (status == BMP_REFUSED) {
      if (g_message_hooks.message_box) {
        char caption[256];
        load_text_into(WALLPAPER_REFUSED_CAPTION, caption, sizeof caption);
        g_message_hooks.message_box(w, load_text(WALLPAPER_REFUSED_TEXT), caption);
      }
    } else if (status == BMP_CANNOT_OPEN) {
      report_message(w, MSG_NO_MEMORY, nullptr, nullptr);
    } else {
      report_message(w, MSG_SAVE_FAILED, path, nullptr);
    }
    return 0;
  }
  bool ok = fwrite(data, 1, size, f) == size;
  free(data);
  // Buffered data may not reach the disk until the close, so a full disk can show up only here.
  if (fclose(f) != 0) ok = false;
  if (!ok) {
    report_message(w, MSG_SAVE_FAILED, path, nullptr);
    return 0;
  }
  return 1;
}

// Unlike bmp_encode, this keeps the header's rounded width and a short table. A 9 x 3 picture with
// 16 entries takes 40 + 64 + 3 * 12 = 140 bytes.
uint8_t* packed_dib(const DeviceInfo* info, const uint8_t* bits, size_t* size) {
  if (!info_sane(info, bits)) return nullptr;
  int bpp = info->header.bit_count;
  uint64_t row = image_row_length((uint64_t)info->header.width, bpp);
  uint64_t pixels = row * (uint64_t)info->header.height;
  if (pixels > IMAGE_MAX_BYTES) return nullptr;
  uint32_t entries = bpp == 24 ? 0 : (uint32_t)info->entries;
  uint64_t total = 40 + 4 * entries + pixels;
  uint8_t* out = (uint8_t*)malloc((size_t)total);
  if (!out) return nullptr;
  DibHeader h = info->header;
  h.colours_used = bpp == 24 ? 0 : entries;
  put_header(out, &h, h.width);
  uint8_t* t = out + 40;
  for (uint32_t i = 0; i < entries; i++, t += 4) {
    RgbQuad q = table_rgb(info, (int)i);
    t[0] = q.blue;
    t[1] = q.green;
    t[2] = q.red;
    t[3] = 0;
  }
  // The loop left t just past the last table entry, which is where the pixels start.
  memcpy(t, bits, (size_t)pixels);
  *size = (size_t)total;
  return out;
}
