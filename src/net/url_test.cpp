/*
 * Checks the functions of net/url.h, largely with tables that pair an input with the exact text
 * expected back. Functions that return a new text go through take or parse, which free it.
 * Functions that work in place get either an ExactText, where a step past the end leaves the heap
 * block, or a stack buffer passed with its size, where the refusal to grow is tested. The TypedUrl
 * fixture restores g_url_hooks after a test, because its tests may replace a hook that the whole
 * process shares.
 */
#include "net/url.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Takes ownership of a new text and returns it as a string ("<null>" for null).
std::string take(char* s) {
  // A null becomes a visible text, since building a string from a null pointer is undefined; free
  // accepts the null.
  std::string r = s ? s : "<null>";
  free(s);
  return r;
}

std::string parse(const char* name, const char* related, int wanted) {
  return take(url_parse(name, related, wanted));
}

// Copies text into a heap block of exactly its size, so that the sanitizer
// sees any read or write beyond it.
struct ExactText {
  char* s;
  explicit ExactText(const char* t) : s(strdup(t)) {}
  ~ExactText() { free(s); }
  ExactText(const ExactText&) = delete;
  ExactText& operator=(const ExactText&) = delete;
};

// ---------------------------------------------------------------------------

struct ResolveCase {
  // The reference to resolve. The base it is resolved against may be null, which gives the same
  // result as an empty one.
  const char* name;
  const char* base;
  const char* want;
};

// Has a path with parameters, a query and a fragment, so the rows show what a reference inherits.
// The name g drops all after the last '/' of the path, while #s replaces only the fragment and
// keeps d;p?q.
const char* const kBase = "http://a/b/c/d;p?q#f";

// The relative-URL examples of RFC 1808, with the results of our rules. Where
// they differ from the RFC: a '?' alone is a relative path; a final "." or
// ".." drops the closing '/'; "http:g" takes the base's host and path.
const ResolveCase kResolve[] = {
    {"g:h", kBase, "g:h"},
    {"g", kBase, "http://a/b/c/g"},
    {"./g", kBase, "http://a/b/c/g"},
    {"g/", kBase, "http://a/b/c/g/"},
    {"/g", kBase, "http://a/g"},
    {"//g", kBase, "http://g"},
    {"?y", kBase, "http://a/b/c/?y"},
    {"g?y", kBase, "http://a/b/c/g?y"},
    {"g?y/./x", kBase, "http://a/b/c/g?y/./x"},
    {"#s", kBase, "http://a/b/c/d;p?q#s"},
    {"g#s", kBase, "http://a/b/c/g#s"},
    {"g#s/./x", kBase, "http://a/b/c/g#s/./x"},
    {"g?y#s", kBase, "http://a/b/c/g?y#s"},
    {";x", kBase, "http://a/b/c/;x"},
    {"g;x", kBase, "http://a/b/c/g;x"},
    {"g;x?y#s", kBase, "http://a/b/c/g;x?y#s"},
    {".", kBase, "http://a/b/c"},
    {"./", kBase, "http://a/b/c/"},
    {"..", kBase, "http://a/b"},
    {"../", kBase, "http://a/b/"},
    {"../g", kBase, "http://a/b/g"},
    {"../..", kBase, "http://a/"},
    {"../../", kBase, "http://a/"},
    {"../../g", kBase, "http://a/g"},
    {"", kBase, "http://a/b/c/d;p?q#f"},
    {"../../../g", kBase, "http://a/../g"},
    {"../../../../g", kBase, "http://a/../../g"},
    {"/./g", kBase, "http://a/./g"},
    {"/../g", kBase, "http://a/../g"},
    {"g.", kBase, "http://a/b/c/g."},
    {".g", kBase, "http://a/b/c/.g"},
    {"g..", kBase, "http://a/b/c/g.."},
    {"..g", kBase, "http://a/b/c/..g"},
    {"./../g", kBase, "http://a/b/g"},
    {"./g/.", kBase, "http://a/b/c/g"},
    {"g/./h", kBase, "http://a/b/c/g/h"},
    {"g/../h", kBase, "http://a/b/c/h"},
    {"http:g", kBase, "http://a/b/c/g"},
    {"http:", kBase, "http://a/b/c/d;p?q#f"},
    // Links met in documents.
    {"b/c.html", "http://h/a/x.html", "http://h/a/b/c.html"},
    {"../c", "http://h/a/b/x", "http://h/a/c"},
    {"/c", "http://h:80/a", "http://h/c"},
    {"#sec", "http://h/a", "http://h/a#sec"},
    {"ftp://f/x", "http://h/a/b#z", "ftp://f/x"},
    {"y", "http://h/a/b?q=1/2", "http://h/a/y"},
    {"x", "http://h", "http://h/x"},
    {"x", "http://h/", "http://h/x"},
    {"./x", "http://h/", "http://h/x"},
    {"x?a=../b", "http://h/d/", "http://h/d/x?a=../b"},
    {"mailto:a@b", "http://h/a", "mailto:a@b"},
    {"news:comp.x", "http://h/a", "news:comp.x"},
    {"1/x", "gopher://g:70/1/y", "gopher://g/1/1/x"},
    {"/p", "http://h:8080/a", "http://h:8080/p"},
    {"/p", "ftp://f:80/a", "ftp://f:80/p"},
    {"http:y", "HTTP://h/a/b", "http://h/a/y"},
    {"//h:80/p", "http://H/a/b", "http://h/p"},
    {"//other/p", "http://h/a#f", "http://other/p"},
    {"//h", "http://H:80/a/b", "http://h/a/b"},
    {"file:///c|/dir/x.htm", "", "file:///c|/dir/x.htm"},
    {"y.htm", "file:///c|/dir/x.htm", "file:///c|/dir/y.htm"},
    {"x", "", "x"},
    {"x", nullptr, "x"},
    {"http://h/a#x#y", "", "http://h/a#x"},
    {"a:b:c", "", "a:b:c"},
};

TEST(UrlParse, ResolvesAgainstBase) {
  for (const ResolveCase& c : kResolve)
    EXPECT_EQ(parse(c.name, c.base, URL_ALL), c.want) << c.name << " against " << c.base;
}

TEST(UrlParse, ReturnsTheWantedParts) {
  // Without URL_PUNCT the chosen parts are joined bare: http, h, p/q?x=1 and f become
  // httphp/q?x=1f. The query belongs to the path, and port 80 is dropped as the default of http.
  const char* url = "http://h:80/p/q?x=1#f";
  const struct {
    int wanted;
    const char* want;
  } cases[] = {
      {URL_SCHEME | URL_HOST | URL_PUNCT, "http://h"},
      {URL_SCHEME, "http"},
      {URL_HOST, "h"},
      {URL_PATH | URL_PUNCT, "/p/q?x=1"},
      {URL_PATH, "p/q?x=1"},
      {URL_FRAGMENT | URL_PUNCT, "#f"},
      {URL_FRAGMENT, "f"},
      {URL_ALL & ~URL_PUNCT, "httphp/q?x=1f"},
      {0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(url, "", c.wanted), c.want) << c.wanted;

  EXPECT_EQ(parse("http://h:8080/p", "", URL_HOST), "h:8080");
  EXPECT_EQ(parse("http://h", "", URL_PATH | URL_PUNCT), "");
  EXPECT_EQ(parse("file:///x", "", URL_HOST | URL_PUNCT), "//");
  // A path taken from the base always keeps its '/'.
  EXPECT_EQ(parse("", "http://h/a", URL_PATH), "/a");
}

TEST(UrlParse, KeepsLongInputsWhole) {
  std::string path(3000, 'p');
  std::string url = "http://h/" + path + "?" + std::string(2000, 'q');
  EXPECT_EQ(parse(url.c_str(), "", URL_ALL), url);
  EXPECT_EQ(parse("x", url.c_str(), URL_ALL), "http://h/x");
}

// ---------------------------------------------------------------------------

TEST(UrlSimplify, RemovesDotSegments) {
  // A '..' cancels the segment before it only if a '/' stands before that segment: a/b/../../c
  // loses b/.. and stops at a/../c, as the leading a has none. An empty segment, another '..' and
  // the host are not cancelled, and text from '?' or '#' on is left alone.
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"/a/./b", "/a/b"},
      {"a/b/../c", "a/c"},
      {"a/b/..", "a"},
      {"a/./", "a/"},
      {"a/.", "a"},
      {"/a/..", "/"},
      {"a/b/c/../../d", "a/d"},
      {"../a/../b", "../b"},
      {"./a", "./a"},
      {"a/../../b", "a/../../b"},
      {"a/b/../../c", "a/../c"},
      {"a//../b", "a//../b"},
      {"http://h/../x", "http://h/../x"},
      {"http://h/a/../x", "http://h/x"},
      {"a/b/../c?d/../e", "a/c?d/../e"},
      {"a/b#../c", "a/b#../c"},
      {"/a/..?q", "/?q"},
      {"", ""},
      {"..", ".."},
  };
  for (const auto& c : cases) {
    ExactText t(c.in);
    EXPECT_STREQ(url_simplify(t.s), c.want) << c.in;
  }
}

// ---------------------------------------------------------------------------

TEST(UrlEscape, EscapesByClassMask) {
  // ESC_PLUS leaves '+' as it is, ESC_PATH leaves both '+' and '/', and ESC_ALPHA escapes both.
  // The keep field names one more character to leave, with 0 for none. Bytes above 0x7f count as
  // unsigned, so \xe9 gives %E9.
  const struct {
    const char* in;
    int mask;
    char keep;
    const char* want;
  } cases[] = {
      {"a b+c/d", ESC_PLUS, 0, "a%20b+c%2Fd"},
      {"a b+c/d", ESC_PATH, 0, "a%20b+c/d"},
      {"a b+c/d", ESC_ALPHA, 0, "a%20b%2Bc%2Fd"},
      {"Az09*-.@_", ESC_ALPHA, 0, "Az09*-.@_"},
      {"~#%?:|", ESC_PATH, 0, "%7E%23%25%3F%3A%7C"},
      {"c|/x y", ESC_PATH, '|', "c|/x%20y"},
      {"\t\x7f\xe9\xff", ESC_PATH, 0, "%09%7F%E9%FF"},
      {"", ESC_PATH, 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(take(url_escape(c.in, c.mask, c.keep)), c.want) << c.in;
}

TEST(UrlEscape, UnescapeDecodesHexPairs) {
  // A '%' without two hex digits after it is kept and decoding goes on at the next character, so
  // %%41 gives %A. %00 is kept too, because a zero byte would end the text early. The text can
  // only shrink, so a block of its exact size is enough.
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"%41%2f", "A/"},
      {"a%20b", "a b"},
      {"%e9%E9", "\xe9\xe9"},
      {"%%41", "%A"},
      {"%", "%"},
      {"%4", "%4"},
      {"x%4g", "x%4g"},
      {"%zz", "%zz"},
      {"a%00b", "a%00b"},
      {"plain", "plain"},
  };
  for (const auto& c : cases) {
    ExactText t(c.in);
    EXPECT_STREQ(url_unescape(t.s), c.want) << c.in;
  }
}

TEST(UrlEscape, UnescapeUndoesEscape) {
  unsigned seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7fff;
  };
  const int masks[] = {0, ESC_ALPHA, ESC_PLUS, ESC_PATH, 7};
  // '%' can't be one of these: left unescaped, a text such as %41 would come back as A.
  const char keeps[] = {0, '|', ' ', '/'};
  for (int round = 0; round < 2000; round++) {
    char text[64];
    size_t n = next() % (sizeof text - 1);
    // Bytes run from 1 to 255, since a zero would end the text early; n is at most 62, so the
    // terminator fits.
    for (size_t i = 0; i < n; i++) text[i] = static_cast<char>(1 + next() % 255);
    text[n] = 0;
    for (int mask : masks)
      for (char keep : keeps) {
        char* e = url_escape(text, mask, keep);
        ASSERT_NE(e, nullptr);
        EXPECT_STREQ(url_unescape(e), text) << "mask " << mask << " keep " << int(keep);
        free(e);
      }
  }
}

TEST(UrlEscape, PathToUrl) {
  // The drive's ':' becomes '|' and each backslash becomes '/', and the escaping leaves both
  // alone. A '%' that is part of the name must turn into %25, or decoding would misread it.
  EXPECT_EQ(take(path_to_url("C:\\dir\\a b.htm")), "C|/dir/a%20b.htm");
  EXPECT_EQ(take(path_to_url("C:\\100%+|")), "C|/100%25+|");
  // Escaping triples the text: the result is a new text, never the caller's.
  std::string spaces(2000, ' ');
  std::string want;
  for (int i = 0; i < 2000; i++) want += "%20";
  EXPECT_EQ(take(path_to_url(spaces.c_str())), want);
}

// ---------------------------------------------------------------------------

class TypedUrl : public ::testing::Test {
 protected:
  // gtest runs this even after a failed assertion, so a replaced hook does not reach the next
  // test. The saved copy was taken when the fixture was built, before the test body.
  void TearDown() override { g_url_hooks = saved_; }
  std::string normalize(const char* typed, int want_status = 0) {
    char buf[URL_TYPED_MAX];
    snprintf(buf, sizeof buf, "%s", typed);
    EXPECT_EQ(url_normalize_typed(buf, sizeof buf), want_status) << typed;
    return buf;
  }
  UrlHooks saved_ = g_url_hooks;
};

TEST_F(TypedUrl, GuessesTheScheme) {
  const struct {
    const char* typed;
    const char* want;
  } cases[] = {
      {"  www.x.com \t\r\n", "http://www.x.com"},
      {"ftp.x.com/pub", "ftp://ftp.x.com/pub"},
      {"gopher.x.com", "gopher://gopher.x.com"},
      {"x.com:8080/a", "http://x.com:8080/a"},
      {"news:comp.x", "news:comp.x"},
      {"http://x.com", "http://x.com"},
      {"mailto:me", "mailto:me"},
      {" localhost:8080 ", "localhost:8080"},
      {"   ", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize(c.typed), c.want) << c.typed;
}

TEST_F(TypedUrl, AsksTheDiskCache) {
  // The comparison is exact, so " home.htm " can match only if its blanks are cut before the hook
  // is asked.
  g_url_hooks.cache_has_local = [](const char* t) { return strcmp(t, "home.htm") == 0; };
  EXPECT_EQ(normalize(" home.htm "), "home.htm");
  EXPECT_EQ(normalize("other.htm"), "http://other.htm");
  g_url_hooks.cache_has_local = nullptr;
  EXPECT_EQ(normalize("home.htm"), "http://home.htm");
}

TEST_F(TypedUrl, NeverGrowsPastItsBuffer) {
  std::string fits(URL_TYPED_MAX - 8, 'a');   // "http://" and the terminator make 1024
  EXPECT_EQ(normalize(fits.c_str()), "http://" + fits);
  // With 1017 characters the sum is 1025, one too many, so the call returns -1 and leaves the text
  // as typed.
  std::string too_long(URL_TYPED_MAX - 7, 'a');
  EXPECT_EQ(normalize(too_long.c_str(), -1), too_long);

  char tiny[4] = "a.b";
  EXPECT_EQ(url_normalize_typed(tiny, sizeof tiny), -1);
  EXPECT_STREQ(tiny, "a.b");
}

TEST(UrlCanonical, LowersSchemeAndClosesBareHost) {
  // Only the scheme is lowered: Host and X keep their case, and a text without a colon is left
  // alone. A bare http host gets a closing '/', a bare gopher host does not.
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"HTTP://Host", "http://Host/"},
      {"Http://h/X", "http://h/X"},
      {"FILE:C|/X", "file:C|/X"},
      {"gopher://h", "gopher://h"},
      {"NoColon/ABC", "NoColon/ABC"},
      {"", ""},
  };
  for (const auto& c : cases) {
    char buf[64];
    snprintf(buf, sizeof buf, "%s", c.in);
    EXPECT_EQ(url_canonical(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, c.want);
  }
  // Eight characters and the terminator fill all nine bytes. The '/' would need a tenth, so the
  // call fails and the text stays.
  char full[9] = "http://h";
  EXPECT_EQ(url_canonical(full, sizeof full), -1);
  EXPECT_STREQ(full, "http://h");
}

TEST(UrlAbbreviate, CutsToFortyEightCharacters) {
  // As much of the path's end is kept as fits, starting at a '/'. In the index.html row, 22
  // characters of scheme and host, 4 for /... and 21 for /eeee/ffff/index.html make 47; taking in
  // /dddd would make 52.
  const struct {
    const char* url;
    const char* want;
  } cases[] = {
      {"http://h/short", "http://h/short"},
      {"http://h/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "http://h/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
      {"http://h/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/bbbb", "http://h/.../bbbb"},
      {"http://www.example.com/aaaa/bbbb/cccc/dddd/eeee/ffff/index.html",
       "http://www.example.com/.../eeee/ffff/index.html"},
      // No '/' of the path leaves room: the URL's last 45 characters.
      {"http://h/0123456789012345678901234567890123456789012345678901234567890123",
       "...901234567890123456789012345678901234567890123"},
      {"http://www.a-very-long-host-name.example.com.example.org/x",
       "...very-long-host-name.example.com.example.org/x"},
  };
  for (const auto& c : cases) EXPECT_STREQ(url_abbreviate(c.url), c.want) << c.url;
}

// ---------------------------------------------------------------------------

TEST(TextCompare, OrdersIgnoringCase) {
  // Only text_case_compare must give exactly -1, 0 or 1; the result of text_case_diff is reduced
  // to its sign. Z sorts after a because letters are lowered first, and \xe9 does because bytes
  // compare as unsigned.
  const struct {
    const char* a;
    const char* b;
    int want;
  } cases[] = {
      {"abc", "ABC", 0}, {"abc", "abd", -1}, {"b", "A", 1},       {"ab", "abc", -1},
      {"abc", "ab", 1},  {"", "", 0},        {"\xe9", "a", 1},    {"Z", "a", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_case_compare(c.a, c.b), c.want) << c.a << " " << c.b;
    int d = text_case_diff(c.a, c.b);
    EXPECT_EQ((d > 0) - (d < 0), c.want) << c.a << " " << c.b;
  }
  // The lowered letters are subtracted, 97 - 99 = -2. Where one text ends first its terminator
  // counts as 0, which leaves 98 in the check after this.
  EXPECT_EQ(text_case_diff("a", "C"), 'a' - 'c');
  EXPECT_EQ(text_case_diff("ab", "a"), 'b');
  EXPECT_EQ(text_case_compare_n("abcX", "ABCy", 3), 0);
  EXPECT_EQ(text_case_compare_n("ab", "abc", 3), -1);
  EXPECT_EQ(text_case_compare_n("x", "y", 0), 0);
  EXPECT_EQ(text_case_diff_n("Content-Type: x", "content-typE", 12), 0);
}

TEST(TextCompare, IsTrue) {
  EXPECT_TRUE(text_is_true("yes"));
  EXPECT_TRUE(text_is_true("YES"));
  EXPECT_TRUE(text_is_true("True"));
  EXPECT_FALSE(text_is_true("no"));
  EXPECT_FALSE(text_is_true("yes "));
  EXPECT_FALSE(text_is_true("1"));
  EXPECT_FALSE(text_is_true(""));
  EXPECT_FALSE(text_is_true(nullptr));
}

// ---------------------------------------------------------------------------

// All fields of text, each followed by "|", then "end" when next_field
// returned null.
std::string fields(const char* text) {
  ExactText t(text);
  char* cursor = t.s;
  std::string out;
  // The cap turns a cursor that never reaches the end into a failed comparison instead of a hang.
  for (int i = 0; i < 20; i++) {
    char* f = next_field(&cursor);
    if (!f) {
      EXPECT_EQ(*cursor, 0);
      EXPECT_EQ(next_field(&cursor), nullptr);  // stays at the end
      return out + "end";
    }
    out += f;
    out += "|";
  }
  return out + "runaway";
}

TEST(NextField, SplitsHeaderAndCommandLines) {
  // A backslash before a quote keeps it from closing the field, and both characters stay in the
  // result. An empty quoted field is an empty text, not null, so it differs from the end. A
  // closing quote ends the field even when no blank follows.
  const struct {
    const char* text;
    const char* want;
  } cases[] = {
      {"  \"a \\\"b\\\" c\" d", "a \\\"b\\\" c|d|end"},
      {"GET /x HTTP/1.0", "GET|/x|HTTP/1.0|end"},
      {"a\tb\r\n", "a|b|end"},
      {"\"\" x", "|x|end"},
      {"\"two words\"tail", "two words|tail|end"},
      {"", "end"},
      {"   ", "end"},
      // Ends of text that must not be read past.
      {"last", "last|end"},
      {"\"unclosed quote", "unclosed quote|end"},
      {"\"ends in \\", "ends in \\|end"},
      {"\"a\\\"", "a\\\"|end"},
      {"\"", "|end"},
  };
  for (const auto& c : cases) EXPECT_EQ(fields(c.text), c.want) << c.text;
}

TEST(NextField, NullCursor) {
  EXPECT_EQ(next_field(nullptr), nullptr);
  char* cursor = nullptr;
  EXPECT_EQ(next_field(&cursor), nullptr);
}

}  // namespace
