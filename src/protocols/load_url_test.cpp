// load_url, the window's document-cache path, the window load task and the
// download and head tasks, driven through the scheduler.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "html/document.h"
#include "protocols/load_request.h"
#include "protocols/test_support.h"

namespace {

// What the hooks below were called with. The hooks are plain functions without a data argument, so
// they record into one global, which SetUp replaces before each test.
struct Seen {
  std::vector<std::string> shown;      // cache_show: fragment or "-"
  std::vector<std::string> visits;     // "url|title|session"
  int discarded = 0;
  int documents_shown = 0;
  int reshown = 0;
  int images_pushed = 0;
  std::vector<int> results;            // DDE outcomes
};
Seen seen;
// A cache of one document, found under cached_url. Tests set that URL to make a look-up succeed.
Document cached{};
std::string cached_url;

Document* cache_find(WindowContext*, const char* url, bool, const char*) {
  return cached_url == url ? &cached : nullptr;
}
void cache_discard(WindowContext*, Document*, bool) {
  seen.discarded++;
  // Forgets the entry, so a test that wants another hit must set cached_url again.
  cached_url.clear();
}
void cache_show(WindowContext*, Document*, const char* fragment) {
  seen.shown.push_back(fragment ? fragment : "-");
}
void record_visit(WindowContext*, const char* url, const char* title, time_t, bool session) {
  // A null title becomes empty text; "s" marks a visit answered from the session's cache and "g"
  // one entered for a redirection.
  seen.visits.push_back(std::string(url) + "|" + (title ? title : "") + "|" + (session ? "s" : "g"));
}
void document_shown(WindowContext*) { seen.documents_shown++; }
void document_reshow(WindowContext*) { seen.reshown++; }
// Must be true, or the window load would skip pushing images_fn.
bool on_screen(WindowContext*) { return true; }
int32_t images_fn(WindowContext*, int32_t, void**) {
  seen.images_pushed++;
  return STATE_DONE;
}
void transaction_result(WindowContext*, int result, const char*) { seen.results.push_back(result); }

}  // namespace

class WindowLoad : public SchedulerFixture {
 protected:
  Document current{};
  Document fresh{};
  char current_url[64] = "gopher://g/current";

  // Installs the recording hooks over the base fixture's set-up and puts fake_machine behind
  // gopher, so these loads need no network. The cached document starts as complete because an
  // incomplete one would be discarded.
  void SetUp() override {
    SchedulerFixture::SetUp();
    seen = Seen{};
    cached = Document{};
    cached.complete = true;
    cached_url.clear();
    g_load_hooks.cache_find = cache_find;
    g_load_hooks.cache_discard = cache_discard;
    g_load_hooks.cache_show = cache_show;
    g_load_hooks.record_visit = record_visit;
    g_load_hooks.document_shown = document_shown;
    g_load_hooks.document_reshow = document_reshow;
    g_load_hooks.window_on_screen = on_screen;
    g_load_hooks.inline_images = images_fn;
    g_load_hooks.transaction_result = transaction_result;
    access_method_set("gopher", nullptr, fake_machine);
  }
  // Gives the window a document with a URL, which load_url needs to resolve a bare fragment.
  void with_document() {
    current.url = current_url;
    window.doc = &current;
  }
};

TEST_F(WindowLoad, NothingToLoadIsReported) {
  for (const char* url : {"", "#frag"}) {
    reports.clear();
    // The post data is allocated because load_url frees it, even on failure. "#frag" fails since
    // the window has no document to take a base from.
    EXPECT_EQ(load_url(&window, url, true, false, false, false, strdup("post"), nullptr), -1);
    ASSERT_EQ(reports.size(), 1u) << url;
    EXPECT_NE(reports[0].find("No URL was specified."), std::string::npos);
  }
  EXPECT_FALSE(tasks_any());
}

TEST_F(WindowLoad, CachedDocumentIsShownWithoutFetching) {
  cached_url = "gopher://g/page";
  ASSERT_EQ(load_url(&window, "gopher://g/page#part", true, false, false, false, nullptr, nullptr), 0);
  EXPECT_FALSE(tasks_any());
  EXPECT_EQ(fake_calls, 0);
  // The fragment goes to cache_show, while the look-up and the visit use the address without it.
  EXPECT_EQ(seen.shown, std::vector<std::string>{"part"});
  EXPECT_EQ(seen.visits, std::vector<std::string>{"gopher://g/page||s"});

  // A bare fragment scrolls within the current document.
  with_document();
  cached_url = current_url;
  ASSERT_EQ(load_url(&window, "#other", false, false, false, false, nullptr, nullptr), 0);
  EXPECT_EQ(seen.shown.back(), "other");
  EXPECT_EQ(fake_calls, 0);
}

// A reload request and an incomplete document each cause one discard and one fetch, and neither
// shows the old copy.
TEST_F(WindowLoad, ReloadAndCutShortDocumentsAreFetchedAgain) {
  cached_url = "gopher://g/page";
  ASSERT_EQ(load_url(&window, "gopher://g/page", false, false, true, false, nullptr, nullptr), 0);
  ASSERT_TRUE(run_tasks());
  EXPECT_EQ(seen.discarded, 1);
  EXPECT_EQ(fake_calls, 1);

  cached_url = "gopher://g/page";
  cached.complete = false;
  ASSERT_EQ(load_url(&window, "gopher://g/page", false, false, false, false, nullptr, nullptr), 0);
  ASSERT_TRUE(run_tasks());
  EXPECT_EQ(seen.discarded, 2);
  EXPECT_EQ(fake_calls, 2);
  EXPECT_TRUE(seen.shown.empty());
}

TEST_F(WindowLoad, NewDocumentIsShownAndItsImagesLoaded) {
  fake_new_doc = &fresh;
  // Any nonzero transaction makes end_hooks deliver the outcome.
  window.transaction = 7;
  ASSERT_EQ(load_url(&window, "gopher://g/new", true, false, false, false, strdup("q=1"), nullptr), 0);
  ASSERT_TRUE(run_tasks());
  EXPECT_EQ(window.doc, &fresh);
  EXPECT_EQ(seen.images_pushed, 1);
  EXPECT_EQ(seen.documents_shown, 2);  // when it arrived, and after its images
  EXPECT_EQ(seen.results, std::vector<int>{LOAD_DONE});
  EXPECT_TRUE(reports.empty());
  // The status entry pushed at the start has been popped again.
  EXPECT_EQ(window.status_stack, nullptr);
}

// The first message comes from the window load, the second from the fetch. The unknown scheme
// never reaches fake_machine, and its LOAD_DONE keeps the window load from adding a message.
TEST_F(WindowLoad, FailuresAreReportedOnce) {
  struct {
    const char* url;
    int32_t outcome;
    const char* message;
  } cases[] = {
      {"gopher://g/missing", LOAD_NOT_FOUND, "The attempt to load 'gopher://g/missing' failed."},
      {"x-nothing:at-all", LOAD_DONE, "does not support the protocol for accessing 'x-nothing:at-all'"},
  };
  for (auto& c : cases) {
    reports.clear();
    fake_outcome = c.outcome;
    ASSERT_EQ(load_url(&window, c.url, false, false, false, false, nullptr, nullptr), 0);
    ASSERT_TRUE(run_tasks());
    ASSERT_EQ(reports.size(), 1u) << c.url;
    EXPECT_NE(reports[0].find(c.message), std::string::npos) << reports[0];
  }
  EXPECT_EQ(window.status_stack, nullptr);
}

TEST_F(WindowLoad, RedirectionLoopEnds) {
  fake_outcome = LOAD_REDIRECTED;
  fake_redirect_to = "gopher://g/loop";
  ASSERT_EQ(load_url(&window, "gopher://g/start", true, false, false, false, nullptr, nullptr), 0);
  ASSERT_TRUE(run_tasks());
  EXPECT_EQ(fake_calls, LOAD_MAX_REDIRECTS + 1);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("The attempt to load 'gopher://g/start' failed."), std::string::npos);
  // One visit fewer than there were fetches: the last redirection is refused before it is
  // recorded.
  ASSERT_EQ(seen.visits.size(), (size_t)LOAD_MAX_REDIRECTS);
  EXPECT_EQ(seen.visits[0], "gopher://g/start|Document moved|g");
  EXPECT_EQ(window.status_stack, nullptr);
}

TEST_F(WindowLoad, AStopReshowsTheOldDocument) {
  with_document();
  ASSERT_EQ(load_url(&window, "gopher://g/slow", false, false, false, false, strdup("x"), nullptr), 0);
  // Stops the task before its first step, so the release runs with no request and no status entry.
  // The allocated post data is freed there too.
  window_tasks_kill(&window);
  EXPECT_FALSE(tasks_any());
  EXPECT_EQ(seen.reshown, 1);
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(window.status_stack, nullptr);
}

// Outcomes gather in seen.results in the order the tasks end: the download succeeds, then the head
// request fails.
TEST_F(WindowLoad, DownloadAndHeadTellTheCaller) {
  window.transaction = 3;
  ASSERT_NE(download_url(&window, "gopher://g/file.zip", "gopher://g/", "Z:\\tmp\\f.zip", 1), nullptr);
  ASSERT_TRUE(run_tasks());
  fake_outcome = LOAD_FAILED;
  ASSERT_NE(head_url(&window, "gopher://g/gone"), nullptr);
  ASSERT_TRUE(run_tasks());
  EXPECT_EQ(seen.results, (std::vector<int>{LOAD_DONE, LOAD_FAILED}));
  EXPECT_TRUE(reports.empty());  // a DDE caller gets the outcome instead

  // Without a transaction the same failure is shown to the user instead.
  window.transaction = 0;
  ASSERT_NE(head_url(&window, "gopher://g/gone"), nullptr);
  ASSERT_TRUE(run_tasks());
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("'gopher://g/gone'"), std::string::npos);
  EXPECT_EQ(window.status_stack, nullptr);
}
