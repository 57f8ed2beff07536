// draw_picture and the background tiling into a memory DIB, on each display
// kind (injected), with and without transparency.
#include "images/colour_win32.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "config/preferences.h"
#include "core/window_context.h"
#include "html/document.h"

namespace {

const uint32_t kBackground = PREFS_RGB(0, 0, 255);  // setting: blue
const uint32_t kText = PREFS_RGB(0, 0, 0);
const uint32_t kPageColour = PREFS_RGB(255, 255, 0);  // BGCOLOR: yellow

// A 32-bit top-down DIB section selected into a memory DC.
struct Canvas {
  HDC dc = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ old = nullptr;
  uint32_t* pixels = nullptr;
  int width = 0, height = 0;

  Canvas(int w, int h) : width(w), height(h) {
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = -h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    dc = CreateCompatibleDC(screen);
    bitmap = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    ReleaseDC(nullptr, screen);
    pixels = static_cast<uint32_t*>(bits);
    old = SelectObject(dc, bitmap);
    for (int i = 0; i < w * h; i++) pixels[i] = 0x00808080;  // grey: untouched
  }
  ~Canvas() {
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
  // 0x00BBGGRR like a COLORREF.
  uint32_t at(int x, int y) const {
    GdiFlush();
    uint32_t p = pixels[y * width + x];
    return ((p >> 16) & 0xff) | (p & 0xff00) | ((p & 0xff) << 16);
  }
};

struct TestPicture {
  ImageRecord r{};
  std::vector<uint8_t> bits;
};

// 4 x 4, 8-bit: a left half of colour a, a right half of b, the top-right
// pixel transparent. On palette displays a, b and the transparent value are
// cube indices (what the GIF decoder makes); else indices into own colours.
TestPicture gif_picture(bool cube, int transparent_index) {
  TestPicture p;
  p.r.width = p.r.height = 4;
  p.r.transparent = transparent_index;
  p.bits.assign(16, 0);
  int red = cube ? cube_index(255, 0, 0) : 1, green = cube ? cube_index(0, 255, 0) : 2;
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 4; x++) p.bits[(3 - y) * 4 + x] = (uint8_t)(x < 2 ? red : green);
  if (transparent_index >= 0) p.bits[3 * 4 + 3] = (uint8_t)(cube ? CUBE_TRANSPARENT : transparent_index);
  if (!cube) {
    uint8_t quads[1024] = {};
    quads[4 * 1 + 2] = 255;  // 1: red
    quads[4 * 2 + 1] = 255;  // 2: green
    quads[4 * 3 + 0] = 200;  // 3: the transparent entry's own colour, never shown
    p.r.palette = picture_colours_new(quads, 256);
  }
  p.r.bits = p.bits.data();
  return p;
}

class DrawPicture : public ::testing::TestWithParam<DisplayKind> {
 protected:
  WindowContext window{};
  Document* doc = nullptr;

  void SetUp() override {
    prefs_set_defaults(&g_prefs);
    g_prefs.background_color = kBackground;
    g_prefs.text_color = kText;
    g_prefs.use_system_colors = false;
    display_set_kind(GetParam());
    doc = document_new("file:///page.html");
    window.doc = doc;
    g_window_list = &window;
  }
  void TearDown() override {
    g_window_list = nullptr;
    if (doc) {
      doc->background = nullptr;
      document_free(doc);
    }
    display_release();
    prefs_free(&g_prefs);
  }
  bool palette() const { return GetParam() == DISPLAY_PALETTE; }

  void prepare(TestPicture& p) {
    ASSERT_EQ(image_prepare_device(nullptr, &p.r), 0);
    if (palette()) {
      ASSERT_EQ(p.r.transparent, CUBE_TRANSPARENT);
    }
  }
  void release(TestPicture& p) {
    free(p.r.device_info);
    picture_colours_free(p.r.palette);
  }
};

TEST_P(DrawPicture, OpaquePixelsShowTheirColours) {
  for (int transparent : {-1, 3}) {
    SCOPED_TRACE(transparent);
    Canvas c(8, 8);
    TestPicture p = gif_picture(palette(), transparent);
    prepare(p);
    Rect32 dest = {2, 2, 6, 6};
    draw_picture_hook(c.dc, &p.r, &dest, 0, 4, 0);
    EXPECT_EQ(c.at(2, 2), PREFS_RGB(255, 0, 0));
    EXPECT_EQ(c.at(3, 5), PREFS_RGB(255, 0, 0));
    EXPECT_EQ(c.at(4, 3), PREFS_RGB(0, 255, 0));
    EXPECT_EQ(c.at(5, 5), PREFS_RGB(0, 255, 0));
    // Without a document colour the transparent pixel shows the setting.
    if (transparent >= 0) {
      EXPECT_EQ(c.at(5, 2), kBackground);
    }
    EXPECT_EQ(c.at(1, 1), 0x808080u);
    EXPECT_EQ(c.at(6, 6), 0x808080u);
    release(p);
  }
}

TEST_P(DrawPicture, TransparentPixelsShowTheDocumentColour) {
  Canvas c(8, 8);
  doc->colour_flags |= DOCF_BACKGROUND;
  doc->background_colour = kPageColour;
  TestPicture p = gif_picture(palette(), 3);
  p.r.users_count = 0;
  window.hdc = c.dc;  // the window painting into this DC
  prepare(p);
  Rect32 dest = {0, 0, 4, 4};
  draw_picture_hook(c.dc, &p.r, &dest, 0, 4, 0);
  EXPECT_EQ(c.at(3, 0), kPageColour);
  EXPECT_EQ(c.at(0, 0), PREFS_RGB(255, 0, 0));
  // Ignoring document colours falls back to the setting.
  g_prefs.ignore_document_attributes = true;
  draw_picture_hook(c.dc, &p.r, &dest, 0, 4, 0);
  EXPECT_EQ(c.at(3, 0), kBackground);
  window.hdc = nullptr;
  release(p);
}

TEST_P(DrawPicture, RowsAreCountedFromTheTop) {
  Canvas c(8, 8);
  TestPicture p = gif_picture(palette(), -1);
  // Row 0 (top) green everywhere, to tell it from the others.
  for (int x = 0; x < 4; x++) p.bits[3 * 4 + x] = (uint8_t)(palette() ? cube_index(0, 255, 0) : 2);
  prepare(p);
  Rect32 dest = {0, 0, 4, 4};
  draw_picture_hook(c.dc, &p.r, &dest, 0, 2, 0);  // the first two rows only
  EXPECT_EQ(c.at(0, 0), PREFS_RGB(0, 255, 0));
  EXPECT_EQ(c.at(0, 1), PREFS_RGB(255, 0, 0));
  EXPECT_EQ(c.at(0, 2), 0x808080u);
  EXPECT_EQ(c.at(0, 3), 0x808080u);
  draw_picture_hook(c.dc, &p.r, &dest, 2, 4, 0);  // then the rest
  EXPECT_EQ(c.at(0, 2), PREFS_RGB(255, 0, 0));
  EXPECT_EQ(c.at(0, 3), PREFS_RGB(255, 0, 0));
  EXPECT_EQ(c.at(0, 0), PREFS_RGB(0, 255, 0));
  release(p);
}

TEST_P(DrawPicture, ATransparentPictureOverATiledBackground) {
  Canvas c(8, 8);
  // A 2 x 2 background: white top row, black bottom row.
  TestPicture bg;
  bg.r.width = bg.r.height = 2;
  bg.r.transparent = -1;
  bg.bits.assign(8, 0);
  int white = palette() ? 215 : 4, black = palette() ? 0 : 5;
  bg.bits[4] = bg.bits[5] = (uint8_t)white;  // top row (stored last)
  bg.bits[0] = bg.bits[1] = (uint8_t)black;
  if (!palette()) {
    uint8_t quads[1024] = {};
    quads[16] = quads[17] = quads[18] = 255;
    bg.r.palette = picture_colours_new(quads, 256);
  }
  bg.r.bits = bg.bits.data();
  ASSERT_EQ(image_prepare_device(nullptr, &bg.r), 0);
  doc->background = &bg.r;

  // The page scrolled by (1, 0): the picture at document (5, 0) is drawn at 4, 0.
  window.scroll_x = 1;
  window.hdc = c.dc;
  TestPicture p = gif_picture(palette(), 3);
  prepare(p);
  Rect32 dest = {4, 0, 8, 4};
  draw_picture_hook(c.dc, &p.r, &dest, 0, 4, 0);
  // The transparent pixel is document (8, 0): the tile's top row, white.
  EXPECT_EQ(c.at(7, 0), PREFS_RGB(255, 255, 255));
  EXPECT_EQ(c.at(4, 0), PREFS_RGB(255, 0, 0));

  // Tiling the area itself: rows alternate from the tile's origin.
  Canvas t(6, 6);
  draw_background(&window, t.dc, 0, 1, 6, 6, 0, 0);
  EXPECT_EQ(t.at(0, 0), 0x808080u);  // outside the area
  EXPECT_EQ(t.at(0, 1), PREFS_RGB(0, 0, 0));
  EXPECT_EQ(t.at(3, 2), PREFS_RGB(255, 255, 255));
  EXPECT_EQ(t.at(5, 5), PREFS_RGB(0, 0, 0));
  window.hdc = nullptr;
  doc->background = nullptr;
  release(p);
  release(bg);
}

TEST_P(DrawPicture, MonochromePicturesUseTheSettingColours) {
  Canvas c(20, 4);
  TestPicture p;
  p.r.width = 18;
  p.r.height = 2;
  p.r.status = IMAGE_MONO;
  p.r.transparent = -1;
  p.bits.assign(8, 0);
  p.bits[4] = 0x80;  // top row: leftmost pixel set
  p.r.bits = p.bits.data();
  ASSERT_EQ(image_prepare_device(nullptr, &p.r), 0);
  Rect32 dest = {0, 0, 18, 2};
  draw_picture_hook(c.dc, &p.r, &dest, 0, 2, 0);
  EXPECT_EQ(c.at(0, 0), kText);
  EXPECT_EQ(c.at(1, 0), kBackground);
  EXPECT_EQ(c.at(17, 1), kBackground);
  EXPECT_EQ(c.at(18, 0), 0x808080u);  // the rounded-up width is not drawn
  free(p.r.device_info);
}

TEST_P(DrawPicture, PrintingShowsTransparencyWhite) {
  Canvas c(8, 8);
  TestPicture p = gif_picture(palette(), 3);
  prepare(p);
  Rect32 dest = {0, 0, 8, 8};
  draw_picture_hook(c.dc, &p.r, &dest, 0, 4, 1);  // stretched 2x
  EXPECT_EQ(c.at(7, 0), PREFS_RGB(255, 255, 255));
  EXPECT_EQ(c.at(0, 7), PREFS_RGB(255, 0, 0));
  EXPECT_EQ(c.at(7, 7), PREFS_RGB(0, 255, 0));
  release(p);
}

INSTANTIATE_TEST_SUITE_P(Displays, DrawPicture,
                         ::testing::Values(DISPLAY_DIRECT, DISPLAY_PALETTE, DISPLAY_SIXTEEN));

TEST(JpegPicture, EachDisplayKindDraws) {
  prefs_set_defaults(&g_prefs);
  struct {
    DisplayKind kind;
    int bpp;
    uint8_t pixel[3];
    uint32_t expect;
  } cases[] = {
      {DISPLAY_DIRECT, 24, {0, 0, 255}, PREFS_RGB(255, 0, 0)},   // BGR
      {DISPLAY_SIXTEEN, 8, {12, 0, 0}, PREFS_RGB(0, 0, 255)},    // sixteen-colour index 12
      {DISPLAY_PALETTE, 8, {(uint8_t)cube_index(0, 255, 0), 0, 0}, PREFS_RGB(0, 255, 0)},
  };
  for (auto& k : cases) {
    SCOPED_TRACE(k.kind);
    display_set_kind(k.kind);
    Canvas c(4, 4);
    ImageRecord r{};
    r.width = r.height = 2;
    r.status = IMAGE_JPEG;
    r.transparent = -1;
    std::vector<uint8_t> bits(image_row_length(2, k.bpp) * 2, 0);
    for (int y = 0; y < 2; y++)
      for (int x = 0; x < 2; x++) memcpy(&bits[y * image_row_length(2, k.bpp) + x * (k.bpp / 8)], k.pixel, k.bpp / 8);
    r.bits = bits.data();
    ASSERT_EQ(image_prepare_device(nullptr, &r), 0);
    Rect32 dest = {1, 1, 3, 3};
    draw_picture_hook(c.dc, &r, &dest, 0, 2, 0);
    EXPECT_EQ(c.at(1, 1), k.expect);
    EXPECT_EQ(c.at(2, 2), k.expect);
    EXPECT_EQ(c.at(0, 0), 0x808080u);
    free(r.device_info);
    display_release();
  }
  prefs_free(&g_prefs);
}

}  // namespace
