// Global history: the table rules, the visited test, the file written and
// read back (through the tokenizer, and through a real "file:" load), and a
// writer that fails half-way.
#include "history/global_history.h"

#include <gtest/gtest.h>

#include "core/test_files.h"
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "config/preferences.h"
#include "history/history_hooks.h"
#include "html/sgml.h"
#include "pipeline/local_file.h"
#include "pipeline/mime.h"
#include "core/scheduler.h"

namespace {

// Checks the history against a clock fixed at one instant, so ages and expiry come out the same on
// each run. Every test gets its own temporary directory and an empty table from the fixture. Files
// are written for real, then read back either by feeding the text straight to the tokenizer or by
// running the scheduler until the load task is done. For write errors, a copy of the platform's
// file functions with a failing write is put in place through g_local_fs.
const time_t kNow = 1700000000;
time_t test_now() { return kNow; }

int g_fail_at = -1;
int g_writes = 0;
LocalFs g_faulty;

// Fails the chosen write and all later ones; earlier writes reach the disk, which leaves a partly
// written temporary file.
long faulty_write(void* f, const char* b, size_t n) {
  if (++g_writes >= g_fail_at) return -1;
  return local_fs_platform()->write(f, b, n);
}

// Copies the platform's functions and swaps only write. The counter restarts here, so nth counts
// from this call; g_local_fs must be reset before normal writing resumes.
void arm_faulty(int nth) {
  g_faulty = *local_fs_platform();
  g_faulty.write = faulty_write;
  g_fail_at = nth;
  g_writes = 0;
  g_local_fs = &g_faulty;
}

std::string read_file(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Feeds HTML through the tokenizer into the reader.
void read_text(const std::string& html, const char* base) {
  ElementSink* r = history_reader_new(base);
  ASSERT_NE(r, nullptr);
  Stream* p = new_sgml_parser(nullptr, &g_html_tables, r, 0, 0);
  ASSERT_NE(p, nullptr);
  // The whole text goes in as one block; finish then ends the parse, and an anchor still open at
  // that point is not recorded.
  p->cls->write_block(p, html.data(), html.size());
  p->cls->finish(p);
}

std::string title_of(const char* url) {
  for (int i = 0; i < history_count(); i++) {
    const char *u, *t;
    time_t when;
    history_get(i, &u, &t, &when);
    if (strcmp(u, url) == 0) return t;
  }
  // Differs from an empty title, so a lost entry cannot pass for an untitled one.
  return "<none>";
}

time_t time_of(const char* url) {
  for (int i = 0; i < history_count(); i++) {
    const char *u, *t;
    time_t when;
    history_get(i, &u, &t, &when);
    if (strcmp(u, url) == 0) return when;
  }
  // Lets a missing entry be told from one whose time is 0, as an anchor without NAME has.
  return -1;
}

class GlobalHistoryTest : public ::testing::Test {
 protected:
  std::string dir, path;
  void SetUp() override {
    char tmpl[] = "/tmp/orrery_hist_XXXXXX";
    ASSERT_NE(test_mkdtemp(tmpl), nullptr);
    dir = tmpl;
    path = dir + "/globhist.htm";
    g_history_now = test_now;
    g_prefs.anchor_visitation_horizon = 1;
    g_prefs.history_expire_days = 60;
    // The table is process-wide, so entries left by other code would otherwise show up in the
    // counts.
    history_free();
  }
  void TearDown() override {
    // A test that stops early on a failed assertion may leave the faulty functions installed; this
    // takes them out.
    g_local_fs = nullptr;
    history_free();
    ASSERT_EQ(test_remove_tree(dir), 0);
  }
};

TEST_F(GlobalHistoryTest, AddReplacesAndTitlesFallBackToTheUrl) {
  history_add("http://a/", "First", kNow - 100);
  history_add("http://b/", "   ", kNow - 50);
  history_add("http://c/", nullptr, kNow - 40);
  history_add("http://a/", "  Again", kNow);
  ASSERT_EQ(history_count(), 3);
  const char *u, *t;
  time_t when;
  history_get(2, &u, &t, &when);
  EXPECT_STREQ(u, "http://a/");
  EXPECT_STREQ(t, "Again");
  EXPECT_EQ(when, kNow);
  EXPECT_EQ(title_of("http://b/"), "http://b/");
  EXPECT_EQ(title_of("http://c/"), "http://c/");
}

TEST_F(GlobalHistoryTest, VisitedTest) {
  // The two ages lie on either side of 24 hours: 23 hours is 0 whole days and 25 hours is 1, so a
  // horizon of 1 accepts only the first.
  history_add("http://h/23", "", kNow - 23 * 3600);
  history_add("http://h/25", "", kNow - 25 * 3600);
  struct Case {
    const char* target;
    uint32_t flags;
    int horizon;
    bool visited;
  } cases[] = {
      {"http://h/23", 0, 1, true},      {"http://h/25", 0, 1, false},
      {"http://h/25", 0, 2, true},      {"http://h/23", 0, 0, false},
      {"http://h/23#top", 0, 1, true},  {"#anywhere", 0, 1, true},
      {"#anywhere", 0, 0, false},       {"http://h/23", 0x8, 1, false},
      {"http://h/23", 0x10, 1, false},  {"http://h/other", 0, 1, false},
      {"http://h/23#a#b", 0, 1, false}, {"", 0, 1, false},
  };
  // The table also covers both image-map flags, a horizon of 0, and a target with two "#" signs,
  // where only the last part is removed.
  for (const Case& c : cases)
    EXPECT_EQ(history_target_visited(c.target, c.flags, c.horizon, kNow), c.visited)
        << c.target << " " << c.horizon;
}

TEST_F(GlobalHistoryTest, ExpiryWhenWriting) {
  history_add("http://h/old", "Old", kNow - 61 * 86400);
  // Sixty days and 100 seconds still divides down to 60, which is not more than the limit, so this
  // entry survives a limit of 60.
  history_add("http://h/edge", "Edge", kNow - 60 * 86400 - 100);
  history_add("http://h/new", "New", kNow - 10);
  struct Case {
    int days;
    bool old_, edge, new_;
  } cases[] = {{60, false, true, true}, {0, false, false, false}, {-1, true, true, true}};
  for (const Case& c : cases) {
    ASSERT_EQ(history_write(path.c_str(), c.days), HISTORY_OK);
    std::string text = read_file(path);
    EXPECT_EQ(text.find("http://h/old") != std::string::npos, c.old_) << c.days;
    EXPECT_EQ(text.find("http://h/edge") != std::string::npos, c.edge) << c.days;
    EXPECT_EQ(text.find("http://h/new") != std::string::npos, c.new_) << c.days;
    // Position 0 means that the title and heading open the file, even when no entry is written.
    EXPECT_EQ(text.find("<title>Global History</title>\r\n\r\n<h1>Global History Page</h1>\r\n"), 0u);
  }
  // Newest first.
  ASSERT_EQ(history_write(path.c_str(), -1), HISTORY_OK);
  std::string text = read_file(path);
  // The entries were added oldest first, so this order can only come from the sort before writing.
  EXPECT_LT(text.find("http://h/new"), text.find("http://h/edge"));
  EXPECT_LT(text.find("http://h/edge"), text.find("http://h/old"));
}

TEST_F(GlobalHistoryTest, MarkupInTitlesAndUrlsRoundTrips) {
  struct Entry {
    const char* url;
    const char* title;
  } entries[] = {
      {"http://h/1", "Fish & Chips <b>now</b>"},
      {"http://h/2", "Broken </a><a href=\"http://evil/\" name=\"1\">injected"},
      {"http://h/q?a=1&b=\"2\"", "Query &amp; more"},
      {"http://h/4", "a<b>c&lt;"},
  };
  // Each entry gets its own time, so the order in the file does not depend on ties.
  time_t t = kNow - 1000;
  for (const Entry& e : entries) history_add(e.url, e.title, t++);
  ASSERT_EQ(history_write(path.c_str(), -1), HISTORY_OK);
  history_free();
  read_text(read_file(path), "file:///tmp/globhist.htm");
  EXPECT_EQ(history_count(), 4);
  // Titles must return exactly. "Query &amp; more" is written with its ampersand escaped again, so
  // one decoding gives the same text, not "Query & more".
  for (const Entry& e : entries) EXPECT_EQ(title_of(e.url), e.title) << e.url;
  // The anchor inside the second title must come back as title text and not as an entry of its
  // own.
  EXPECT_EQ(title_of("http://evil/"), "<none>");
}

TEST_F(GlobalHistoryTest, ReaderRules) {
  read_text(
      "<title>x</title><h1>y</h1>\r\n"
      "<a href=\"http://h/one\" name=\"100\">One\tline\r\nbreak</a><p>\n"
      "<a name=\"200\">no target</a><p>\n"
      "<a href=\"  rel/page.htm  \" name=\"300\">Relative</a>\n"
      "<a href=\"http://h/x/../y#frag\" name=\"400\"></a>\n"
      "<a href=\"http://h/nameless\">Nameless</a>\n"
      "<a href=\"http://h/one\" name=\"500\">One later</a>\n"
      "<a href=\"http://h/unclosed\" name=\"600\">Unclosed",
      "file:///c|/dir/globhist.htm");
  EXPECT_EQ(title_of("http://h/one"), "One later");
  // The later line for the same URL wins with its time of 500, although the first line had 100.
  EXPECT_EQ(time_of("http://h/one"), 500);
  EXPECT_EQ(title_of("file:///c|/dir/rel/page.htm"), "Relative");
  // An anchor without text takes its resolved URL as title, here with ".." and the fragment
  // removed.
  EXPECT_EQ(title_of("http://h/y"), "http://h/y");
  EXPECT_EQ(time_of("http://h/nameless"), 0);
  // The four are one, page.htm, y and nameless; the anchor without HREF and the unclosed one add
  // nothing.
  EXPECT_EQ(history_count(), 4);  // "no target" reused nothing
}

TEST_F(GlobalHistoryTest, WriteFailureKeepsTheOldFile) {
  history_add("http://h/1", "One", kNow);
  ASSERT_EQ(history_write(path.c_str(), -1), HISTORY_OK);
  std::string before = read_file(path);
  // The table now differs from the file, so a save that wrongly went through would change the text
  // compared below.
  for (int i = 2; i < 10; i++) history_add(("http://h/" + std::to_string(i)).c_str(), "x", kNow);
  // Moves the failure from the very first write onwards, so the error strikes at different points
  // of the file.
  for (int nth = 1; nth <= 6; nth++) {
    arm_faulty(nth);
    EXPECT_EQ(history_write(path.c_str(), -1), HISTORY_ERR_IO) << nth;
    g_local_fs = nullptr;
    EXPECT_EQ(read_file(path), before) << nth;
    struct stat st;
    // The temporary file must be gone as well, not only the old file unchanged.
    EXPECT_NE(stat((path + ".new").c_str(), &st), 0) << nth;
  }
}

TEST_F(GlobalHistoryTest, LoadsThroughTheFilePipeline) {
  mime_init();
  local_file_register();
  history_install_hooks();
  std::ofstream(path, std::ios::binary)
      << "<title>Global History</title>\r\n<a href=\"http://h/a\" name=\"123\">A &amp; B</a><p>\r\n"
         "<a href=\"sub/b.htm\" name=\"124\">B</a><p>\r\n";
  std::string wpath = path;
  // Hands history_load a path with backslashes, so its conversion to a URL is tested too.
  for (char& c : wpath)
    if (c == '/') c = '\\';
  history_add("http://h/a", "Before the load", kNow);
  history_load(wpath.c_str());
  EXPECT_TRUE(history_loading());
  EXPECT_EQ(history_save(), HISTORY_ERR_LOADING);
  // The step limit turns a load that never ends into a failed assertion instead of a hang.
  for (int i = 0; i < 100000 && tasks_any(); i++) task_step();
  ASSERT_FALSE(tasks_any());
  mime_free_all();
  EXPECT_FALSE(history_loading());
  EXPECT_EQ(title_of("http://h/a"), "A & B");  // the file's line replaces the early visit
  EXPECT_EQ(time_of("http://h/a"), 123);
  // "sub/b.htm" is relative, so this passes only if the file's own URL reached the reader as its
  // base.
  EXPECT_EQ(title_of(("file://" + dir + "/sub/b.htm").c_str()), "B");
  // Saved back where it came from, with expiry: both entries are ancient.
  EXPECT_EQ(history_save(), HISTORY_OK);
  // A time of 123 lies 19675 days before the fixed clock, far beyond the 60 days kept.
  EXPECT_EQ(read_file(path).find("http://h/a"), std::string::npos);
}

TEST_F(GlobalHistoryTest, MissingFileIsAnEmptyHistory) {
  history_load((dir + "/none.htm").c_str());
  // The probe fails before any task is spawned, so loading is already over without a scheduler
  // step.
  EXPECT_FALSE(history_loading());
  EXPECT_EQ(history_count(), 0);
}

}  // namespace
