/*
 * Checks which stream present_stream picks for a type, and what the PlainText stream does to its
 * document. Each fake constructor returns the address of its own global stream, so a route is
 * proved by comparing pointers and no method of those markers is called. The viewer, service and
 * command answers come from global flags that a test sets before the call. PresentTest swaps the
 * global hook tables for these fakes and puts them back afterwards; PlainTextTest builds on it and
 * adds a fake document sink and a window.
 */
#include "pipeline/present.h"
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include "core/status.h"
#include "core/window_context.h"
#include "pipeline/conversion.h"
#include "pipeline/mime.h"
#include "pipeline/plaintext.h"
#include "protocols/load_request.h"

namespace {

// Each hook answers with its own marker stream, so the route is visible.
Stream g_unknown, g_html, g_viewer, g_service, g_dde_viewer;

// Defines a constructor that ignores its arguments, so the returned address depends on nothing but
// which hook was called.
#define MARKER(fn, marker) \
  Stream* fn(WindowContext*, LoadRequest*, void*, FormatId, FormatId, Stream*) { return &marker; }
MARKER(unknown_ctor, g_unknown)
MARKER(html_ctor, g_html)
MARKER(viewer_ctor, g_viewer)
MARKER(service_ctor, g_service)
MARKER(dde_viewer_ctor, g_dde_viewer)
#undef MARKER

bool g_registered_answers, g_service_up, g_command_starts;
// Holds the last command line given to run_command, and stays empty when none was run; it is
// recorded even when the start is made to fail.
std::string g_started;
bool registered_answers(FormatId) { return g_registered_answers; }
bool service_answers(const char*) { return g_service_up; }
int run_command(const char* command) {
  g_started = command;
  return g_command_starts ? 0 : -1;
}

// One row of the routing table: the record to define, how the outside world answers, and the
// stream and mode that must result.
struct Route {
  const char* what;
  const char* type;
  const char* command;  // defines the type with these when not null
  const char* service;
  bool registered, service_up, command_starts;
  Stream* expect;
  int mode;  // -1: no record to look at
};

class PresentTest : public ::testing::Test {
 protected:
  // The registry is rebuilt for each test, because the tests change its records. Hooks that are
  // not assigned after the reset, such as image_viewer, stay null.
  void SetUp() override {
    ASSERT_EQ(mime_init(), 0);
    saved_hooks = g_present_hooks;
    saved_ctor = g_constructor_hooks;
    g_present_hooks = {};
    g_present_hooks.html = html_ctor;
    g_present_hooks.viewer_writer = viewer_ctor;
    g_present_hooks.service_writer = service_ctor;
    g_present_hooks.dde_viewer_writer = dde_viewer_ctor;
    g_present_hooks.registered_viewer_answers = registered_answers;
    g_present_hooks.service_answers = service_answers;
    g_present_hooks.run_command = run_command;
    g_constructor_hooks.unknown_writer = unknown_ctor;
  }
  void TearDown() override {
    g_present_hooks = saved_hooks;
    g_constructor_hooks = saved_ctor;
    mime_free_all();
  }
  PresentHooks saved_hooks;
  ConstructorHooks saved_ctor;
};

TEST_F(PresentTest, Routes) {
  const Route routes[] = {
      {"no record", "application/zip", nullptr, nullptr, false, false, false, &g_unknown, -1},
      {"registered DDE viewer", "text/html", nullptr, nullptr, true, false, false, &g_dde_viewer, PRESENT_DDE},
      {"service without command", "x/svc1", "", "SVC", false, true, true, nullptr, -1},
      {"service answering", "x/svc2", "viewer.exe", "SVC", false, true, false, &g_service, PRESENT_DDE},
      {"service started", "x/svc3", "viewer.exe", "SVC", false, false, true, &g_service, PRESENT_DDE},
      {"service cannot start", "x/svc4", "viewer.exe", "SVC", false, false, false, nullptr, -1},
      {"viewer command", "x/cmd", "show %s", "", false, false, false, &g_viewer, PRESENT_VIEWER},
      {"built-in presenter", "text/html", nullptr, nullptr, false, false, false, &g_html, PRESENT_INTERNAL},
      {"command beats built-in", "image/gif", "paint %s", nullptr, false, false, false, &g_viewer, PRESENT_VIEWER},
      {"record with nothing", "x/none", "", "", false, false, false, &g_unknown, PRESENT_UNKNOWN},
  };
  WindowContext w = {};
  for (const Route& r : routes) {
    SCOPED_TRACE(r.what);
    // Rows with neither command nor service use the registry as mime_init left it: text/html has a
    // presenter there and application/zip has no record.
    if (r.command || r.service) {
      ASSERT_NE(mime_define(r.type, nullptr, nullptr, nullptr, r.command, nullptr, r.service), nullptr);
    }
    g_registered_answers = r.registered;
    g_service_up = r.service_up;
    g_command_starts = r.command_starts;
    // Cleared for each row so that a command from an earlier row cannot satisfy the check at the
    // end of the loop.
    g_started.clear();
    FormatId type = format_intern(r.type);
    EXPECT_EQ(present_stream(&w, nullptr, nullptr, type, format_intern("www/present"), nullptr), r.expect);
    // Holds even for the rows that give no stream or have no record, because the format is stored
    // before the record is looked up.
    EXPECT_EQ(w.presented_format, type);
    // Rows that end in a null stream carry -1 because those paths return before a mode is written.
    // text/html appears twice, and its second row must overwrite PRESENT_DDE with
    // PRESENT_INTERNAL.
    if (r.mode >= 0) {
      MimeType* m = mime_find(type);
      ASSERT_NE(m, nullptr);
      EXPECT_EQ(m->presentation_mode, r.mode);
    }
    if (r.expect == &g_service) {
      EXPECT_STREQ(mime_find(type)->active_dde_service, "SVC");
    }
    // A silent service must have its command run unchanged, whether or not the start succeeds:
    // x/svc3 and x/svc4 both expect "viewer.exe" here.
    if (r.service && r.service[0] && !r.service_up && r.command && r.command[0]) {
      EXPECT_EQ(g_started, r.command);
    }
  }
}

// The types cover both ways to an empty slot: text/html goes through its trampoline,
// application/zip through the unknown-type handler. The null window also exercises the test before
// presented_format is stored.
TEST_F(PresentTest, EmptyHooksGiveNoStream) {
  g_present_hooks = {};
  g_constructor_hooks = {};
  static const char* types[] = {"text/html", "image/gif", "audio/basic", "application/zip"};
  for (const char* t : types)
    EXPECT_EQ(present_stream(nullptr, nullptr, nullptr, format_intern(t), format_intern("www/present"), nullptr), nullptr) << t;
}

// PlainText writes through the document sink.
struct Doc {
  std::string text;
  int refreshes = 0, completed = 0, aborted = 0;
};
// Shared by all sink functions and reset in SetUp. It outlives the streams, so it can still be
// inspected after finish or cancel has freed one.
Doc g_doc;
bool g_open_fails;

// The sink treats Document as an opaque pointer, so a Doc can travel under that type as long as
// the other functions cast it back.
Document* doc_open(WindowContext*, LoadRequest*) { return g_open_fails ? nullptr : (Document*)&g_doc; }
void doc_add(Document* d, const char* b, size_t n) { ((Doc*)d)->text.append(b, n); }
void doc_refresh(Document* d) { ((Doc*)d)->refreshes++; }
void doc_complete(Document* d) { ((Doc*)d)->completed++; }
void doc_abort(Document* d) { ((Doc*)d)->aborted++; }

class PlainTextTest : public PresentTest {
 protected:
  // The base fixture goes first, since the text/plain test needs the registry and hooks it
  // prepares. TearDown undoes the steps in reverse.
  void SetUp() override {
    PresentTest::SetUp();
    saved_sink = g_plain_text_sink;
    g_plain_text_sink = {doc_open, doc_add, doc_refresh, doc_complete, doc_abort};
    g_doc = Doc();
    g_open_fails = false;
    window = (WindowContext*)calloc(1, sizeof(WindowContext));
    status_push(window, "Accessing", 3);
  }
  void TearDown() override {
    status_free_all(window);
    free(window);
    g_plain_text_sink = saved_sink;
    PresentTest::TearDown();
  }
  PlainTextSink saved_sink;
  WindowContext* window = nullptr;
};

// Follows ten announced bytes through all three write methods. The block of 5 puts the gauge at 5
// of 10, or 50 percent; the space and "abcd" bring it to 100.
TEST_F(PlainTextTest, PresentsTextPlainIntoTheDocument) {
  LoadRequest req = {};
  req.content_length = 10;
  Stream* s = present_stream(window, &req, nullptr, format_intern("text/plain"), format_intern("www/present"), nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s->cls->name, "PlainText");
  EXPECT_EQ(mime_find(format_intern("text/plain"))->presentation_mode, PRESENT_INTERNAL);
  EXPECT_EQ(s->cls->write_block(s, "hello", 5), 1);
  // Checked right after the block, as write_block is the one write method that refreshes.
  EXPECT_EQ(g_doc.refreshes, 1);
  EXPECT_EQ(status_gauge_percent(window), 50);
  EXPECT_EQ(s->cls->write_char(s, ' '), 1);
  EXPECT_EQ(s->cls->write_string(s, "abcd"), 1);
  EXPECT_EQ(status_gauge_percent(window), 100);
  // finish frees the stream, so the checks that follow look at g_doc and no longer touch s.
  s->cls->finish(s);
  EXPECT_EQ(g_doc.text, "hello abcd");
  EXPECT_EQ(g_doc.completed, 1);
  EXPECT_EQ(g_doc.aborted, 0);
}

// The zeros for input and output are harmless because this constructor does not read them. With no
// content length the stream also leaves the gauge alone.
TEST_F(PlainTextTest, CancelAbortsTheDocumentAndFailedOpenMakesNothing) {
  LoadRequest req = {};
  Stream* s = new_plain_text_stream(window, &req, nullptr, 0, 0, nullptr);
  ASSERT_NE(s, nullptr);
  s->cls->cancel(s, STREAM_CANCEL_ABORTED);
  EXPECT_EQ(g_doc.aborted, 1);
  EXPECT_EQ(g_doc.completed, 0);
  g_open_fails = true;
  EXPECT_EQ(new_plain_text_stream(window, &req, nullptr, 0, 0, nullptr), nullptr);
}

}  // namespace
