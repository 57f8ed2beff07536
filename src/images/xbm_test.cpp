/*
 * Tests the X bitmap parser on literal texts and real files, then the stream built on it and the
 * grab copies. Parsed bits are turned into a Bitmap with the top row first and no padding, which
 * makes them directly comparable with PBM rows and with short byte lists. The stream tests use a
 * Recorder as the target and look at the stored bits themselves. The grab hook is a global, so the
 * test that sets it also clears it.
 */
#include "images/xbm.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>
#include <string>
#include <vector>

#include "images/image_test_util.h"
#include "pipeline/stream.h"

namespace {

typedef std::vector<uint8_t> Bytes;

struct Bitmap {
  bool ok = false;
  int width = 0, height = 0;
  Bytes rows;  // top row first, ceil(width / 8) bytes each
};

// Takes ownership of bits and frees them. A width of 20 has 3 bytes a row in a stride of 4, so one
// padding byte a row is checked to be zero and left out.
Bitmap from_bits(uint8_t* bits, int w, int h) {
  Bitmap b;
  b.ok = true;
  b.width = w;
  b.height = h;
  size_t per_row = (size_t)(w + 7) / 8, stride = (per_row + 3) & ~(size_t)3;
  for (int r = 0; r < h; r++) {
    const uint8_t* row = bits + (size_t)(h - 1 - r) * stride;
    b.rows.insert(b.rows.end(), row, row + per_row);
    for (size_t i = per_row; i < stride; i++) EXPECT_EQ(row[i], 0) << "padding of row " << r;
  }
  free(bits);
  return b;
}

Bitmap parse(const std::string& text) {
  uint8_t* bits = nullptr;
  int32_t w = 0, h = 0;
  if (xbm_parse(nullptr, text.c_str(), &bits, &w, &h) != 0) return Bitmap();
  return from_bits(bits, w, h);
}

// Raw PBM (P4) rows, the oracle for pbmtoxbm's and ImageMagick's output.
Bitmap read_pbm(const Bytes& file) {
  Bitmap b;
  // Only the first 64 bytes are turned into a string for sscanf, or fewer if the file is shorter.
  std::string head(file.begin(), file.begin() + (file.size() < 64 ? file.size() : 64));
  int w, h, n = 0;
  if (sscanf(head.c_str(), "P4 %d %d%n", &w, &h, &n) != 2) return b;
  b.ok = true;
  b.width = w;
  b.height = h;
  // n is the length of the header text; the one whitespace byte after it is skipped. PBM already
  // keeps the leftmost pixel in the highest bit, so its rows need no change.
  b.rows.assign(file.begin() + n + 1, file.end());
  return b;
}

TEST(XbmRealFiles, PbmtoxbmAndImageMagickFilesMatchThePbm) {
  REQUIRE_TEST_IMAGES(dir);
  Bitmap pbm = read_pbm(read_bytes(dir + "/rose.pbm"));
  ASSERT_TRUE(pbm.ok);
  // The three files hold the same picture in different writings, so all must give the rows of the
  // one PBM.
  for (const char* name : {"rose.xbm", "rose10.xbm", "rose_im.xbm"}) {
    SCOPED_TRACE(name);
    Bytes file = read_bytes(dir + "/" + name);
    Bitmap b = parse(std::string(file.begin(), file.end()));
    ASSERT_TRUE(b.ok);
    EXPECT_EQ(b.width, pbm.width);
    EXPECT_EQ(b.height, pbm.height);
    EXPECT_EQ(b.rows, pbm.rows);
  }
  Bytes wide = read_bytes(dir + "/wide10.xbm");
  Bitmap b = parse(std::string(wide.begin(), wide.end()));
  ASSERT_TRUE(b.ok);
  // Six zero bytes in all are expected, whatever the width and height in the file.
  EXPECT_EQ(b.rows, Bytes(6, 0));
}

TEST(XbmParse, Declarations) {
  struct Case {
    const char* text;
    int width, height;
    // Expected bytes after bit reversal, top row first: 0x01 in the text is 0x80 here, and 0xAB is
    // 0xd5.
    Bytes rows;
  } cases[] = {
      {"#define a_width 16\n#define a_height 2\nstatic char a_bits[] = {\n0x01, 0x00, 0x00, 0x80};\n",
       16, 2, {0x80, 0x00, 0x00, 0x01}},
      {"#define logo_width 8\r\n#define logo_height 1\r\nstatic unsigned char logo_bits[] = {\r\n 0x03 };\r\n",
       8, 1, {0xc0}},
      {"#define width 8\r#define height 1\rstatic char bits[] = {\r0x80}\r", 8, 1, {0x01}},
      // X10: 16-bit values, two per row for a width of 20.
      {"#define x_width 20\n#define x_height 2\nstatic short x_bits[] = {\n0x0001, 0x000f, 0x8000, 0x0008};\n",
       20, 2, {0x80, 0x00, 0xf0, 0x00, 0x01, 0x10}},
      // Values on the declaration line, or a brace on a line of its own.
      {"#define a_width 8\n#define a_height 2\nstatic char a_bits[] = { 0x01, 0x02 };\n", 8, 2, {0x80, 0x40}},
      {"#define a_width 8\n#define a_height 2\nstatic char a_bits[] =\n{\n 0x01,\n 0x02 };\n", 8, 2, {0x80, 0x40}},
      // Ends early: the rest stays clear.
      {"#define a_width 8\n#define a_height 3\nstatic char a_bits[] = {\n0xff, ", 8, 3, {0xff, 0, 0}},
      // Pixels beyond the width are dropped.
      {"#define a_width 3\n#define a_height 1\nstatic char a_bits[] = {\n0xff};", 3, 1, {0xe0}},
      {"#define a_ncolors 2\n#define a_width 8\n#define a_height 1\n/* c */\nstatic char a[] = {\n0xAB};", 8, 1, {0xd5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Bitmap b = parse(c.text);
    ASSERT_TRUE(b.ok);
    EXPECT_EQ(b.width, c.width);
    EXPECT_EQ(b.height, c.height);
    EXPECT_EQ(b.rows, c.rows);
  }
}

TEST(XbmParse, RejectedTexts) {
  const char* texts[] = {
      "",
      "#define a_width 8\n#define a_height 8\n",                                // no declaration
      "#define a_width 0\n#define a_height 8\nstatic char a[] = {\n0};",        // zero width
      "#define a_width 8\nstatic char a[] = {\n0};",                           // no height
      "#define a_width -8\n#define a_height 8\nstatic char a[] = {\n0};",
      "#define a_width 99999\n#define a_height 8\nstatic char a[] = {\n0};",    // beyond the cap
      "#define a_width 99999999999999999999\n#define a_height 1\nstatic char a[] = {\n0};",
      "#define a_width 8\n#define a_height 8\nstatic char * a_xpm[] = {\n\"x\"};",  // a pixmap
      "#define a_width 8\n#define a_height 8\nstatic char* a_xpm[] = {\n\"x\"};",
      "#define a_width 8\n#define a_height 8\nstatic int a[] = {\n0};",
  };
  // parse hides why a text was refused, so the message shows the text itself.
  for (const char* t : texts) EXPECT_FALSE(parse(t).ok) << t;
}

TEST(XbmParse, LongLinesAreReadInPieces) {
  // The first piece is 512 blanks and yields no tokens; the second starts with the other 88 and
  // then holds the define.
  std::string text(600, ' ');
  text += "#define a_width 8\n#define a_height 1\nstatic char a[] = {\n0x01};";
  // The define sits in the second 512-character piece of its line.
  Bitmap b = parse(text);
  ASSERT_TRUE(b.ok);
  EXPECT_EQ(b.rows, Bytes{0x80});
}

// ---- The stream -------------------------------------------------------------

struct Recorder {
  // status starts at -1 so that a missing publish shows up.
  int calls = 0, status = -1, width = 0, height = 0;
  uint8_t* bits = nullptr;
  ~Recorder() { free(bits); }
};

void record(void* c, uint8_t* bits, int32_t width, int32_t height, void* palette, int32_t transparent,
            int32_t status) {
  Recorder* r = (Recorder*)c;
  r->calls++;
  // The Recorder owns the bits last published, so a repeated publish must release the earlier
  // ones.
  free(r->bits);
  r->bits = bits;
  r->width = width;
  r->height = height;
  // On failure the width is 0 and the height carries the status code.
  r->status = width ? status : height;
  EXPECT_EQ(palette, nullptr);
  EXPECT_EQ(transparent, -1);
}

const char kSample[] =
    "#define s_width 16\n#define s_height 2\nstatic char s_bits[] = {\n0x01, 0x00, 0x00, 0x80};\n";

// Collects what the hook receives, since a plain function pointer has no context argument.
std::string g_grabbed;
void grab(const char* bytes, size_t length) { g_grabbed.append(bytes, length); }

TEST(XbmStream, AnySplitGivesThePictureAndTheGrabCopy) {
  size_t n = strlen(kSample);
  g_xbm_grab = grab;
  // Each cut sends the first part as one block and the rest by characters, including the cases
  // where either part is empty.
  for (size_t cut = 0; cut <= n; cut++) {
    g_grabbed.clear();
    Recorder r;
    ImageTarget t = {&r, record, nullptr, nullptr};
    // Every third cut claims no length, so both ways of sizing the first buffer are covered.
    Stream* s = xbm_stream_new(nullptr, cut % 3 ? n : 0, &t);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->cls->name, "XBM");
    // An empty block must also return non-zero, because 0 means that the stream takes no more.
    EXPECT_NE(s->cls->write_block(s, kSample, cut), 0);
    for (size_t i = cut; i < n; i++) EXPECT_NE(s->cls->write_char(s, kSample[i]), 0);
    s->cls->finish(s);
    EXPECT_EQ(r.calls, 1);
    EXPECT_EQ(r.status, IMAGE_MONO);
    ASSERT_EQ(r.width, 16);
    // Stored rows are 4 bytes apart, so byte 4 begins the second stored row, the top one, where
    // 0x01 became 0x80. Byte 1 belongs to the bottom row and comes from 0x80.
    EXPECT_EQ(r.bits[4], 0x80);  // top row is stored last
    EXPECT_EQ(r.bits[1], 0x01);
    // The whole text and nothing more: the terminating zero must not be part of the copy.
    EXPECT_EQ(g_grabbed, kSample);
  }
  g_xbm_grab = nullptr;
}

TEST(XbmStream, ClaimedLengthDoesNotDecideTheBuffer) {
  Recorder r;
  ImageTarget t = {&r, record, nullptr, nullptr};
  // Such a claim is cut to XBM_FIRST_BUFFER_MAX plus one byte, so the allocation succeeds and the
  // short text still parses.
  Stream* s = xbm_stream_new(nullptr, SIZE_MAX / 2, &t);
  ASSERT_NE(s, nullptr);
  EXPECT_NE(s->cls->write_block(s, kSample, strlen(kSample)), 0);
  s->cls->finish(s);
  EXPECT_EQ(r.status, IMAGE_MONO);
}

TEST(XbmStream, Failures) {
  struct Case {
    const char* text;
    int cancel;  // 1: cancel with code, 0: finish
    int code;
    int status;
  } cases[] = {
      {"not a bitmap", 0, 0, IMAGE_FAILED},
      {kSample, 1, STREAM_CANCEL_ABORTED, IMAGE_NOT_LOADED},
      {kSample, 1, STREAM_CANCEL_FAILED, IMAGE_FAILED},
  };
  for (const Case& c : cases) {
    Recorder r;
    ImageTarget t = {&r, record, nullptr, nullptr};
    Stream* s = xbm_stream_new(nullptr, 0, &t);
    // Strings are refused without harm to the stream, which still takes blocks afterwards.
    EXPECT_EQ(s->cls->write_string(s, "x"), 0);
    s->cls->write_block(s, c.text, strlen(c.text));
    if (c.cancel)
      s->cls->cancel(s, c.code);
    else
      s->cls->finish(s);
    // One publish for each outcome, whether the stream finished or was cancelled.
    EXPECT_EQ(r.calls, 1);
    EXPECT_EQ(r.width, 0);
    EXPECT_EQ(r.status, c.status);
  }
}

TEST(XbmGrab, WritesNumberedCopiesAndTheIndex) {
  // The process id keeps test runs at the same time out of each other's folder.
  std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                 ("orrery-grab-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  // The trailing separator is needed, because xbm_grab_copy joins folder and name as they are.
  std::string base = folder.string() + "/";
  int counter = 0;
  EXPECT_EQ(xbm_grab_copy(base.c_str(), &counter, "one", 3), 0);
  EXPECT_EQ(xbm_grab_copy(base.c_str(), &counter, kSample, strlen(kSample)), 0);
  EXPECT_EQ(counter, 2);
  Bytes first = read_bytes(base + "img0.xbm"), second = read_bytes(base + "img1.xbm");
  EXPECT_EQ(std::string(first.begin(), first.end()), "one");
  EXPECT_EQ(std::string(second.begin(), second.end()), kSample);
  Bytes index = read_bytes(base + "images.txt");
  std::string text(index.begin(), index.end());
  // The index is written in text mode, which ends lines with CR LF on Windows, and it names only
  // the second copy.
  EXPECT_TRUE(text == "img1.xbm\n" || text == "img1.xbm\r\n") << text;
  // A folder that does not exist makes the first fopen fail, which is reported as -1.
  EXPECT_EQ(xbm_grab_copy("/nonexistent-folder/", &counter, "x", 1), -1);
  std::filesystem::remove_all(folder);
}

}  // namespace
