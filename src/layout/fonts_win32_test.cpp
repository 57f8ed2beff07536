// GDI fonts under Wine: LOGFONTs from attribute bits, the cache, and both
// text extent code paths.
#include "layout/fonts_win32.h"

#include <gtest/gtest.h>

#include <cstring>

#include "config/preferences.h"
#include "html/document.h"

namespace {

class GdiFonts : public ::testing::Test {
 protected:
  void SetUp() override {
    prefs_set_defaults(&g_prefs);
    fonts_release();
    fonts_win32_init();
    g_font_settings.screen_resolution = 96;
    dc = CreateCompatibleDC(nullptr);
    ASSERT_NE(dc, nullptr);
  }
  void TearDown() override {
    DeleteDC(dc);
    fonts_release();
    prefs_free(&g_prefs);
  }
  int32_t width_of(const char* face, const char* text, int attrs = 0) {
    font_set_face(g_font_settings.main_face, face);
    const FontRecord* f = font_record(font_get(3, attrs, 9, "iso-8859-1", 96));
    EXPECT_NE(f, nullptr);
    if (!f) return -1;
    ScopedFontSelect sel(dc, static_cast<HFONT>(f->handle));
    int32_t w = 0, h = 0;
    measure_text(dc, text, static_cast<int>(strlen(text)), &w, &h);
    return w;
  }
  HDC dc = nullptr;
};

TEST_F(GdiFonts, AttributeBitsBecomeTheLogfont) {
  struct {
    int attrs;
    const char* charset;
    LONG weight;
    BYTE italic, underline, strike, charset_byte;
  } cases[] = {
      {0, "iso-8859-1", 400, 0, 0, 0, 0},
      {ATTR_BOLD | ATTR_ITALIC, "iso-8859-1", 700, 1, 0, 0, 0},
      {ATTR_UNDERLINE, "iso-8859-1", 400, 0, 1, 0, 0},
      {ATTR_STRIKE | ATTR_FIXED, "iso-8859-1", 400, 0, 0, 1, 0},
      {0, "x-sjis", 400, 0, 0, 0, 128},
  };
  for (auto& c : cases) {
    const FontRecord* f = font_record(font_get(3, c.attrs, 9, c.charset, 96));
    ASSERT_NE(f, nullptr);
    LOGFONTA lf;
    ASSERT_EQ(GetObjectA(static_cast<HFONT>(f->handle), sizeof lf, &lf), static_cast<int>(sizeof lf));
    EXPECT_EQ(lf.lfWeight, c.weight) << c.attrs;
    EXPECT_EQ(lf.lfItalic, c.italic) << c.attrs;
    EXPECT_EQ(lf.lfUnderline, c.underline) << c.attrs;
    EXPECT_EQ(lf.lfStrikeOut, c.strike) << c.attrs;
    EXPECT_EQ(lf.lfCharSet, c.charset_byte) << c.attrs;
    EXPECT_STREQ(lf.lfFaceName, (c.attrs & ATTR_FIXED) ? "Courier New" : "Times New Roman");
  }
}

TEST_F(GdiFonts, NormalTextAt96DotsIsSixteenPixelsHigh) {
  const FontRecord* f = font_record(font_get(3, ATTR_BOLD | ATTR_ITALIC, 9, "iso-8859-1", 96));
  ASSERT_NE(f, nullptr);
  LOGFONTA lf;
  GetObjectA(static_cast<HFONT>(f->handle), sizeof lf, &lf);
  EXPECT_EQ(lf.lfHeight, -16);
  // The metrics the layout engine uses were read back from the real font.
  EXPECT_GT(f->metrics.ascent, 10);
  EXPECT_GE(f->metrics.height, 16);
  EXPECT_EQ(f->metrics.height, f->metrics.ascent + f->metrics.descent);
}

TEST_F(GdiFonts, FaceNamesAreCutToTheLogfontField) {
  FontDesc d;
  memset(&d, 'x', sizeof d);  // no terminator anywhere in the face
  d.height = -16;
  d.weight = 400;
  LOGFONTA lf;
  font_logfont(&d, &lf);
  EXPECT_EQ(strlen(lf.lfFaceName), static_cast<size_t>(LF_FACESIZE - 1));
  // A face from a long settings value is cut before it reaches the cache.
  strcpy(g_prefs.font_main, "A face name that is far longer than thirty-one characters");
  fonts_settings_from_prefs();
  EXPECT_EQ(strlen(g_font_settings.main_face), static_cast<size_t>(FONT_FACE_MAX - 1));
}

TEST_F(GdiFonts, TheDefaultFacesResolveToInstalledFonts) {
  // The default faces must reach Liberation (the prefix's font replacements
  // "Times New Roman" -> "Liberation Serif", "Courier New" -> "Liberation
  // Mono"): a face that is not there falls back to a sans-serif font and
  // every metric in the layout would change with it.
  const char* text = "The quick brown fox jumps over the lazy dog";
  EXPECT_EQ(width_of("Times New Roman", text), width_of("Liberation Serif", text));
  EXPECT_EQ(width_of("Arial", text), width_of("Liberation Sans", text));
  EXPECT_EQ(width_of("Courier New", text), width_of("Liberation Mono", text));
  EXPECT_NE(width_of("Times New Roman", text), width_of("Courier New", text));
  EXPECT_GT(width_of("Arial", text, ATTR_BOLD), width_of("Arial", text));
}

TEST_F(GdiFonts, BothExtentPathsAgree) {
  const FontRecord* f = font_record(font_get(3, 0, 9, "iso-8859-1", 96));
  ASSERT_NE(f, nullptr);
  ScopedFontSelect sel(dc, static_cast<HFONT>(f->handle));
  const char* texts[] = {"a", "Hello, world", "&&& no prefix", "tab\there", "   "};
  for (const char* t : texts) {
    int n = static_cast<int>(strlen(t));
    int32_t w1, h1, w2, h2;
    g_measure.use_extent_point = true;
    measure_text(dc, t, n, &w1, &h1);
    g_measure.use_extent_point = false;
    measure_text(dc, t, n, &w2, &h2);
    if (strchr(t, '\t')) {
      EXPECT_GT(w1, 0) << t;  // a tab measures differently by design of each call
    } else {
      EXPECT_EQ(w1, w2) << t;
      EXPECT_EQ(h1, h2) << t;
    }
    EXPECT_GT(w1, 0) << t;
    EXPECT_EQ(h1, f->metrics.height) << t;
  }
  int32_t w = 7, h = 7;
  measure_text(dc, "abc", 0, &w, &h);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
}

TEST_F(GdiFonts, OneFontPerKeyAndOldFacesStay) {
  int a = font_get(3, 0, 9, "iso-8859-1", 96);
  EXPECT_EQ(font_get(3, 0, 9, "iso-8859-1", 96), a);
  EXPECT_NE(font_get(3, 0, 9, "iso-8859-1", 120), a);
  HFONT before = static_cast<HFONT>(font_record(a)->handle);
  font_set_face(g_font_settings.main_face, "Liberation Sans");
  int b = font_get(3, 0, 9, "iso-8859-1", 96);
  EXPECT_NE(b, a);
  ASSERT_NE(font_record(a), nullptr);
  EXPECT_EQ(font_record(a)->handle, before);
  LOGFONTA lf;
  EXPECT_GT(GetObjectA(before, sizeof lf, &lf), 0);  // still a live font
}

}  // namespace
