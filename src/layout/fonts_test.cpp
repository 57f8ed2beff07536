// Point sizes, cache keys, per-element fonts and the colour rules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "html/document.h"
#include "layout/fonts.h"
#include "layout/measure.h"

namespace {

// The rows pin out-of-range slots as well as ordinary ones: at base 9, slot -5 gives the 9 points
// of slot 0, and slot 200 gives the 12 points of slot 3. ATTR_FIXED takes slot 3 from 12 down to
// 10.
TEST(Fonts, PointSizes) {
  struct {
    int slot, attrs, base, points;
  } cases[] = {
      {3, 0, 9, 12},  {3, ATTR_FIXED, 9, 10}, {3, ATTR_FIXED, 18, 20}, {8, ATTR_HEADER | ATTR_BOLD, 6, 16},
      {0, 0, 9, 9},   {-5, 0, 9, 9},          {1, ATTR_FIXED, 9, 9},   {200, 0, 9, 12},
      {3, 0, 8, 10},  {7, 0, 14, 56},
  };
  for (const auto& c : cases)
    EXPECT_EQ(font_point_size(c.slot, c.attrs, c.base), c.points) << c.slot << " " << c.attrs << " " << c.base;
  // The two arrays are read in step, so a new setting needs a base at the same index. The settings
  // 5 and -1 lie outside 0 to 4 and must give 9, as setting 2 does.
  const int bases[] = {6, 8, 9, 14, 18, 9, 9};
  const int settings[] = {0, 1, 2, 3, 4, 5, -1};
  for (int i = 0; i < 7; i++) EXPECT_EQ(text_size_base(settings[i]), bases[i]);
}

TEST(Fonts, KeyAndDescription) {
  char key[128];
  font_key(key, sizeof key, "Times New Roman", ATTR_BOLD | ATTR_ITALIC, 12, 96, "iso-8859-1");
  // The 3 is ATTR_BOLD and ATTR_ITALIC combined, so the attributes are part of what tells two keys
  // apart.
  EXPECT_STREQ(key, "Times New Roman,3,12,96,iso-8859-1");
  FontDesc d;
  font_describe(&d, "Times New Roman", ATTR_BOLD | ATTR_ITALIC, 12, 96, "iso-8859-1");
  // 12 points at 96 per inch is 12 * 96 / 72 = 16. The minus sign makes GDI match the character
  // height and not the cell height.
  EXPECT_EQ(d.height, -16);
  EXPECT_EQ(d.weight, 700);
  EXPECT_EQ(d.italic, 1);
  EXPECT_EQ(d.charset, 0);
  font_describe(&d, "MS Mincho", 0, 12, 96, "x-sjis");
  EXPECT_EQ(d.charset, 128);
  // Face names are cut to the description's field.
  std::string long_face(100, 'F');
  font_describe(&d, long_face.c_str(), 0, 12, 96, "iso-8859-1");
  EXPECT_EQ(strlen(d.face), sizeof d.face - 1);
}

class FontCacheTest : public ::testing::Test {
 protected:
  // Initialised when the fixture is constructed, before SetUp and the test body, so TearDown can
  // undo a changed face or underline setting.
  FontSettings saved = g_font_settings;
  void SetUp() override {
    // The cache outlives a test; without this release the count of 3 below would include fonts
    // left by earlier tests.
    fonts_release();
    measure_install_fake(6, 10, 3);
  }
  void TearDown() override {
    fonts_release();
    g_font_settings = saved;
  }
};

TEST_F(FontCacheTest, SameKeySameIndex) {
  int a = font_get(3, 0, 9, "iso-8859-1", 96);
  int b = font_get(3, 0, 9, "iso-8859-1", 96);
  int c = font_get(3, ATTR_FIXED, 9, "iso-8859-1", 96);
  ASSERT_GE(a, 0);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_STREQ(font_record(c)->desc.face, "Courier New");
  // A changed face gives a new key; the old font stays.
  font_set_face(g_font_settings.main_face, "Georgia");
  int d = font_get(3, 0, 9, "iso-8859-1", 96);
  EXPECT_NE(d, a);
  // The default face, the fixed face and Georgia make three; the repeated request for b added
  // nothing.
  EXPECT_EQ(font_count(), 3);
  EXPECT_STREQ(font_record(a)->desc.face, "Times New Roman");
}

TEST_F(FontCacheTest, ElementFontUnderlinesLinksWhenAsked) {
  Document* doc = document_new("x");
  ASSERT_NE(doc, nullptr);
  doc->text_size_base = 9;
  doc->resolution = 96;
  Element e{};
  e.size = 3;
  e.flags = ELF_LINK;
  e.font_id = -1;
  g_font_settings.anchor_underline = false;
  const FontRecord* f = element_font(doc, &e);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->desc.underline, 0);
  EXPECT_GE(e.font_id, 0);
  EXPECT_EQ(element_font(doc, &e), f);  // by the cached index
  // The index stored by the first call would otherwise be used again, and the changed underline
  // setting would not be seen.
  e.font_id = -1;
  g_font_settings.anchor_underline = true;
  EXPECT_EQ(element_font(doc, &e)->desc.underline, 1);
  EXPECT_EQ(fixed_font(doc)->desc.height, -13);  // 10 points at 96 per inch
  document_free(doc);
}

TEST(Colours, TextPrecedence) {
  // Each source has its own number, so a wrong result tells which rule won. The element's own
  // colour (99) beats the document's link colour (11), which beats the setting (1) unless document
  // attributes are ignored.
  ColourSettings s{};
  s.anchor_color = 1;
  s.anchor_color_visited = 2;
  s.text_color = 3;
  s.system_window_text = 4;
  Document doc{};
  doc.link_colour = 11;
  doc.vlink_colour = 12;
  doc.text_colour = 13;
  Element e{};
  struct {
    uint32_t flags, doc_flags;
    bool ignore, system;
    uint32_t expected;
  } cases[] = {
      {ELF_COLOUR | ELF_LINK, DOCF_LINK, false, false, 99},
      {ELF_LINK, DOCF_LINK, false, false, 11},
      {ELF_LINK, DOCF_LINK, true, false, 1},
      {ELF_LINK | ELF_VISITED, DOCF_VLINK, false, false, 12},
      {ELF_LINK | ELF_VISITED, 0, false, false, 2},
      {0, DOCF_TEXT, false, true, 13},
      {0, DOCF_TEXT, true, true, 4},
      {0, 0, false, false, 3},
  };
  // The element, document and settings are shared by the rows, so the varying fields are set again
  // each time round.
  for (const auto& c : cases) {
    e.flags = c.flags;
    e.colour = 99;
    doc.colour_flags = c.doc_flags;
    s.ignore_document_attributes = c.ignore;
    s.use_system_colors = c.system;
    EXPECT_EQ(text_colour(&doc, &e, &s), c.expected) << c.flags << " " << c.doc_flags;
  }
}

TEST(Colours, Background) {
  ColourSettings s{};
  s.background_color = 5;
  s.system_window = 6;
  Document doc{};
  doc.background_colour = 7;
  uint32_t colour = 0;
  // The pointer does not lead to an ImageRecord, so this holds only while background_choice tests
  // it without reading through it.
  doc.background = reinterpret_cast<ImageRecord*>(&doc);  // any picture
  EXPECT_EQ(background_choice(&doc, &s, &colour), BACKGROUND_PICTURE);
  s.ignore_document_attributes = true;
  doc.colour_flags = DOCF_BACKGROUND;
  EXPECT_EQ(background_choice(&doc, &s, &colour), BACKGROUND_COLOUR);
  EXPECT_EQ(colour, 5u);
  s.ignore_document_attributes = false;
  doc.background = nullptr;
  EXPECT_EQ(background_choice(&doc, &s, &colour), BACKGROUND_COLOUR);
  EXPECT_EQ(colour, 7u);
  doc.colour_flags = 0;
  s.use_system_colors = true;
  EXPECT_EQ(background_choice(&doc, &s, &colour), BACKGROUND_SYSTEM);
  EXPECT_EQ(colour, 6u);
}

TEST(Measure, BothPathsAndEmptyText) {
  measure_install_fake(7, 10, 3);
  // Starting from -1 shows that measure_text writes both results even for a count of zero.
  int32_t w = -1, h = -1;
  measure_text(nullptr, "abc", 0, &w, &h);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  for (bool direct : {true, false}) {
    g_measure.use_extent_point = direct;
    measure_text(nullptr, "abc", 3, &w, &h);
    // Three characters of 7 make 21, and 10 + 3 make the height of 13.
    EXPECT_EQ(w, 21);
    EXPECT_EQ(h, 13);
  }
}

}  // namespace
