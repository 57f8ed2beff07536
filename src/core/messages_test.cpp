/*
 * Runs the report functions against a substituted hook table and checks what comes out: lines
 * handed to the Errors window, text held back while no window exists, or a result code stored in
 * the window. The fixture copies the hooks before each test and puts them back afterwards. It also
 * empties the window list, because tests link window contexts that live on their own stack.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/messages.h"
#include "core/window_context.h"

namespace {

std::vector<std::string> g_lines;
unsigned long g_error = 5;

// Returning true says the Errors window could be opened, so the recorded line counts as delivered.
bool append(WindowContext*, const char* line) {
  g_lines.push_back(line);
  return true;
}
unsigned long last_error() { return g_error; }

struct Messages : ::testing::Test {
  void SetUp() override {
    g_lines.clear();
    saved = g_message_hooks;
    // Throws away text held back by an earlier test; the result may be null, which free accepts.
    free(messages_take_held());
  }
  void TearDown() override {
    g_message_hooks = saved;
    g_window_list = nullptr;
  }
  MessageHooks saved;
};

}  // namespace

TEST_F(Messages, TextsComeFromTheTable) {
  EXPECT_STREQ(load_text(20056), "'%s' could not be found.");
  EXPECT_STREQ(load_text(1), "");  // a missing string is empty
  // Two calls share one buffer: both pointers hold the second text.
  const char* a = load_text(20063);
  const char* b = load_text(20056);
  EXPECT_EQ(a, b);
  EXPECT_STREQ(a, "'%s' could not be found.");
  EXPECT_NE(load_text_alt(20063), load_text(20063));
}

TEST_F(Messages, FormattingFillsOnlyTextArguments) {
  char out[64];
  format_message(out, sizeof out, 20056, "x", nullptr);
  EXPECT_STREQ(out, "'x' could not be found.");
  format_message(out, sizeof out, 20056, nullptr, "y");  // only the second: it takes the first place
  EXPECT_STREQ(out, "'y' could not be found.");
  format_message(out, sizeof out, 20054, nullptr, "b");
  EXPECT_STREQ(out, "b");
  // Eight bytes leave room for seven characters and the terminator, and the quote, 'a', the space
  // and 'long' make exactly seven.
  format_message(out, 8, 20056, "a long argument", nullptr);  // truncated, terminated
  EXPECT_STREQ(out, "'a long");
}

TEST_F(Messages, HeldBackWithoutAnyWindow) {
  g_message_hooks.errors_append = append;
  report_message(nullptr, 20056, "x", nullptr);
  EXPECT_TRUE(g_lines.empty());
  char* held = messages_take_held();
  ASSERT_NE(held, nullptr);
  EXPECT_STREQ(held, "'x' could not be found.\n");
  free(held);
}

TEST_F(Messages, ExternallyDrivenWindowsGetResultCodes) {
  g_message_hooks.errors_append = append;
  WindowContext w = {};
  w.wintype = WT_DOCUMENT;
  // A nonzero transaction is enough to get a code on an ordinary document window; the second
  // window below has none and gets its code through its type.
  w.transaction = 7;
  const struct { int id, code; } cases[] = {{20056, -3}, {20061, -3}, {20069, -3}, {20074, -4}, {20055, -16}};
  for (auto c : cases) {
    report_message(&w, c.id, "x", nullptr);
    EXPECT_EQ(w.transaction_result, c.code) << c.id;
  }
  WindowContext ext = {};
  ext.wintype = WT_EXTERNAL;
  report_message(&ext, 20074, "f", nullptr);
  EXPECT_EQ(ext.transaction_result, -4);
  EXPECT_TRUE(g_lines.empty());
}

TEST_F(Messages, ReportsGoToTheWindowsErrorsList) {
  g_message_hooks.errors_append = append;
  WindowContext w = {};
  w.wintype = WT_DOCUMENT;
  g_window_list = &w;
  // No window is named, but the list is not empty, so the report reaches the Errors list instead
  // of being held back.
  report_message(nullptr, 20063, nullptr, nullptr);
  report_message(&w, 20062, "http://a/", nullptr);
  ASSERT_EQ(g_lines.size(), 2u);
  EXPECT_EQ(g_lines[0], "No URL was specified.");
  EXPECT_EQ(g_lines[1], "The attempt to load 'http://a/' failed.");
}

TEST_F(Messages, SystemErrorCarriesTheLastErrorCode) {
  g_message_hooks.errors_append = append;
  g_message_hooks.last_error = last_error;
  WindowContext w = {};
  g_window_list = &w;
  report_system_error(149, "Find", nullptr);
  ASSERT_EQ(g_lines.size(), 1u);
  // The error code 5 from the hook is printed as eight hex digits in front of the message.
  EXPECT_EQ(g_lines[0], "ERROR 0x00000005 - Cannot create dialog 'Find'.");
}

TEST_F(Messages, NumericArgumentsAreTyped) {
  g_message_hooks.errors_append = append;
  WindowContext w = {};
  g_window_list = &w;
  report_message_number(&w, 152, 0x1f);
  ASSERT_EQ(g_lines.size(), 1u);
  EXPECT_EQ(g_lines[0], "CC_Forward: unable to forward message 0x1f.");
}
