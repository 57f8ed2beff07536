/*
 * Runs the connection pump on the real scheduler against a scripted connection and checks the
 * bytes delivered, the final status and how the stream chain ends. Each pushed read takes the next
 * script entry, stores its result in the pump's read_status and leaves its text for fake_data to
 * hand out. The converter under test makes a Recording stream that notes writes, finishes and
 * cancels. Fakes and pump hooks are plain functions, so they reach the fixture's objects through
 * globals that SetUp points at them. Allocation failures are injected by counting calls to the
 * pipeline allocator.
 */
#include "pipeline/receive.h"
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "core/messages.h"
#include "core/status.h"
#include "core/window_context.h"
#include "pipeline/conversion.h"
#include "protocols/load_request.h"
#include "test_streams.h"

namespace {

// The cases sit on both sides of each limit. 1022975 / 1024 gives 998 KB, while one byte more is
// shown in MB. 1572864 is 1 MB plus 524288, and 524288 * 10 / 1048576 gives the 5 in "1.5 MB".
TEST(SizeText, Ranges) {
  static const struct {
    long length;
    const char* text;
  } cases[] = {
      {0, "0 bytes"},         {999, "999 bytes"},      {1000, "1,000 bytes"},
      {1005, "1,005 bytes"},  {9998, "9,998 bytes"},   {9999, "9 KB"},
      {1022975, "998 KB"},    {1022976, "0.9 MB"},     {1048576, "1.0 MB"},
      {2097151, "1.9 MB"},    {2097152, "2.0 MB"},     {1572864, "1.5 MB"},
      {2147483647L, "2047.9 MB"},
  };
  for (const auto& c : cases) {
    char out[64];
    format_size_text(out, sizeof out, c.length);
    EXPECT_STREQ(out, c.text) << c.length;
  }
  // Four bytes hold three characters and the terminator, so "999 bytes" is cut to "999" and the
  // returned length must be 3, not 9.
  char tiny[4];
  EXPECT_EQ(format_size_text(tiny, sizeof tiny, 999), 3u);
  EXPECT_STREQ(tiny, "999");
}

// A connection that hands out a script of reads.
enum { READ_HANG = -1000 };  // the read never completes by itself
struct Read {
  int result;  // > 0 bytes (from data), 0 end, < 0 error, READ_HANG
  std::string data;
};

// State of the scripted connection. next walks the script, reads counts the read machines that
// started, and buffers_live must be back at 0 when the pump is done.
struct FakeNet {
  std::vector<Read> script;
  size_t next = 0;
  int reads = 0;
  bool buffer_fails = false;
  bool push_fails = false;
  int buffers_live = 0;
  std::string last;
};
FakeNet* g_net;

struct FakeBuffer {
  int32_t socket;
};

// The pump treats ConnBuffer as opaque, so a FakeBuffer can stand behind the pointer; the counter
// goes up only when a buffer is really handed out.
ConnBuffer* fake_buffer_new(int32_t socket) {
  if (g_net->buffer_fails) return nullptr;
  g_net->buffers_live++;
  FakeBuffer* b = (FakeBuffer*)calloc(1, sizeof(FakeBuffer));
  b->socket = socket;
  return (ConnBuffer*)b;
}
void fake_buffer_free(ConnBuffer* b) {
  g_net->buffers_live--;
  free(b);
}

struct ReadFrame {
  int32_t* status;
};

// The read machine pushed above the pump. It stores its result through f->status before it ends,
// because the pump looks at that value when it is next called.
int32_t fake_read_fn(WindowContext*, int32_t state, void** data) {
  ReadFrame* f = (ReadFrame*)*data;
  if (state == STATE_ABORT) {
    *f->status = -1;
    return STATE_DONE;
  }
  // State 1 is reached only after READ_HANG; it keeps returning itself, so nothing but an abort
  // ends such a read.
  if (state == 1) return 1;  // still hanging
  g_net->reads++;
  // A script that has run out acts as end of data, so a pump that reads further than planned still
  // ends.
  if (g_net->next >= g_net->script.size()) {
    *f->status = 0;
    return STATE_DONE;
  }
  const Read& r = g_net->script[g_net->next++];
  // Blocking the task leaves it alive but not runnable, which gives a test a fixed point at which
  // to kill it in the middle of a read.
  if (r.result == READ_HANG) {
    task_block(task_current());
    return 1;
  }
  g_net->last = r.data;
  *f->status = r.result;
  return STATE_DONE;
}

// Refuses before anything is allocated or pushed, as the contract for -1 demands: the pump then
// ends at once and waits for no result.
int fake_push_read(ConnBuffer*, int32_t* status) {
  if (g_net->push_fails) return -1;
  ReadFrame* f = (ReadFrame*)calloc(1, sizeof(ReadFrame));
  f->status = status;
  task_push(fake_read_fn, f);
  return 0;
}

// The buffer argument is ignored; the bytes of the last read live in g_net and stay valid until
// the next read replaces them.
const char* fake_data(ConnBuffer*, size_t* length) {
  *length = g_net->last.size();
  return g_net->last.data();
}

// Allocation failure at the n-th pipeline allocation (1-based), 0 never.
int g_fail_at = 0;
// Counted from 1 by the increment in counting_calloc, so a g_fail_at of 0 never matches. Exactly
// one allocation fails and later ones succeed again.
int g_allocs = 0;
void* counting_calloc(size_t n, size_t size) {
  if (++g_allocs == g_fail_at) return nullptr;
  return calloc(n, size);
}

Recording* g_rec;
bool g_with_prepare;
bool g_ctor_fails;
int g_ctor_calls;

// Counts the call even when it is told to fail, so a test can tell a missing conversion from a
// constructor that gave no stream.
Stream* test_ctor(WindowContext*, LoadRequest*, void*, FormatId, FormatId, Stream*) {
  g_ctor_calls++;
  return g_ctor_fails ? nullptr : new_recording(g_rec, g_with_prepare);
}

// Owns what a pump run needs and redirects the global network and allocator hooks. One conversion
// is registered, from test/data to www/present, so another input type finds no converter.
class ReceiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scheduler_reset();
    g_net = &net;
    g_rec = &rec;
    g_with_prepare = false;
    g_ctor_fails = false;
    g_ctor_calls = 0;
    g_fail_at = 0;
    g_allocs = 0;
    saved_calloc = g_pipeline_calloc;
    g_pipeline_calloc = counting_calloc;
    saved_net = g_receive_net;
    g_receive_net = {fake_buffer_new, fake_buffer_free, fake_push_read, fake_data};
    window = (WindowContext*)calloc(1, sizeof(WindowContext));
    status_push(window, "Accessing", 3);
    list = conversion_list_new();
    add_conversion(list, "test/data", "www/present", test_ctor, 1.0f);
    anchor.current_url = (char*)"http://127.0.0.1/doc";
    req.conversions = list;
    req.output_format = format_intern("www/present");
    req.anchor = &anchor;
  }
  // Tasks are killed first, because their abort path still uses the window and frees buffers
  // through the fake hooks. Restoring g_receive_net earlier would send those buffers to another
  // function and upset the final count.
  void TearDown() override {
    window_tasks_kill(window);
    free(window->pending_errors);
    status_free_all(window);
    free(window);
    conversion_list_free(list);
    g_pipeline_calloc = saved_calloc;
    g_receive_net = saved_net;
    EXPECT_EQ(net.buffers_live, 0);
  }
  // Runs the pump to its end; false when it did not end within the bound.
  bool run(const char* input = "test/data") {
    // calloc matters here: the pump's exit path tests the private stream and buffer pointers, so
    // they must start as null.
    ReceiveFrame* f = (ReceiveFrame*)calloc(1, sizeof(ReceiveFrame));
    f->input = format_intern(input);
    f->socket = 7;
    f->request = &req;
    f->status = &status;
    task = task_spawn(receive_into_stream, f, window);
    if (!task) return false;
    for (int i = 0; i < 1000 && tasks_any(); i++)
      if (!task_step()) break;
    return true;
  }
  FakeNet net;
  Recording rec;
  int32_t status = 12345;
  Task* task = nullptr;
  WindowContext* window = nullptr;
  ConversionList* list = nullptr;
  Anchor anchor = {};
  LoadRequest req = {};
  void* (*saved_calloc)(size_t, size_t) = nullptr;
  ReceiveNet saved_net = {};
};

TEST_F(ReceiveTest, CopiesEveryBlockAndFinishes) {
  net.script = {{3, "abc"}, {2, "de"}, {0, ""}};
  ASSERT_TRUE(run());
  EXPECT_EQ(rec.bytes, "abcde");
  EXPECT_EQ(rec.finishes, 1);
  EXPECT_EQ(rec.cancels, 0);
  EXPECT_EQ(status, LOAD_DONE);
  EXPECT_STREQ(status_text(window), "Receiving test data: http://127.0.0.1/doc");
}

// The encoding "8bit" makes the pump wrap the stream in the newline filter, so both CR LF and a
// lone LF arrive as CR.
TEST_F(ReceiveTest, TextEncodingsGoThroughTheNewlineFilter) {
  req.content_encoding = format_intern("8bit");
  net.script = {{3, "a\r\n"}, {2, "b\n"}, {0, ""}};
  ASSERT_TRUE(run());
  EXPECT_EQ(rec.bytes, "a\rb\r");
  EXPECT_EQ(rec.finishes, 1);
}

// The first read brings the total to 3 and the second is cut from 4 bytes to 2, which reaches 5.
// The third entry must never be read, hence two reads.
TEST_F(ReceiveTest, KnownLengthStopsReadingAndShowsTheSize) {
  req.content_length = 5;
  net.script = {{3, "abc"}, {4, "defg"}, {3, "xyz"}};
  ASSERT_TRUE(run());
  EXPECT_EQ(rec.bytes, "abcde");
  EXPECT_EQ(net.reads, 2);
  EXPECT_EQ(rec.finishes, 1);
  EXPECT_EQ(status, LOAD_DONE);
  EXPECT_STREQ(status_text(window), "Receiving test data (5 bytes): http://127.0.0.1/doc");
  EXPECT_EQ(status_gauge_percent(window), 100);
}

// Two ways to get no stream share one status: an unknown input type, where the constructor is not
// called, and a constructor that returns null. Neither may start a read or end a stream.
TEST_F(ReceiveTest, NoConverterCreatesNothing) {
  ASSERT_TRUE(run("other/type"));
  EXPECT_EQ(status, LOAD_NO_CONVERTER);
  EXPECT_EQ(g_ctor_calls, 0);
  EXPECT_EQ(net.reads, 0);
  g_ctor_fails = true;
  ASSERT_TRUE(run());
  EXPECT_EQ(status, LOAD_NO_CONVERTER);
  EXPECT_EQ(rec.ends(), 0);
}

TEST_F(ReceiveTest, NoMemoryIsReported) {
  // Zeroed again so that allocations counted during set-up do not shift the numbering. The first
  // one in the run is then the newline filter's.
  g_allocs = 0;
  g_fail_at = 1;
  req.content_encoding = format_intern("7bit");
  net.script = {{2, "ab"}};
  ASSERT_TRUE(run());
  ASSERT_NE(window->pending_errors, nullptr);
  EXPECT_NE(strstr(window->pending_errors, "Insufficient memory"), nullptr);
  EXPECT_EQ(rec.cancels, 1);
}

// Each row makes one thing fail and says how the chain must end.
struct FailurePoint {
  const char* what;
  const char* encoding;
  bool prepare;
  // The result the prepare step stores: negative cancels the chain, 0 finishes it without reading,
  // positive goes on to the first read.
  int prepare_status;
  int fail_alloc;  // n-th pipeline allocation fails
  bool buffer_fails;
  bool push_fails;
  // Number of blocks the stream takes before it answers 0; the rows use -1 for a stream that does
  // not refuse.
  int refuse_after;
  std::vector<Read> script;
  bool abort_midway;
  int finishes, cancels, cancel_code;
  int32_t status;
  const char* bytes;
};

// The allocation numbers follow the order of set-up. With an encoding, the filter is 1, its
// prepare frame 2 and the inner stream's prepare frame 3; without one, the stream's own prepare
// frame is 1.
TEST_F(ReceiveTest, EveryPathEndsTheChainExactlyOnce) {
  const FailurePoint cases[] = {
      {"end of data", nullptr, false, 1, 0, false, false, -1, {{2, "ab"}, {0, ""}}, false, 1, 0, 0, LOAD_DONE, "ab"},
      {"read error", nullptr, false, 1, 0, false, false, -1, {{2, "ab"}, {-1, ""}}, false, 0, 1, 0, LOAD_FAILED, "ab"},
      {"first read fails", nullptr, false, 1, 0, false, false, -1, {{-5, ""}}, false, 0, 1, 0, LOAD_FAILED, ""},
      {"stream refuses", nullptr, false, 1, 0, false, false, 1, {{2, "ab"}, {2, "cd"}, {2, "ef"}}, false, 1, 0, 0, LOAD_DONE, "ab"},
      {"filter gets no memory", "7bit", false, 1, 1, false, false, -1, {{2, "ab"}}, false, 0, 1, 0, LOAD_FAILED, ""},
      {"no receive buffer", nullptr, false, 1, 0, true, false, -1, {{2, "ab"}}, false, 0, 1, 0, LOAD_FAILED, ""},
      {"read cannot be pushed", nullptr, false, 1, 0, false, true, -1, {{2, "ab"}}, false, 0, 1, 0, LOAD_FAILED, ""},
      {"prepare frame no memory", nullptr, true, 1, 1, false, false, -1, {{2, "ab"}}, false, 0, 1, 0, LOAD_FAILED, ""},
      {"prepare fails", nullptr, true, -1, 0, false, false, -1, {{2, "ab"}}, false, 0, 1, 0, LOAD_FAILED, ""},
      {"prepare ends quietly", nullptr, true, 0, 0, false, false, -1, {{2, "ab"}}, false, 1, 0, 0, LOAD_DONE, ""},
      {"prepare goes on", nullptr, true, 1, 0, false, false, -1, {{2, "ab"}, {0, ""}}, false, 1, 0, 0, LOAD_DONE, "ab"},
      {"prepare through filter", "8bit", true, 1, 0, false, false, -1, {{3, "a\r\n"}, {0, ""}}, false, 1, 0, 0, LOAD_DONE, "a\r"},
      {"prepare through filter fails", "8bit", true, -2, 0, false, false, -1, {{2, "ab"}}, false, 0, 1, 0, LOAD_FAILED, ""},
      {"filter's prepare frame no memory", "8bit", true, 1, 2, false, false, -1, {{2, "ab"}}, false, 0, 1, 0, LOAD_FAILED, ""},
      {"inner prepare frame no memory", "8bit", true, 1, 3, false, false, -1, {{2, "ab"}}, false, 0, 1, 0, LOAD_FAILED, ""},
      {"aborted while reading", nullptr, false, 1, 0, false, false, -1, {{2, "ab"}, {READ_HANG, ""}}, true, 0, 1, STREAM_CANCEL_ABORTED, LOAD_FAILED, "ab"},
      {"aborted before start", nullptr, false, 1, 0, false, false, -1, {}, true, 0, 1, STREAM_CANCEL_ABORTED, LOAD_FAILED, ""},
  };
  for (const FailurePoint& c : cases) {
    SCOPED_TRACE(c.what);
    // Assigned in place, not replaced by new objects, because g_rec and g_net keep pointing at the
    // fixture's members.
    rec = Recording();
    rec.prepare_status = c.prepare_status;
    rec.refuse_after_blocks = c.refuse_after;
    net = FakeNet();
    net.script = c.script;
    net.buffer_fails = c.buffer_fails;
    net.push_fails = c.push_fails;
    g_with_prepare = c.prepare;
    g_allocs = 0;
    g_fail_at = c.fail_alloc;
    req.content_encoding = c.encoding ? format_intern(c.encoding) : 0;
    // A value that is none of the expected results, so a pump that forgets to store its status
    // fails the check.
    status = 12345;

    ReceiveFrame* f = (ReceiveFrame*)calloc(1, sizeof(ReceiveFrame));
    f->input = format_intern("test/data");
    f->request = &req;
    f->status = &status;
    task = task_spawn(receive_into_stream, f, window);
    ASSERT_NE(task, nullptr);
    // A row with a script is stepped until its hanging read blocks the task; with an empty script
    // the task is killed without any step from this loop.
    if (c.abort_midway) {
      if (!c.script.empty())
        for (int i = 0; i < 100 && task_step();) i++;  // runs until the hanging read blocks
      task_kill(task);
    } else {
      for (int i = 0; i < 1000 && task_step(); i++) {
      }
    }
    // No task may be left over, on the killed rows as well as on those that ran to their end.
    EXPECT_FALSE(tasks_any());
    EXPECT_EQ(rec.finishes, c.finishes);
    EXPECT_EQ(rec.cancels, c.cancels);
    if (c.cancels) {
      EXPECT_EQ(rec.cancel_code, c.cancel_code);
    }
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(rec.bytes, c.bytes);
    EXPECT_EQ(net.buffers_live, 0);
    // When an allocation fails the prepare step may never get to run, so its count is checked just
    // for the other rows.
    if (c.prepare && !c.fail_alloc) {
      EXPECT_EQ(rec.prepare_runs, 1);
    }
  }
}

}  // namespace
