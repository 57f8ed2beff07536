/*
 * Checks the settings-text functions on strings in memory, with tables that pair an input with its
 * exact result. Two helpers wrap the finder and the editor so that cases can be written as plain
 * strings. Values come out of the finder with their quotes still on, because stripping them is the
 * copier's job and is tested separately. Further tests chain several edits and then read the
 * result, and check the name and value rules that callers must apply before editing.
 */
#include "config/ini_text.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/ini_store.h"

namespace {

std::string find(const std::string& text, const char* section, const char* key, bool* found = nullptr) {
  const char* v = nullptr;
  size_t n = 0;
  bool ok = ini_text_find(text.data(), text.size(), section, key, &v, &n);
  if (found) *found = ok;
  return ok ? std::string(v, n) : std::string("<none>");
}

// Uses EXPECT because gtest's ASSERT macros only work in functions returning void. The text is
// copied out before the buffer is cleared.
std::string edit(const std::string& text, const char* section, const char* key, const char* value,
                 bool* changed = nullptr) {
  ByteBuffer out;
  EXPECT_EQ(bytebuffer_init(&out), 0);
  bool ch = false;
  EXPECT_EQ(ini_text_edit(text.data(), text.size(), section, key, value, &out, &ch), 0);
  if (changed) *changed = ch;
  std::string s((const char*)out.data, out.length);
  bytebuffer_clear(&out);
  return s;
}

struct FindCase {
  const char* text;
  const char* section;
  const char* key;
  const char* expect;  // "<none>" when not found
};

// Some rows depend on details of the line parser. "[A] trailing" is a header because the search
// for ']' runs back from the end of the line. "=v" is a key line with an empty name, which matches
// nothing, as a lookup with an empty key is refused before the scan.
TEST(IniTextFind, Rules) {
  const FindCase cases[] = {
      {"[A]\nk=v\n", "a", "K", "v"},
      {"[A]\r\n  k  =  v  w  \r\n", " A ", " k ", "v  w"},
      {"[A]\nk=1\nk=2\n", "A", "k", "1"},
      {"[A]\nk\nk=2\n", "A", "k", "<none>"},  // the first k has no value
      {"[A]\n;k=1\nk=2\n", "A", "k", "2"},
      {"[A]\nx=1\n[A]\nk=2\n", "A", "k", "<none>"},  // only the first [A] counts
      {"[A]\nk=\n", "A", "k", ""},
      {"k=top\n[A]\n", "", "k", "top"},
      {"[A] trailing\nk=v\n", "A", "k", "v"},
      {"[ A ]\nk=v\n", "A", "k", "v"},
      {"[A]\n[B\nk=v\n", "A", "k", "v"},  // not a header: still in [A]
      {"[A]\nk=v", "A", "k", "v"},        // no line end at the end
      {"\xEF\xBB\xBF[A]\nk=v\n", "A", "k", "v"},
      {"[A]\nk=v\n", "B", "k", "<none>"},
      {"[A]\nk=v\n", "A", "", "<none>"},
      {"", "A", "k", "<none>"},
      {"[A]\n=v\n", "A", "k", "<none>"},
      {"[]\nk=v\n", "", "k", "<none>"},  // lines before the first header are the nameless section
  };
  for (const FindCase& c : cases)
    EXPECT_EQ(find(c.text, c.section, c.key), c.expect) << c.text << " [" << c.section << "] " << c.key;
}

// Quotes are stripped before the size limit applies: "\"abcdef\"" with size 4 becomes abcdef, then
// abc plus the terminator. A lone quote stays, since a pair needs at least two characters.
TEST(IniTextCopy, QuotesAndTruncation) {
  struct Case {
    const char* value;
    int size;
    const char* expect;
  } cases[] = {
      {"\"a b\"", 10, "a b"}, {"'a'", 10, "a"},     {"\"a'", 10, "\"a'"}, {"\"", 10, "\""},
      {"\"\"", 10, ""},       {"abcdef", 4, "abc"}, {"abc", 1, ""},       {"\"abcdef\"", 4, "abc"},
  };
  for (const Case& c : cases) {
    char out[16];
    // Filling the buffer with '#' makes a missing terminator show up as extra characters in the
    // comparison.
    memset(out, '#', sizeof out);
    int n = ini_copy_value(c.value, strlen(c.value), out, c.size);
    EXPECT_STREQ(out, c.expect) << c.value;
    EXPECT_EQ(n, (int)strlen(c.expect));
  }
  EXPECT_EQ(ini_copy_value("abc", 3, nullptr, 4), 0);
}

// Arithmetic wraps modulo 2^32: 4294967297 is 2^32 + 1 and gives 1, and 2147483648 is 2^31, which
// reads as INT_MIN. In "0xZ" the prefix is accepted but Z counts as 35, beyond base 16, so the
// total stays 0. "0X1F" has no valid prefix, so decimal parsing stops at the X after the 0.
TEST(IniTextInt, LikeTheProfileReader) {
  struct Case {
    const char* text;
    int expect;
  } cases[] = {
      {"42", 42},        {"-17", -17},     {"+8", 8},      {"  12", 12},
      {"12abc", 12},     {"abc", 0},       {"-", 0},       {"0x1F", 31},
      {"0X1F", 0},       {"-0x10", -16},   {"0b101", 5},   {"0o17", 15},   {"0xZ", 0},
      {"4294967297", 1}, {"-2147483648", INT_MIN},         {"2147483648", INT_MIN},
  };
  for (const Case& c : cases) EXPECT_EQ(ini_parse_int(c.text, strlen(c.text)), c.expect) << c.text;
}

// A null key or value selects deletion, as in ini_text_edit. expect is the whole output, so line
// ends and blank lines count too.
struct EditCase {
  const char* name;
  const char* text;
  const char* section;
  const char* key;
  const char* value;
  const char* expect;
};

// Inputs with bare LF come out with CR LF, on untouched lines as well. For the new key before [B],
// the blank line after x=1 is held back; on reaching the header the editor writes k=v first, then
// the blank line, then [B]. Had it been written at once, the key would land below the gap.
TEST(IniTextEdit, Rewrites) {
  const EditCase cases[] = {
      {"new file", "", "A", "k", "v", "[A]\r\nk=v\r\n"},
      {"replace keeps the stored name", "[A]\nKey = old\nz=1\n", "a", "KEY", "new",
       "[A]\r\nKey=new\r\nz=1\r\n"},
      {"new key after the section's last line", "[A]\nx=1\n\n[B]\ny=2\n", "A", "k", "v",
       "[A]\r\nx=1\r\nk=v\r\n\r\n[B]\r\ny=2\r\n"},
      {"new key in the last section", "[A]\nx=1\n\n", "A", "k", "v", "[A]\r\nx=1\r\nk=v\r\n\r\n"},
      {"new section after a blank line", "[A]\nx=1", "B", "k", "v", "[A]\r\nx=1\r\n\r\n[B]\r\nk=v\r\n"},
      {"delete a key", "[A]\nx=1\nk=v\ny=2\n", "A", "k", nullptr, "[A]\r\nx=1\r\ny=2\r\n"},
      {"delete only the first of two", "[A]\nk=1\nk=2\n", "A", "k", nullptr, "[A]\r\nk=2\r\n"},
      {"delete every section of the name", "[A]\nx=1\n[B]\ny=2\n[a]\nz=3\n", "A", nullptr, nullptr,
       "[B]\r\ny=2\r\n"},
      {"comments and unknown lines kept", "; c\r\n[A]\r\n;k=1\r\nodd line\r\n", "A", "k", "2",
       "; c\r\n[A]\r\n;k=1\r\nodd line\r\nk=2\r\n"},
      {"second section of a name untouched", "[A]\nx=1\n[A]\nk=1\n", "A", "k", "2",
       "[A]\r\nx=1\r\nk=2\r\n[A]\r\nk=1\r\n"},
      {"byte order mark kept", "\xEF\xBB\xBF[A]\nk=1\n", "A", "k", "2", "\xEF\xBB\xBF[A]\r\nk=2\r\n"},
      {"nameless section before the first header", "[A]\nx=1\n", "", "k", "v", "k=v\r\n[A]\r\nx=1\r\n"},
  };
  for (const EditCase& c : cases) EXPECT_EQ(edit(c.text, c.section, c.key, c.value), c.expect) << c.name;
}

TEST(IniTextEdit, ReportsWhetherAnythingChanged) {
  // Starts as true, so the first check proves that the editor resets the flag.
  bool changed = true;
  edit("[A]\nx=1\n", "A", "k", nullptr, &changed);
  EXPECT_FALSE(changed);
  edit("[A]\nx=1\n", "B", nullptr, nullptr, &changed);
  EXPECT_FALSE(changed);
  // Setting a key to the value it already has still counts as a change: the editor does not
  // compare old and new, so the native store rewrites the file in this case.
  edit("[A]\nx=1\n", "A", "x", "1", &changed);
  EXPECT_TRUE(changed);
}

// Each edit works on the output of the one before. The quotes survive because the finder leaves
// them in place, while the blanks around "padded" are written to the text and trimmed on reading.
TEST(IniTextEdit, WrittenValuesReadBack) {
  std::string text = "[A]\nk=1\n";
  text = edit(text, "A", "k", "\"quoted\"");
  text = edit(text, "B", "other", "x");
  text = edit(text, "A", "new", "  padded  ");
  EXPECT_EQ(find(text, "A", "k"), "\"quoted\"");
  EXPECT_EQ(find(text, "A", "new"), "padded");
  EXPECT_EQ(find(text, "b", "OTHER"), "x");
}

// Keys are judged after leading blanks are skipped, as the reader trims lines: " ;a" would read
// back as a comment, and "  " has no name left.
TEST(IniNames, RefusedWhenTheyWouldCorruptTheFile) {
  EXPECT_TRUE(ini_section_name_ok("Document Windows"));
  EXPECT_TRUE(ini_key_name_ok("Anchor Color"));
  const char* bad_sections[] = {nullptr, "a]b", "a\nb", "a\rb"};
  for (const char* s : bad_sections) EXPECT_FALSE(ini_section_name_ok(s)) << (s ? s : "null");
  const char* bad_keys[] = {nullptr, "", "  ", "a=b", "a\nb", "[a", ";a", " ;a"};
  for (const char* k : bad_keys) EXPECT_FALSE(ini_key_name_ok(k)) << (k ? k : "null");
}

// Characters are replaced one for one, so CR LF gives two spaces and the length stays the same.
TEST(IniCleanValue, LineEndsBecomeSpaces) {
  char* c = ini_clean_value("a\r\nb\nc");
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(c, "a  b c");
  // The copy comes from malloc, so it is released with free.
  free(c);
}

}  // namespace
