/*
 * Checks hit testing, selection differences, drawing spans, rule bars and pointer results against
 * small documents built by hand. The fixture makes an empty document with a fake measurer, and
 * each test adds elements and, where needed, lines with explicit boxes, so no layout run is
 * involved. Since every character is 6 pixels wide, expected offsets and edges can be worked out
 * from the boxes. Most tests run a table of cases through one function and compare the fields one
 * by one. The drag tests need no document and stand outside the fixture.
 */
#include "layout/selection.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "html/document.h"
#include "images/image_record.h"
#include "layout/fonts.h"
#include "layout/measure.h"

namespace {

// A hand-built formatted document: every character is 6 pixels wide.
class Doc : public ::testing::Test {
 protected:
  void SetUp() override {
    // Installed before anything is measured; the widths expected in the tests below depend on the
    // 6.
    measure_install_fake(6, 10, 3);
    doc = document_new("http://host/page.html");
    ASSERT_NE(doc, nullptr);
  }
  void TearDown() override {
    // The table of top elements is keyed by the document's address, so the entry goes while that
    // address still belongs to this document.
    draw_forget_document(doc);
    document_free(doc);
    fonts_release();
  }
  // Appends an element to the chain (or after `after` when given).
  int32_t add(int kind, const char* text, Rect32 box, uint32_t flags = 0, const char* href = nullptr) {
    int32_t i = document_append_element(doc);
    EXPECT_GE(i, 0);
    Element* e = &doc->elements[i];
    e->kind = static_cast<uint8_t>(kind);
    e->font_id = -1;
    e->size = 3;
    e->next = e->prev = -1;
    if (text) {
      // The text goes in without its terminator, so code under test has to respect text_length and
      // href_length.
      e->text_offset = document_pool_append(doc, text, strlen(text));
      e->text_length = static_cast<uint32_t>(strlen(text));
    }
    if (href) {
      e->href_offset = static_cast<uint32_t>(document_pool_append(doc, href, strlen(href)));
      e->href_length = static_cast<uint32_t>(strlen(href));
    }
    e->box = box;
    e->flags = flags;
    // Links the new element behind the current tail. The first one has no predecessor and sits at
    // index 0, where the walks over the chain begin.
    if (doc->tail >= 0) {
      doc->elements[doc->tail].next = i;
      e->prev = doc->tail;
    }
    doc->tail = i;
    return i;
  }
  // Records which elements a line spans and its vertical extent. Only draw_span needs these
  // records; the hit tests work from the element boxes alone.
  void line(int32_t first, int32_t last, int32_t top, int32_t bottom) {
    if (doc->line_count == doc->line_capacity) {
      doc->line_capacity = doc->line_capacity ? doc->line_capacity * 2 : 8;
      doc->lines = static_cast<LineRecord*>(realloc(doc->lines, sizeof(LineRecord) * doc->line_capacity));
    }
    doc->lines[doc->line_count++] = {first, last, top, bottom};
    // Every added line counts as final at once; a test that wants provisional lines lowers
    // last_line afterwards.
    doc->last_line = doc->line_count - 1;
  }
  Document* doc = nullptr;
  void* dc = nullptr;  // the fake measurer ignores it
};

// A character counts once its full width fits: 11 pixels hold one of 6 and 12 hold two. Negative
// distances give 0, and 1000 stops at the text's length of 6.
TEST_F(Doc, OffsetCountsWholeCharactersLeftOfThePoint) {
  int32_t e = add(EL_TEXT, "abcdef", {10, 20, 46, 33});
  struct {
    int32_t dx, offset;
  } cases[] = {{-3, 0}, {0, 0}, {5, 0}, {6, 1}, {11, 1}, {12, 2}, {35, 5}, {36, 6}, {1000, 6}};
  for (auto& c : cases)
    EXPECT_EQ(text_offset_at(doc, &doc->elements[e], dc, c.dx), c.offset) << "dx " << c.dx;
}

// Two lines: "Hello " "world" / "again."
struct HitCase {
  int32_t x, y;
  int which;  // 0 start, 1 end
  int32_t element, offset;
};

// The boxes touch, at x 46 between the first two elements and at y 33 between the lines, so the
// cases also depend on right and bottom being exclusive. At x 58 the distance into "world" is 12,
// hence offset 2 for either end.
TEST_F(Doc, HitTestingForBothEnds) {
  int32_t a = add(EL_TEXT, "Hello ", {10, 20, 46, 33});
  int32_t b = add(EL_TEXT, "world", {46, 20, 76, 33});
  int32_t c = add(EL_TEXT, "again.", {10, 33, 46, 46});
  HitCase cases[] = {
      {0, 25, 0, a, 0},     // left of the line: the start of its first element
      {50, 25, 0, b, 0},
      {58, 25, 0, b, 2},
      {12, 40, 0, c, 0},
      {20, 0, 0, a, 0},     // above everything
      {20, 200, 0, c, 0},   // below everything: the last candidate
      {58, 25, 1, b, 2},
      {20, 0, 1, a, 0},     // above everything, nothing before
      {0, 40, 1, b, 5},     // left of the second line: the end of the first
      // Dragging past the end of text that ends in a letter takes the
      // last character too; a trailing space stays out.
      {300, 25, 1, b, 5},
      {20, 200, 1, c, 6},
  };
  for (auto& k : cases) {
    // Both functions share one table, so the same point can be listed for each end and the
    // difference between them seen.
    TextAnchor got = k.which ? hit_selection_end(doc, dc, k.x, k.y) : hit_selection_start(doc, dc, k.x, k.y);
    EXPECT_EQ(got.element, k.element) << k.x << "," << k.y << " end=" << k.which;
    EXPECT_EQ(got.offset, k.offset) << k.x << "," << k.y << " end=" << k.which;
  }
}

TEST_F(Doc, PastTheEndKeepsATrailingSpaceOut) {
  int32_t a = add(EL_TEXT, "Hello ", {10, 20, 46, 33});
  add(EL_TEXT, "next", {10, 33, 34, 46});
  // The point is right of "Hello ", and the walk stops at "next" because its top, 33, is below y
  // 25. The end falls back to the previous element, whose 6 characters lose the final space.
  TextAnchor got = hit_selection_end(doc, dc, 300, 25);
  EXPECT_EQ(got.element, a);
  EXPECT_EQ(got.offset, 5);
}

TEST_F(Doc, HitTestingBeyondSixteenBitCoordinates) {
  add(EL_TEXT, "top", {10, 20, 28, 33});
  // Its top is beyond 65535, so the hit succeeds only if coordinates keep their full width all the
  // way. The distance of 12 from the left edge gives offset 2.
  int32_t far = add(EL_TEXT, "deep down", {10, 100000, 64, 100013});
  TextAnchor got = hit_selection_start(doc, dc, 22, 100005);
  EXPECT_EQ(got.element, far);
  EXPECT_EQ(got.offset, 2);
  // The second element starts below 70000, so the end belongs to "top", and all 3 characters are
  // taken because it ends in a letter.
  got = hit_selection_end(doc, dc, 22, 70000);  // between the two lines
  EXPECT_EQ(got.element, 0);
  EXPECT_EQ(got.offset, 3);
}

TEST_F(Doc, NoTextMeansNoAnchor) {
  // A rule lies right under the point but is not text, so both walks finish without a candidate.
  add(EL_RULE, nullptr, {10, 20, 200, 32});
  EXPECT_EQ(hit_selection_start(doc, dc, 20, 25).element, -1);
  EXPECT_EQ(hit_selection_end(doc, dc, 20, 25).element, -1);
}

TEST_F(Doc, AnchorsCompareInChainOrderNotArrayOrder) {
  int32_t a = add(EL_TEXT, "one ", {10, 20, 34, 33});
  int32_t c = add(EL_TEXT, "three", {58, 20, 88, 33});
  // A split piece appended to the array but linked between a and c.
  int32_t b = document_append_element(doc);
  // Copies the whole element, links included, so both links of the piece and those of its
  // neighbours are set afterwards. The chain is then index 0, 2, 1.
  doc->elements[b] = doc->elements[a];
  doc->elements[b].prev = a;
  doc->elements[b].next = c;
  doc->elements[a].next = b;
  doc->elements[c].prev = b;
  // By array index b comes after c; the expected -1 is reached only by following the chain.
  EXPECT_EQ(anchor_compare(doc, {b, 0}, {c, 0}), -1);
  EXPECT_EQ(anchor_compare(doc, {c, 0}, {b, 3}), 1);
  // Within one element the offsets decide and the chain is not walked.
  EXPECT_EQ(anchor_compare(doc, {a, 2}, {a, 2}), 0);
  EXPECT_EQ(anchor_compare(doc, {a, 3}, {a, 2}), 1);
}

// Each case gives the old and new ranges and the spans expected, where 0 restores normal painting
// and 1 highlights. In the case of the moved start the old range begins at offset 1 and the new
// one at 2, so just that one character is restored.
TEST_F(Doc, SelectionChangesRedrawOnlyTheDifference) {
  int32_t a = add(EL_TEXT, "aaaa", {0, 0, 24, 13});
  int32_t b = add(EL_TEXT, "bbbb", {24, 0, 48, 13});
  TextAnchor none = {-1, 0};
  struct Case {
    const char* name;
    TextAnchor os, oe, ns, ne;
    int count;
    SelectionSpan want[4];
  } cases[] = {
      {"new", none, none, {a, 1}, {b, 2}, 1, {{{a, 1}, {b, 2}, 1}}},
      {"cleared", {a, 1}, {b, 2}, none, none, 1, {{{a, 1}, {b, 2}, 0}}},
      {"grown at the end", {a, 1}, {b, 2}, {a, 1}, {b, 3}, 1, {{{b, 2}, {b, 3}, 1}}},
      {"shrunk at the end", {a, 1}, {b, 2}, {a, 1}, {a, 3}, 1, {{{a, 3}, {b, 2}, 0}}},
      {"moved start", {a, 1}, {b, 2}, {a, 2}, {b, 2}, 1, {{{a, 1}, {a, 2}, 0}}},
      {"around the old", {a, 2}, {a, 3}, {a, 0}, {b, 1}, 1, {{{a, 0}, {b, 1}, 1}}},
      {"disjoint", {a, 0}, {a, 1}, {b, 0}, {b, 1}, 2, {{{a, 0}, {a, 1}, 0}, {{b, 0}, {b, 1}, 1}}},
      {"same", {a, 1}, {b, 2}, {a, 1}, {b, 2}, 0, {}},
  };
  for (auto& c : cases) {
    SelectionSpan got[4];
    int n = selection_changes(doc, c.os, c.oe, c.ns, c.ne, got);
    // Has to stop the test on a mismatch, because n bounds the loop below and entries of got past
    // the real count are uninitialised.
    ASSERT_EQ(n, c.count) << c.name;
    for (int k = 0; k < n; k++) {
      EXPECT_EQ(got[k].start.element, c.want[k].start.element) << c.name;
      EXPECT_EQ(got[k].start.offset, c.want[k].start.offset) << c.name;
      EXPECT_EQ(got[k].end.element, c.want[k].end.element) << c.name;
      EXPECT_EQ(got[k].end.offset, c.want[k].end.offset) << c.name;
      EXPECT_EQ(got[k].direct, c.want[k].direct) << c.name;
    }
  }
}

// Stores a copy, since the pointer refers to a local rectangle of selection_boxes that is gone
// after the call.
void collect(void* context, const Rect32* r) {
  auto* v = static_cast<std::vector<Rect32>*>(context);
  v->push_back(*r);
}

TEST_F(Doc, SelectionBoxesAreNarrowedAtBothEnds) {
  int32_t a = add(EL_TEXT, "aaaa", {0, 0, 24, 13});
  add(EL_TEXT, "bbbb", {24, 0, 48, 13});
  int32_t c = add(EL_TEXT, "cccc", {0, 13, 24, 26});
  // Lies after the end anchor and far outside the visible area, so it must not add a fourth box.
  add(EL_TEXT, "dddd", {0, 5000, 24, 5013});
  std::vector<Rect32> got;
  Rect32 visible = {0, 0, 400, 300};
  selection_boxes(doc, dc, {a, 1}, {c, 2}, &visible, collect, &got);
  // One box per text element from a to c. The first loses one character on the left (0 + 6), the
  // middle one is whole, and the last keeps two characters (0 + 12).
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].left, 6);
  EXPECT_EQ(got[0].right, 24);
  EXPECT_EQ(got[1].left, 24);
  EXPECT_EQ(got[1].right, 48);
  EXPECT_EQ(got[2].left, 0);
  EXPECT_EQ(got[2].right, 12);
  // Emptied so the second call is counted alone. Here one element holds both anchors, so a single
  // box is cut on both sides, to 6 and 18.
  got.clear();
  selection_boxes(doc, dc, {a, 1}, {a, 3}, &visible, collect, &got);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].left, 6);
  EXPECT_EQ(got[0].right, 18);
}

// The cases sit on both sides of the limit: (5,0) and (3,4) give 25 and do not drag, while (5,1)
// gives 26 and does. Negative movement counts the same.
TEST(DragTest, ThresholdIsASquaredDistanceOf26) {
  struct {
    Point32 now;
    bool drag;
  } cases[] = {{{0, 0}, false}, {{5, 0}, false}, {{3, 4}, false}, {{5, 1}, true}, {{-5, -1}, true}, {{0, 6}, true}};
  for (auto& c : cases) EXPECT_EQ(drag_started({100, 100}, {100 + c.now.x, 100 + c.now.y}), c.drag);
}

// A height of 300 gives steps of 37 and -37, as the division truncates toward zero in both
// directions. The point (500,350) leaves on both axes and comes back as (399,299), the last
// position inside.
TEST(DragTest, ClampGivesAnEighthOfTheClientPerAxis) {
  Rect32 client = {0, 0, 400, 300};
  struct {
    Point32 in, out;
    int32_t dx, dy;
  } cases[] = {
      {{200, 150}, {200, 150}, 0, 0},
      {{-5, 150}, {0, 150}, -50, 0},
      {{500, 350}, {399, 299}, 50, 37},
      {{10, -1}, {10, 0}, 0, -37},
  };
  for (auto& c : cases) {
    Point32 p = c.in;
    int32_t dx, dy;
    drag_clamp(&client, &p, &dx, &dy);
    EXPECT_EQ(p.x, c.out.x);
    EXPECT_EQ(p.y, c.out.y);
    EXPECT_EQ(dx, c.dx);
    EXPECT_EQ(dy, c.dy);
  }
}

// The last argument, 20, is the x of the press and decides on the anchor's own line; the anchor's
// offset of 2 has no influence.
TEST_F(Doc, PointBeforeTheFixedAnchor) {
  int32_t a = add(EL_TEXT, "anchor", {10, 100, 46, 113});
  EXPECT_TRUE(point_before_anchor(doc, {a, 2}, 300, 50, 20));   // above
  EXPECT_TRUE(point_before_anchor(doc, {a, 2}, 15, 105, 20));   // same line, left of the press
  EXPECT_FALSE(point_before_anchor(doc, {a, 2}, 25, 105, 20));  // same line, right
  EXPECT_FALSE(point_before_anchor(doc, {a, 2}, 0, 200, 20));   // below
}

TEST_F(Doc, SpanOfLinesForAnArea) {
  int32_t e0 = add(EL_TEXT, "l0", {10, 20, 22, 33});
  int32_t e1 = add(EL_TEXT, "l1", {10, 33, 22, 46});
  // Belongs to the second line without being text, so that line's last element is this one and the
  // span must end with it.
  int32_t e2 = add(EL_VSPACE, nullptr, {0, 0, 0, 0});
  int32_t e3 = add(EL_TEXT, "l3", {10, 100, 22, 113});
  int32_t e4 = add(EL_TEXT, "provisional", {10, 113, 22, 126});
  line(e0, e0, 20, 33);
  line(e1, e2, 33, 58);
  line(e3, e3, 100, 113);
  line(e4, e4, 113, 126);
  doc->last_line = 2;  // the last line is still provisional
  struct {
    Rect32 area;
    int32_t first_line, first, last;
  } cases[] = {
      {{0, 0, 400, 10}, 0, e0, -1},  // in the top margin: nothing
      {{0, 0, 400, 25}, 0, e0, e0},
      {{0, 30, 400, 40}, 0, e0, e2},
      {{0, 60, 400, 70}, 2, e3, -1},  // the gap above line 2
      {{0, 105, 400, 500}, 2, e3, e3},
      {{0, 5000, 400, 6000}, 2, e3, e3},  // below: the last final line
  };
  for (auto& c : cases) {
    DrawSpan s;
    draw_span(doc, &c.area, nullptr, -1, &s);
    // A last of -1 in the table means nothing to draw, and then just first_line is checked.
    if (c.last < 0) {
      EXPECT_EQ(s.first_line, -1) << c.area.top;
      continue;
    }
    EXPECT_EQ(s.first_line, c.first_line) << c.area.top;
    EXPECT_EQ(s.first_element, c.first) << c.area.top;
    EXPECT_EQ(s.last_element, c.last) << c.area.top;
    EXPECT_FALSE(s.to_end);
  }
  DrawSpan s;
  Rect32 any = {0, 0, 400, 500};
  draw_span(doc, &any, &doc->lines[1], 0, &s);  // printing: a given last element 0 runs to the end
  EXPECT_EQ(s.first_element, e1);
  EXPECT_TRUE(s.to_end);
  // No line is final now, so the result is empty although four records exist.
  doc->last_line = -1;
  draw_span(doc, &any, nullptr, -1, &s);
  EXPECT_EQ(s.first_line, -1);
}

// The box is 200 wide with its middle at y 26. Half of it centred runs from 60 to 160, and 30
// pixels set to the right begin at 180. Size 5 gives a bar from 24 to 28, because each half is
// rounded down to 2.
TEST_F(Doc, RuleBars) {
  struct {
    uint32_t flags;
    uint16_t width, size;
    uint8_t align;
    Rect32 want;
  } cases[] = {
      {0, 0, 2, 0, {10, 25, 210, 27}},
      {ELF_RULE_PERCENT, 50, 2, ALIGN_CENTRE, {60, 25, 160, 27}},
      {ELF_RULE_PIXELS, 30, 5, ALIGN_FLOAT_RIGHT, {180, 24, 210, 28}},
      {ELF_RULE_PIXELS, 30, 5, ALIGN_FLOAT_LEFT, {10, 24, 40, 28}},
  };
  for (auto& c : cases) {
    int32_t i = add(EL_RULE, nullptr, {10, 20, 210, 32}, c.flags);
    Element* e = &doc->elements[i];
    e->rule_width = c.width;
    e->rule_size = c.size;
    e->align = c.align;
    Rect32 r = rule_rect(e);
    EXPECT_EQ(r.left, c.want.left);
    EXPECT_EQ(r.top, c.want.top);
    EXPECT_EQ(r.right, c.want.right);
    EXPECT_EQ(r.bottom, c.want.bottom);
  }
}

// Writes the coordinates it receives into the URL, so a test can see exactly what click_resolve
// passed. Anything at x 10 or beyond counts as a miss.
int map_hit(const ImageMap*, int32_t x, int32_t y, char* url, size_t size) {
  if (x < 10) {
    snprintf(url, size, "area-%d-%d", static_cast<int>(x), static_cast<int>(y));
    return 1;
  }
  return 0;
}

TEST_F(Doc, ClicksOnLinksAndMaps) {
  static ImageRecord picture, unloaded;
  picture = ImageRecord();
  picture.width = 40;
  picture.height = 40;
  unloaded = ImageRecord();
  unloaded.status = IMAGE_NOT_LOADED;
  // The map must be non-null for the lookup to be called, but map_hit ignores it and nothing reads
  // through it.
  ImageMap* some_map = reinterpret_cast<ImageMap*>(&picture);  // only passed through

  int32_t link = add(EL_TEXT, "link", {10, 20, 34, 33}, ELF_LINK, "#part");
  int32_t ismap = add(EL_IMAGE, nullptr, {10, 40, 54, 84}, ELF_LINK | ELF_ISMAP, "/cgi/map");
  doc->elements[ismap].border = 2;
  doc->elements[ismap].image = &picture;
  int32_t usemap = add(EL_IMAGE, nullptr, {100, 40, 144, 84}, ELF_USEMAP);
  doc->elements[usemap].border = 2;
  doc->elements[usemap].image = &picture;
  doc->elements[usemap].map = some_map;
  int32_t early = add(EL_IMAGE, nullptr, {200, 40, 244, 84}, ELF_USEMAP);
  doc->elements[early].image = &unloaded;
  doc->elements[early].map = some_map;
  // Carries the link flag because click_resolve passes over elements without a link or map flag.
  int32_t submit = add(EL_IMAGE_INPUT, nullptr, {300, 40, 344, 84}, ELF_LINK);

  struct {
    int32_t x, y;
    int modifiers;
    bool kiosk;
    int kind;
    int32_t element;
    const char* url;
  } cases[] = {
      {12, 25, 0, false, CLICK_FOLLOW, link, "#part"},
      {12, 25, CLICK_SHIFT, false, CLICK_NEW_WINDOW, link, "http://host/page.html#part"},
      {12, 25, CLICK_CONTROL, false, CLICK_DOWNLOAD, link, "#part"},
      {12, 25, CLICK_SHIFT, true, CLICK_FOLLOW, link, "#part"},
      {12, 42, 0, false, CLICK_FOLLOW, ismap, "/cgi/map?0,0"},  // top-left pixel inside the border
      {30, 60, 0, false, CLICK_FOLLOW, ismap, "/cgi/map?18,18"},
      {105, 50, 0, false, CLICK_FOLLOW, usemap, "area-3-8"},
      {130, 50, 0, false, CLICK_NONE, usemap, nullptr},
      {210, 50, 0, false, CLICK_NEED_PICTURE, early, nullptr},
      {310, 50, 0, false, CLICK_SUBMIT_IMAGE, submit, nullptr},
      {500, 500, 0, false, CLICK_CLEAR, -1, nullptr},
  };
  // Border and box position are both taken off: x 105 in the box at 100 with border 2 becomes 3,
  // and y 50 becomes 8, hence "area-3-8". At x 130 the result is 28, which map_hit refuses.
  for (auto& c : cases) {
    ClickResult r;
    ASSERT_EQ(click_resolve(doc, c.x, c.y, c.modifiers, c.kiosk, map_hit, &r), 0);
    EXPECT_EQ(r.kind, c.kind) << c.x << "," << c.y;
    EXPECT_EQ(r.element, c.element) << c.x << "," << c.y;
    if (c.url) {
      ASSERT_NE(r.url, nullptr);
      EXPECT_STREQ(r.url, c.url);
    } else {
      EXPECT_EQ(r.url, nullptr);
    }
    // Runs for every case, including those without a URL, since freeing null does nothing.
    click_result_free(&r);
  }
}

TEST_F(Doc, HoverReportsEachLinkOnce) {
  int32_t plain = add(EL_TEXT, "plain ", {10, 20, 46, 33});
  int32_t link = add(EL_TEXT, "link", {46, 20, 70, 33}, ELF_LINK, "http://x/");
  (void)plain;
  char url[64];
  int32_t element;
  // Nothing was hovered before (-1), so the link is reported with its URL.
  EXPECT_EQ(hover_test(doc, 0, -1, 50, 25, map_hit, url, sizeof url, &element), HOVER_LINK);
  EXPECT_STREQ(url, "http://x/");
  EXPECT_EQ(element, link);
  // Passing the link found before, at another point of the same box, gives HOVER_SAME, so a caller
  // can leave the status as it is.
  EXPECT_EQ(hover_test(doc, 0, link, 52, 25, map_hit, url, sizeof url, &element), HOVER_SAME);
  EXPECT_EQ(hover_test(doc, 0, link, 20, 25, map_hit, url, sizeof url, &element), HOVER_NOTHING);
  // The element is reset at the start of each call, so leaving the link does not keep its index.
  EXPECT_EQ(element, -1);
}

}  // namespace
