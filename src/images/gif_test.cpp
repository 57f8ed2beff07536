/*
 * Checks the GIF decoder against two sources: stored image files with their expected indices and
 * palettes, and small files built in memory by make_gif. The files go through gif_decode_buffer in
 * one call or through gif_run in pieces, and both ways end in a Picture with unpadded rows, top
 * row first, so results compare directly. The stream tests drive the same format through a Stream
 * and its ImageTarget, with a Recorder noting what is published. Bitmaps handed out are owned by
 * the receiver, so the helpers here free them.
 */
#include "images/gif.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/messages.h"
#include "images/image_test_util.h"
#include "pipeline/stream.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// ---- A small GIF writer: literal codes only, a clear code before the table
// would grow, so every code has the minimum size + 1 bits.

struct GifRecipe {
  int width = 4, height = 4;
  Bytes pixels;           // top row first
  Bytes global, local;    // RGB triples, a power of two of them, or empty
  Bytes gce;              // first sub-block of a Graphic Control Extension, or empty
  bool interlaced = false;
  int min_code_size = 8;
  bool end_code = true;
  // Must be from 1 to 255: the length is written as one byte, and with 0 the loop that cuts the
  // data would not advance.
  size_t block_size = 255;  // data sub-block length
};

// GIF stores 16-bit numbers low byte first, so 300 goes out as 44, 1.
void put16(Bytes& b, int v) {
  b.push_back((uint8_t)v);
  b.push_back((uint8_t)(v >> 8));
}

// Gives the size field of a colour table, where n stands for 2 << n entries: 2 entries give 0, 4
// give 1, 256 give 7.
int table_bits(size_t entries) {
  int n = 0;
  while ((2u << n) < entries) n++;
  return n;
}

// Writes signature, screen descriptor, global table, optional extension, one image and the
// trailer, in that order. Several tests patch or cut the result at fixed offsets, counting 13
// bytes before the global table and 10 for the image descriptor, so a change of layout here must
// be carried over to them.
Bytes make_gif(const GifRecipe& g) {
  Bytes b = {'G', 'I', 'F', '8', '9', 'a'};
  put16(b, g.width);
  put16(b, g.height);
  b.push_back(g.global.empty() ? 0 : (uint8_t)(0x80 | table_bits(g.global.size() / 3)));
  b.push_back(0);
  b.push_back(0);
  b.insert(b.end(), g.global.begin(), g.global.end());
  if (!g.gce.empty()) {
    b.push_back('!');
    b.push_back(0xF9);
    b.push_back((uint8_t)g.gce.size());
    b.insert(b.end(), g.gce.begin(), g.gce.end());
    // An empty sub-block ends the extension.
    b.push_back(0);
  }
  b.push_back(',');
  put16(b, 0);
  put16(b, 0);
  put16(b, g.width);
  put16(b, g.height);
  int flags = g.interlaced ? 0x40 : 0;
  if (!g.local.empty()) flags |= 0x80 | table_bits(g.local.size() / 3);
  b.push_back((uint8_t)flags);
  b.insert(b.end(), g.local.begin(), g.local.end());
  b.push_back((uint8_t)g.min_code_size);

  std::vector<int> order;  // picture rows in the order they are sent
  if (g.interlaced) {
    // The four interlace passes. With a height of 16 the rows go out as 0, 8, then 4, 12, then 2,
    // 6, 10, 14, then the odd ones.
    const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
    for (int p = 0; p < 4; p++)
      for (int r = start[p]; r < g.height; r += step[p]) order.push_back(r);
  } else {
    for (int r = 0; r < g.height; r++) order.push_back(r);
  }
  // The clear code follows the literals and the end code follows it. A minimum size of 8 gives
  // literals 0 to 255, clear 256, end 257 and codes of 9 bits.
  int clear = 1 << g.min_code_size, size = g.min_code_size + 1;
  Bytes data;
  uint32_t acc = 0;
  int bits = 0;
  // Packs codes from the lowest bit up. Fewer than 8 bits stay in acc between calls, so even a
  // 12-bit code fits in its 32 bits.
  auto emit = [&](int code) {
    acc |= (uint32_t)code << bits;
    bits += size;
    while (bits >= 8) {
      data.push_back((uint8_t)acc);
      acc >>= 8;
      bits -= 8;
    }
  };
  emit(clear);
  // A decoder adds one table entry for each code after the first that follows a clear. With clear
  // at 256 the free entries start at 258, so 254 literals fill them up to 510 and the codes stay
  // at 9 bits. A minimum size of 1 leaves no room, so a clear then goes between every two
  // literals.
  int run = 0, per_clear = clear - 2 > 0 ? clear - 2 : 1;
  for (int r : order)
    for (int x = 0; x < g.width; x++) {
      if (run == per_clear) {
        emit(clear);
        run = 0;
      }
      // The mask keeps the value a literal, so that a pixel cannot turn into the clear or end
      // code.
      emit(g.pixels[(size_t)r * g.width + x] & (clear - 1));
      run++;
    }
  if (g.end_code) emit(clear + 1);
  // The last bits go out in a byte of their own, its upper bits zero.
  if (bits) data.push_back((uint8_t)acc);
  for (size_t i = 0; i < data.size(); i += g.block_size) {
    size_t n = data.size() - i < g.block_size ? data.size() - i : g.block_size;
    b.push_back((uint8_t)n);
    b.insert(b.end(), data.begin() + i, data.begin() + i + n);
  }
  // A sub-block of length 0 ends the image data, and the semicolon is the trailer.
  b.push_back(0);
  b.push_back(';');
  return b;
}

// Spreads greys evenly from black to white: 4 entries give 0, 85, 170, 255. Needs at least 2
// entries, as it divides by entries - 1.
Bytes grey_table(int entries) {
  Bytes t;
  for (int i = 0; i < entries; i++) {
    uint8_t v = (uint8_t)(i * 255 / (entries - 1));
    t.insert(t.end(), {v, v, v});
  }
  return t;
}

// Direct display leaves the pixels as the file's own indices, so tests can compare them with what
// was written.
GifOptions keep_options() {
  GifOptions o = {};
  o.display = DISPLAY_DIRECT;
  return o;
}

// Palette display turns each pixel into a colour-cube index, with CUBE_TRANSPARENT for transparent
// ones.
GifOptions cube_options(bool dither) {
  GifOptions o = {};
  o.display = DISPLAY_PALETTE;
  o.dither = dither;
  return o;
}

// A decoded picture, rows turned top row first.
struct Picture {
  bool ok = false;
  // The -2 is neither a colour index nor the -1 that means none, so a value that was never set
  // stands out.
  int width = 0, height = 0, transparent = -2;
  Bytes pixels;
  Bytes palette;  // RGBQUAD x 256
};

// Takes ownership of bits and frees it after copying. Null bits give a Picture with ok false, and
// its other fields then mean nothing.
Picture to_picture(uint8_t* bits, int w, int h, int transparent, const uint8_t* palette) {
  Picture p;
  if (!bits) return p;
  p.ok = true;
  p.width = w;
  p.height = h;
  p.transparent = transparent;
  // Bitmap rows are padded to 4 bytes: a width of 23 takes 24. Only the first w bytes are copied,
  // so padding never enters a comparison.
  size_t row = ((size_t)w + 3) & ~(size_t)3;
  for (int r = 0; r < h; r++) {
    // The bitmap is bottom-up, so picture row 0 is the last row in memory.
    const uint8_t* src = bits + (size_t)(h - 1 - r) * row;
    p.pixels.insert(p.pixels.end(), src, src + w);
  }
  if (palette) p.palette.assign(palette, palette + 1024);
  free(bits);
  return p;
}

Picture decode_whole(const Bytes& file, const GifOptions& o) {
  int32_t w = 0, h = 0, t = -2;
  uint8_t palette[1024];
  uint8_t* bits = gif_decode_buffer(&o, file.data(), file.size(), &w, &h, &t, palette);
  return to_picture(bits, w, h, t, palette);
}

// Feeds the file in pieces cut at the given offsets (ascending), then final.
Picture decode_pieces(const Bytes& file, const GifOptions& o, const std::vector<size_t>& cuts) {
  GifDecoder* d = (GifDecoder*)malloc(sizeof(GifDecoder));
  gif_init(d, &o);
  size_t at = 0;
  int state = 0;
  // One more round than there are cuts: the last piece runs to the end of the file. A cut at 0 or
  // at the file's size makes an empty piece, which the decoder has to accept.
  for (size_t i = 0; i <= cuts.size() && state != GIF_FAILED; i++) {
    size_t end = i < cuts.size() ? cuts[i] : file.size();
    GifInput in = {file.data() + at, end - at, 0, false};
    state = gif_run(&in, d);
    at = end;
  }
  // An empty input with the final flag tells the decoder that nothing more will come. The result
  // of this call decides whether there is a picture.
  GifInput last = {nullptr, 0, 0, true};
  if (state != GIF_FAILED) state = gif_run(&last, d);
  Picture p;
  if (state == GIF_DONE) {
    p = to_picture(d->bits, d->width, d->height, d->transparent, d->palette_out);
    // to_picture has already freed the bitmap, so the decoder must not still point to it when it
    // is released.
    d->bits = nullptr;
  }
  gif_release(d);
  free(d);
  return p;
}

struct Oracle {
  int width = 0, height = 0, transparent = -1;
  Bytes indices, rgb;
};

// Reads the expected result from three files beside the image: one index per pixel, RGB triples,
// and a text of width, height and transparent index. A number missing from the text leaves the
// default in place.
Oracle load_oracle(const std::string& dir, const std::string& stem) {
  Oracle o;
  o.indices = read_bytes(dir + "/" + stem + ".idx");
  o.rgb = read_bytes(dir + "/" + stem + ".pal");
  Bytes info = read_bytes(dir + "/" + stem + ".info");
  std::string text(info.begin(), info.end());
  sscanf(text.c_str(), "%d %d %d", &o.width, &o.height, &o.transparent);
  return o;
}

int oracle_cube(const Oracle& o, int index) {
  // Transparency is tested first, because the transparent index also has a palette colour that
  // would otherwise be mapped to the cube.
  if (index == o.transparent) return CUBE_TRANSPARENT;
  return cube_index(o.rgb[index * 3], o.rgb[index * 3 + 1], o.rgb[index * 3 + 2]);
}

const char* const kRealFiles[] = {"plasma", "plasma_i", "small", "small_i", "small_t",
                                  "small_ti", "logo", "logo_i", "anim", "grey"};

// ---- Real files, Pillow as the oracle -------------------------------------

TEST(GifRealFiles, KeepModeGivesTheFileIndicesAndPalette) {
  REQUIRE_TEST_IMAGES(dir);
  for (const char* stem : kRealFiles) {
    SCOPED_TRACE(stem);
    Oracle o = load_oracle(dir, stem);
    Picture p = decode_whole(read_bytes(dir + "/" + stem + ".gif"), keep_options());
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.width, o.width);
    EXPECT_EQ(p.height, o.height);
    EXPECT_EQ(p.transparent, o.transparent);
    EXPECT_EQ(p.pixels, o.indices);
    for (int i = 0; i < 256; i++) {
      // Pillow may list fewer entries than the table holds; compare the used ones.
      bool used = memchr(o.indices.data(), i, o.indices.size()) != nullptr;
      if (!used) continue;
      // The decoder's palette is in RGBQUAD order, blue first, while the oracle's triples start
      // with red; hence offset 2 against offset 0.
      EXPECT_EQ(p.palette[i * 4 + 2], o.rgb[i * 3]) << "entry " << i;
      EXPECT_EQ(p.palette[i * 4 + 1], o.rgb[i * 3 + 1]) << "entry " << i;
      EXPECT_EQ(p.palette[i * 4 + 0], o.rgb[i * 3 + 2]) << "entry " << i;
      EXPECT_EQ(p.palette[i * 4 + 3], 0);
    }
  }
}

TEST(GifRealFiles, CubeModeMapsEachPixelToItsNearestCubeColour) {
  REQUIRE_TEST_IMAGES(dir);
  for (const char* stem : kRealFiles) {
    SCOPED_TRACE(stem);
    Oracle o = load_oracle(dir, stem);
    Picture p = decode_whole(read_bytes(dir + "/" + stem + ".gif"), cube_options(false));
    ASSERT_TRUE(p.ok);
    // Sizes are asserted first so that the loop cannot read past the oracle's indices.
    ASSERT_EQ(p.pixels.size(), o.indices.size());
    for (size_t i = 0; i < p.pixels.size(); i++)
      ASSERT_EQ(p.pixels[i], oracle_cube(o, o.indices[i])) << "pixel " << i;
  }
}

TEST(GifRealFiles, EverySplitPointGivesTheSamePicture) {
  REQUIRE_TEST_IMAGES(dir);
  const GifOptions modes[] = {keep_options(), cube_options(false), cube_options(true)};
  for (const char* stem : {"small_t", "small_ti"}) {
    Bytes file = read_bytes(dir + "/" + stem + ".gif");
    for (const GifOptions& o : modes) {
      Picture whole = decode_whole(file, o);
      ASSERT_TRUE(whole.ok);
      // Both ends are included, so the first and last rounds also feed an empty piece.
      for (size_t cut = 0; cut <= file.size(); cut++) {
        Picture p = decode_pieces(file, o, {cut});
        ASSERT_TRUE(p.ok) << stem << " cut at " << cut;
        ASSERT_EQ(p.pixels, whole.pixels) << stem << " cut at " << cut;
      }
    }
  }
}

TEST(GifRealFiles, OneByteAtATimeGivesTheSamePicture) {
  REQUIRE_TEST_IMAGES(dir);
  for (const char* stem : {"logo", "logo_i", "anim"}) {
    SCOPED_TRACE(stem);
    Bytes file = read_bytes(dir + "/" + stem + ".gif");
    std::vector<size_t> cuts;
    // Cuts at 1 to size - 1 make every piece exactly one byte.
    for (size_t i = 1; i < file.size(); i++) cuts.push_back(i);
    for (bool dither : {false, true}) {
      GifOptions o = cube_options(dither);
      // Progressive display may fill rows early with copies, but the finished picture must not
      // depend on how the data arrived.
      o.progressive = true;
      EXPECT_EQ(decode_pieces(file, o, cuts).pixels, decode_whole(file, o).pixels);
    }
  }
}

TEST(GifRealFiles, TruncatedFilesKeepTheirDecodedRows) {
  REQUIRE_TEST_IMAGES(dir);
  Oracle o = load_oracle(dir, "small_t");
  Bytes file = read_bytes(dir + "/small_t.gif");
  for (size_t length = 0; length < file.size(); length++) {
    Bytes cut(file.begin(), file.begin() + length);
    Picture p = decode_whole(cut, cube_options(false));
    if (!p.ok) continue;  // ended before the image data
    // Every row is either the file's row or still the transparent fill.
    for (int r = 0; r < p.height; r++) {
      const uint8_t* row = &p.pixels[(size_t)r * p.width];
      for (int x = 0; x < p.width; x++)
        ASSERT_TRUE(row[x] == oracle_cube(o, o.indices[(size_t)r * p.width + x]) ||
                    row[x] == CUBE_TRANSPARENT)
            << "length " << length << " row " << r;
    }
  }
  // Every truncation of an interlaced, dithered file is safe too.
  Bytes interlaced = read_bytes(dir + "/logo_i.gif");
  // Steps of 97 sample the lengths to save time. The pictures are not compared; the decodes only
  // have to run to their end.
  for (size_t length = 0; length < interlaced.size(); length += 97) {
    Bytes cut(interlaced.begin(), interlaced.begin() + length);
    decode_whole(cut, cube_options(true));
  }
}

// ---- Built files ----------------------------------------------------------

TEST(GifInterlace, FirstPassFillsTheRowsBelowEachRowWhenProgressive) {
  GifRecipe g;
  g.width = 20;
  g.height = 16;
  g.global = grey_table(256);
  // Values run from 1 to 215, so no pixel equals the fill value 0, and the rows differ from one
  // another.
  for (int r = 0; r < 16; r++)
    for (int x = 0; x < 20; x++) g.pixels.push_back((uint8_t)(r * 13 + x + 1));
  g.interlaced = true;
  g.block_size = 1;  // codes are decoded as each sub-block completes
  Bytes file = make_gif(g);
  for (bool progressive : {true, false}) {
    SCOPED_TRACE(progressive);
    GifOptions opt = keep_options();
    opt.progressive = progressive;
    GifDecoder* d = (GifDecoder*)malloc(sizeof(GifDecoder));
    gif_init(d, &opt);
    // One byte at a time: each completes at most one 9-bit code.
    for (size_t at = 0; at < file.size() && d->first_pass; at++) {
      GifInput in = {file.data() + at, 1, 0, false};
      ASSERT_NE(gif_run(&in, d), GIF_FAILED);
    }
    ASSERT_EQ(d->first_pass, 0);
    ASSERT_LE(d->col, 1);  // at most the first pixel of row 4
    // Turns a picture row into its place in the bottom-up bitmap.
    auto row = [&](int r) { return d->bits + (size_t)(15 - r) * d->row_length; };
    EXPECT_EQ(0, memcmp(row(0), &g.pixels[0], 20));
    EXPECT_EQ(0, memcmp(row(8), &g.pixels[8 * 20], 20));
    Bytes fill(20, 0);
    for (int r = 1; r < 16; r++) {
      if (r == 8) continue;
      // With progressive display rows 1 to 7 repeat row 0 and rows 9 to 15 repeat row 8; without
      // it they keep the fill.
      const uint8_t* expect = progressive ? row(r < 8 ? 0 : 8) : fill.data();
      // Row 4 is the first of the second pass and may already hold a pixel of its own, so the
      // comparison starts after it.
      int from = r == 4 ? d->col : 0;
      EXPECT_EQ(0, memcmp(row(r) + from, expect + from, 20 - from)) << "row " << r;
    }
    // The copies below row 8 reach row 15, which makes it the last drawable row; without them row
    // 8 itself is the last.
    EXPECT_EQ(d->rows_ready, progressive ? 15 : 8);
    gif_release(d);
    free(d);
  }
}

// A colour that lies on a cube level leaves no error to spread, so dithering must give the same
// index as plain mapping.
TEST(GifDither, ColoursOnTheCubeStayExact) {
  GifRecipe g;
  g.width = 6;
  g.height = 3;
  for (int i = 0; i < 6; i++) {
    uint8_t v = (uint8_t)(i * 51);
    g.global.insert(g.global.end(), {v, (uint8_t)(255 - v), v});
  }
  // Six colours are used, but a table must hold a power of two, so two black entries pad it.
  g.global.resize(8 * 3);
  for (int i = 0; i < 18; i++) g.pixels.push_back((uint8_t)(i % 6));
  Picture p = decode_whole(make_gif(g), cube_options(true));
  ASSERT_TRUE(p.ok);
  for (int i = 0; i < 18; i++) {
    int l = i % 6;
    // Entry 1 is (51, 204, 51), levels 1, 4, 1, and so index 36 + 24 + 1 = 61.
    EXPECT_EQ(p.pixels[i], l * 36 + (5 - l) * 6 + l);
  }
}

TEST(GifDither, MidGreySpreadsItsErrorOverNeighbouringLevels) {
  GifRecipe g;
  g.width = 64;
  g.height = 16;
  g.global = {128, 128, 128, 0, 0, 0};
  g.pixels.assign(64 * 16, 0);
  Picture p = decode_whole(make_gif(g), cube_options(true));
  ASSERT_TRUE(p.ok);
  long sum = 0;
  for (uint8_t v : p.pixels) {
    // A grey of level n has index 36n + 6n + n = 43n, so dividing by 43 gives the level back.
    ASSERT_TRUE(v == 2 * 43 || v == 3 * 43) << (int)v;  // grey levels 102 and 153
    sum += v / 43 * 51;
  }
  // Dithering has to preserve the average brightness, here within 2 of the 128 that went in.
  EXPECT_NEAR((double)sum / p.pixels.size(), 128.0, 2.0);
  // Without dithering every pixel takes the nearest level.
  Picture plain = decode_whole(make_gif(g), cube_options(false));
  // The nearest level follows from (128 + 25) / 51 = 3.
  for (uint8_t v : plain.pixels) ASSERT_EQ(v, 3 * 43);
}

// Rows that arrive out of order must still get the errors of the row above them in the picture, so
// the result has to equal that of the same pixels sent in order. A width of 23 also brings in row
// padding, and a height of 19 uneven passes.
TEST(GifDither, InterlacedDitheringEndsAsTheWholePictureDithered) {
  GifRecipe g;
  g.width = 23;
  g.height = 19;
  g.global = grey_table(16);
  for (int i = 0; i < 23 * 19; i++) g.pixels.push_back((uint8_t)((i * 7 + i / 23) % 16));
  Picture flat = decode_whole(make_gif(g), cube_options(true));
  g.interlaced = true;
  for (bool progressive : {false, true}) {
    GifOptions o = cube_options(true);
    o.progressive = progressive;
    EXPECT_EQ(decode_whole(make_gif(g), o).pixels, flat.pixels);
  }
}

TEST(GifExtensions, GraphicControlSetsTheTransparentIndexOnlyWhenFlagged) {
  struct Case {
    // Flags, a two-byte delay and the transparent index. Bit 0 of the flags makes the index count;
    // an empty value writes no extension at all.
    Bytes gce;
    int transparent;
  } cases[] = {
      {{}, -1},
      {{0x01, 0, 0, 2}, 2},
      {{0x00, 0, 0, 2}, -1},   // flag clear
      {{0x01, 0, 0}, -1},      // too short to hold the index
      {{0x01, 0, 0, 3, 9, 9}, 3},
  };
  for (const Case& c : cases) {
    GifRecipe g;
    g.global = grey_table(4);
    g.pixels = {0, 1, 2, 3, 2, 2, 2, 2, 0, 0, 0, 0, 3, 3, 3, 3};
    g.gce = c.gce;
    Picture keep = decode_whole(make_gif(g), keep_options());
    ASSERT_TRUE(keep.ok);
    EXPECT_EQ(keep.transparent, c.transparent);
    Picture cube = decode_whole(make_gif(g), cube_options(false));
    for (int i = 0; i < 16; i++) {
      // The pixel is widened to int, so it never equals -1 and no pixel is expected to be
      // transparent in those cases.
      bool t = g.pixels[i] == c.transparent;
      EXPECT_EQ(cube.pixels[i] == CUBE_TRANSPARENT, t) << i;
    }
  }
}

TEST(GifTables, LocalTableOrNoneAtAll) {
  GifRecipe g;
  g.pixels = {0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0};
  g.local = {255, 0, 0, 0, 0, 255};
  Picture p = decode_whole(make_gif(g), cube_options(false));
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.pixels[0], 5 * 36);  // red
  EXPECT_EQ(p.pixels[1], 5);       // blue
  EXPECT_EQ(p.palette[2], 255);    // RGBQUAD red of entry 0
  // With neither table every colour counts as black: index 0 for both pixel values and a palette
  // of zeros.
  g.local.clear();
  p = decode_whole(make_gif(g), cube_options(false));
  ASSERT_TRUE(p.ok);
  for (uint8_t v : p.pixels) EXPECT_EQ(v, 0);
  for (int i = 0; i < 1024; i++) EXPECT_EQ(p.palette[i], 0);
}

TEST(GifTables, PixelValuesAreClampedToTheTable) {
  GifRecipe g;
  g.global = {10, 20, 30, 250, 250, 250};  // two entries, but codes up to 255
  g.pixels = {0, 1, 7, 255, 0, 1, 7, 255, 0, 1, 7, 255, 0, 1, 7, 255};
  Picture p = decode_whole(make_gif(g), keep_options());
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.pixels[0], 0);
  // Pixels 1, 2 and 3 hold 1, 7 and 255, and the last two fall back to entry 1, the highest of the
  // table.
  for (int i : {1, 2, 3}) EXPECT_EQ(p.pixels[i], 1);
  Picture d = decode_whole(make_gif(g), cube_options(true));
  ASSERT_TRUE(d.ok);
}

TEST(GifTables, MinimumCodeSizeOutsideOneToElevenFails) {
  for (int m : {0, 1, 2, 8, 11, 12, 255}) {
    GifRecipe g;
    g.global = grey_table(2);
    g.pixels.assign(16, 1);
    // The writer cannot build codes for these sizes, so it uses 8 and the size byte is overwritten
    // afterwards.
    g.min_code_size = m == 0 || m > 11 ? 8 : m;
    Bytes file = make_gif(g);
    if (m == 0 || m > 11) {
      file[13 + 6 + 10] = (uint8_t)m;  // the size byte after the descriptor
      EXPECT_FALSE(decode_whole(file, keep_options()).ok) << m;
    } else {
      Picture p = decode_whole(file, keep_options());
      ASSERT_TRUE(p.ok) << m;
      EXPECT_EQ(p.pixels, Bytes(16, 1)) << m;
    }
  }
}

TEST(GifErrors, BadFilesFailWithoutAPicture) {
  GifRecipe g;
  g.global = grey_table(2);
  g.pixels.assign(16, 1);
  Bytes good = make_gif(g);
  Bytes bad_signature = good;
  bad_signature[0] = 'J';
  Bytes bad_version = good;
  bad_version[4] = '8';
  // A complete 1 x 1 header that goes straight to the trailer, with no image in between.
  Bytes trailer_only = {'G', 'I', 'F', '8', '7', 'a', 1, 0, 1, 0, 0, 0, 0, ';'};
  Bytes zero_width = good;
  // Five bytes into the descriptor: the comma and the two 16-bit offsets come before the width.
  zero_width[13 + 6 + 5] = 0;  // image descriptor width, after screen and global table
  zero_width[13 + 6 + 6] = 0;
  for (const Bytes& f : {bad_signature, bad_version, trailer_only, zero_width, Bytes{}, Bytes{'G'}})
    EXPECT_FALSE(decode_whole(f, keep_options()).ok);
}

TEST(GifErrors, HugeSizesFailWithTheLowMemoryMessage) {
  // Drops a message left by an earlier test, so that the one found below comes from this decode.
  free(messages_take_held());
  GifRecipe g;
  g.global = grey_table(2);
  g.pixels.assign(16, 1);
  Bytes file = make_gif(g);
  // Rows of 65536 bytes times 65535 make almost 4 GiB, far above the 64 MiB of IMAGE_MAX_BYTES.
  for (int i = 0; i < 4; i++) file[13 + 6 + 5 + i] = 0xff;  // 65535 x 65535
  EXPECT_FALSE(decode_whole(file, keep_options()).ok);
  char* held = messages_take_held();
  ASSERT_NE(held, nullptr);
  EXPECT_NE(strstr(held, "low system memory"), nullptr) << held;
  free(held);
}

TEST(GifEarlyEnd, UndecodedRowsKeepTheTransparentFill) {
  GifRecipe g;
  g.width = 8;
  g.height = 6;
  g.global = grey_table(4);
  g.gce = {0x01, 0, 0, 3};
  // Index 1 differs from the fill in every mode: from the transparent index 3, and as cube index
  // 86 from 216.
  g.pixels.assign(8 * 6, 1);
  g.end_code = false;
  Bytes full = make_gif(g);
  // Cut after the first rows' codes: header 13, table 12, GCE 8, descriptor 10,
  // code size 1, block length 1, then 9 bits per code.
  size_t data_start = 13 + 12 + 8 + 10 + 1 + 1;
  // 21 * 9 / 8 gives 23 bytes, which hold 20 whole codes: the clear and 19 pixels, or two rows of
  // 8 and a bit. The block length still promises more.
  Bytes cut(full.begin(), full.begin() + data_start + (1 + 20) * 9 / 8);
  struct Case {
    GifOptions o;
    int fill;
  } cases[] = {{keep_options(), 3}, {cube_options(false), CUBE_TRANSPARENT},
               {cube_options(true), CUBE_TRANSPARENT}};
  for (const Case& c : cases) {
    Picture p = decode_whole(cut, c.o);
    ASSERT_TRUE(p.ok);
    int decoded = 0;
    for (int i = 0; i < 48; i++) {
      if (p.pixels[i] != c.fill) {
        // The counter moves in step with i only while there is no gap, so a decoded pixel after a
        // filled one fails here.
        ASSERT_EQ(i, decoded) << "decoded pixels come first";
        decoded++;
      }
    }
    EXPECT_GE(decoded, 16);
    EXPECT_LT(decoded, 48);
  }
}

TEST(GifEarlyEnd, TrailingImagesAreIgnored) {
  GifRecipe g;
  g.global = grey_table(4);
  g.pixels.assign(16, 2);
  Bytes file = make_gif(g);
  file.pop_back();  // the trailer
  GifRecipe second = g;
  second.pixels.assign(16, 3);
  Bytes more = make_gif(second);
  // Skips the second file's 13 header bytes and 12 table bytes, so only its image and trailer
  // follow the first image.
  file.insert(file.end(), more.begin() + 13 + 12, more.end());
  file.insert(file.end(), {0xde, 0xad});
  Picture p = decode_whole(file, keep_options());
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.pixels, Bytes(16, 2));
}

// ---- The stream -------------------------------------------------------------

struct Recorder {
  int pictures = 0, failures = 0, partials = 0;
  int status = -1, width = 0;
  uint8_t* bits = nullptr;
  std::vector<ImageProgress> progress;
  ~Recorder() { free(bits); }
};

// A width of 0 means there is no picture, and the height argument then carries the status.
void record_publish(void* c, uint8_t* bits, int32_t width, int32_t height, void*, int32_t,
                    int32_t status) {
  Recorder* r = (Recorder*)c;
  free(r->bits);  // as image_publish releases the previous bits
  r->bits = bits;
  r->width = width;
  if (width) {
    r->pictures++;
    r->status = status;
  } else {
    r->failures++;
    r->status = height;
  }
}
void record_progress(void* c, const ImageProgress* p) { ((Recorder*)c)->progress.push_back(*p); }
void record_partial(void* c) { ((Recorder*)c)->partials++; }

class GifStreamTest : public ::testing::Test {
 protected:
  Recorder rec;
  ImageTarget target = {&rec, record_publish, record_progress, record_partial};
  Bytes file;

  void SetUp() override {
    GifRecipe g;
    g.width = 40;
    g.height = 30;
    g.global = grey_table(16);
    // Thirteen values in rows of 40 shift the pattern from row to row, and all lie inside the
    // 16-entry table.
    for (int i = 0; i < 40 * 30; i++) g.pixels.push_back((uint8_t)(i % 13));
    g.interlaced = true;
    g.block_size = 20;
    file = make_gif(g);
  }
  Stream* open(bool progressive) {
    GifOptions o = keep_options();
    o.progressive = progressive;
    return gif_stream_new(&o, &target);
  }
  // Sends bytes from up to but not including to, in blocks of at most 50. A failed assertion here
  // leaves only this helper, and the calling test goes on.
  void write(Stream* s, size_t from, size_t to) {
    for (size_t at = from; at < to; at += 50) {
      size_t n = to - at < 50 ? to - at : 50;
      ASSERT_NE(s->cls->write_block(s, (const char*)file.data() + at, n), 0);
    }
  }
};

TEST_F(GifStreamTest, ProgressivePublishesOnceThenReportsRows) {
  Stream* s = open(true);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s->cls->name, "GIF");
  // A GIF stream takes bytes only, so text is refused with 0.
  EXPECT_EQ(s->cls->write_string(s, "x"), 0);
  // Half the file holds about 14 of the 30 rows, well past the first pass of rows 0, 8, 16 and 24.
  write(s, 0, file.size() / 2);
  EXPECT_EQ(rec.pictures, 1);
  EXPECT_FALSE(rec.progress.empty());
  write(s, file.size() / 2, file.size());
  s->cls->finish(s);
  EXPECT_EQ(rec.pictures, 1);
  EXPECT_EQ(rec.failures, 0);
  EXPECT_EQ(rec.status, 0);
  ASSERT_FALSE(rec.progress.empty());
  EXPECT_EQ(rec.progress.back().rows_ready, 30);
  EXPECT_EQ(rec.progress.back().first_pass, 0);
  EXPECT_EQ(rec.progress.front().first_pass, 1);
  EXPECT_EQ(rec.width, 40);
}

TEST_F(GifStreamTest, WithoutProgressiveDisplayThePictureComesAtFinish) {
  Stream* s = open(false);
  write(s, 0, file.size());
  EXPECT_EQ(rec.pictures, 0);
  s->cls->finish(s);
  EXPECT_EQ(rec.pictures, 1);
  EXPECT_TRUE(rec.progress.empty());
}

TEST_F(GifStreamTest, CancelOutcomes) {
  struct Case {
    bool progressive;
    // Works as a flag: 0 sends 10 bytes, less than the header, and anything else sends two thirds
    // of the file, enough for rows to be shown.
    size_t written;
    int code;
    int partials, failures, status;
  } cases[] = {
      {true, 0, STREAM_CANCEL_ABORTED, 0, 1, IMAGE_NOT_LOADED},   // nothing shown
      {true, 1, STREAM_CANCEL_ABORTED, 1, 0, 0},                  // rows shown: keep them
      {true, 1, STREAM_CANCEL_FAILED, 0, 1, IMAGE_FAILED},
      {false, 1, STREAM_CANCEL_ABORTED, 0, 1, IMAGE_NOT_LOADED},
  };
  for (const Case& c : cases) {
    Recorder r;
    ImageTarget t = {&r, record_publish, record_progress, record_partial};
    GifOptions o = keep_options();
    o.progressive = c.progressive;
    Stream* s = gif_stream_new(&o, &t);
    size_t n = c.written ? file.size() * 2 / 3 : 10;
    s->cls->write_block(s, (const char*)file.data(), n);
    s->cls->cancel(s, c.code);
    EXPECT_EQ(r.partials, c.partials);
    EXPECT_EQ(r.failures, c.failures);
    if (c.failures) {
      EXPECT_EQ(r.status, c.status);
    }
  }
}

TEST_F(GifStreamTest, FinishBeforeTheImageDataFails) {
  Stream* s = open(true);
  // Twenty bytes end inside the global table, before any image descriptor.
  write(s, 0, 20);
  s->cls->finish(s);
  EXPECT_EQ(rec.pictures, 0);
  EXPECT_EQ(rec.failures, 1);
  EXPECT_EQ(rec.status, IMAGE_FAILED);
}

TEST_F(GifStreamTest, BadDataStopsTheStream) {
  Stream* s = open(true);
  // A return of 0 tells the sender to stop, and finish must then still report the failure.
  EXPECT_EQ(s->cls->write_block(s, "PNG\r\n\x1a\n", 7), 0);
  s->cls->finish(s);
  EXPECT_EQ(rec.status, IMAGE_FAILED);
}

}  // namespace
