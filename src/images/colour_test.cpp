// The program palette, the BITMAPINFO of each picture kind on each display,
// the tables of the masked and printed draws, and BMP files checked against
// ImageMagick's reading of them.
#include "images/colour.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/preferences.h"
#include "core/messages.h"

namespace {

// The three channels differ in both colours, so a swap of red and blue shows up in the checks.
const uint32_t kBackground = PREFS_RGB(10, 20, 30);
const uint32_t kText = PREFS_RGB(200, 100, 50);

// r.bits points into the bits vector. Moving a Picture keeps that buffer, but a copy's record
// would still point at the original's pixels. The palette and device_info are not released here:
// each test frees what it created.
struct Picture {
  ImageRecord r;
  std::vector<uint8_t> bits;
};

// A picture of width x height whose pixel (x, y from the top) is value(x, y).
Picture make_picture(int kind_status, int width, int height, int bpp, int transparent,
                     PictureColours* colours, int (*value)(int x, int y)) {
  Picture p;
  memset(&p.r, 0, sizeof p.r);
  p.r.width = width;
  p.r.height = height;
  p.r.status = kind_status;
  p.r.transparent = transparent;
  p.r.palette = colours;
  size_t row = image_row_length(width, bpp);
  // Starting from zero matters for 1-bit pictures, whose set pixels are OR-ed in, and it gives the
  // row padding a known value.
  p.bits.assign(row * height, 0);
  for (int y = 0; y < height; y++) {
    uint8_t* line = &p.bits[(height - 1 - y) * row];  // bottom-up
    for (int x = 0; x < width; x++) {
      int v = value(x, y);
      if (bpp == 1) {
        // The leftmost pixel is the highest bit: x = 10 falls in byte 1 with mask 0x80 >> 2 =
        // 0x20.
        if (v) line[x / 8] |= (uint8_t)(0x80 >> (x % 8));
      } else if (bpp == 8) {
        line[x] = (uint8_t)v;
      } else {
        // The value carries red in its low byte, so 0x804020 is stored as 0x80, 0x40, 0x20: blue
        // 128, green 64, red 32.
        line[3 * x] = (uint8_t)(v >> 16);  // blue, green, red
        line[3 * x + 1] = (uint8_t)(v >> 8);
        line[3 * x + 2] = (uint8_t)v;
      }
    }
  }
  p.r.bits = p.bits.data();
  return p;
}

// Gives each test known settings and a matching program palette. The display kind is a global that
// tests overwrite freely, so it is saved before the test body and put back afterwards.
class Colour : public ::testing::Test {
 protected:
  void SetUp() override {
    prefs_set_defaults(&g_prefs);
    g_prefs.background_color = kBackground;
    g_prefs.text_color = kText;
    // Has to come after the two colours are set, because it copies them into entries 216 and 217.
    colours_refresh_program_palette();
    saved_ = g_display_kind;
  }
  void TearDown() override {
    g_display_kind = saved_;
    prefs_free(&g_prefs);
  }
  DisplayKind saved_;
};

// Only depths of exactly 4 and 8 are special, so the 1-bit and 2-bit cases come out as direct,
// just like 16, 24 and 32.
TEST(DisplayKind, DepthIsTheLargerOfBitsAndPlanes) {
  struct {
    int bits, planes;
    DisplayKind kind;
  } cases[] = {
      {8, 1, DISPLAY_PALETTE}, {1, 8, DISPLAY_PALETTE}, {4, 1, DISPLAY_SIXTEEN},
      {1, 4, DISPLAY_SIXTEEN}, {16, 1, DISPLAY_DIRECT}, {24, 1, DISPLAY_DIRECT},
      {32, 1, DISPLAY_DIRECT}, {1, 1, DISPLAY_DIRECT},  {2, 1, DISPLAY_DIRECT},
  };
  for (auto& c : cases) EXPECT_EQ(display_classify(c.bits, c.planes), c.kind) << c.bits << "x" << c.planes;
}

TEST_F(Colour, ProgramPaletteIsTheCubeThenTheTwoSettings) {
  RgbQuad p[256];
  // Filling with a nonzero pattern first proves that the builder itself clears the reserved bytes
  // and the entries from 218 on.
  memset(p, 0x5a, sizeof p);
  colours_build_program_palette(p, kBackground, kText);
  for (int r = 0; r < 6; r++)
    for (int g = 0; g < 6; g++)
      for (int b = 0; b < 6; b++) {
        const RgbQuad& q = p[36 * r + 6 * g + b];
        ASSERT_EQ(q.red, r * 51);
        ASSERT_EQ(q.green, g * 51);
        ASSERT_EQ(q.blue, b * 51);
        ASSERT_EQ(q.reserved, 0);
      }
  EXPECT_EQ(p[0].red + p[0].green + p[0].blue, 0);
  // The AND of the three channels is 255 only when each of them is 255, so one check covers white.
  EXPECT_EQ(p[215].red & p[215].green & p[215].blue, 255);
  EXPECT_EQ(p[216].red, 10);
  EXPECT_EQ(p[216].green, 20);
  EXPECT_EQ(p[216].blue, 30);
  EXPECT_EQ(p[217].red, 200);
  EXPECT_EQ(p[217].blue, 50);
  for (int i = 218; i < 256; i++) {
    // The OR is zero only when all four bytes are zero.
    EXPECT_EQ(p[i].red | p[i].green | p[i].blue | p[i].reserved, 0) << i;
  }
  // Every cube colour maps back to its own entry.
  for (int i = 0; i < 216; i++) EXPECT_EQ(cube_index(p[i].red, p[i].green, p[i].blue), i);
}

// Yields 0 or 1, so it fits 1-bit pictures as well as 8-bit ones.
int checker(int x, int y) { return (x + y) & 1; }
// Stays below 200, inside the 218 program palette entries, so the same pixels work on each display
// kind. Pixel (2, 1) is 14 + 3 = 17.
int index_ramp(int x, int y) { return (x * 7 + y * 3) % 200; }

// Entry i is the grey of level i, so a colour read back from a table tells which entry it came
// from. The caller releases the result with picture_colours_free.
PictureColours* grey_colours() {
  uint8_t quads[1024];
  for (int i = 0; i < 256; i++) {
    quads[4 * i] = quads[4 * i + 1] = quads[4 * i + 2] = (uint8_t)i;
    quads[4 * i + 3] = 0;
  }
  return picture_colours_new(quads, 256);
}

// Runs each picture kind through device_info_build for the three display kinds. The width of 21 is
// not a multiple of 16, so the monochrome header must say 32 while picture_width stays 21.
TEST_F(Colour, DeviceInfoPerKindAndDisplay) {
  PictureColours* grey = grey_colours();
  struct Case {
    const char* name;
    int status;
    int bpp;
    DisplayKind display;
    int header_bits, header_width, entries, usage;
  } cases[] = {
      {"mono on palette", IMAGE_MONO, 1, DISPLAY_PALETTE, 1, 32, 2, DIB_TABLE_PAL},
      {"gif on palette", 0, 8, DISPLAY_PALETTE, 8, 21, 256, DIB_TABLE_PAL},
      {"jpeg on palette", IMAGE_JPEG, 8, DISPLAY_PALETTE, 8, 21, 256, DIB_TABLE_PAL},
      {"jpeg on sixteen", IMAGE_JPEG, 8, DISPLAY_SIXTEEN, 8, 21, 16, DIB_TABLE_RGB},
      {"gif on sixteen", 0, 8, DISPLAY_SIXTEEN, 8, 21, 256, DIB_TABLE_RGB},
      {"mono on sixteen", IMAGE_MONO, 1, DISPLAY_SIXTEEN, 1, 32, 2, DIB_TABLE_RGB},
      {"jpeg on direct", IMAGE_JPEG, 24, DISPLAY_DIRECT, 24, 21, 0, DIB_TABLE_RGB},
      {"gif on direct", 0, 8, DISPLAY_DIRECT, 8, 21, 256, DIB_TABLE_RGB},
      {"mono on direct", IMAGE_MONO, 1, DISPLAY_DIRECT, 1, 32, 2, DIB_TABLE_RGB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the GIF cases have status 0, and only they get the grey palette and the transparent
    // index 9; the rest pass -1 and no palette.
    Picture p = make_picture(c.status, 21, 5, c.bpp, c.status ? -1 : 9, c.status ? nullptr : grey,
                             c.bpp == 1 ? checker : index_ramp);
    DeviceInfo info;
    ASSERT_EQ(device_info_build(&info, &p.r, c.display, kBackground, kText), 0);
    EXPECT_EQ(info.header.size, 40u);
    EXPECT_EQ(info.header.planes, 1);
    EXPECT_EQ(info.header.compression, 0u);
    EXPECT_EQ(info.header.size_image, 0u);
    EXPECT_EQ(info.header.bit_count, c.header_bits);
    EXPECT_EQ(info.header.width, c.header_width);
    EXPECT_EQ(info.header.height, 5);
    EXPECT_EQ(info.entries, c.entries);
    EXPECT_EQ(info.usage, c.usage);
    EXPECT_EQ(info.picture_width, 21);
    if (c.display == DISPLAY_PALETTE && c.bpp == 1) {
      EXPECT_EQ(info.table.index[0], 216);
      EXPECT_EQ(info.table.index[1], 217);
    } else if (c.display == DISPLAY_PALETTE) {
      // Entries 218-255 all point at entry 0, so a stray pixel value still lands on a defined
      // colour.
      for (int i = 0; i < 256; i++) ASSERT_EQ(info.table.index[i], i <= 217 ? i : 0) << i;
    } else if (c.bpp == 1) {
      EXPECT_EQ(info.table.rgb[0].red, 10);
      EXPECT_EQ(info.table.rgb[0].blue, 30);
      EXPECT_EQ(info.table.rgb[1].red, 200);
    } else if (c.entries == 16) {
      for (int i = 0; i < 16; i++) {
        EXPECT_EQ(info.table.rgb[i].red, g_sixteen_colours[i][0]);
        EXPECT_EQ(info.table.rgb[i].green, g_sixteen_colours[i][1]);
        EXPECT_EQ(info.table.rgb[i].blue, g_sixteen_colours[i][2]);
      }
    } else if (c.entries == 256) {
      // Entries 8 and 10 sit on either side of the transparent one and must keep their own grey,
      // which shows that a single entry was replaced.
      EXPECT_EQ(info.table.rgb[8].red, 8);
      EXPECT_EQ(info.table.rgb[10].green, 10);
      // The transparent entry shows the background colour.
      EXPECT_EQ(info.table.rgb[9].red, 10);
      EXPECT_EQ(info.table.rgb[9].green, 20);
      EXPECT_EQ(info.table.rgb[9].blue, 30);
    }
  }
  picture_colours_free(grey);
}

// Preparing on a palette display changes the record as well as its info. A JPEG keeps its
// transparent index; the other kinds get 216 whether or not they had one. Direct displays leave
// both fields alone.
TEST_F(Colour, PreparingOnAPaletteDisplayMakesCubePictures) {
  struct {
    int status;
    int transparent_before, transparent_after;
  } cases[] = {
      {0, -1, 216},
      {0, 4, 216},
      {IMAGE_JPEG, -1, -1},
      {IMAGE_MONO, -1, 216},
  };
  g_display_kind = DISPLAY_PALETTE;
  for (auto& c : cases) {
    Picture p = make_picture(c.status, 8, 3, c.status == IMAGE_MONO ? 1 : 8, c.transparent_before,
                             nullptr, checker);
    ASSERT_EQ(image_prepare_device(nullptr, &p.r), 0);
    EXPECT_EQ(p.r.transparent, c.transparent_after);
    // The original bits must survive, since IMAGE_CUBE is added to the status and does not replace
    // it.
    EXPECT_EQ(p.r.status, c.status | IMAGE_CUBE);
    ASSERT_NE(p.r.device_info, nullptr);
    // Preparing again replaces the info (the old one is freed: ASan says so).
    ASSERT_EQ(image_prepare_device(nullptr, &p.r), 0);
    free(p.r.device_info);
  }
  g_display_kind = DISPLAY_DIRECT;
  Picture p = make_picture(0, 8, 3, 8, 4, nullptr, checker);
  ASSERT_EQ(image_prepare_device(nullptr, &p.r), 0);
  EXPECT_EQ(p.r.transparent, 4);
  EXPECT_EQ(p.r.status, 0);
  free(p.r.device_info);
  // Clearing the pointer is required: image_prepare_device frees the old info before it looks at
  // the bits, so a stale pointer would be freed twice.
  p.r.device_info = nullptr;
  // Nothing to prepare without bits.
  p.r.bits = nullptr;
  EXPECT_EQ(image_prepare_device(nullptr, &p.r), -1);
  EXPECT_EQ(p.r.device_info, nullptr);
}

// Covers the two kinds of record that hold a setting's colour in their table: a palette with a
// transparent index, and monochrome. Both are prepared with the old background, then refreshed
// after the change.
TEST_F(Colour, RefreshFollowsTheBackgroundSetting) {
  g_display_kind = DISPLAY_DIRECT;
  PictureColours* grey = grey_colours();
  Picture gif = make_picture(0, 4, 4, 8, 3, grey, checker);
  Picture mono = make_picture(IMAGE_MONO, 4, 4, 1, -1, nullptr, checker);
  ASSERT_EQ(image_prepare_device(nullptr, &gif.r), 0);
  ASSERT_EQ(image_prepare_device(nullptr, &mono.r), 0);
  // The program palette is not refreshed here, because on a direct display the tables take their
  // colours straight from g_prefs.
  g_prefs.background_color = PREFS_RGB(1, 2, 3);
  EXPECT_EQ(image_refresh_device(&gif.r), 0);
  EXPECT_EQ(image_refresh_device(&mono.r), 0);
  // Entry 3 is the GIF's transparent index; its red was 10 before the refresh.
  EXPECT_EQ(((DeviceInfo*)gif.r.device_info)->table.rgb[3].red, 1);
  // Entry 0 of a monochrome table is the background, so its blue goes from 30 to 3.
  EXPECT_EQ(((DeviceInfo*)mono.r.device_info)->table.rgb[0].blue, 3);
  free(gif.r.device_info);
  free(mono.r.device_info);
  picture_colours_free(grey);
}

// Checks both forms of table, RGB colours and palette indices. In pass 1 only the transparent
// entry is white; in pass 2 it is black and the other entries equal those of the source table.
TEST_F(Colour, MaskTablesSeparateTheTransparentEntry) {
  PictureColours* grey = grey_colours();
  Picture p = make_picture(0, 4, 4, 8, 7, grey, checker);
  for (DisplayKind d : {DISPLAY_DIRECT, DISPLAY_PALETTE}) {
    DeviceInfo info, one, two;
    ASSERT_EQ(device_info_build(&info, &p.r, d, kBackground, kText), 0);
    // device_info_build leaves the record alone, so on the palette display the index that
    // image_prepare_device would have stored is given by hand.
    int t = d == DISPLAY_PALETTE ? (int)CUBE_TRANSPARENT : 7;
    ASSERT_EQ(mask_tables(&info, t, &one, &two), 0);
    for (int i = 0; i < 256; i++) {
      if (d == DISPLAY_PALETTE) {
        ASSERT_EQ(one.table.index[i], i == t ? PAL_WHITE : PAL_BLACK);
        ASSERT_EQ(two.table.index[i], i == t ? (int)PAL_BLACK : (int)info.table.index[i]);
      } else {
        int expect = i == t ? 255 : 0;
        ASSERT_EQ(one.table.rgb[i].red, expect);
        ASSERT_EQ(one.table.rgb[i].blue, expect);
        ASSERT_EQ(two.table.rgb[i].green, i == t ? 0 : info.table.rgb[i].green);
      }
    }
    // A transparent index of -1 means that there is nothing to mask.
    EXPECT_EQ(mask_tables(&info, -1, &one, &two), -1);
  }
  // Two-colour and 24-bit pictures are never masked.
  Picture mono = make_picture(IMAGE_MONO, 4, 4, 1, -1, nullptr, checker);
  DeviceInfo info, one, two;
  ASSERT_EQ(device_info_build(&info, &mono.r, DISPLAY_PALETTE, kBackground, kText), 0);
  // The index is valid for a full table, so the refusal comes from the two-entry, 1-bit info.
  EXPECT_EQ(mask_tables(&info, 216, &one, &two), -1);
  picture_colours_free(grey);
}

// Follows one picture of each kind through printer_info_build: own colours, cube indices,
// monochrome, and JPEG with a table or with 24 bits.
TEST_F(Colour, PrinterTablesPrintTransparencyWhite) {
  PictureColours* grey = grey_colours();
  Picture gif = make_picture(0, 4, 4, 8, 7, grey, checker);
  DeviceInfo info;
  ASSERT_EQ(printer_info_build(&info, &gif.r, DISPLAY_DIRECT), 0);
  EXPECT_EQ(info.usage, DIB_TABLE_RGB);
  EXPECT_EQ(info.table.rgb[7].red & info.table.rgb[7].green & info.table.rgb[7].blue, 255);
  // The neighbour of transparent entry 7 keeps its own grey.
  EXPECT_EQ(info.table.rgb[6].red, 6);

  // Sets by hand the flag that preparation on a palette display would add, which sends the same
  // picture down the program palette branch.
  gif.r.status = IMAGE_CUBE;
  ASSERT_EQ(printer_info_build(&info, &gif.r, DISPLAY_PALETTE), 0);
  EXPECT_EQ(info.usage, DIB_TABLE_RGB);
  EXPECT_EQ(info.table.rgb[216].red & info.table.rgb[216].blue, 255);
  // Entry 36 is the cube colour r=1, g=0, b=0, hence red 51.
  EXPECT_EQ(info.table.rgb[36].red, 51);

  Picture mono = make_picture(IMAGE_MONO, 4, 4, 1, -1, nullptr, checker);
  // The settings have other colours, so white and black here show that a printed monochrome
  // picture ignores them even on a palette display.
  ASSERT_EQ(printer_info_build(&info, &mono.r, DISPLAY_PALETTE), 0);
  EXPECT_EQ(info.table.rgb[0].red, 255);
  EXPECT_EQ(info.table.rgb[1].red, 0);

  Picture jpeg = make_picture(IMAGE_JPEG, 4, 4, 8, -1, nullptr, checker);
  ASSERT_EQ(printer_info_build(&info, &jpeg.r, DISPLAY_SIXTEEN), 0);
  EXPECT_EQ(info.entries, 16);
  Picture jpeg24 = make_picture(IMAGE_JPEG, 4, 4, 24, -1, nullptr, checker);
  ASSERT_EQ(printer_info_build(&info, &jpeg24.r, DISPLAY_DIRECT), 0);
  EXPECT_EQ(info.header.bit_count, 24);
  picture_colours_free(grey);
}

// --- BMP files -------------------------------------------------------------

std::string g_box_text, g_box_caption;
// Stands in for the message box. The strings are copied because the caption is a local buffer of
// write_bmp and is gone once that returns.
void record_box(WindowContext*, const char* text, const char* caption) {
  g_box_text = text;
  g_box_caption = caption;
}

// Returns what the command printed, or an empty string when it could not be started, so a failure
// shows up as a mismatch in the comparison that follows.
std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// Both tools are needed: identify reads the size and convert reads the pixels.
bool have_imagemagick() { return system("command -v identify >/dev/null 2>&1 && command -v convert >/dev/null 2>&1") == 0; }

// "r,g,b" of pixel (x, y from the top) as ImageMagick reads the file.
std::string pixel_of(const std::string& path, int x, int y) {
  std::string out = run("convert '" + path + "' -format '%[fx:int(255*p{" + std::to_string(x) + "," +
                        std::to_string(y) + "}.r)],%[fx:int(255*p{" + std::to_string(x) + "," +
                        std::to_string(y) + "}.g)],%[fx:int(255*p{" + std::to_string(x) + "," +
                        std::to_string(y) + "}.b)]' info:");
  return out;
}

std::vector<uint8_t> read_file(const std::string& path) {
  std::vector<uint8_t> v;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return v;
  int c;
  while ((c = fgetc(f)) != EOF) v.push_back((uint8_t)c);
  fclose(f);
  return v;
}

// The top byte is widened to unsigned before the shift; as a plain int, a value of 0x80 or more
// would be shifted into the sign bit.
uint32_t le32(const std::vector<uint8_t>& v, size_t at) {
  return v[at] | v[at + 1] << 8 | v[at + 2] << 16 | (uint32_t)v[at + 3] << 24;
}

// Adds a recording message box and a scratch file to the colour fixture. The process id in the
// file name keeps test processes that run at the same time from overwriting each other's file.
class Bmp : public Colour {
 protected:
  void SetUp() override {
    Colour::SetUp();
    g_message_hooks.message_box = record_box;
    g_box_text.clear();
    path_ = "/tmp/orrery_bmp_" + std::to_string(getpid()) + ".bmp";
  }
  // Undoes the set-up in reverse, with the base class last. Some tests never create the file, and
  // remove then simply fails without effect.
  void TearDown() override {
    g_message_hooks.message_box = nullptr;
    remove(path_.c_str());
    Colour::TearDown();
  }
  std::string path_;
};

// Column 0 is black and column 1 white; from column 2 on, red is full and blue rises with y. Pixel
// (2, 1) is 180 + 1 = 181, which is red 255, green 0, blue 51.
int cube_pixels(int x, int y) { return x == 0 ? 0 : x == 1 ? 215 : 36 * 5 + (y % 6); }
int rgb_pixels(int x, int y) { return x == 0 ? 0x0000ff : x == 1 ? 0x00ff00 : 0x804020; }  // r | g<<8 | b<<16

// Writes each picture kind, checks the raw header bytes, and then has an independent reader
// confirm size and colours. That catches errors in row order, padding or channel order which a
// check against the encoder's own layout could miss.
TEST_F(Bmp, EachKindIsWrittenAndReadsBack) {
  PictureColours* grey = grey_colours();
  struct Case {
    const char* name;
    DisplayKind display;
    int status, bpp;
    PictureColours* colours;
    int (*value)(int, int);
    int table_entries;
    // Expected colour of pixels (0, 0), (1, 0) and (2, 1).
    const char* p00;
    const char* p10;
    const char* p21;
  } cases[] = {
      {"mono, palette display", DISPLAY_PALETTE, IMAGE_MONO, 1, nullptr, checker, 2, "10,20,30", "200,100,50", "200,100,50"},
      {"mono, direct display", DISPLAY_DIRECT, IMAGE_MONO, 1, nullptr, checker, 2, "10,20,30", "200,100,50", "200,100,50"},
      {"cube, palette display", DISPLAY_PALETTE, 0, 8, nullptr, cube_pixels, 256, "0,0,0", "255,255,255", "255,0,51"},
      {"own colours, direct display", DISPLAY_DIRECT, 0, 8, grey, index_ramp, 256, "0,0,0", "7,7,7", "17,17,17"},
      {"24-bit, direct display", DISPLAY_DIRECT, IMAGE_JPEG, 24, nullptr, rgb_pixels, 0, "255,0,0", "0,255,0", "32,64,128"},
  };
  if (!have_imagemagick()) GTEST_SKIP() << "ImageMagick is not installed";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Must be set before the picture is prepared, and stay set for the write: both steps read the
    // global.
    g_display_kind = c.display;
    Picture p = make_picture(c.status, 19, 7, c.bpp, -1, c.colours, c.value);
    ASSERT_EQ(image_prepare_device(nullptr, &p.r), 0);
    ASSERT_EQ(write_bmp(nullptr, path_.c_str(), (DeviceInfo*)p.r.device_info, p.r.bits), 1);
    std::vector<uint8_t> f = read_file(path_);
    size_t row = image_row_length(19, c.bpp);
    size_t offset = 54 + 4 * c.table_entries;
    // For the monochrome case this is 54 + 8 + 7 * 4 = 90 bytes; for 24 bits, 57 bytes a row are
    // padded to 60, giving 54 + 7 * 60 = 474.
    ASSERT_EQ(f.size(), offset + row * 7);
    EXPECT_EQ(f[0], 'B');
    EXPECT_EQ(f[1], 'M');
    EXPECT_EQ(le32(f, 2), f.size());
    EXPECT_EQ(le32(f, 6), 0u);
    EXPECT_EQ(le32(f, 10), offset);
    EXPECT_EQ(le32(f, 14), 40u);
    EXPECT_EQ(le32(f, 18), 19u);  // the picture's own width, not the rounded one
    EXPECT_EQ(le32(f, 22), 7u);
    EXPECT_EQ(run("identify -format '%w %h' '" + path_ + "'"), "19 7");
    EXPECT_EQ(pixel_of(path_, 0, 0), c.p00);
    EXPECT_EQ(pixel_of(path_, 1, 0), c.p10);
    EXPECT_EQ(pixel_of(path_, 2, 1), c.p21);
    if (c.table_entries == 256 && c.display == DISPLAY_PALETTE) {
      // Entries past the program palette are zero.
      for (int i = 218; i < 256; i++) ASSERT_EQ(le32(f, 54 + 4 * i), 0u) << i;
      // Table entries are blue, green, red, zero, so red is the third byte: 54 + 864 + 2 = 920.
      EXPECT_EQ(f[54 + 4 * 216 + 2], 10);  // red of the background entry
    }
    free(p.r.device_info);
  }
  EXPECT_TRUE(g_box_text.empty());
  picture_colours_free(grey);
}

// The refusal depends on the 8-bit depth and the display together. It must reach the user through
// the message box, and a 1-bit picture on the same display must still be written.
TEST_F(Bmp, SixteenColourDisplaysRefuseEightBitPictures) {
  g_display_kind = DISPLAY_SIXTEEN;
  Picture p = make_picture(IMAGE_JPEG, 5, 5, 8, -1, nullptr, checker);
  ASSERT_EQ(image_prepare_device(nullptr, &p.r), 0);
  EXPECT_EQ(write_bmp(nullptr, path_.c_str(), (DeviceInfo*)p.r.device_info, p.r.bits), 0);
  EXPECT_EQ(g_box_text, "Your 16 colors display can not set the image as a wallpaper!");
  EXPECT_EQ(g_box_caption, "Set Image As Wallpaper  Error");
  free(p.r.device_info);
  // A monochrome picture is fine there.
  g_box_text.clear();
  Picture m = make_picture(IMAGE_MONO, 5, 5, 1, -1, nullptr, checker);
  ASSERT_EQ(image_prepare_device(nullptr, &m.r), 0);
  EXPECT_EQ(write_bmp(nullptr, path_.c_str(), (DeviceInfo*)m.r.device_info, m.r.bits), 1);
  EXPECT_TRUE(g_box_text.empty());
  free(m.r.device_info);
}

TEST_F(Bmp, AnUnopenableFileFails) {
  g_display_kind = DISPLAY_DIRECT;
  Picture m = make_picture(IMAGE_MONO, 5, 5, 1, -1, nullptr, checker);
  ASSERT_EQ(image_prepare_device(nullptr, &m.r), 0);
  EXPECT_EQ(write_bmp(nullptr, "/nonexistent-dir/x.bmp", (DeviceInfo*)m.r.device_info, m.r.bits), 0);
  // Here the file can be opened, but there is no info to encode, so the call fails at a later step
  // than the one above.
  EXPECT_EQ(write_bmp(nullptr, path_.c_str(), nullptr, m.r.bits), 0);
  free(m.r.device_info);
}

// Covers table lengths of 256, 16, 0 and 2. The size must follow the entries the info declares,
// not the 2^bpp entries that a BMP file gets.
TEST_F(Bmp, PackedDibCarriesTheDeclaredTable) {
  PictureColours* grey = grey_colours();
  struct {
    DisplayKind display;
    int status, bpp, table;
  } cases[] = {
      {DISPLAY_DIRECT, 0, 8, 256},
      {DISPLAY_SIXTEEN, IMAGE_JPEG, 8, 16},
      {DISPLAY_DIRECT, IMAGE_JPEG, 24, 0},
      {DISPLAY_DIRECT, IMAGE_MONO, 1, 2},
  };
  for (auto& c : cases) {
    g_display_kind = c.display;
    Picture p = make_picture(c.status, 9, 3, c.bpp, 2, c.status ? nullptr : grey, checker);
    ASSERT_EQ(image_prepare_device(nullptr, &p.r), 0);
    size_t size = 0;
    uint8_t* dib = packed_dib((DeviceInfo*)p.r.device_info, p.r.bits, &size);
    ASSERT_NE(dib, nullptr);
    // For the 16-entry case this is 40 + 64 + 3 * 12 = 140. The monochrome header says 16 pixels
    // rather than 9, but both widths take 4 bytes a row.
    EXPECT_EQ(size, 40 + 4 * c.table + image_row_length(9, c.bpp) * 3);
    // The pixels are compared from the end of the block, so this also shows that nothing follows
    // them.
    EXPECT_EQ(memcmp(dib + size - p.bits.size(), p.bits.data(), p.bits.size()), 0);
    free(dib);
    free(p.r.device_info);
  }
  picture_colours_free(grey);
}

}  // namespace
