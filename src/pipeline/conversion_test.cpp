/*
 * Checks the format name table, wildcard matching, the choice of a conversion and the building of
 * a stream chain. The fixture gives each of its tests a new list, and pick looks up an entry by
 * format names. Stub constructors are told apart by address, while recording_ctor notes its
 * arguments in g_call, which a test must reset before each call it wants to count. Format ids come
 * from a table shared by the whole process, so the tests compare ids with each other and do not
 * expect fixed numbers.
 */
#include "pipeline/conversion.h"
#include <gtest/gtest.h>
#include <cstring>
#include "protocols/load_request.h"

namespace {

// The lookups that must fail cover a null name, id 0 and an id far beyond the table.
TEST(Formats, InternIsIndexPlusOneAndCaseSensitive) {
  FormatId a = format_intern("test/alpha");
  ASSERT_GT(a, 0);
  EXPECT_EQ(a, format_intern("test/alpha"));
  EXPECT_NE(a, format_intern("TEST/alpha"));
  EXPECT_STREQ(format_name(a), "test/alpha");
  EXPECT_EQ(format_intern(nullptr), 0);
  EXPECT_EQ(format_name(0), nullptr);
  EXPECT_EQ(format_name(1 << 30), nullptr);
}

// The pointer is taken before 3000 more names are added, so a table that moved its texts while
// growing would show up in the last comparison.
TEST(Formats, NamesStayValidWhileTheTableGrows) {
  const char* first = format_name(format_intern("test/kept"));
  char name[32];
  for (int i = 0; i < 3000; i++) {
    snprintf(name, sizeof name, "test/grow%d", i);
    ASSERT_GT(format_intern(name), 0);
  }
  EXPECT_STREQ(first, "test/kept");
}

struct MatchCase {
  const char* pattern;
  const char* actual;
  bool match;
};

// The table covers stars on either side, case differences and names without a slash. Equal names
// without a star are expected to fail, because that function leaves equality to its callers.
TEST(Formats, WildcardMatching) {
  static const MatchCase cases[] = {
      {"*", "anything", true},
      {"*", "text/html", true},
      {"*/*", "text/html", true},
      {"*/*", "nohyphen", false},
      {"image/*", "image/gif", true},
      {"image/*", "IMAGE/gif", true},
      {"image/*", "text/gif", false},
      {"*/html", "text/html", true},
      {"*/html", "text/HTML", true},
      {"*/html", "text/plain", false},
      {"text/html", "text/html", false},  // no star: only equality counts, elsewhere
      {"*/*", "*/*", true},
      {"noslash*", "text/html", false},
      {"image/*", "image", false},
      {"/*", "a/b", false},  // nothing before the slash to match a main type
      {"ima/*", "image/gif", false},
  };
  for (const MatchCase& c : cases)
    EXPECT_EQ(format_names_match(c.pattern, c.actual), c.match) << c.pattern << " vs " << c.actual;
  EXPECT_FALSE(format_names_match(nullptr, "a/b"));
  // The same rule is checked once through ids, which formats_match turns back into names.
  EXPECT_TRUE(formats_match(format_intern("*/*"), format_intern("application/zip")));
}

class ConversionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    list = conversion_list_new();
    // A fatal failure here keeps the test body from running with a null list.
    ASSERT_NE(list, nullptr);
  }
  void TearDown() override { conversion_list_free(list); }
  const Conversion* pick(const char* in, const char* out) {
    return find_conversion(list, format_intern(in), format_intern(out));
  }
  ConversionList* list = nullptr;
};

// The expected winner is described by the names and quality stored in its entry, so a wildcard row
// can be told from an exact one.
struct Selection {
  const char* input;
  const char* output;
  const char* entry_input;  // null: nothing qualifies
  float quality;
};

TEST_F(ConversionTest, BuiltinRowsSelectHighestQuality) {
  ASSERT_EQ(add_builtin_conversions(list), 0);
  static const Selection cases[] = {
      {"image/gif", "www/present", "image/gif", 1.0f},
      {"application/zip", "www/present", "*/*", 0.3f},
      {"application/zip", "www/unknown", "*/*", 0.3f},
      {"image/gif", "www/map", nullptr, 0},
      {"image/x-xbitmap", "www/inline_image", "image/x-xbitmap", 0.8f},
      {"text/html", "www/hotlist", "text/html", 1.0f},
      {"nohyphen", "www/present", nullptr, 0},
      {"text/plain", "www/inline_image", nullptr, 0},
  };
  for (const Selection& c : cases) {
    const Conversion* got = pick(c.input, c.output);
    if (!c.entry_input) {
      EXPECT_EQ(got, nullptr) << c.input << " -> " << c.output;
      continue;
    }
    // This must be fatal, since the next lines read through got.
    ASSERT_NE(got, nullptr) << c.input << " -> " << c.output;
    EXPECT_STREQ(format_name(got->input), c.entry_input);
    EXPECT_STREQ(format_name(got->output), c.output);
    EXPECT_FLOAT_EQ(got->quality, c.quality);
  }
  EXPECT_EQ(pick("application/zip", "www/unknown")->constructor, unknown_type_stream);
}

// These two are never called; their addresses serve as labels for the entries.
static Stream* tag_a(WindowContext*, LoadRequest*, void*, FormatId, FormatId, Stream*) { return nullptr; }
static Stream* tag_b(WindowContext*, LoadRequest*, void*, FormatId, FormatId, Stream*) { return nullptr; }

// The steps build on each other: equal 0.5 entries pick tag_b, a wildcard at 0.4 changes nothing,
// and one at 0.6 beats the exact entries, because quality counts and exactness does not.
TEST_F(ConversionTest, TiesGoToTheEntryAddedLastAndOnlyStrictlyBetterReplaces) {
  ASSERT_EQ(add_conversion(list, "x/y", "www/present", tag_a, 0.5f), 0);
  ASSERT_EQ(add_conversion(list, "x/y", "www/present", tag_b, 0.5f), 0);
  EXPECT_EQ(pick("x/y", "www/present")->constructor, tag_b);
  ASSERT_EQ(add_conversion(list, "*/*", "www/present", tag_a, 0.4f), 0);
  EXPECT_EQ(pick("x/y", "www/present")->constructor, tag_b);
  ASSERT_EQ(add_conversion(list, "x/*", "www/present", tag_a, 0.6f), 0);
  EXPECT_EQ(pick("x/y", "www/present")->constructor, tag_a);
}

static void* fail_calloc(size_t, size_t) { return nullptr; }

TEST_F(ConversionTest, AddWithoutMemoryLeavesTheEntryOut) {
  auto saved = g_pipeline_calloc;
  g_pipeline_calloc = fail_calloc;
  EXPECT_EQ(add_conversion(list, "x/y", "www/present", tag_a, 1.0f), -1);
  // The real allocator is put back before the list is examined, so later tests and the fixture do
  // not inherit the failing one.
  g_pipeline_calloc = saved;
  EXPECT_EQ(list->first, nullptr);
}

struct CtorCall {
  int calls = 0;
  FormatId in = 0, out = 0;
  Stream* sink = nullptr;
  void* param = nullptr;
};
static CtorCall g_call;
// Nothing reads through its null class pointer; the tests compare just its address.
static Stream g_made = {nullptr};

static Stream* recording_ctor(WindowContext*, LoadRequest*, void* param, FormatId in, FormatId out,
                              Stream* sink) {
  g_call.calls++;
  g_call.in = in;
  g_call.out = out;
  g_call.sink = sink;
  g_call.param = param;
  return &g_made;
}

// The first two cases expect no constructor call, the third one call, and the last finds no entry
// for c/d and so gets null.
TEST_F(ConversionTest, MakeStreamUsesTheOwnStreamOrTheWinner) {
  ASSERT_EQ(add_conversion(list, "a/b", "www/present", recording_ctor, 1.0f), 0);
  Stream own = {nullptr};
  LoadRequest req = {};
  req.conversions = list;
  req.output_stream = &own;

  struct Case {
    const char* output;
    const char* input;
    Stream* expect;
    int calls;
  } cases[] = {
      {"*/*", "a/b", &own, 0},
      {"a/b", "a/b", &own, 0},
      {"www/present", "a/b", &g_made, 1},
      {"www/present", "c/d", nullptr, 0},
  };
  for (const Case& c : cases) {
    // The counter starts again for each row, so calls from an earlier case cannot hide a missing
    // one.
    g_call = CtorCall();
    req.output_format = format_intern(c.output);
    EXPECT_EQ(make_stream(nullptr, format_intern(c.input), &req), c.expect) << c.output << " " << c.input;
    EXPECT_EQ(g_call.calls, c.calls);
  }
  // A further call checks what the constructor receives: the requested formats, the request's own
  // stream as sink, and a null param, since add_conversion sets none.
  g_call = CtorCall();
  req.output_format = format_intern("www/present");
  make_stream(nullptr, format_intern("a/b"), &req);
  EXPECT_EQ(g_call.in, format_intern("a/b"));
  EXPECT_EQ(g_call.out, format_intern("www/present"));
  EXPECT_EQ(g_call.sink, &own);
  EXPECT_EQ(g_call.param, nullptr);
}

// This relies on the hooks being unfilled in the test program.
TEST_F(ConversionTest, EmptyHooksMakeNoStream) {
  ASSERT_EQ(add_builtin_conversions(list), 0);
  LoadRequest req = {};
  req.conversions = list;
  static const char* outputs[] = {"www/inline_image", "www/hotlist", "www/global_history", "www/map",
                                  "www/unknown"};
  // For www/inline_image no row takes text/html, so the null comes from the lookup. The other four
  // outputs do find a row, and there the empty hook gives the null.
  for (const char* out : outputs) {
    req.output_format = format_intern(out);
    EXPECT_EQ(make_stream(nullptr, format_intern("text/html"), &req), nullptr) << out;
  }
}

}  // namespace
