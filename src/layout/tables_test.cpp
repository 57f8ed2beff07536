// Table grids as the builder makes them, the column formula, and hostile
// spans and nesting.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/window_context.h"
#include "html/later_hooks.h"
#include "layout/layout.h"
#include "layout/layout_test_util.h"
#include "layout/tables.h"

namespace {

// Builds small HTML strings into documents and checks the table grid, borders, text attributes and
// boxes that come out. The fixture tests share one window context: build makes a document on it,
// the test walks the elements from index 0 through their next links, and tests that need geometry
// call layout_test_format with a room before looking at boxes. SetUp and TearDown save and restore
// the global HTML hooks around each test. The column formula is tested without a document, by
// calling table_columns on arrays of the test's own.
class TablesTest : public ::testing::Test {
 protected:
  WindowContext w{};
  HtmlHooks saved;
  void SetUp() override {
    // The hooks are process-wide, so they are saved before the set-up runs and TearDown can put
    // back what was there.
    saved = g_html_hooks;
    layout_test_setup();
  }
  void TearDown() override {
    layout_test_release(&w);
    g_html_hooks = saved;
  }
  Document* build(const std::string& html) { return layout_test_build(&w, html.data(), html.size(), true, nullptr); }
  // "col_first-col_end/row_first-row_end" of each cell of the first table.
  static std::string grid(const Document* doc) {
    std::string s;
    // Element 0 is read without a check, so the document must hold at least one element; a
    // negative next ends the chain.
    for (int32_t i = 0; i >= 0; i = doc->elements[i].next) {
      const Element* e = &doc->elements[i];
      // Cells of nested tables carry another table_element and are skipped. Captions are EL_CELL
      // too, so they appear in the string with a row of their own.
      if (e->kind != EL_CELL || e->table_element != first_table(doc)) continue;
      // End positions are exclusive: a cell in column 0 covering two rows gives "0-1/0-2". A space
      // follows each cell, which is why the expected strings end in one.
      s += std::to_string(e->col_first) + "-" + std::to_string(e->col_end) + "/" + std::to_string(e->row_first) +
           "-" + std::to_string(e->row_end) + (e->border ? "b" : "") + " ";
    }
    return s;
  }
  // Gives the first table in document order, which with nesting is the outermost one, or -1 when
  // there is none.
  static int32_t first_table(const Document* doc) {
    for (int32_t i = 0; i >= 0; i = doc->elements[i].next)
      if (doc->elements[i].kind == EL_TABLE) return i;
    return -1;
  }
};

// A cell takes the first column that no earlier ROWSPAN still covers: in the second case "a" holds
// column 0 for two rows, so "c" lands in column 1. A span reaching past the last row is cut to the
// rows that exist, and zero, negative or non-numeric spans count as 1. Cells come in document
// order, so a bottom caption is listed first although its row is last.
TEST_F(TablesTest, GridPositions) {
  struct {
    const char* html;
    const char* grid;
  } cases[] = {
      {"<table><tr><td>a<td>b<tr><td>c<td>d</table>", "0-1/0-1 1-2/0-1 0-1/1-2 1-2/1-2 "},
      {"<table><tr><td rowspan=2>a<td>b<tr><td>c</table>", "0-1/0-2 1-2/0-1 1-2/1-2 "},
      // COLSPAN=3 after a ROWSPAN cell still covering column 1 takes column 0 only.
      {"<table><tr><td>a<td rowspan=2>b<tr><td colspan=3>c</table>", "0-1/0-1 1-2/0-2 0-1/1-2 "},
      {"<table><tr><td rowspan=9>a</table>", "0-1/0-1 "},
      {"<table><caption>t</caption><tr><td>a</table>", "0-1/0-1 0-1/1-2 "},
      {"<table><tr><td>a</td></tr><caption>t</caption></table>", "0-1/0-1 0-1/1-2 "},
      {"<table><caption align=bottom>t</caption><tr><td>a</table>", "0-1/1-2 0-1/0-1 "},
      {"<table><tr><td colspan=0 rowspan=-4>a<td colspan=x>b</table>", "0-1/0-1 1-2/0-1 "},
      {"<td>stray<tr>nothing", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.html);
    Document* doc = build(c.html);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(grid(doc), c.grid);
    // Each case releases its document before the next is built on the same window context; when an
    // assertion returns early, TearDown does it.
    layout_test_release(&w);
  }
}

// A bare or non-numeric BORDER counts as 1. By default an empty cell gets no border, while
// borderstyle=all gives it one; frame keeps the table's border but none on the cells, and none
// overrides even border=3.
TEST_F(TablesTest, BorderRules) {
  struct {
    const char* html;
    const char* grid;
    int table_border;
  } cases[] = {
      {"<table border><tr><td>a<td></table>", "0-1/0-1b 1-2/0-1 ", 1},
      {"<table border=0><tr><td>a</table>", "0-1/0-1 ", 0},
      {"<table border=thick><tr><td>a</table>", "0-1/0-1b ", 1},
      {"<table border borderstyle=all><tr><td>a<td></table>", "0-1/0-1b 1-2/0-1b ", 1},
      {"<table border borderstyle=frame><tr><td>a</table>", "0-1/0-1 ", 1},
      {"<table border=3 borderstyle=none><tr><td>a</table>", "0-1/0-1 ", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.html);
    Document* doc = build(c.html);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(grid(doc), c.grid);
    // The grid string cannot tell frame from none, since neither marks a cell, so the table's own
    // border is compared as well.
    EXPECT_EQ(doc->elements[first_table(doc)].border, c.table_border);
    layout_test_release(&w);
  }
}

TEST_F(TablesTest, HostileSpansAreClamped) {
  Document* doc = build("<table><tr><td colspan=99999999 rowspan=99999999>a<td>b</table>");
  ASSERT_NE(doc, nullptr);
  int32_t t = first_table(doc);
  TableRecord* rec = table_of(doc, t);
  ASSERT_NE(rec, nullptr);
  // The first cell is cut to 1000 columns and "b" adds one, giving 1001. The row span adds no rows
  // beyond the one in the markup.
  EXPECT_EQ(rec->columns, TABLE_COLSPAN_MAX + 1);
  EXPECT_EQ(rec->rows, 1);
  // A room of 400 is less than one unit for each of the 1001 columns, which puts the width pass
  // under pressure before the invariants are checked.
  ASSERT_EQ(layout_test_format(doc, 400), 0);
  char why[200];
  EXPECT_TRUE(layout_check_invariants(doc, why, sizeof why)) << why;
}

TEST_F(TablesTest, DeepNestingIsLaidOutAsContent) {
  std::string html;
  for (int i = 0; i < 200; i++) html += "<table><tr><td>x";
  for (int i = 0; i < 200; i++) html += "</table>";
  Document* doc = build(html);
  ASSERT_NE(doc, nullptr);
  int tables = 0;
  for (int32_t i = 0; i >= 0; i = doc->elements[i].next) tables += doc->elements[i].kind == EL_TABLE;
  EXPECT_EQ(tables, TABLE_NEST_MAX);
  // Of the 200 tables 32 become elements and 168 do not; the count must be back at zero once all
  // the end tags have arrived.
  EXPECT_EQ(doc->table_ignored, 0);
  ASSERT_EQ(layout_test_format(doc, 800), 0);
  EXPECT_FALSE(doc->table_wait);
  char why[200];
  EXPECT_TRUE(layout_check_invariants(doc, why, sizeof why)) << why;
}

TEST_F(TablesTest, NestedTableFitsItsCell) {
  Document* doc = build("<table><tr><td>left<td><table><tr><td>aa bb cc dd ee</table></table>");
  ASSERT_EQ(layout_test_format(doc, 120), 0);
  int32_t outer = first_table(doc);
  int32_t inner = -1;
  // The walk starts after the outer table, so the one table it can find is the nested one.
  for (int32_t i = doc->elements[outer].next; i >= 0; i = doc->elements[i].next)
    if (doc->elements[i].kind == EL_TABLE) inner = i;
  ASSERT_GE(inner, 0);
  EXPECT_LE(doc->elements[inner].box.right, doc->elements[outer].box.right);
  // A new width measures every table again.
  ASSERT_EQ(layout_test_format(doc, 600), 0);
  EXPECT_EQ(table_of(doc, outer)->layout_state, TABLE_PLACED);
  EXPECT_GT(doc->elements[outer].box.right - doc->elements[outer].box.left, 100);
}

// With room 125 the extra is 125 - 65 = 60 and the whole difference 185 - 65 = 120, so each column
// gets half of its maximum minus its minimum: 10 + 45, 20 + 0 and 30 + 15.
TEST(TableColumns, Distribution) {
  int32_t mins[3] = {10, 20, 30}, maxs[3] = {100, 20, 60}, col_x[4];
  TableRecord t{};
  t.columns = 3;
  t.min_width = mins;
  t.max_width = maxs;
  t.col_x = col_x;
  struct {
    int32_t room;
    int32_t widths[3];
  } cases[] = {
      {50, {10, 20, 30}},    // b = 65 >= room: minimum widths
      {500, {100, 20, 60}},  // c = 185 <= room: maximum widths
      // room 125: extra 60 of 120 shared as the differences, rounded up.
      {125, {55, 20, 45}},
  };
  for (const auto& c : cases) {
    table_columns(&t, 5, c.room);
    EXPECT_EQ(col_x[0], 5);
    // Neighbouring boundaries lie one unit further apart than the column's width. For room 500
    // they are 5, 106, 127 and 188.
    for (int j = 0; j < 3; j++) EXPECT_EQ(col_x[j + 1] - col_x[j] - 1, c.widths[j]) << c.room << " col " << j;
  }
}

}  // namespace

namespace {

// The attribute bits of the first text element that starts with prefix; -1
// when there is none.
int attrs_of(const Document* doc, const char* prefix) {
  size_t n = strlen(prefix);
  for (int32_t i = 0; i >= 0; i = doc->elements[i].next) {
    const Element* e = &doc->elements[i];
    // The length is tested first because memcmp reads n bytes whatever the element's text holds.
    if (e->kind == EL_TEXT && e->text_length >= n && memcmp(element_text(doc, e), prefix, n) == 0) return e->attrs;
  }
  // No expected value is -1, so a text that is missing from the document fails the comparison.
  return -1;
}

// A heading closed just before the table: its end must not reach into the
// first cell with text (making a header cell plain), and the heading's
// attributes must not come back after the table.
TEST_F(TablesTest, HeadingBeforeATableKeepsToItself) {
  Document* doc = build("<h2>Worlds</h2><table border><tr><th></th><th>Planet</th><th>Moons</th></tr>"
                        "<tr><td>x</td><td>Mercury</td><td>0</td></tr></table><hr><p>After <i>the</i> table.</p>");
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(attrs_of(doc, "Worlds"), ATTR_HEADER | ATTR_BOLD);
  EXPECT_EQ(attrs_of(doc, "Planet"), ATTR_BOLD);
  EXPECT_EQ(attrs_of(doc, "Moons"), ATTR_BOLD);
  EXPECT_EQ(attrs_of(doc, "Mercury"), 0);
  EXPECT_EQ(attrs_of(doc, "After"), 0);
  EXPECT_EQ(attrs_of(doc, "the"), ATTR_ITALIC);
  EXPECT_EQ(attrs_of(doc, " table."), 0);
  // The heading's break and space come before the table, not inside a cell.
  int32_t table = first_table(doc);
  ASSERT_GE(table, 0);
  // The walk stops at the table's end element, so vertical space that follows the table is not
  // counted against it.
  for (int32_t i = doc->elements[table].next; i >= 0 && i != doc->elements[table].table_end; i = doc->elements[i].next)
    EXPECT_NE(doc->elements[i].kind, EL_VSPACE) << "element " << i;
}

}  // namespace
