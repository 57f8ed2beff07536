// Session history: the list, its current index and the loads of the moves.
#include "history/session_history.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/window_context.h"

namespace {

// Checks the session list without loading anything: SetUp points g_session_load at fake_load,
// which notes each request in g_loads and frees the post data it was handed. The tests drive a
// bare WindowContext through session_add and the moves, then compare the noted loads, the index
// and the list spelled out newest first, so that "CBA" means C was added last.
struct Load {
  std::string url;
  bool record, is_form, reload;
  std::string post;
};
std::vector<Load> g_loads;

int fake_load(WindowContext*, const char* url, bool record, bool is_form, bool reload, bool,
              char* post, const char*) {
  g_loads.push_back({url, record, is_form, reload, post ? post : ""});
  free(post);  // ownership passes to the load
  return 0;
}

class SessionTest : public ::testing::Test {
 protected:
  WindowContext w{};
  void SetUp() override {
    // g_loads is global and would carry over from the test before, whereas w belongs to the
    // fixture, which gtest builds anew for each test.
    g_loads.clear();
    g_session_load = fake_load;
  }
  void TearDown() override { session_free(&w); }
  std::string list() {
    std::string s;
    for (int i = 0; i < session_count(&w); i++) s += session_entry(&w, i)->url;
    return s;
  }
};

TEST_F(SessionTest, NewVisitAfterBackDropsTheForwardPart) {
  for (const char* u : {"A", "B", "C"}) ASSERT_EQ(session_add(&w, u, false, nullptr), 0);
  EXPECT_EQ(list(), "CBA");
  EXPECT_EQ(session_back(&w), 0);
  EXPECT_EQ(session_back(&w), 0);
  ASSERT_EQ(g_loads.size(), 2u);
  EXPECT_EQ(g_loads[0].url, "B");
  EXPECT_EQ(g_loads[1].url, "A");
  EXPECT_FALSE(g_loads[1].record);
  EXPECT_EQ(list(), "CBA");  // moving loads without recording
  // The index is 2 here, on A, so C and B are dropped before D goes in front.
  ASSERT_EQ(session_add(&w, "D", false, nullptr), 0);
  EXPECT_EQ(list(), "DA");
  EXPECT_FALSE(session_can_forward(&w));
  EXPECT_TRUE(session_can_back(&w));
}

TEST_F(SessionTest, MovesWithoutShowing) {
  for (const char* u : {"A", "B", "C"}) session_add(&w, u, false, nullptr);
  EXPECT_EQ(session_back(&w), 0);
  EXPECT_EQ(w.history_index, 1);
  EXPECT_TRUE(session_can_forward(&w));
  EXPECT_EQ(session_forward(&w), 0);
  EXPECT_EQ(w.history_index, 0);
  EXPECT_EQ(session_forward(&w), -1);
  // The refused forward started no load, so the last one is still C from the move before it.
  EXPECT_EQ(g_loads.back().url, "C");
  EXPECT_EQ(list(), "CBA");
}

TEST_F(SessionTest, ReloadLeavesListAndIndex) {
  session_add(&w, "A", false, nullptr);
  session_add(&w, "B", false, nullptr);
  EXPECT_EQ(session_reload(&w), 0);
  ASSERT_EQ(g_loads.size(), 1u);
  EXPECT_EQ(g_loads[0].url, "B");
  EXPECT_TRUE(g_loads[0].reload);
  EXPECT_EQ(list(), "BA");
  EXPECT_EQ(w.history_index, 0);
}

TEST_F(SessionTest, FormsAndPostData) {
  struct Case {
    const char* url;
    bool form;
    const char* post;
    int count_after;
  } cases[] = {
      {"F", true, "a=1", 1}, {"F", true, "a=1", 1}, {"F", true, "a=2", 2},
      {"F", false, nullptr, 3}, {"F", false, nullptr, 3}, {"F", true, nullptr, 4},
  };
  // Each case is compared with the newest entry alone. The second and fifth repeat it and add
  // nothing; the third differs in post data, the fourth and sixth in the form flag.
  for (const Case& c : cases) {
    session_add(&w, c.url, c.form, c.post);
    EXPECT_EQ(session_count(&w), c.count_after) << (c.post ? c.post : "-");
  }
  // Back re-sends what the form sent.
  session_back(&w);  // F, no form
  session_back(&w);  // F, a=2
  ASSERT_EQ(g_loads.size(), 2u);
  EXPECT_TRUE(g_loads[1].is_form);
  EXPECT_EQ(g_loads[1].post, "a=2");
}

TEST_F(SessionTest, EmptyAndSingle) {
  EXPECT_EQ(session_back(&w), -1);
  EXPECT_EQ(session_reload(&w), -1);
  EXPECT_FALSE(session_can_back(&w));
  session_add(&w, "A", false, nullptr);
  // With one entry, index + 1 is 1, which is not below the count.
  EXPECT_EQ(session_back(&w), -1);
  EXPECT_EQ(w.history_index, 0);
  EXPECT_TRUE(g_loads.empty());
}

}  // namespace
