// The layout engine on small documents built through the real tokenizer and
// builder, measured by the fake measurer (6 pixels a character, ascent 10,
// descent 3).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/strtab.h"
#include "core/window_context.h"
#include "html/later_hooks.h"
#include "images/image_record.h"
#include "layout/layout.h"
#include "layout/layout_dump.h"
#include "layout/layout_test_util.h"
#include "layout/tables.h"
#include "html/html_sink.h"
#include "html/sgml.h"
#include "pipeline/stream.h"

namespace {

// Each test lays out its documents in w, which owns them until layout_test_release. The html hooks
// are global, so they are saved before layout_test_setup installs the layout's own and put back
// afterwards; a test may replace them freely.
class LayoutTest : public ::testing::Test {
 protected:
  WindowContext w{};
  HtmlHooks saved;
  void SetUp() override {
    saved = g_html_hooks;
    layout_test_setup();
  }
  void TearDown() override {
    layout_test_release(&w);
    g_html_hooks = saved;
  }
  Document* build(const std::string& html) {
    return layout_test_build(&w, html.data(), html.size(), true, nullptr);
  }
  static std::string dump(const Document* doc) {
    ByteBuffer* b = bytebuffer_new();
    EXPECT_EQ(layout_dump_lines(doc, b), 0);
    std::string s(reinterpret_cast<const char*>(bytebuffer_data(b)), bytebuffer_length(b));
    bytebuffer_free(b);
    return s;
  }
  // EXPECT is used because gtest's ASSERT returns without a value, which a function returning a
  // string cannot do. After a failed build the empty string makes the caller's comparison fail
  // instead of dereferencing null.
  std::string format(const std::string& html, int width) {
    Document* doc = build(html);
    EXPECT_NE(doc, nullptr);
    if (!doc) return "";
    EXPECT_EQ(layout_test_format(doc, width), 0);
    char why[200];
    EXPECT_TRUE(layout_check_invariants(doc, why, sizeof why)) << why;
    return dump(doc);
  }
};

struct Case {
  const char* name;
  const char* html;
  int width;
  const char* expected;
};

// Margins are 10 left and right, 20 at the top. "Hello world" is 11 characters of 6 pixels, so it
// runs from 10 to 76, and a text line is 10 + 3 = 13 high. At width 80 the right limit is 70: "aaa
// bbb " ends at 58 and "ccc" would reach 76, so it wraps. In the rowspan case the cell is 36 high
// and its text 13, so the text starts (36 - 13) / 2 = 11 lower, at 31.
const Case kCases[] = {
    {"one line", "Hello world", 400,
     "size 76 x 33\n"
     "line 20-33\n"
     "  TEXT 10,20 76,33 \"Hello world\"\n"},
    {"wraps at spaces", "aaa bbb ccc ddd", 80,
     "size 58 x 46\n"
     "line 20-33\n"
     "  TEXT 10,20 58,33 \"aaa bbb \"\n"
     "line 33-46\n"
     "  TEXT 10,33 52,46 \"ccc ddd\"\n"},
    {"paragraphs", "<p>one<p>two", 400,
     "size 28 x 58\n"
     "line 20-20\n"
     "line 20-33\n"
     "  TEXT 10,20 28,33 \"one\"\n"
     "line 33-45\n"
     "line 45-58\n"
     "  TEXT 10,45 28,58 \"two\"\n"},
    {"pre break", "<pre>a\n\nb</pre>", 400,
     "size 16 x 58\n"
     "line 20-33\n"
     "  TEXT 10,20 16,33 \"a\"\n"
     "line 33-45\n"
     "line 45-58\n"
     "  TEXT 10,45 16,58 \"b\"\n"},
    {"list", "<ul><li>x<li>y</ul>", 400,
     "size 56 x 46\n"
     "line 20-20\n"
     "line 20-33\n"
     "  TEXT 30,20 36,33 \"\225\"\n"
     "  TEXT 50,20 56,33 \"x\"\n"
     "line 33-33\n"
     "line 33-46\n"
     "  TEXT 30,33 36,46 \"\225\"\n"
     "  TEXT 50,33 56,46 \"y\"\n"
     "line 46-46\n"},
    {"centred", "<center>ab</center>", 100,
     "size 56 x 33\n"
     "line 20-33\n"
     "  TEXT 44,20 56,33 \"ab\"\n"
     "line 33-33\n"},
    {"rule", "a<hr>b", 100,
     "size 89 x 58\n"
     "line 20-33\n"
     "  TEXT 10,20 16,33 \"a\"\n"
     "line 33-45\n"
     "  RULE 10,33 89,45\n"
     "line 45-58\n"
     "  TEXT 10,45 16,58 \"b\"\n"},
    {"long word", "xxxxxxxxxxxxxxxxxxxx yy", 60,
     "size 136 x 46\n"
     "line 20-33\n"
     "  TEXT 10,20 136,33 \"xxxxxxxxxxxxxxxxxxxx \"\n"
     "line 33-46\n"
     "  TEXT 10,33 22,46 \"yy\"\n"},
    {"font change word", "aaaa<b>bbbb</b> cc", 60,
     "size 58 x 46\n"
     "line 20-33\n"
     "  TEXT 10,20 34,33 \"aaaa\"\n"
     "  TEXT 34,20 58,33 \"bbbb\"\n"
     "line 33-46\n"
     "  TEXT 10,33 28,46 \" cc\"\n"},
    {"two paragraph breaks", "a<p><p>b", 400,
     "size 16 x 58\n"
     "line 20-33\n"
     "  TEXT 10,20 16,33 \"a\"\n"
     "line 33-45\n"
     "line 45-45\n"
     "line 45-58\n"
     "  TEXT 10,45 16,58 \"b\"\n"},
    {"table 2x2", "<table border><tr><td>ab<td>c<tr><td>d<td>efgh</table>", 400,
     "size 56 x 56\n"
     "line 20-56\n"
     "  TABLE 10,20 56,56\n"
     "  CELL 10,20 27,38\n"
     "  TEXT 12,22 24,35 \"ab\"\n"
     "  CELL 27,20 56,38\n"
     "  TEXT 29,22 35,35 \"c\"\n"
     "  CELL 10,38 27,56\n"
     "  TEXT 12,40 18,53 \"d\"\n"
     "  CELL 27,38 56,56\n"
     "  TEXT 29,40 53,53 \"efgh\"\n"},
    {"table rowspan", "<table><tr><td rowspan=2>a<td>b<tr><td>c</table>", 400,
     "size 32 x 56\n"
     "line 20-56\n"
     "  TABLE 10,20 32,56\n"
     "  CELL 10,20 21,56\n"
     "  TEXT 12,31 18,44 \"a\"\n"
     "  CELL 21,20 32,38\n"
     "  TEXT 23,22 29,35 \"b\"\n"
     "  CELL 21,38 32,56\n"
     "  TEXT 23,40 29,53 \"c\"\n"},
    {"table narrow", "<table><tr><td>aaa bbb ccc<td>dd ee</table>", 60,
     "size 62 x 64\n"
     "line 20-64\n"
     "  TABLE 10,20 62,64\n"
     "  CELL 10,20 39,64\n"
     "  TEXT 12,22 36,35 \"aaa \"\n"
     "  TEXT 12,35 36,48 \"bbb \"\n"
     "  TEXT 12,48 30,61 \"ccc\"\n"
     "  CELL 39,20 62,64\n"
     "  TEXT 41,29 59,42 \"dd \"\n"
     "  TEXT 41,42 53,55 \"ee\"\n"},
    {"caption", "<table><caption>cap</caption><tr><td>x</table>", 400,
     "size 33 x 56\n"
     "line 20-56\n"
     "  TABLE 10,20 33,56\n"
     "  CELL 10,20 33,38\n"
     "  TEXT 13,22 31,35 \"cap\"\n"
     "  CELL 10,38 33,56\n"
     "  TEXT 12,40 18,53 \"x\"\n"},
    {"nested", "<table><tr><td><table><tr><td>in</table><td>out</table>", 400,
     "size 55 x 43\n"
     "line 20-43\n"
     "  TABLE 10,20 55,43\n"
     "  CELL 10,20 32,43\n"
     "  TABLE 12,22 29,40\n"
     "  CELL 12,22 29,40\n"
     "  TEXT 14,24 26,37 \"in\"\n"
     "  CELL 32,20 55,43\n"
     "  TEXT 34,25 52,38 \"out\"\n"},
    {"th centred", "<table><tr><th>head<tr><td>a</table>", 400,
     "size 39 x 56\n"
     "line 20-56\n"
     "  TABLE 10,20 39,56\n"
     "  CELL 10,20 39,38\n"
     "  TEXT 13,22 37,35 \"head\"\n"
     "  CELL 10,38 39,56\n"
     "  TEXT 12,40 18,53 \"a\"\n"},
};

// With LAYOUT_PRINT set in the environment the dumps are printed, not compared, which gives text
// for updating the table. The checks inside format still run.
TEST_F(LayoutTest, Documents) {
  bool print = getenv("LAYOUT_PRINT") != nullptr;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string got = format(c.html, c.width);
    if (print) printf("--- %s\n%s", c.name, got.c_str());
    else EXPECT_EQ(got, c.expected);
    layout_test_release(&w);
  }
}


// One record stands for each picture a document asks for, so a change to it reaches all the
// images, as when a picture's size becomes known late.
ImageRecord g_picture;
ImageRecord* give_picture(const char*, int, int, Document*, int32_t) { return &g_picture; }

// Images are 30 x 20 unless a test changes g_picture.
class ImageLayoutTest : public LayoutTest {
 protected:
  // The base class goes first: it saves the hooks and installs the layout's, so image_get has to
  // be replaced after it. The record is global and may hold an earlier test's sizes, hence the
  // clearing.
  void SetUp() override {
    LayoutTest::SetUp();
    memset(&g_picture, 0, sizeof g_picture);
    g_picture.width = 30;
    g_picture.height = 20;
    g_html_hooks.image_get = give_picture;
  }
};

// Follows next from element 0. nth goes down only on a match, because && skips the decrement
// otherwise, so nth 3 gives the fourth element of the kind. A caller that indexes with the result
// must know the element exists.
int32_t first_of_kind(const Document* doc, int kind, int nth = 0) {
  for (int32_t i = 0; i >= 0; i = doc->elements[i].next)
    if (doc->elements[i].kind == kind && nth-- == 0) return i;
  return -1;
}

// The picture covers 10 to 40 and the line ends at 90, which leaves at most 50 pixels for text.
// "aaaa bbbb" needs 54, so the run is split into three elements of one word each, and "after" is
// the fourth text, index 3.
TEST_F(ImageLayoutTest, FloatsNarrowTheLinesBesideThem) {
  Document* doc = build("<img src=p.gif align=left>aaaa bbbb cccc<br clear=left>after");
  ASSERT_EQ(layout_test_format(doc, 100), 0);
  const Element* img = &doc->elements[first_of_kind(doc, EL_IMAGE)];
  EXPECT_EQ(img->box.left, 10);
  EXPECT_EQ(img->box.right, 40);
  EXPECT_EQ(img->box.top, 20);
  // Text beside the picture starts at its right edge.
  const Element* text = &doc->elements[first_of_kind(doc, EL_TEXT)];
  EXPECT_EQ(text->box.left, 40 + img->hspace);
  // The cleared line starts below the picture, never above the current line.
  const Element* after = &doc->elements[first_of_kind(doc, EL_TEXT, 3)];
  EXPECT_GE(after->box.top, img->box.bottom);
  EXPECT_EQ(after->box.left, 10);
  char why[200];
  EXPECT_TRUE(layout_check_invariants(doc, why, sizeof why)) << why;
}

TEST_F(ImageLayoutTest, ClearNeverMovesUp) {
  // The float ends long before the clear: the line stays where it is.
  g_picture.height = 5;
  // Lines are 13 high from 20, so d starts at around 59, while the picture ends at 25. Taking the
  // picture's bottom as the new top would send the line back up, which the loop would find.
  Document* doc = build("<img src=p.gif align=left>a<br>b<br>c<br clear=all>d");
  ASSERT_EQ(layout_test_format(doc, 400), 0);
  for (int32_t l = 1; l <= doc->last_line; l++) EXPECT_GE(doc->lines[l].top, doc->lines[l - 1].top);
}

// The text ends at 33 but the picture runs from 20 to 320, so the document height has to follow
// the picture, not the last line.
TEST_F(ImageLayoutTest, DocumentHeightCoversFloats) {
  g_picture.height = 300;
  Document* doc = build("<img src=p.gif align=right>short");
  ASSERT_EQ(layout_test_format(doc, 400), 0);
  const Element* img = &doc->elements[first_of_kind(doc, EL_IMAGE)];
  EXPECT_EQ(img->box.right, 390);
  EXPECT_GE(doc->doc_height, img->box.bottom);
}

// The text starts after sixteen pictures of 30 plus hspace, though the document has seventeen.
// Both numbers are written out, so they have to change along with FLOAT_STACK_MAX. The width of
// 2000 leaves room for the whole row.
TEST_F(ImageLayoutTest, SeventeenthFloatDoesNotNarrowTheMargin) {
  std::string html;
  for (int i = 0; i < 17; i++) html += "<img src=p.gif align=left>";
  html += "x";
  Document* doc = build(html);
  ASSERT_EQ(layout_test_format(doc, 2000), 0);
  EXPECT_EQ(doc->builder->left_float_count, FLOAT_STACK_MAX);
  const Element* x = &doc->elements[first_of_kind(doc, EL_TEXT)];
  EXPECT_EQ(x->box.left, 10 + 16 * (30 + doc->elements[first_of_kind(doc, EL_IMAGE)].hspace));
}

TEST_F(ImageLayoutTest, ResizedPictureRestartsFromItsLine) {
  g_picture.width = 0;  // not known yet: a placeholder
  g_picture.status = IMAGE_NOT_LOADED;
  Document* doc = build("line one<br>line two<br><img src=p.gif alt=xy>");
  ASSERT_EQ(layout_test_format(doc, 400), 0);
  int32_t img = first_of_kind(doc, EL_IMAGE);
  // Placeholder: "xy" in the normal font, framed by 4 x border.
  EXPECT_EQ(doc->elements[img].box.right - doc->elements[img].box.left, 12 + 4 * doc->elements[img].border);
  EXPECT_EQ(layout_find_resized_image(doc), 0);
  g_picture.width = 50;
  g_picture.height = 40;
  g_picture.status = 0;
  EXPECT_EQ(layout_check_image(doc, img), 1);
  EXPECT_EQ(doc->last_line, 1);  // the line before the picture's
  ASSERT_EQ(layout_test_format(doc, 400), 0);
  EXPECT_EQ(doc->elements[img].box.right - doc->elements[img].box.left, 50);
  EXPECT_EQ(layout_find_resized_image(doc), 0);
}

TEST_F(LayoutTest, IncompleteDocumentRedoesOnlyTheLastLine) {
  Stream* parser = nullptr;
  std::string first = "<p>first paragraph<p>second<p>third ";
  Document* doc = layout_test_build(&w, first.data(), first.size(), false, &parser);
  ASSERT_NE(doc, nullptr);
  ASSERT_EQ(layout_test_format(doc, 400), 0);
  ASSERT_GE(doc->last_line, 1);
  int32_t kept = doc->lines[1].first;
  // The tail is still being filled: never formatted, its kind intact.
  EXPECT_EQ(doc->elements[doc->tail].kind, EL_TEXT);
  // A sentinel in a final line's box shows whether it is laid out again.
  doc->elements[kept].box.left = -77;
  // Every block is followed by a layout. If one of the fifty started from the top, it would write
  // the true left edge over the sentinel.
  for (int block = 0; block < 50; block++) {
    std::string more = "<p>more text " + std::to_string(block);
    layout_test_feed(parser, more.data(), more.size());
    ASSERT_EQ(layout_test_format(doc, 400), 0);
  }
  EXPECT_EQ(doc->elements[kept].box.left, -77);
  layout_test_finish(parser);
  ASSERT_EQ(layout_test_format(doc, 400), 0);
  EXPECT_EQ(doc->elements[kept].box.left, -77);
  EXPECT_TRUE(doc->complete);
  // A new width formats from the top.
  ASSERT_EQ(layout_test_format(doc, 300), 0);
  EXPECT_EQ(doc->elements[kept].box.left, 10);
}

bool test_rect(WindowContext*, Rect32* r) {
  *r = {0, 0, 400, 300};
  return true;
}
bool cannot_scroll(WindowContext*, int32_t) { return false; }

TEST_F(LayoutTest, UnreachedFragmentDoesNotReformatFromTheTop) {
  LayoutPlatform saved_platform = g_layout_platform;
  g_layout_platform.format_rect = test_rect;
  g_html_hooks.scroll_to_element = cannot_scroll;
  DocRequestInfo info = {"http://h/page.html", "end", 1, nullptr, 0, 0};
  // The parser is put together here because layout_test_build passes no fragment, and this request
  // needs one. No layout call follows: formatting happens inside write_block as the builder takes
  // in the text.
  HtmlSink* sink = new_html_sink_for(&w, &info, nullptr);
  ASSERT_NE(sink, nullptr);
  Stream* p = new_sgml_parser(&w, &g_html_tables, &sink->sink, 0, 0);
  std::string start = "<a name=end>anchor</a> text<p>para<p>";
  p->cls->write_block(p, start.data(), start.size());
  Document* doc = w.doc;
  // Formatted, then reset by the builder because the anchor cannot be shown.
  EXPECT_GE(doc->line_count, 1);
  int32_t kept = find_named_element(doc, "end");
  ASSERT_GE(kept, 0);
  doc->elements[kept].box.left = -77;
  for (int block = 0; block < 20; block++) {
    std::string more = "<p>block " + std::to_string(block);
    p->cls->write_block(p, more.data(), more.size());
  }
  EXPECT_EQ(doc->elements[kept].box.left, -77);
  p->cls->finish(p);
  g_layout_platform = saved_platform;
}

// Column widths depend on all the cells, so an open table cannot be laid out yet. That is a wait,
// not a failure: layout returns 0 with table_wait set, and a later call goes on once the end tag
// has come.
TEST_F(LayoutTest, UnfinishedTableHoldsFormatting) {
  Stream* parser = nullptr;
  std::string html = "before<table><tr><td>cell";
  Document* doc = layout_test_build(&w, html.data(), html.size(), false, &parser);
  ASSERT_EQ(layout_test_format(doc, 400), 0);
  EXPECT_TRUE(doc->table_wait);
  std::string rest = "</table>after";
  layout_test_feed(parser, rest.data(), rest.size());
  layout_test_finish(parser);
  ASSERT_EQ(layout_test_format(doc, 400), 0);
  EXPECT_FALSE(doc->table_wait);
  int32_t table = first_of_kind(doc, EL_TABLE);
  EXPECT_GT(doc->elements[table].box.bottom, doc->elements[table].box.top);
}

TEST(LayoutLine, EveryLineTakesAnElement) {
  // An unfinished table met with nothing placed still ends the line after it.
  Document* doc = document_new("x");
  ASSERT_NE(doc, nullptr);
  doc->params = format_params_default();
  for (int k : {EL_TABLE, EL_TEXT, EL_END}) {
    int32_t i = document_append_element(doc);
    doc->elements[i].kind = static_cast<uint8_t>(k);
    doc->elements[i].prev = i - 1;
    doc->elements[i].next = -1;
    doc->elements[i].font_id = -1;
    if (i > 0) doc->elements[i - 1].next = i;
  }
  // A last of -1 means nothing has been placed. The line has to come back with last 0, having
  // taken the table; if it took nothing, the next line would begin at the same element again.
  LineBuilder lb{};
  lb.first = 0;
  lb.last = -1;
  lb.right = 400;
  layout_line(doc, &lb, 10);
  EXPECT_EQ(lb.last, 0);
  document_free(doc);
}

TEST(LayoutAnchors, NormaliseStepsOntoLaterText) {
  Document* doc = document_new("x");
  ASSERT_NE(doc, nullptr);
  const int kinds[] = {EL_TEXT, EL_BREAK, EL_TEXT, EL_TEXT};
  const uint32_t lengths[] = {3, 0, 2, 4};
  for (int k = 0; k < 4; k++) {
    int32_t i = document_append_element(doc);
    doc->elements[i].kind = static_cast<uint8_t>(kinds[k]);
    doc->elements[i].text_length = lengths[k];
    doc->elements[i].prev = i - 1;
    doc->elements[i].next = -1;
    if (i > 0) doc->elements[i - 1].next = i;
  }
  // An offset past the end of a text loses the length of each text it leaves, and the break is
  // passed over. For {0, 6}, 6 - 3 = 3 goes on to element 2, and 3 - 2 = 1 lands on element 3.
  // With no later text the rest stays on the last one: 99 - 3 - 2 = 94. An anchor that starts on
  // the break is left alone.
  struct {
    TextAnchor in, out;
  } cases[] = {
      {{0, 1}, {0, 1}}, {{0, 4}, {2, 1}}, {{0, 6}, {3, 1}}, {{0, 99}, {3, 94}}, {{1, 5}, {1, 5}},
  };
  for (auto& c : cases) {
    TextAnchor a = c.in;
    anchor_normalise(doc, &a);
    EXPECT_EQ(a.element, c.out.element) << c.in.element << "," << c.in.offset;
    EXPECT_EQ(a.offset, c.out.offset) << c.in.element << "," << c.in.offset;
  }
  document_free(doc);
}

// Lengths are multiplied by resolution / 72 and truncated: 12 gives exactly 50, and 20 gives
// 83.33, so 83. Attributes are flags and are not scaled. The caller owns the copy and frees it.
TEST(LayoutParams, ScaledCopy) {
  FormatParams* p = format_params_scaled(300);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->resolution, 300);
  EXPECT_EQ(p->margin_left, 41);  // 10 x 300 / 72 = 41.67, truncated
  EXPECT_EQ(p->space_unit, 50);
  EXPECT_EQ(p->indent, 83);
  EXPECT_EQ(p->styles[11].attrs, ATTR_FIXED);
  free(p);
}

}  // namespace
