// The window shell's decisions, by table.
#include "ui/ui_logic.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks the shell's rules by calling them directly with plain values, so no window is needed.
// Menu tests go through a helper that turns the enabled set into an ascending list of numbers, so
// one comparison catches both missing and extra commands. Most other rules run over tables whose
// last column is the expected answer, and the URL history works on a small in-memory list. Tests
// share no state; each builds its own inputs, usually from zeroed structs.
std::vector<int> enabled(const EnableInputs& in) {
  EnableSet s = menu_enable_set(&in);
  std::vector<int> out;
  for (int c = 0; c < CMD_COUNT; c++)
    if (enable_has(&s, c)) out.push_back(c);
  return out;
}

TEST(MenuEnable, IdleWithoutDocumentOffersOnlyOpeningAndClosing) {
  EnableInputs in = {};
  // New window, the two open commands, close, exit and help: the ones that need neither a document
  // nor history.
  EXPECT_EQ(enabled(in), (std::vector<int>{2, 3, 4, 5, 10, 30}));
}

TEST(MenuEnable, ForegroundLoadGraysBackCopyAndOpen) {
  EnableInputs in = {};
  // The document, selection and history below are all present, so the level alone must gray their
  // commands.
  in.level = 3;
  in.has_doc = true;
  in.selection = true;
  in.history_older = true;
  in.reloadable = true;
  EXPECT_EQ(enabled(in), (std::vector<int>{2, 5, 10}));
}

TEST(MenuEnable, BackgroundWorkKeepsNavigation) {
  EnableInputs in = {};
  in.level = 2;
  in.has_doc = true;
  in.selection = true;
  in.history_older = true;
  in.history_newer = true;
  in.reloadable = true;
  // Copy of the document's selection needs level below 2; navigation stays.
  EXPECT_EQ(enabled(in), (std::vector<int>{2, 5, 10, 20, 21, 22, 25, 27}));
}

TEST(MenuEnable, EditFocusFollowsTheField) {
  struct Case { bool selection, undo, clip; int level; std::vector<int> edit_cmds; };
  const Case cases[] = {
      {true, false, false, 0, {11, 12}},
      {false, true, true, 1, {13, 153}},
      {true, true, true, 2, {}},
  };
  for (const Case& c : cases) {
    EnableInputs in = {};
    in.focus_in_edit = true;
    // Set together with focus_in_edit to prove that the edit rules win: by the toolbar rule the
    // level 2 case would enable all four commands instead of none.
    in.focus_in_toolbar = true;
    in.edit_selection = c.selection;
    in.edit_can_undo = c.undo;
    in.clipboard_text = c.clip;
    in.level = c.level;
    EnableSet s = menu_enable_set(&in);
    std::vector<int> got;
    // Ascending order matters, because the vectors are compared element by element.
    for (int cmd : {11, 12, 13, 153})
      if (enable_has(&s, cmd)) got.push_back(cmd);
    EXPECT_EQ(got, c.edit_cmds) << "level " << c.level;
  }
}

TEST(MenuEnable, FindAgainNeedsAPreviousText) {
  EnableInputs in = {};
  in.has_doc = true;
  EnableSet s = menu_enable_set(&in);
  EXPECT_TRUE(enable_has(&s, CMD_FIND));
  EXPECT_FALSE(enable_has(&s, CMD_FIND_AGAIN));
  in.find_text = true;
  // An EnableSet is a snapshot, so a changed input shows up only after computing it again.
  s = menu_enable_set(&in);
  EXPECT_TRUE(enable_has(&s, CMD_FIND_AGAIN));
}

// The Stop rows differ in level and in busy, but busy alone decides. CMD_OPEN_URL has no rule of
// its own and stays enabled at level 3.
TEST(ButtonEnable, Table) {
  struct Case { int cmd, level; bool doc, older, busy, expect; };
  const Case cases[] = {
      {CMD_HOME, 2, true, false, true, true},  {CMD_HOME, 3, true, false, true, false},
      {CMD_PRINT, 1, true, false, false, true}, {CMD_PRINT, 2, true, false, true, false},
      {CMD_BACK, 2, false, true, true, true},  {CMD_BACK, 3, false, true, true, false},
      {CMD_STOP, 0, false, false, false, false}, {CMD_STOP, 3, false, false, true, true},
      {CMD_OPEN_URL, 3, false, false, true, true},
  };
  for (const Case& c : cases) {
    EnableInputs in = {};
    in.level = c.level;
    in.has_doc = c.doc;
    in.history_older = c.older;
    EXPECT_EQ(button_enabled(c.cmd, &in, c.busy), c.expect) << c.cmd << " at " << c.level;
  }
}

// The rows cover both clamps: line up from 30 would reach -20 and answers 0, and thumb 2000 times
// unit 4 is 8000 and answers 5000.
TEST(Scroll, StepTable) {
  struct Case { int code, current, extent, thumb, unit, max, expect; };
  const Case cases[] = {
      {SCROLL_PAGE_DOWN, 0, 400, 0, 1, 5000, 351},  // 401 - 401/8
      {SCROLL_PAGE_UP, 100, 400, 0, 1, 5000, 0},
      {SCROLL_LINE_DOWN, 0, 400, 0, 1, 5000, 50},
      {SCROLL_LINE_UP, 30, 400, 0, 1, 5000, 0},
      {SCROLL_LINE_DOWN, 4990, 400, 0, 1, 5000, 5000},
      {SCROLL_THUMB_TRACK, 0, 400, 100, 4, 5000, 400},
      {SCROLL_THUMB_POSITION, 0, 400, 2000, 4, 5000, 5000},
      {SCROLL_TOP, 700, 400, 0, 1, 5000, 0},
      {SCROLL_BOTTOM, 0, 400, 0, 1, 5000, 5000},
      {8, 123, 400, 0, 1, 5000, 123},  // end-scroll and unknown codes change nothing
  };
  for (const Case& c : cases)
    EXPECT_EQ(scroll_step(c.code, c.current, c.extent, c.thumb, c.unit, c.max), c.expect) << "code " << c.code;
}

TEST(Scroll, RangesOfATallDocumentFitSixteenBits) {
  ScrollRanges r;
  // The vertical range is 100000 plus the margin of 20. Sideways, 600 less the view's 500 leaves
  // 100 to scroll, while the version4 range stays the full 600.
  scroll_ranges(600, 100000, 20, 500, 400, true, &r);
  EXPECT_EQ(r.unit, 4);
  EXPECT_EQ(r.max_y, 100020 - 400);
  EXPECT_LE(r.v_range, 32767);
  EXPECT_EQ(r.v_range, 100020 / 4);
  EXPECT_EQ(r.v_page, 100);
  EXPECT_EQ(r.max_x, 100);
  EXPECT_EQ(r.h_range, 600);
}

TEST(Scroll, RangesOfAShortDocument) {
  // The rows show that the margin counts in the version4 range, 100 + 20, but not for a document
  // of height 0. The last one needs 64-bit sums on the way: 2000000020 over 32767 rounds up to
  // 61038.
  struct Case { int w, h; bool v4; int max_y, unit, v_range, h_range; };
  const Case cases[] = {
      {300, 100, true, 0, 1, 120, 300},
      {300, 100, false, 0, 1, 0, 0},
      {300, 0, true, 0, 1, 0, 300},
      {300, 2000000000, true, 2000000020 - 400, 61038, 32766, 300},  // rounded up: fits 16 bits
  };
  for (const Case& c : cases) {
    ScrollRanges r;
    scroll_ranges(c.w, c.h, 20, 500, 400, c.v4, &r);
    EXPECT_EQ(r.max_y, c.max_y);
    EXPECT_EQ(r.unit, c.unit);
    EXPECT_EQ(r.v_range, c.v_range);
    EXPECT_EQ(r.h_range, c.h_range);
  }
}

TEST(Busy, HitCodes) {
  // Runs past both ends of the kept range, 6 to 17, so a shifted bound fails.
  for (int hit = -2; hit <= 21; hit++) {
    EXPECT_EQ(busy_hit_code(2, hit), hit);
    bool keeps = hit == HIT_CAPTION || (hit >= 6 && hit <= 17);
    EXPECT_EQ(busy_hit_code(3, hit), keeps ? hit : HIT_ERROR) << hit;
  }
}

TEST(Busy, MouseActivate) {
  // The globe rows show that both flags are needed: the pointer on the globe or globe_stophome
  // alone still swallows the click.
  struct Case { int level, hit; bool active, stop, globe, stophome; int expect; };
  const Case cases[] = {
      {0, HIT_CLIENT, true, false, false, false, MA_ACTIVATE_ONLY},
      {0, HIT_CLIENT, false, false, false, false, MA_ACTIVATE_EAT},
      {0, HIT_CAPTION, false, false, false, false, MA_DEFAULT_HANDLING},
      {3, HIT_CLIENT, true, true, false, false, MA_ACTIVATE_ONLY},
      {3, HIT_CLIENT, true, false, true, false, MA_NOACTIVATE_EAT_IT},
      {3, HIT_CLIENT, true, false, true, true, MA_ACTIVATE_ONLY},
      {3, HIT_VSCROLL, true, false, false, false, MA_ACTIVATE_ONLY},
      {3, HIT_CLIENT, true, false, false, true, MA_NOACTIVATE_EAT_IT},
  };
  for (const Case& c : cases)
    EXPECT_EQ(busy_mouse_activate(c.level, c.hit, c.active, c.stop, c.globe, c.stophome), c.expect);
}

TEST(Busy, Cursor) {
  EXPECT_EQ(busy_cursor(3, HIT_CAPTION, false, false), CURSOR_ARROW);
  EXPECT_EQ(busy_cursor(3, HIT_CAPTION, true, false), CURSOR_WORKING);
  EXPECT_EQ(busy_cursor(3, HIT_VSCROLL, false, false), CURSOR_DEFAULT);
  EXPECT_EQ(busy_cursor(3, HIT_CLIENT, false, true), CURSOR_WAIT);
  EXPECT_EQ(busy_cursor(2, HIT_CLIENT, false, true), CURSOR_LINK);
  // Level 4 is not treated like 3 here: it shows the working cursor, where 3 over the client area
  // shows the wait cursor.
  EXPECT_EQ(busy_cursor(4, HIT_CLIENT, false, false), CURSOR_WORKING);
  EXPECT_EQ(busy_cursor(2, 12, false, false), CURSOR_DEFAULT);
  EXPECT_EQ(busy_cursor(1, HIT_CLIENT, false, true), CURSOR_KEEP);
  EXPECT_EQ(busy_cursor(0, HIT_CLIENT, false, false), CURSOR_DEFAULT);
}

TEST(Keys, Table) {
  // Scroll codes are written as numbers, 0 to 7 in the order of the SCROLL_ enum.
  struct Case { unsigned vk; int level; bool kiosk_no_url; int action, code; };
  const Case cases[] = {
      {0x09, 0, false, KEY_FOCUS_URL, 0}, {0x09, 0, true, KEY_NONE, 0},
      {0x1B, 3, false, KEY_STOP, 0},      {0x28, 3, false, KEY_NONE, 0},
      {0x26, 0, false, KEY_VSCROLL, 0},   {0x28, 2, false, KEY_VSCROLL, 1},
      {0x21, 0, false, KEY_VSCROLL, 2},   {0x22, 0, false, KEY_VSCROLL, 3},
      {0x24, 0, false, KEY_VSCROLL, 6},   {0x23, 0, false, KEY_VSCROLL, 7},
      {0x25, 0, false, KEY_HSCROLL, 0},   {0x27, 0, false, KEY_HSCROLL, 1},
      {0x41, 0, false, KEY_NONE, 0},
  };
  for (const Case& c : cases) {
    KeyDecision d = frame_key(c.vk, c.level, c.kiosk_no_url);
    EXPECT_EQ(d.action, c.action) << std::hex << c.vk;
    // The code has a meaning for the scroll actions alone, so it is not compared for others.
    if (d.action == KEY_VSCROLL || d.action == KEY_HSCROLL) {
      EXPECT_EQ(d.code, c.code);
    }
  }
}

// A list of limited capacity standing in for the combo box.
struct FakeList {
  // Newest first: index 0 is the top, where insert puts new entries.
  std::vector<std::string> items;
  size_t capacity;
  // Static members fit the plain function pointers of UrlList; the object comes back through the
  // void pointer.
  static int count(void* s) { return static_cast<int>(static_cast<FakeList*>(s)->items.size()); }
  static int get(void* s, int i, char* buf, int size) {
    auto& it = static_cast<FakeList*>(s)->items;
    // An entry that would not fit with its terminator answers -1, as the get contract demands,
    // instead of being cut.
    if (i < 0 || i >= static_cast<int>(it.size()) || static_cast<int>(it[i].size()) >= size) return -1;
    snprintf(buf, size, "%s", it[i].c_str());
    return static_cast<int>(it[i].size());
  }
  static bool remove(void* s, int i) {
    auto& it = static_cast<FakeList*>(s)->items;
    if (i < 0 || i >= static_cast<int>(it.size())) return false;
    it.erase(it.begin() + i);
    return true;
  }
  static bool insert(void* s, const char* t) {
    FakeList* f = static_cast<FakeList*>(s);
    if (f->items.size() >= f->capacity) return false;
    f->items.insert(f->items.begin(), t);
    return true;
  }
  // The result points at this object, which must outlive it, and the initialisers must follow the
  // field order of UrlList.
  UrlList list() { return {this, count, get, remove, insert}; }
};

TEST(UrlHistory, DuplicatesMoveToTheTopAndTheOldestGoes) {
  FakeList f{{}, 3};
  UrlList l = f.list();
  EXPECT_FALSE(url_history_add(&l, ""));
  for (const char* u : {"a", "b", "c"}) EXPECT_TRUE(url_history_add(&l, u));
  EXPECT_EQ(f.items, (std::vector<std::string>{"c", "b", "a"}));
  // The old "a" is removed from the bottom first, so the full list has room again and nothing else
  // is lost.
  EXPECT_TRUE(url_history_add(&l, "a"));
  EXPECT_EQ(f.items, (std::vector<std::string>{"a", "c", "b"}));
  // A new entry in a full list pushes out the last one, "b".
  EXPECT_TRUE(url_history_add(&l, "d"));
  EXPECT_EQ(f.items, (std::vector<std::string>{"d", "a", "c"}));
}

TEST(UrlHistory, ClearingStopsWhenTheListIsEmpty) {
  FakeList f{{"x"}, 0};  // refuses every insertion
  UrlList l = f.list();
  // The first refusal removes "x", the second finds the list empty and gives up, so the loop ends
  // although no insertion can succeed.
  EXPECT_FALSE(url_history_add(&l, "y"));
  EXPECT_TRUE(f.items.empty());
}

TEST(Tooltip, ShowsAfterThreeTicksAndHidesAfterTwelve) {
  TooltipState s = {};
  tooltip_new_tool(&s, 22);
  std::string shown;
  // Ticks count from 1, and counts 3 to 12 show the tip: two hidden, ten shown, two hidden.
  for (int i = 0; i < 14; i++) shown += tooltip_tick(&s) ? '1' : '0';
  EXPECT_EQ(shown, "00111111111100");
}

TEST(Tooltip, NeighbourShowsAtTheNextTick) {
  TooltipState s = {};
  tooltip_new_tool(&s, 22);
  for (int i = 0; i < 4; i++) tooltip_tick(&s);
  // The count stands at 4, so it restarts at 2 and the next tick reaches 3.
  tooltip_new_tool(&s, 3);
  EXPECT_TRUE(tooltip_tick(&s));
  // A tool left before its tip showed starts over.
  TooltipState t = {};
  tooltip_new_tool(&t, 22);
  tooltip_tick(&t);
  // One tick is short of 2, so the count returns to 0 and the full three ticks are needed.
  tooltip_new_tool(&t, 3);
  EXPECT_FALSE(tooltip_tick(&t));
  EXPECT_FALSE(tooltip_tick(&t));
  EXPECT_TRUE(tooltip_tick(&t));
}

TEST(Titles, ShortTitle) {
  char out[128];
  // The two lengths sit on either side of the limit; both results are 48 characters long.
  std::string t48(48, 'x'), t49(49, 'y');
  EXPECT_EQ(std::string(short_title(t48.c_str(), "u", "Untitled", out, sizeof out)), t48);
  EXPECT_EQ(std::string(short_title(t49.c_str(), "u", "Untitled", out, sizeof out)), std::string(45, 'y') + "...");
  EXPECT_STREQ(short_title("", "", "Untitled", out, sizeof out), "Untitled");
  EXPECT_STREQ(short_title(nullptr, "file:///a.htm", "Untitled", out, sizeof out), "file:///a.htm");
}

TEST(StatusGeometry, GaugeAndTextPanels) {
  PanelGeometry t, g;
  // From the right: 800 - 5 is 795, less 100 is 695, less the border is 694, and a gap of 4 puts
  // the text's edge at 690.
  status_geometry(800, 24, 1, false, &t, &g);
  EXPECT_EQ(g.inner_right, 795);
  EXPECT_EQ(g.inner_left, 695);
  EXPECT_EQ(g.outer_left, 694);
  EXPECT_EQ(t.outer_right, 690);
  EXPECT_EQ(t.inner_left, 5);
  EXPECT_EQ(t.inner_bottom, 20);
  status_geometry(800, 24, 1, true, &t, &g);
  EXPECT_EQ(g.inner_right - g.inner_left, 50);
  // Too narrow for a text panel on the left: it keeps 40 units to the gauge's left.
  status_geometry(60, 24, 1, false, &t, &g);
  // The text's right edge falls at -51 here, so the fixed width is what keeps the panel from
  // turning inside out.
  EXPECT_EQ(t.inner_left, t.inner_right - 40);
  int right;
  gauge_span(&g, 150, &right);
  EXPECT_EQ(right, g.inner_right);
  status_geometry(800, 24, 1, false, &t, &g);
  gauge_span(&g, 33, &right);
  // The gauge is 100 pixels wide, so a percent is one pixel.
  EXPECT_EQ(right, 695 + 33);
  gauge_span(&g, -5, &right);
  EXPECT_EQ(right, 695);
}

TEST(ToolbarGeometry, Heights) {
  ToolbarMetrics m;
  toolbar_metrics(1, false, true, &m);
  EXPECT_EQ(m.urlbar_height, 36);
  EXPECT_EQ(m.buttonbar_height, 32);
  EXPECT_EQ(m.toolbar_height, 36 + 2 + 32 + 1);
  toolbar_metrics(1, true, false, &m);
  EXPECT_EQ(m.toolbar_height, 0);
  // Of 71 - 32 - 36 = 3 spare pixels, two lie above the URL bar.
  EXPECT_EQ(urlbar_y(71, 32, 36, true), 32 + 2);
  // With the buttons hidden their height of 32 is ignored and the bar is centred: (38 - 36) / 2.
  EXPECT_EQ(urlbar_y(38, 32, 36, false), 1);
}

TEST(UrlField, ReadsExactlyTheLimitAndDropsTrailingSpaces) {
  std::string long_text(1100, 'a');
  char out[1024];
  // The text runs on past the limit, so the count must stop at 1023, which with the terminator
  // exactly fills the buffer.
  EXPECT_EQ(url_field_text(long_text.c_str(), 1023, out, sizeof out), 1023u);
  EXPECT_EQ(url_field_text("file:a.htm   ", 1023, out, sizeof out), 10u);
  EXPECT_STREQ(out, "file:a.htm");
  // Nothing but spaces trims down to an empty string.
  EXPECT_EQ(url_field_text("    ", 1023, out, sizeof out), 0u);
}

}  // namespace
