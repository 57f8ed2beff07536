// Painting under Wine: documents built from HTML, formatted with the GDI
// measurer and drawn into a 32-bit memory DIB, then checked pixel by pixel.
#include "layout/draw_win32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/preferences.h"
#include "core/window_context.h"
#include "html/later_hooks.h"
#include "images/image_record.h"
#include "layout/fonts_win32.h"
#include "layout/layout.h"
#include "layout/layout_test_util.h"
#include "layout/selection.h"
#include "layout/tables.h"

namespace {

// Paints small HTML documents into an off-screen bitmap and checks the resulting pixels, the
// element boxes and the calls made to the picture hook. The fixture resets the global preferences,
// hooks and picture record before each test, so settings a test changes do not reach the next one.
// A test loads a document, which also lays it out, then paints it and reads the bitmap memory
// directly. Element boxes are in document coordinates while bitmap pixels are in window
// coordinates, and the counting helpers subtract the scroll offsets to get from one to the other.
constexpr int kWidth = 400, kHeight = 300;
constexpr COLORREF kWhite = RGB(255, 255, 255);

// SetUp resets this record; tests then change its status, size and row counters in place to act
// out the stages of a download.
ImageRecord g_picture;  // what every IMG of a test document gets

ImageRecord* test_image_get(const char*, int, int, Document*, int32_t) { return &g_picture; }

// One call of the picture hook. dest is in the coordinates of the DC, and first and end are a
// half-open band of rows counted from the top of dest.
struct PictureCall {
  Rect32 dest;
  int32_t first, end;
  int stretch;
};
std::vector<PictureCall> g_calls;

// Only the band is filled, not all of dest, so rows that were not asked for keep the colour they
// had.
void record_picture(void* dc, const ImageRecord*, const Rect32* dest, int32_t first, int32_t end, int stretch) {
  g_calls.push_back({*dest, first, end, stretch});
  // Paint the picture area green so its place can be seen.
  RECT r = {dest->left, dest->top + first, dest->right, dest->top + end};
  HBRUSH green = CreateSolidBrush(RGB(0, 255, 0));
  FillRect(static_cast<HDC>(dc), &r, green);
  DeleteObject(green);
}

class Paint : public ::testing::Test {
 protected:
  void SetUp() override {
    prefs_set_defaults(&g_prefs);
    g_prefs.text_color = RGB(0, 0, 0);
    g_prefs.background_color = kWhite;
    g_prefs.anchor_color = RGB(0, 0, 255);
    g_prefs.anchor_color_visited = RGB(0, 128, 128);
    g_prefs.anchor_underline = true;
    g_prefs.use_system_colors = false;
    g_prefs.ignore_document_attributes = false;
    layout_test_setup();
    fonts_win32_init();
    // Fixes the pixel height of fonts for documents that carry no resolution of their own, as
    // font_get falls back to this value.
    g_font_settings.screen_resolution = 96;
    g_html_hooks.image_get = test_image_get;
    g_picture = ImageRecord();
    // Pictures count as failed unless a test sets another status after SetUp; the red cross test
    // relies on this.
    g_picture.status = IMAGE_FAILED;
    g_calls.clear();
    g_draw_hooks = DrawHooks();
    g_draw_hooks.draw_picture = record_picture;

    dc = CreateCompatibleDC(nullptr);
    ASSERT_NE(dc, nullptr);
    BITMAPINFO bi;
    memset(&bi, 0, sizeof bi);
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = kWidth;
    // With the first row at the top, row y starts at pixels[y * kWidth]; a positive height would
    // store the rows bottom up and at() would read them flipped.
    bi.bmiHeader.biHeight = -kHeight;  // top-down
    bi.bmiHeader.biPlanes = 1;
    // At 32 bits a pixel fills one uint32_t and rows need no padding, which lets kWidth serve as
    // the row stride.
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    dib = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(dib, nullptr);
    pixels = static_cast<uint32_t*>(bits);
    // The DC's first bitmap is kept because TearDown has to select it back before the DIB can be
    // deleted.
    old_bitmap = SelectObject(dc, dib);
    format_params_init(dc);
    memset(&w, 0, sizeof w);
    w.wintype = WT_DOCUMENT;
  }
  // The DIB is deselected before it is deleted, since GDI does not delete a bitmap that is still
  // selected into a DC. The font cache is process-wide and is emptied here so that the next test
  // makes its fonts from its own settings.
  void TearDown() override {
    layout_test_release(&w);
    SelectObject(dc, old_bitmap);
    DeleteObject(dib);
    DeleteDC(dc);
    fonts_release();
    prefs_free(&g_prefs);
  }

  // Builds the document into w and lays it out for a client area the size of the bitmap, measuring
  // with the same dc that paint draws to. A failed build is recorded as a test failure and returns
  // null.
  Document* load(const char* html) {
    Document* doc = layout_test_build(&w, html, strlen(html), true, nullptr);
    EXPECT_NE(doc, nullptr);
    if (!doc) return nullptr;
    Rect32 rect = {0, 0, kWidth, kHeight};
    int32_t old = 0;
    EXPECT_EQ(layout_document(doc, &rect, dc, false, &old), 0);
    return doc;
  }
  // Starts from white so that pixels of an earlier paint are not counted again. area is in window
  // coordinates: the default covers the bitmap whatever the scroll position. w.hdc is set only
  // around the call, to send the drawing to the memory DC.
  void paint(Rect32 area = {0, 0, kWidth, kHeight}) {
    RECT all = {0, 0, kWidth, kHeight};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    w.hdc = dc;
    draw_document(&w, &area, 0, nullptr, -1, 0, 0);
    w.hdc = nullptr;
    // GDI may batch drawing calls, so they have to be flushed before the DIB's memory is read
    // directly.
    GdiFlush();
  }
  // Takes window coordinates. The DIB keeps red in bits 16 to 23 while a COLORREF keeps it in the
  // low byte, so a stored 0x00ff0000 comes back as RGB(255, 0, 0). Positions outside the bitmap
  // give CLR_INVALID, which equals no RGB colour.
  COLORREF at(int32_t x, int32_t y) const {
    if (x < 0 || y < 0 || x >= kWidth || y >= kHeight) return CLR_INVALID;
    uint32_t p = pixels[y * kWidth + x];
    return RGB((p >> 16) & 0xff, (p >> 8) & 0xff, p & 0xff);
  }
  // Counts the pixels of colour c in the half-open rectangle r, given in document coordinates.
  // Parts of r scrolled off the bitmap add nothing.
  int count(Rect32 r, COLORREF c) const {
    int n = 0;
    for (int32_t y = r.top; y < r.bottom; y++)
      for (int32_t x = r.left; x < r.right; x++) n += at(x - w.scroll_x, y - w.scroll_y) == c;
    return n;
  }
  // The first row of r (document coordinates) where at least `share` of
  // the pixels have colour c; -1 when none.
  int32_t solid_row(Rect32 r, COLORREF c, double share = 0.9) const {
    for (int32_t y = r.top; y < r.bottom; y++) {
      int n = 0;
      for (int32_t x = r.left; x < r.right; x++) n += at(x - w.scroll_x, y - w.scroll_y) == c;
      // The share is taken of the full width of r: at 0.9 a box 100 pixels wide needs 90 matching
      // pixels in a row. Text strokes alone leave too many gaps for that, while an underline
      // passes.
      if (n >= share * (r.right - r.left)) return y;
    }
    return -1;
  }
  // Walks the next chain from element 0. nth counts from zero and goes down only on elements of
  // the right kind, because the decrement sits behind the kind test: with nth 1 the first match is
  // passed over and the second returned.
  int32_t first_of(const Document* doc, int kind, int nth = 0) const {
    for (int32_t i = 0; i >= 0; i = doc->elements[i].next)
      if (doc->elements[i].kind == kind && nth-- == 0) return i;
    return -1;
  }

  WindowContext w;
  HDC dc = nullptr;
  HBITMAP dib = nullptr;
  HGDIOBJ old_bitmap = nullptr;
  // Points into the DIB's own memory, so it is valid only until TearDown deletes the DIB.
  uint32_t* pixels = nullptr;
};

TEST_F(Paint, TextTakesTheDocumentsTextColour) {
  Document* doc = load("<body text=\"#800000\">Hello there");
  int32_t t = first_of(doc, EL_TEXT);
  ASSERT_GE(t, 0);
  paint();
  Rect32 box = doc->elements[t].box;
  EXPECT_GT(count(box, RGB(128, 0, 0)), 20);
  // Black is the preference's text colour, so a zero count shows that no part of the run fell back
  // to it.
  EXPECT_EQ(count(box, RGB(0, 0, 0)), 0);
  // Nothing outside the text's box.
  EXPECT_EQ(count({0, box.bottom + 2, kWidth, kHeight}, RGB(128, 0, 0)), 0);
}

TEST_F(Paint, LinksAreUnderlinedInTheAnchorColour) {
  Document* doc = load("<a href=\"x.html\">a linked phrase</a> and plain words");
  int32_t link = first_of(doc, EL_TEXT);
  int32_t plain = first_of(doc, EL_TEXT, 1);
  ASSERT_GE(plain, 0);
  paint();
  Rect32 lb = doc->elements[link].box, pb = doc->elements[plain].box;
  int32_t row = solid_row(lb, RGB(0, 0, 255));
  EXPECT_GT(row, doc->elements[link].baseline - 1) << "an underline below the baseline";
  // Finding no solid row is meaningful only because the count further down shows that the plain
  // text was painted at all.
  EXPECT_EQ(solid_row(pb, RGB(0, 0, 0)), -1) << "plain text has no underline";
  EXPECT_GT(count(pb, RGB(0, 0, 0)), 20);

  // Scrolled, the same line is drawn higher by the scroll offset.
  w.scroll_y = 7;
  paint();
  // solid_row subtracts the scroll offset itself, so it reports the same document row as before.
  // at() takes window coordinates, hence the explicit row - 7 in the checks after it.
  EXPECT_EQ(solid_row(lb, RGB(0, 0, 255)), row);
  EXPECT_EQ(at(lb.left + 2, row - 7), RGB(0, 0, 255));
  EXPECT_NE(at(lb.left + 2, row), RGB(0, 0, 255));
}

TEST_F(Paint, NoUnderlineWhenTheSettingIsOff) {
  g_prefs.anchor_underline = false;
  // element_font reads the underline flag from g_font_settings, not from g_prefs, so the change
  // has to be copied over. This comes before load because an element keeps the font index it was
  // first given.
  fonts_settings_from_prefs();
  Document* doc = load("<a href=\"x.html\">a linked phrase</a>");
  paint();
  Rect32 lb = doc->elements[first_of(doc, EL_TEXT)].box;
  EXPECT_EQ(solid_row(lb, RGB(0, 0, 255)), -1);
  EXPECT_GT(count(lb, RGB(0, 0, 255)), 20);
}

TEST_F(Paint, ShadedAndPlainRules) {
  Document* doc = load("above<hr size=4>between<hr noshade size=4 width=50%>below");
  int32_t shaded = first_of(doc, EL_RULE), plain = first_of(doc, EL_RULE, 1);
  ASSERT_GE(plain, 0);
  // Unequal, non-zero offsets make a swapped or forgotten scroll value show up. The checks below
  // subtract 3 from x and 2 from y because at() takes window coordinates.
  w.scroll_x = 3;
  w.scroll_y = 2;
  paint();
  Rect32 s = rule_rect(&doc->elements[shaded]);
  COLORREF shadow = GetSysColor(COLOR_BTNSHADOW), light = GetSysColor(COLOR_BTNHIGHLIGHT);
  // If the system used one colour for both edges, the checks below could not tell them apart.
  ASSERT_NE(shadow, light);
  EXPECT_EQ(at(s.left - 3, s.top - 2), shadow);
  EXPECT_EQ(at(s.left + 20 - 3, s.top - 2), shadow);
  // The corners settle which edge wins: bottom left belongs to the shadow of the left edge, bottom
  // right to the light edges.
  EXPECT_EQ(at(s.left - 3, s.bottom - 1 - 2), shadow);
  EXPECT_EQ(at(s.right - 1 - 3, s.bottom - 1 - 2), light);
  EXPECT_EQ(at(s.right - 1 - 3, s.top + 1 - 2), light);
  EXPECT_EQ(at(s.left + 20 - 3, s.bottom - 1 - 2), light);
  EXPECT_EQ(at(s.left + 20 - 3, s.top + 1 - 2), kWhite) << "the inside stays unpainted";

  Rect32 p = rule_rect(&doc->elements[plain]);
  EXPECT_EQ(p.right - p.left, (doc->elements[plain].box.right - doc->elements[plain].box.left) / 2);
  // Every pixel has to be black: a NOSHADE rule is a filled bar, not an outline like the shaded
  // one.
  EXPECT_EQ(count(p, RGB(0, 0, 0)), (p.right - p.left) * (p.bottom - p.top));
  EXPECT_EQ(at(p.left - 1 - 3, p.top - 2), kWhite);
}

TEST_F(Paint, FailedPictureShowsAltTextBorderAndRedCross) {
  Document* doc = load("<a href=\"l.html\"><img src=\"bad.gif\" alt=\"Broken\" border=2></a>");
  int32_t img = first_of(doc, EL_IMAGE);
  ASSERT_GE(img, 0);
  paint();
  Rect32 box = doc->elements[img].box;
  // This also keeps the diagonal arithmetic below from dividing by zero: a box at least 21 wide
  // leaves r - l at 14 or more after the insets.
  ASSERT_GT(box.right - box.left, 20);
  // The border in the document's link colour (the user's anchor colour here).
  EXPECT_EQ(at(box.left, box.top), RGB(0, 0, 255));
  EXPECT_EQ(at(box.right - 1, box.bottom - 1), RGB(0, 0, 255));
  // The cross from the corners inset by border + 1.
  int32_t in = 2 + 1;
  // r and b are the last pixels inside the inset, not one past it, hence the extra - 1. For a box
  // from 0 to 40, l is 3 and r is 36.
  int32_t l = box.left + in, t = box.top + in, r = box.right - 1 - in, b = box.bottom - 1 - in;
  EXPECT_EQ(at(l, t), RGB(255, 0, 0));
  EXPECT_EQ(at(r, t), RGB(255, 0, 0));
  EXPECT_EQ(at(l, b), RGB(255, 0, 0));
  EXPECT_EQ(at(r, b), RGB(255, 0, 0));
  EXPECT_NE(at(l - 1, t - 1), RGB(255, 0, 0));
  // Every column between holds both diagonals' pixels near their line.
  for (int32_t x = l; x <= r; x++) {
    // down and up are the heights of the two diagonals at column x. With r - l = 40, b - t = 20
    // and x ten columns in, down is t + 5 and up is b - 5. One row of slack on either side allows
    // for a line drawn with different rounding.
    int32_t down = t + (x - l) * (b - t) / (r - l), up = b - (x - l) * (b - t) / (r - l);
    EXPECT_EQ(count({x, down - 1, x + 1, down + 2}, RGB(255, 0, 0)) > 0, true) << x;
    EXPECT_EQ(count({x, up - 1, x + 1, up + 2}, RGB(255, 0, 0)) > 0, true) << x;
  }
  // The ALT text, in the link colour, inside the box.
  EXPECT_GT(count({box.left + 4, box.top + 4, box.right - 4, box.bottom - 4}, RGB(0, 0, 255)), 20);
  // A failed picture is drawn by the layout code itself and does not reach the hook.
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(Paint, LoadedPicturesGoThroughTheHookWithTheirBorder) {
  g_picture.status = 0;
  g_picture.width = 30;
  g_picture.height = 20;
  Document* doc = load("<a href=\"l.html\"><img src=\"ok.gif\" border=2></a> text");
  int32_t img = first_of(doc, EL_IMAGE);
  paint();
  Rect32 box = doc->elements[img].box;
  // The 30 pixel picture plus a border of 2 on both sides.
  ASSERT_EQ(box.right - box.left, 34);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].dest.left, box.left + 2);
  EXPECT_EQ(g_calls[0].dest.top, box.top + 2);
  EXPECT_EQ(g_calls[0].dest.right, box.right - 2);
  EXPECT_EQ(g_calls[0].end, 20);
  EXPECT_EQ(at(box.left, box.top), RGB(0, 0, 255));
  EXPECT_EQ(at(box.left + 5, box.top + 5), RGB(0, 255, 0));

  // While arriving only the ready rows, then each new band once.
  g_calls.clear();
  g_picture.status = IMAGE_LOADING;
  // rows_ready limits what a full paint may ask for: 8 of the 20 rows, so the band ends at 8.
  g_picture.rows_ready = 8;
  paint();
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].end, 8);
  g_calls.clear();
  // draw_image_rows is called directly here rather than through paint, so the test has to supply
  // the DC.
  w.hdc = dc;
  // Rows 0 to 7 count as already drawn, which leaves the band from 8 to 12 as the only new part.
  g_picture.rows_drawn = 8;
  g_picture.rows_ready = 12;
  draw_image_rows(&w, img);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].first, 8);
  EXPECT_EQ(g_calls[0].end, 12);
  // An interlaced pass starting again at the top: the old band to the
  // bottom first, then the new rows.
  g_calls.clear();
  // rows_drawn is not set by hand this time. The expected first band, 12 to 20, depends on the
  // previous call having recorded that it drew up to row 12.
  g_picture.pass = 1;
  g_picture.rows_ready = 4;
  draw_image_rows(&w, img);
  w.hdc = nullptr;
  ASSERT_EQ(g_calls.size(), 2u);
  EXPECT_EQ(g_calls[0].first, 12);
  EXPECT_EQ(g_calls[0].end, 20);
  EXPECT_EQ(g_calls[1].first, 0);
  EXPECT_EQ(g_calls[1].end, 4);
}

TEST_F(Paint, TableAndCellOutlines) {
  Document* doc = load("<table border><tr><td>one<td>two</table>");
  // The second cell is taken because its left edge lies inside the table, where it cannot be
  // mistaken for the table's own outline.
  int32_t table = first_of(doc, EL_TABLE), cell = first_of(doc, EL_CELL, 1);
  ASSERT_GE(cell, 0);
  paint();
  Rect32 t = table_rect(doc, table), c = cell_rect(doc, cell);
  ASSERT_GT(t.right - t.left, 10);
  int32_t mid = (t.top + t.bottom) / 2;
  EXPECT_EQ(at(t.left, mid), RGB(0, 0, 0));
  EXPECT_EQ(at(t.right - 1, mid), RGB(0, 0, 0));
  // A rectangle one row high with a share of 1.0 demands that the whole edge is black, with no
  // gap.
  EXPECT_EQ(solid_row({t.left, t.top, t.right, t.top + 1}, RGB(0, 0, 0), 1.0), t.top);
  EXPECT_EQ(solid_row({t.left, t.bottom - 1, t.right, t.bottom}, RGB(0, 0, 0), 1.0), t.bottom - 1);
  EXPECT_EQ(at(c.left, (c.top + c.bottom) / 2), RGB(0, 0, 0));
  EXPECT_EQ(at(t.left - 1, mid), kWhite);
}

TEST_F(Paint, OnlyTheLinesInTheAreaArePainted) {
  Document* doc = load("first line<br>second line<br>third line");
  int32_t a = first_of(doc, EL_TEXT), c = first_of(doc, EL_TEXT, 2);
  ASSERT_GE(c, 0);
  Rect32 third = doc->elements[c].box;
  // The area covers just the third line's box, so the first line must stay white although it is
  // inside the window.
  paint({0, third.top, kWidth, third.bottom});
  EXPECT_GT(count(third, RGB(0, 0, 0)), 20);
  EXPECT_EQ(count(doc->elements[a].box, RGB(0, 0, 0)), 0);
}

TEST_F(Paint, TheSelectionIsDrawnHighlighted) {
  Document* doc = load("select some words");
  int32_t t = first_of(doc, EL_TEXT);
  doc->sel_start = {t, 0};
  // The end offset is exclusive: 0 to 6 covers the six letters of "select" and leaves out the
  // space after them.
  doc->sel_end = {t, 6};
  paint();
  Rect32 box = doc->elements[t].box;
  int32_t split = box.left + text_prefix_width(doc, &doc->elements[t], dc, 6);
  COLORREF hl = GetSysColor(COLOR_HIGHLIGHT);
  // The two counts add up to the full area only if each pixel left of the split is either
  // highlight background or highlighted text, with no blended shades between.
  EXPECT_EQ(count({box.left, box.top, split, box.bottom}, hl) + count({box.left, box.top, split, box.bottom},
                                                                      GetSysColor(COLOR_HIGHLIGHTTEXT)),
            (split - box.left) * (box.bottom - box.top));
  EXPECT_EQ(count({split, box.top, box.right, box.bottom}, hl), 0);
}

}  // namespace

namespace {

TEST_F(Paint, DocumentsTallerThanSixteenBits) {
  Document* doc = load("near the top<br>far below");
  int32_t a = first_of(doc, EL_TEXT), b = first_of(doc, EL_TEXT, 1);
  ASSERT_GE(b, 0);
  // Move the second line 100000 pixels down, as a very long document would.
  const int32_t kFar = 100000;
  for (int32_t l = 1; l < doc->line_count; l++) {
    doc->lines[l].top += kFar;
    doc->lines[l].bottom += kFar;
  }
  for (int32_t i = doc->lines[1].first; i >= 0; i = doc->elements[i].next) {
    doc->elements[i].box.top += kFar;
    doc->elements[i].box.bottom += kFar;
    doc->elements[i].baseline += kFar;
  }
  w.scroll_y = doc->elements[b].box.top - 50;
  paint();
  Rect32 bb = doc->elements[b].box;
  EXPECT_GT(count(bb, RGB(0, 0, 0)), 20);
  EXPECT_EQ(count({0, 0, kWidth, 49}, RGB(0, 0, 0)), 0);
  EXPECT_EQ(doc_top_element(doc), b);
  (void)a;
}

TEST_F(Paint, TheTopElementOfAFullRepaint) {
  Document* doc = load("one<br>two<br>three<br>four");
  int32_t third = first_of(doc, EL_TEXT, 2);
  paint();
  EXPECT_EQ(doc_top_element(doc), 0);
  // Scrolled exactly to the third line's top, so the two lines before it lie wholly above the
  // window. The answer changes with the repaint that follows.
  w.scroll_y = doc->elements[third].box.top;
  paint();
  EXPECT_EQ(doc_top_element(doc), third);
}

}  // namespace

namespace {

TEST_F(Paint, LinkColourGivenWithoutVisitedColour) {
  g_prefs.anchor_underline = false;
  fonts_settings_from_prefs();
  Document* doc = load("<body link=\"#ff0000\"><a href=\"a.html\">unvisited</a> <a href=\"b.html\">visited</a>");
  // The space between the two links is a text element of its own, which makes the visited link
  // number 2 and not 1.
  int32_t fresh = first_of(doc, EL_TEXT), seen = first_of(doc, EL_TEXT, 2);
  ASSERT_GE(seen, 0);
  // Set after layout, which is early enough because the colour is chosen when the text is painted.
  // The document gives no VLINK colour, so the preference's visited colour applies and not the
  // document's red.
  doc->elements[seen].flags |= ELF_VISITED;
  paint();
  EXPECT_GT(count(doc->elements[fresh].box, RGB(255, 0, 0)), 20);
  EXPECT_GT(count(doc->elements[seen].box, RGB(0, 128, 128)), 20);
  EXPECT_EQ(count(doc->elements[seen].box, RGB(255, 0, 0)), 0);
}

}  // namespace

namespace {

// The first text element whose text starts with prefix; -1 when none.
int32_t text_starting(const Document* doc, const char* prefix) {
  size_t n = strlen(prefix);
  for (int32_t i = 0; i >= 0; i = doc->elements[i].next) {
    const Element* e = &doc->elements[i];
    // The length is compared first so that memcmp does not read past a run shorter than the
    // prefix.
    if (e->kind == EL_TEXT && e->text_length >= n && memcmp(element_text(doc, e), prefix, n) == 0) return i;
  }
  return -1;
}

// A font made straight from what the text should be set in, not through the
// cache: the reference the painted pixels are compared with.
HFONT reference_font(const Document* doc, int slot, int attrs) {
  FontDesc d;
  // Size, face and resolution are worked out by the same rules as in font_get, so a correct run
  // matches exactly. The caller deletes the returned font.
  font_describe(&d, font_face(attrs), attrs, font_point_size(slot, attrs, doc->text_size_base),
                doc->resolution > 0 ? doc->resolution : g_font_settings.screen_resolution, doc->charset);
  LOGFONTA lf;
  font_logfont(&d, &lf);
  return CreateFontIndirectA(&lf);
}

// Bold runs, a table with header cells after a heading and a paragraph
// after the table: every text box is as wide as its text in its own font,
// and what is painted is that text in the font its markup asks for.
TEST_F(Paint, TextIsMeasuredAndDrawnInTheFontOfItsMarkup) {
  Document* doc = load(
      "<h2>Worlds</h2><table border><tr><th></th><th>Planet</th><th>Moons</th></tr>"
      "<tr><td>x</td><td>Mercury</td><td>0</td></tr></table><hr>"
      "<p>Type in the <b>URL</b> field; <i>Grand Orrery</i> shows text.</p>");
  ASSERT_NE(doc, nullptr);

  // (a) Each box is the GDI extent of its text in the element's font.
  HDC probe = CreateCompatibleDC(nullptr);
  ASSERT_NE(probe, nullptr);
  int texts = 0;
  for (int32_t i = 0; i >= 0; i = doc->elements[i].next) {
    Element* e = &doc->elements[i];
    if (e->kind != EL_TEXT || e->text_length == 0) continue;
    const FontRecord* f = element_font(doc, e);
    ASSERT_NE(f, nullptr);
    LOGFONTA lf;
    // Reads the properties back from the GDI font itself, so the checks cover what was created and
    // not only what was requested.
    ASSERT_EQ(GetObjectA(static_cast<HFONT>(f->handle), sizeof lf, &lf), static_cast<int>(sizeof lf));
    EXPECT_EQ(lf.lfWeight, (e->attrs & ATTR_BOLD) ? 700 : 400) << i;
    EXPECT_STREQ(lf.lfFaceName, font_face(e->attrs)) << i;
    HGDIOBJ old = SelectObject(probe, static_cast<HFONT>(f->handle));
    SIZE s = {0, 0};
    GetTextExtentPoint32A(probe, element_text(doc, e), static_cast<int>(e->text_length), &s);
    SelectObject(probe, old);
    EXPECT_EQ(e->box.right - e->box.left, s.cx) << "element " << i << " '"
                                                << std::string(element_text(doc, e), e->text_length) << "'";
    texts++;
  }
  DeleteDC(probe);
  // Guards against the loop passing because it found few or no text elements.
  EXPECT_GE(texts, 10);

  // (b) The pixels of each run are those of its text in the expected font,
  // and not those of the same text in the font it must not take.
  struct {
    const char* text;
    int attrs;
    int wrong;
  } runs[] = {
      {"Planet", ATTR_BOLD, 0},
      {"Moons", ATTR_BOLD, 0},
      {"Mercury", 0, ATTR_BOLD},
      {"Type in the ", 0, ATTR_HEADER | ATTR_BOLD},
      {"URL", ATTR_BOLD, 0},
      {"Grand Orrery", ATTR_ITALIC, ATTR_HEADER | ATTR_BOLD | ATTR_ITALIC},
      {" shows text.", 0, ATTR_HEADER | ATTR_BOLD},
  };
  paint();
  // differing draws over the same bitmap, so the painted document has to be copied first.
  std::vector<uint32_t> painted(pixels, pixels + kWidth * kHeight);
  for (const auto& run : runs) {
    int32_t i = text_starting(doc, run.text);
    ASSERT_GE(i, 0) << run.text;
    const Element* e = &doc->elements[i];
    EXPECT_EQ(e->attrs, run.attrs) << run.text;
    Rect32 box = e->box;
    ASSERT_GT(box.right - box.left, 4) << run.text;
    // Pixels of box that differ from the text drawn alone in attrs' font.
    auto differing = [&](int attrs) {
      RECT all = {0, 0, kWidth, kHeight};
      FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
      HFONT font = reference_font(doc, e->size, attrs);
      HGDIOBJ old = SelectObject(dc, font);
      SetBkMode(dc, TRANSPARENT);
      SetTextAlign(dc, TA_LEFT | TA_TOP);
      SetTextColor(dc, RGB(0, 0, 0));
      // At the font's own measured advances, as the document is drawn.
      int n = static_cast<int>(e->text_length);
      // GetTextExtentExPointA gives running totals, while ExtTextOutA wants the width of each
      // character. Going backwards keeps the earlier total intact until it has been subtracted: 7,
      // 12, 20 becomes 7, 5, 8.
      std::vector<INT> dx(n);
      SIZE size;
      GetTextExtentExPointA(dc, element_text(doc, e), n, 0, nullptr, dx.data(), &size);
      for (int k = n - 1; k > 0; k--) dx[k] -= dx[k - 1];
      ExtTextOutA(dc, box.left, box.top, 0, nullptr, element_text(doc, e), static_cast<UINT>(n), dx.data());
      // The font has to leave the DC before it is deleted.
      SelectObject(dc, old);
      DeleteObject(font);
      GdiFlush();
      int differ = 0;
      for (int32_t y = box.top; y < box.bottom; y++)
        for (int32_t x = box.left; x < box.right; x++) differ += pixels[y * kWidth + x] != painted[y * kWidth + x];
      return differ;
    };
    EXPECT_EQ(differing(run.attrs), 0) << run.text;
    // Without this check a match above would prove little, since two fonts that draw alike would
    // both pass.
    EXPECT_GT(differing(run.wrong), 10) << run.text << ": the wrong font would look different";
  }
}

}  // namespace

namespace {

// Drawn alone, each run's ink ends where its box does: glyphs are placed at
// the advances the layout measured, so a run never runs into the next one
// nor leaves a gap before it.
TEST_F(Paint, GlyphsArePlacedAtTheMeasuredAdvances) {
  Document* doc = load("<p>Type the address of a document in the field above,<b>URL</b>now</p>"
                       "<p><font size=2>A smaller run of text set in some other size here</font></p>");
  ASSERT_NE(doc, nullptr);
  int checked = 0;
  for (int32_t i = 0; i >= 0; i = doc->elements[i].next) {
    const Element* e = &doc->elements[i];
    // The ink of a run ending in a space stops well short of its box, so such runs cannot be
    // judged by their last dark pixel.
    if (e->kind != EL_TEXT || e->text_length < 3 || element_text(doc, e)[e->text_length - 1] == ' ') continue;
    Rect32 box = e->box;
    // Leaves room to the right of the box for an overrun to show instead of being cut off at the
    // bitmap's edge.
    ASSERT_LT(box.right + 8, kWidth) << i;
    RECT all = {0, 0, kWidth, kHeight};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    w.hdc = dc;
    // Draws this one run on a freshly whitened bitmap, so that ink from its neighbours cannot be
    // taken for its own.
    draw_text_range(&w, i, 0, -1, 0);
    w.hdc = nullptr;
    GdiFlush();
    int32_t ink_right = -1;
    for (int32_t y = box.top; y < box.bottom; y++)
      for (int32_t x = 0; x < kWidth; x++)
        if (at(x, y) != kWhite && x > ink_right) ink_right = x;
    std::string text(element_text(doc, e), e->text_length);
    // Glyph shapes need not end exactly at their advance, hence the tolerance: for a box ending at
    // 100 the ink may end anywhere from 97 to 102.
    EXPECT_LE(ink_right + 1, box.right + 2) << text;
    EXPECT_GE(ink_right + 1, box.right - 3) << text;
    checked++;
  }
  EXPECT_GE(checked, 3);
}

}  // namespace
