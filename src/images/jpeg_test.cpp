/*
 * Compares JPEG decoding with reference bitmaps stored beside the test images, and one way of
 * decoding with another. Whole-buffer and piecewise decoding both end in a Picture, so a test can
 * hold either against the reference or against the other. The stream tests go through
 * jpeg_stream_new instead, with a Recorder as the target that counts the calls and owns the bits
 * last published. Bitmaps are compared in their stored form, bottom-up with padded rows, so the
 * reference files are first brought into that layout.
 */
#include "images/jpeg.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "images/image_test_util.h"
#include "pipeline/stream.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// When ok is false the decoder gave no bitmap, and the other fields keep their zero or empty
// defaults.
struct Picture {
  bool ok = false;
  int width = 0, height = 0;
  Bytes bits;  // as decoded: bottom-up, padded rows
};

// Takes ownership of bits: copies them, padding included, and frees the original. A null pointer
// gives a Picture with ok false. The mode must be the one used for decoding, since it fixes the
// row length: 24 bits a pixel for DISPLAY_DIRECT, 8 for the others.
Picture take(uint8_t* bits, int w, int h, DisplayKind mode) {
  Picture p;
  if (!bits) return p;
  p.ok = true;
  p.width = w;
  p.height = h;
  size_t row = image_row_length((uint64_t)w, mode == DISPLAY_DIRECT ? 24 : 8);
  p.bits.assign(bits, bits + row * h);
  free(bits);
  return p;
}

Picture decode_whole(const Bytes& file, DisplayKind mode) {
  int32_t w = 0, h = 0;
  uint8_t* bits = jpeg_decode_buffer(file.data(), file.size(), &w, &h, mode);
  return take(bits, w, h, mode);
}

// Streams the file in pieces of the given size, then ends it.
Picture decode_pieces(const Bytes& file, DisplayKind mode, size_t piece) {
  JpegOptions o = {nullptr, mode, false};
  JpegDecoder* d = jpeg_decoder_new(&o, false);
  // An empty call before any data is expected to leave the decoder waiting for bytes, not failed.
  EXPECT_EQ(jpeg_run(nullptr, 0, d), JPEG_READY);
  int state = JPEG_READY;
  for (size_t at = 0; at < file.size() && state != JPEG_FAILED && state != JPEG_DONE; at += piece) {
    // The last piece is cut to what is left: 10 bytes in pieces of 4 go in as 4, 4 and 2.
    size_t n = file.size() - at < piece ? file.size() - at : piece;
    state = jpeg_run(file.data() + at, n, d);
  }
  // The flag must be set before the last empty call, which lets the decoder end a picture whose
  // data stopped early. A decoder that has already failed or ended is not run again.
  d->final = true;
  if (state != JPEG_FAILED && state != JPEG_DONE) state = jpeg_run(nullptr, 0, d);
  Picture p;
  if (state == JPEG_DONE) {
    // Gives up the decoder's claim on the bits, because take frees them; with both as owners they
    // would be freed twice.
    d->bits_owned = false;
    p = take(d->bits, d->width, d->height, mode);
  }
  jpeg_decoder_free(d);
  return p;
}

// djpeg's output as our bitmap: its 8-bit BMP rows are laid out as ours; PNM
// rows are turned bottom-up, RGB to BGR, grey to three equal bytes.
Bytes oracle_bmp(const Bytes& bmp, int* width, int* height) {
  // The two BMP headers take 14 + 40 bytes; anything shorter gives an empty result, which
  // expect_same_pixels then rejects.
  if (bmp.size() < 54) return Bytes();
  // BMP numbers are little-endian. The top byte is widened to unsigned before the shift so that it
  // cannot run into the sign bit of an int.
  auto u32 = [&](int at) { return bmp[at] | bmp[at + 1] << 8 | bmp[at + 2] << 16 | (uint32_t)bmp[at + 3] << 24; };
  *width = (int)u32(18);
  *height = (int)u32(22);
  // Offset 28 holds the bits per pixel; the byte-per-pixel comparison is meaningless for another
  // depth.
  EXPECT_EQ(bmp[28], 8);
  // The pixel data offset at 10 skips the colour table too, so what is returned is palette
  // indices, not colours.
  return Bytes(bmp.begin() + u32(10), bmp.end());
}

// Handles the raw colour (P6) and grey (P5) forms with one byte a sample, and always returns
// 24-bit rows, even for a grey picture.
Bytes oracle_pnm(const Bytes& pnm, int* width, int* height) {
  std::string head(pnm.begin(), pnm.begin() + 32);
  char kind;
  int maxval, n = 0;
  // %n is not counted in sscanf's result, so four conversions mean a full header. For "P6\n4
  // 2\n255\n", n is 10 and the samples begin at 11, after the single whitespace byte.
  if (sscanf(head.c_str(), "P%c %d %d %d%n", &kind, width, height, &maxval, &n) != 4) return Bytes();
  const uint8_t* data = pnm.data() + n + 1;
  int channels = kind == '6' ? 3 : 1;
  size_t row = image_row_length((uint64_t)*width, 24);
  // Starting from zero leaves the padding at the end of each row clear.
  Bytes out(row * *height, 0);
  for (int r = 0; r < *height; r++) {
    const uint8_t* src = data + (size_t)r * *width * channels;
    // The file's top row goes to the last stored row: with a height of 3, row 0 lands in stored
    // row 2.
    uint8_t* dst = &out[(size_t)(*height - 1 - r) * row];
    for (int x = 0; x < *width; x++) {
      dst[3 * x] = src[x * channels + (channels == 3 ? 2 : 0)];
      dst[3 * x + 1] = src[x * channels + (channels == 3 ? 1 : 0)];
      dst[3 * x + 2] = src[x * channels];
    }
  }
  return out;
}

// Stems of the test images. A stem that starts with "grey" also selects the grey index mapping in
// oracle_for, so the spelling matters.
const char* const kFiles[] = {"base", "prog", "grey", "greyprog", "restart"};

// Picks the reference file by display mode and returns it in our layout, setting *w and *h from
// its header. Only grey pictures in the two indexed modes need their values translated.
Bytes oracle_for(const std::string& dir, const std::string& stem, DisplayKind mode, int* w, int* h) {
  bool grey = stem.compare(0, 4, "grey") == 0;
  if (mode == DISPLAY_DIRECT) return oracle_pnm(read_bytes(dir + "/" + stem + ".direct.pnm"), w, h);
  Bytes indices = oracle_bmp(read_bytes(dir + "/" + stem + (mode == DISPLAY_PALETTE ? ".cube.bmp" : ".sixteen.bmp")), w, h);
  if (grey) {
    // djpeg numbers its grey levels 0..n-1; ours are the display's grey entries.
    static const uint8_t cube[6] = {0, 43, 86, 129, 172, 215}, sixteen[3] = {0, 7, 15};
    size_t row = image_row_length((uint64_t)*w, 8);
    for (size_t i = 0; i < indices.size(); i++) {
      // Padding bytes are no grey levels, so they must not be used to index the tables.
      if (i % row >= (size_t)*w) continue;
      // Level 2 becomes 86 on a palette display; level 1 becomes 7 with sixteen colours.
      indices[i] = mode == DISPLAY_PALETTE ? cube[indices[i]] : sixteen[indices[i]];
    }
  }
  return indices;
}

// Compares pixels only: padding bytes are not part of the picture.
void expect_same_pixels(const Bytes& got, const Bytes& want, int w, int h, DisplayKind mode) {
  size_t row = image_row_length((uint64_t)w, mode == DISPLAY_DIRECT ? 24 : 8);
  size_t used = (size_t)w * (mode == DISPLAY_DIRECT ? 3 : 1);
  // A failed ASSERT here leaves only this helper; the calling test goes on with its next file or
  // mode.
  ASSERT_EQ(got.size(), row * h);
  // The reference may be longer than the picture, but never shorter, or the row comparison would
  // read past its end.
  ASSERT_GE(want.size(), row * h);
  for (int r = 0; r < h; r++)
    ASSERT_EQ(0, memcmp(&got[r * row], &want[r * row], used)) << "stored row " << r;
}

const DisplayKind kModes[] = {DISPLAY_PALETTE, DISPLAY_SIXTEEN, DISPLAY_DIRECT};

TEST(JpegRealFiles, EveryDisplayModeMatchesDjpeg) {
  REQUIRE_TEST_IMAGES(dir);
  for (const char* stem : kFiles) {
    Bytes file = read_bytes(dir + "/" + stem + ".jpg");
    for (DisplayKind mode : kModes) {
      // Names the file and mode in each failure message, since the same checks run for every pair.
      SCOPED_TRACE(std::string(stem) + " mode " + std::to_string(mode));
      int w = 0, h = 0;
      Bytes want = oracle_for(dir, stem, mode, &w, &h);
      Picture p = decode_whole(file, mode);
      ASSERT_TRUE(p.ok);
      EXPECT_EQ(p.width, w);
      EXPECT_EQ(p.height, h);
      expect_same_pixels(p.bits, want, w, h, mode);
    }
  }
}

TEST(JpegRealFiles, GreyOnAPaletteDisplayUsesOnlyTheCubeGreys) {
  REQUIRE_TEST_IMAGES(dir);
  Picture p = decode_whole(read_bytes(dir + "/grey.jpg"), DISPLAY_PALETTE);
  ASSERT_TRUE(p.ok);
  size_t row = image_row_length((uint64_t)p.width, 8);
  bool seen[256] = {};
  // no
  for (size_t i = 0; i < p.bits.size(); i++)
    if (i % row < (size_t)p.width) seen[p.bits[i]] = true;
  for (int v = 0; v < 256; v++)
    if (seen[v]) {
      // The multiples of 43 that fit in a byte are 0, 43, 86, 129, 172 and 215, exactly the six
      // entries in oracle_for's cube table; the next, 258, is out of range.
      EXPECT_EQ(v % 43, 0) << v;
    }
}

TEST(JpegRealFiles, AnyPieceSizeGivesTheSamePicture) {
  REQUIRE_TEST_IMAGES(dir);
  for (const char* stem : {"base", "prog", "restart"}) {
    Bytes file = read_bytes(dir + "/" + stem + ".jpg");
    ASSERT_GT(file.size(), (size_t)JPEG_SOURCE_BUFFER);  // one block is more than the buffer
    for (DisplayKind mode : {DISPLAY_PALETTE, DISPLAY_DIRECT}) {
      Picture whole = decode_whole(file, mode);
      // Pieces of 1 and 7 bytes split markers and their lengths across calls; the last size hands
      // over the whole file in one call.
      for (size_t piece : {(size_t)1, (size_t)7, (size_t)1000, (size_t)4096, file.size()}) {
        Picture p = decode_pieces(file, mode, piece);
        ASSERT_TRUE(p.ok) << stem << " piece " << piece;
        EXPECT_EQ(p.bits, whole.bits) << stem << " piece " << piece;
      }
    }
  }
}

TEST(JpegRealFiles, TruncatedFilesKeepTheirUpperPart) {
  REQUIRE_TEST_IMAGES(dir);
  Bytes file = read_bytes(dir + "/base.jpg");
  Picture whole = decode_whole(file, DISPLAY_DIRECT);
  // The cut falls in the picture data, so the header is complete and a bitmap of full size is
  // still expected from both ways of decoding.
  Bytes half(file.begin(), file.begin() + file.size() / 2);
  for (int streamed = 0; streamed < 2; streamed++) {
    Picture p = streamed ? decode_pieces(half, DISPLAY_DIRECT, 1000) : decode_whole(half, DISPLAY_DIRECT);
    ASSERT_TRUE(p.ok);
    size_t row = image_row_length((uint64_t)p.width, 24);
    int h = p.height;
    // Rows from the top: some match the whole picture, the rest are black.
    int r = 0;
    while (r < h && !memcmp(&p.bits[(h - 1 - r) * row], &whole.bits[(h - 1 - r) * row], row)) r++;
    // More than 8 matching rows shows that real picture was decoded; fewer than h shows that the
    // cut took effect.
    EXPECT_GT(r, 8);
    EXPECT_LT(r, h);
    // The band being decoded when the data ran out may be part picture.
    for (int k = (r + 16) / 16 * 16; k < h; k++) {
      // k starts at the first multiple of 16 above r: r = 20 gives 32 and r = 32 gives 48. That
      // passes over the band holding the first differing row, and from there on each byte must be
      // zero.
      const uint8_t* line = &p.bits[(h - 1 - k) * row];
      for (size_t x = 0; x < row; x++) ASSERT_EQ(line[x], 0) << "row " << k;
    }
  }
  // No cut of a progressive or a baseline file may fail to end.
  for (const char* stem : {"base", "prog"}) {
    Bytes f = read_bytes(dir + "/" + stem + ".jpg");
    // The step gives at most 60 cuts, the first of them empty: 6000 bytes are cut every 101. The
    // results are ignored, because the point is that both calls return.
    for (size_t length = 0; length < f.size(); length += f.size() / 60 + 1) {
      Bytes cut(f.begin(), f.begin() + length);
      decode_whole(cut, DISPLAY_SIXTEEN);
      decode_pieces(cut, DISPLAY_PALETTE, 500);
    }
  }
}

TEST(JpegErrors, NotAJpeg) {
  // Covers no data, a lone 0xFF, a start-of-image marker with nothing after it, another format's
  // signature, and a long run of 0xFF that never becomes a marker.
  const Bytes files[] = {{}, {0xFF}, {0xFF, 0xD8}, {'G', 'I', 'F', '8', '9', 'a', 0, 0}, Bytes(10000, 0xFF)};
  for (const Bytes& f : files) {
    for (DisplayKind mode : kModes) {
      EXPECT_FALSE(decode_whole(f, mode).ok);
      EXPECT_FALSE(decode_pieces(f, mode, 3).ok);
    }
  }
}

// ---- The stream -------------------------------------------------------------------

struct Recorder {
  // status stays -1 until something is published, so a missing call cannot pass for a result.
  int pictures = 0, failures = 0, partials = 0, status = -1;
  // Owned: freed when the next publish replaces it and when the Recorder goes.
  uint8_t* bits = nullptr;
  std::vector<ImageProgress> progress;
  Bytes after_first_pass;  // the bitmap when the first pass had ended
  int width = 0, height = 0;
  ~Recorder() { free(bits); }
};

void record_publish(void* c, uint8_t* bits, int32_t width, int32_t height, void* palette, int32_t transparent,
                    int32_t status) {
  Recorder* r = (Recorder*)c;
  free(r->bits);  // as image_publish releases the previous bits
  r->bits = bits;
  EXPECT_EQ(palette, nullptr);
  EXPECT_EQ(transparent, -1);
  // A width of zero marks a failure, and the height argument then carries the status code.
  if (width) {
    r->pictures++;
    r->width = width;
    r->height = height;
    r->status = status;
  } else {
    r->failures++;
    r->status = height;
  }
}

void record_progress(void* c, const ImageProgress* p) {
  Recorder* r = (Recorder*)c;
  // Copied once, at the first report outside the first pass, since later passes refine the same
  // buffer in place. The size counts 24-bit rows, so the copy fits DISPLAY_DIRECT bitmaps.
  if (!p->first_pass && r->after_first_pass.empty() && r->bits)
    r->after_first_pass.assign(r->bits, r->bits + image_row_length((uint64_t)r->width, 24) * r->height);
  r->progress.push_back(*p);
}

void record_partial(void* c) { ((Recorder*)c)->partials++; }

class JpegStreamTest : public ::testing::Test {
 protected:
  Recorder rec;
  // Points at rec, which therefore has to outlive any stream opened on this target. Tests that
  // loop over cases build their own Recorder so that counts start afresh.
  ImageTarget target = {&rec, record_publish, record_progress, record_partial};

  Stream* open(bool progressive) {
    JpegOptions o = {nullptr, DISPLAY_DIRECT, progressive};
    return jpeg_stream_new(&o, &target);
  }
  // Sends the bytes from "from" up to but not including "to", and ignores what write_block
  // returns.
  static void write(Stream* s, const Bytes& file, size_t from, size_t to, size_t piece = 700) {
    for (size_t at = from; at < to; at += piece) {
      size_t n = to - at < piece ? to - at : piece;
      s->cls->write_block(s, (const char*)file.data() + at, n);
    }
  }
};

TEST_F(JpegStreamTest, ProgressiveFileShowsACoarsePictureFirst) {
  REQUIRE_TEST_IMAGES(dir);
  Bytes file = read_bytes(dir + "/prog.jpg");
  Picture whole = decode_whole(file, DISPLAY_DIRECT);
  Stream* s = open(true);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s->cls->name, "JPEG");
  EXPECT_EQ(s->cls->write_string(s, "x"), 0);
  write(s, file, 0, file.size(), 100);
  s->cls->finish(s);
  // Published once only: later scans change the bits already handed over, and progress calls
  // announce them.
  EXPECT_EQ(rec.pictures, 1);
  EXPECT_EQ(rec.status, IMAGE_JPEG);
  ASSERT_FALSE(rec.progress.empty());
  EXPECT_EQ(rec.progress.front().first_pass, 1);
  EXPECT_EQ(rec.progress.back().rows_ready, rec.height);
  EXPECT_GT(rec.progress.back().pass, 2);
  // After the first scan every row holds picture, coarser than the end result.
  ASSERT_FALSE(rec.after_first_pass.empty());
  size_t row = image_row_length((uint64_t)rec.width, 24);
  for (int r = 0; r < rec.height; r++) {
    const uint8_t* line = &rec.after_first_pass[r * row];
    bool any = false;
    for (size_t x = 0; x < row && !any; x++) any = line[x] != 0;
    EXPECT_TRUE(any) << "row " << r;
  }
  // Equal bits would mean that the copy was taken too late, after the refining had ended.
  EXPECT_NE(rec.after_first_pass, whole.bits);
  EXPECT_EQ(Bytes(rec.bits, rec.bits + whole.bits.size()), whole.bits);
}

TEST_F(JpegStreamTest, WithoutProgressiveDisplayThePictureComesAtFinish) {
  REQUIRE_TEST_IMAGES(dir);
  Bytes file = read_bytes(dir + "/base.jpg");
  Stream* s = open(false);
  // One byte a call is the hardest split, and still nothing may be published before finish.
  write(s, file, 0, file.size(), 1);
  EXPECT_EQ(rec.pictures, 0);
  s->cls->finish(s);
  EXPECT_EQ(rec.pictures, 1);
  EXPECT_TRUE(rec.progress.empty());
  EXPECT_EQ(Bytes(rec.bits, rec.bits + decode_whole(file, DISPLAY_DIRECT).bits.size()),
            decode_whole(file, DISPLAY_DIRECT).bits);
}

// A bad Huffman table before the second scan makes libjpeg fail after the
// picture was handed over: the record keeps sole ownership of the bits.
TEST_F(JpegStreamTest, ErrorAfterPublishingLeavesTheBitsToTheRecord) {
  REQUIRE_TEST_IMAGES(dir);
  Bytes file = read_bytes(dir + "/prog.jpg");
  size_t sos = 0;
  int seen = 0;
  for (size_t i = 0; i + 1 < file.size(); i++)
    if (file[i] == 0xFF && file[i + 1] == 0xDA && ++seen == 2) {
      sos = i;
      break;
    }
  ASSERT_GT(sos, 0u);
  // The segment's length of 3 covers its own two bytes and one table byte, leaving out the code
  // counts a Huffman table needs.
  const uint8_t bad[] = {0xFF, 0xC4, 0x00, 0x03, 0x00};
  file.insert(file.begin() + sos, bad, bad + sizeof bad);
  for (bool progressive : {true, false}) {
    Recorder r;
    ImageTarget t = {&r, record_publish, record_progress, record_partial};
    JpegOptions o = {nullptr, DISPLAY_DIRECT, progressive};
    Stream* s = jpeg_stream_new(&o, &t);
    int result = 1;
    // Stops at the first refusal, which the check below requires to come before the file ends.
    for (size_t at = 0; at < file.size() && result; at += 100)
      result = s->cls->write_block(s, (const char*)file.data() + at, file.size() - at < 100 ? file.size() - at : 100);
    EXPECT_EQ(result, 0);
    // With progressive display the first scan was already shown when the error came; without it
    // nothing had been handed over.
    EXPECT_EQ(r.pictures, progressive ? 1 : 0);
    s->cls->finish(s);
    // The failure is expected exactly once, however the error and finish share the reporting. The
    // Recorder frees its bits at the end of each round, so a second owner would cause a double
    // free.
    EXPECT_EQ(r.failures, 1);
    EXPECT_EQ(r.status, IMAGE_FAILED);
  }
}

TEST_F(JpegStreamTest, CancelOutcomes) {
  REQUIRE_TEST_IMAGES(dir);
  Bytes file = read_bytes(dir + "/base.jpg");
  // Each row cancels after the given number of bytes. An abort counts as a partial picture only if
  // one was already published; otherwise, and for any other failure, a status is published
  // instead.
  struct Case {
    bool progressive;
    size_t written;
    int code;
    int partials, failures, status;
  } cases[] = {
      {true, 100, STREAM_CANCEL_ABORTED, 0, 1, IMAGE_NOT_LOADED},  // nothing shown yet
      {true, file.size() / 2, STREAM_CANCEL_ABORTED, 1, 0, 0},
      {true, file.size() / 2, STREAM_CANCEL_FAILED, 0, 1, IMAGE_FAILED},
      {false, file.size() / 2, STREAM_CANCEL_ABORTED, 0, 1, IMAGE_NOT_LOADED},
  };
  for (const Case& c : cases) {
    Recorder r;
    ImageTarget t = {&r, record_publish, record_progress, record_partial};
    JpegOptions o = {nullptr, DISPLAY_PALETTE, c.progressive};
    Stream* s = jpeg_stream_new(&o, &t);
    write(s, file, 0, c.written);
    s->cls->cancel(s, c.code);
    EXPECT_EQ(r.partials, c.partials);
    EXPECT_EQ(r.failures, c.failures);
    // A partial picture leaves the status from its first publish, so the 0 in that row is not
    // compared.
    if (c.failures) {
      EXPECT_EQ(r.status, c.status);
    }
  }
}

TEST_F(JpegStreamTest, FinishBeforeThePictureFails) {
  Stream* s = open(true);
  // Only the start of a JPEG, without dimensions, so finish has no picture to publish and must
  // report failure.
  const char start[] = {(char)0xFF, (char)0xD8, (char)0xFF};
  s->cls->write_block(s, start, sizeof start);
  s->cls->finish(s);
  EXPECT_EQ(rec.pictures, 0);
  EXPECT_EQ(rec.status, IMAGE_FAILED);
}

}  // namespace
