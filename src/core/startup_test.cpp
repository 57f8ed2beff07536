/*
 * Checks command-line parsing, home page URLs and the cleanup list. Parsing and URL building are
 * driven by tables of inputs and expected results, and two further tests give them text longer
 * than the destination to see where it is cut. For the cleanups, two callbacks write their own
 * numbers into g_order, with g_ran as the next free slot, so the array shows the order of calls.
 */
#include <gtest/gtest.h>

#include "core/app.h"
#include "core/startup.h"

struct CommandLineCase {
  const char* cmdline;
  bool network, grab, nosplash;
  const char* url;
};

TEST(CommandLine, SwitchesMatchByPrefixAndLastPlainWordWins) {
  const CommandLineCase cases[] = {
      {"", true, false, false, ""},
      {nullptr, true, false, false, ""},
      {"-localx http://a/ b", false, false, false, "b"},
      {"  -grab\t-nosplash  http://x/y ", true, true, true, "http://x/y"},
      {"-nosplashes -unknown", true, false, true, ""},
      {"-loc", true, false, false, ""},  // shorter than the switch: ignored
      {"a b c", true, false, false, "c"},
  };
  for (const auto& c : cases) {
    // Starts out uninitialised; the parser sets the three flags and empties start_url before it
    // scans.
    AppOptions o;
    app_parse_command_line(c.cmdline, &o);
    SCOPED_TRACE(c.cmdline ? c.cmdline : "(null)");
    EXPECT_EQ(o.network_wanted, c.network);
    EXPECT_EQ(o.grab_images, c.grab);
    EXPECT_EQ(o.no_splash, c.nosplash);
    EXPECT_STREQ(o.start_url, c.url);
  }
}

TEST(CommandLine, OverlongUrlIsCutToTheBuffer) {
  std::string big(5000, 'u');
  AppOptions o;
  app_parse_command_line(big.c_str(), &o);
  EXPECT_EQ(strlen(o.start_url), START_URL_SIZE - 1u);
}

TEST(HomePage, SettingBecomesUrl) {
  struct Case { const char* home; const char* dir; const char* url; } cases[] = {
      {"http://www.example.test/", "C:\\prog\\", "http://www.example.test/"},
      {"C:\\docs\\home.htm", "C:\\prog\\", "file:///C|/docs/home.htm"},
      {"home.htm", "C:\\Program Files\\Orrery\\", "file:///C|/Program%20Files/Orrery/home.htm"},
      {"C:\\my docs\\a#b.htm", "", "file:///C|/my%20docs/a%23b.htm"},
  };
  for (const auto& c : cases) {
    char out[1024];
    app_home_page_url(c.home, c.dir, out, sizeof out);
    EXPECT_STREQ(out, c.url) << c.home;
  }
}

TEST(HomePage, NeverWritesPastTheBuffer) {
  char out[12];
  size_t n = app_home_page_url("C:\\a very long path\\with spaces", "", out, sizeof out);
  EXPECT_LT(n, sizeof out);
  EXPECT_EQ(out[n], 0);
}

static int g_order[4], g_ran;
static void first() { g_order[g_ran++] = 1; }
static void second() { g_order[g_ran++] = 2; }

TEST(Cleanups, RunNewestFirstAndOnce) {
  app_add_cleanup(first);
  app_add_cleanup(second);
  app_run_cleanups();
  // The list is empty by now, so this second run must leave g_ran at 2.
  app_run_cleanups();
  ASSERT_EQ(g_ran, 2);
  EXPECT_EQ(g_order[0], 2);
  EXPECT_EQ(g_order[1], 1);
}
