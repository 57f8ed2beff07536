/*
 * Checks the newline filter by wrapping a recording stream, writing through the filter's class
 * table and comparing what the recording received. Whether the last byte was CR is remembered in
 * the filter between calls, so several tests split or mix their writes. A stream is ended by one
 * finish or cancel, which also ends the recording inside it, and the counters in Recording confirm
 * this.
 */
#include "pipeline/nettotext.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "pipeline/conversion.h"
#include "protocols/load_request.h"
#include "test_streams.h"

namespace {

// Each element of blocks is one write_block call on the same stream, so the place of a split is
// part of the case.
struct FilterCase {
  std::vector<std::string> blocks;
  std::string expect;
};

TEST(NetToText, LineEndsBecomeOneCr) {
  // In "\r\r\n" each CR is a line end and the LF belongs to the second, giving two. The case with
  // a zero byte is built with an explicit length, since a plain literal would stop at it.
  static const FilterCase cases[] = {
      {{"a\r\nb"}, "a\rb"},
      {{"a\nb"}, "a\rb"},
      {{"a\rb"}, "a\rb"},
      {{"a\r\n\nb"}, "a\r\rb"},
      {{"a\r", "\nb"}, "a\rb"},  // CR LF split across blocks
      {{"a\r", "", "\nb"}, "a\rb"},
      {{"\n", "\n"}, "\r\r"},
      {{"\r\r\n"}, "\r\r"},
      {{std::string("x\0\ny", 4)}, std::string("x\0\ry", 4)},
  };
  for (const FilterCase& c : cases) {
    Recording rec;
    Stream* s = wrap_newline_filter(new_recording(&rec));
    ASSERT_NE(s, nullptr);
    // An empty block, or a lone LF after a CR, sends nothing to the inner stream and must still
    // report 1.
    for (const std::string& b : c.blocks) EXPECT_EQ(s->cls->write_block(s, b.data(), b.size()), 1);
    s->cls->finish(s);
    EXPECT_EQ(rec.bytes, c.expect);
    EXPECT_EQ(rec.finishes, 1);
    EXPECT_EQ(rec.cancels, 0);
  }
}

TEST(NetToText, NeverWritesIntoTheCallersBlock) {
  Recording rec;
  Stream* s = wrap_newline_filter(new_recording(&rec));
  const std::string original = "one\r\ntwo\nthree\r\n";
  std::string block = original;
  s->cls->write_block(s, block.data(), block.size());
  EXPECT_EQ(block, original);
  s->cls->finish(s);
  EXPECT_EQ(rec.bytes, "one\rtwo\rthree\r");
}

TEST(NetToText, LargeBlocksPassWhole) {
  Recording rec;
  Stream* s = wrap_newline_filter(new_recording(&rec));
  std::string big;
  // 20000 bytes go in as one block and are converted in chunks of 4096: four full ones and a last
  // one of 3616.
  for (int i = 0; i < 5000; i++) big += "ab\r\n";
  std::string expect;
  for (int i = 0; i < 5000; i++) expect += "ab\r";
  EXPECT_EQ(s->cls->write_block(s, big.data(), big.size()), 1);
  s->cls->finish(s);
  EXPECT_EQ(rec.bytes, expect);
}

// The first LF is swallowed by the CR before it. "x\n" then gives "x\r" and clears the state, so
// the next LF is a line end of its own: "\rx\r\r" in total.
TEST(NetToText, CharsAndStringsShareTheCrState) {
  Recording rec;
  Stream* s = wrap_newline_filter(new_recording(&rec));
  EXPECT_EQ(s->cls->write_char(s, '\r'), 1);
  EXPECT_EQ(s->cls->write_char(s, '\n'), 1);  // dropped, still success
  EXPECT_EQ(s->cls->write_string(s, "x\n"), 1);
  EXPECT_EQ(s->cls->write_char(s, '\n'), 1);
  s->cls->cancel(s, STREAM_CANCEL_ABORTED);
  EXPECT_EQ(rec.bytes, "\rx\r\r");
  EXPECT_EQ(rec.cancels, 1);
  EXPECT_EQ(rec.cancel_code, STREAM_CANCEL_ABORTED);
  EXPECT_EQ(rec.finishes, 0);
}

TEST(NetToText, RefusalOfTheInnerStreamIsPassedOn) {
  Recording rec;
  rec.refuse_after_blocks = 1;
  Stream* s = wrap_newline_filter(new_recording(&rec));
  EXPECT_EQ(s->cls->write_block(s, "a\n", 2), 1);
  EXPECT_EQ(s->cls->write_block(s, "b\n", 2), 0);
  // A refused write does not end the stream. The caller still has to, and ends() is 1 only if the
  // filter had not done so itself.
  s->cls->finish(s);
  EXPECT_EQ(rec.ends(), 1);
}

TEST(NetToText, CarriesTheInnerProgressTexts) {
  Recording rec;
  Stream* inner = new_recording(&rec, true);
  Stream* s = wrap_newline_filter(inner);
  EXPECT_STREQ(s->cls->name, "NetToText");
  EXPECT_STREQ(s->cls->progress_text, inner->cls->progress_text);
  EXPECT_STREQ(s->cls->progress_text_sized, inner->cls->progress_text_sized);
  EXPECT_NE(s->cls->prepare, nullptr);
  s->cls->finish(s);
  Stream* plain = wrap_newline_filter(new_recording(&rec));
  // The filter offers a prepare step only when its inner stream has one.
  EXPECT_EQ(plain->cls->prepare, nullptr);
  plain->cls->finish(plain);
}

static void* fail_calloc(size_t, size_t) { return nullptr; }

TEST(NetToText, NoMemoryLeavesTheInnerStreamToTheCaller) {
  Recording rec;
  Stream* inner = new_recording(&rec);
  auto saved = g_pipeline_calloc;
  g_pipeline_calloc = fail_calloc;
  EXPECT_EQ(wrap_newline_filter(inner), nullptr);
  // The allocator hook is global, so it must be restored before another test wraps a stream.
  g_pipeline_calloc = saved;
  EXPECT_EQ(rec.ends(), 0);
  // A failed wrap takes no ownership, so the recording is ended here.
  inner->cls->cancel(inner, 0);
}

struct RuleCase {
  const char* encoding;
  uint8_t flags;
  bool wrap;
};

// A raw transfer overrides the encoding, and encoding names are matched with exact case, so "8BIT"
// is not wrapped.
TEST(NetToText, WrappingRule) {
  static const RuleCase cases[] = {
      {"7bit", 0, true},     {"8bit", 0, true},     {"binary", 0, false},
      {nullptr, 0, false},   {"8bit", LRF_RAW, false}, {"8BIT", 0, false},
  };
  for (const RuleCase& c : cases) {
    LoadRequest req = {};
    req.content_encoding = c.encoding ? format_intern(c.encoding) : 0;
    req.flags = c.flags;
    EXPECT_EQ(wants_newline_filter(&req), c.wrap) << (c.encoding ? c.encoding : "none");
  }
}

}  // namespace
