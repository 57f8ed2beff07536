// The same fixture files and the same expectations for both stores: natively
// our own reader and writer, in the Win32 build (under Wine) the kernel32
// private-profile functions. Whatever passes in both builds behaves alike.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <string>

#include "config/ini_store.h"
#ifdef ORRERY_WIN32
#include "config/ini_store_win32.h"
// The tests call this table directly and never go through g_ini, so what start-up selects has no
// effect on them.
static const IniStore* const kStore = &g_ini_win32;
#else
static const IniStore* const kStore = &g_ini_native;
#endif

namespace {

// CONFIG_TESTDATA must come from the build as a string literal naming the fixture directory.
std::string fixture(const char* name) { return std::string(CONFIG_TESTDATA) + "/" + name; }

// Returns exactly the characters the store says it copied: the string is cut to the returned
// length, so a wrong length fails the comparison even when the text is right. The default "<def>"
// tells a missing key from one that is present but empty. The buffer has one byte more than the
// size passed on.
std::string get(const std::string& path, const char* section, const char* key, const char* def = "<def>",
                int size = 2048) {
  std::string out((size_t)size + 1, '\0');
  int n = kStore->get_string(section, key, def, &out[0], size, path.c_str());
  out.resize(n);
  return out;
}

// One lookup and its result. A null def is allowed and must act as an empty default.
struct StringCase {
  const char* file;
  const char* section;
  const char* key;
  const char* def;
  int size;
  const char* expect;
};

TEST(IniStoreRead, FixtureStrings) {
  const StringCase cases[] = {
      {"basic.ini", "Main", "Home Page", "", 2048, "http://127.0.0.1/start.html"},
      {"basic.ini", "main", "kiosk", "", 2048, "YES"},
      {"basic.ini", " Main ", " Kiosk ", "", 2048, "YES"},
      {"basic.ini", "Main", "Show Toolbar", "", 2048, "no"},
      {"basic.ini", "Main", "empty", "<def>", 2048, ""},
      {"basic.ini", "Main", "novalue", "<def>", 2048, "<def>"},
      {"basic.ini", "Main", "dup", "", 2048, "first"},
      {"basic.ini", "Main", "DUP", "", 2048, "first"},
      {"basic.ini", "Main", "quoted", "", 2048, "  spaced  "},
      {"basic.ini", "Main", "single", "", 2048, "one"},
      {"basic.ini", "Main", "mixed", "", 2048, "\"abc'"},
      {"basic.ini", "Main", "lonely", "", 2048, "\""},
      {"basic.ini", "Main", "half", "", 2048, "\"abc"},
      {"basic.ini", "Main", "inner", "", 2048, "a \"b\" c"},
      {"basic.ini", "Main", "trailing", "", 2048, "value ; not a comment"},
      {"basic.ini", "Main", "Commented", "<def>", 2048, "<def>"},
      {"basic.ini", "Main", "equals", "", 2048, "a=b=c"},
      {"basic.ini", "Main", "tabbed", "", 2048, "tab value"},
      {"basic.ini", "Main", "later", "<def>", 2048, "<def>"},  // in a second [main]
      {"basic.ini", "Nowhere", "k", "<def>", 2048, "<def>"},
      {"basic.ini", "Nowhere", "k", "trailing  ", 2048, "trailing"},
      {"basic.ini", "Nowhere", "k", "\"q\"", 2048, "q"},
      {"basic.ini", "Nowhere", "k", nullptr, 2048, ""},
      {"basic.ini", "Main", "Home Page", "", 10, "http://12"},
      {"basic.ini", "Main", "Home Page", "", 1, ""},
      {"basic.ini", "Main", "quoted", "", 5, "  sp"},
      {"bom_lf.ini", "Services", "Proxy_Server", "", 2048, "http://gate:3128/"},
      {"bom_lf.ini", "fonts", "main", "", 2048, "Liberation Serif"},
      {"messy.ini", "Spaced", "key", "", 2048, "spaced section"},  // "[ Spaced ]" comes first
      {"messy.ini", "", "orphan", "", 2048, "before any section"},
      {"messy.ini", "broken", "key", "<def>", 2048, "<def>"},
      {"messy.ini", "Colors", "Anchor Color", "", 2048, "300,20,400"},
      {"messy.ini", "Colors", "Text_Color", "", 2048, "1 ,2,3"},
      {"messy.ini", "End", "last", "", 2048, "no newline at end"},
      {"missing.ini", "Main", "Home Page", "<def>", 2048, "<def>"},
  };
  // The table goes through one loop with EXPECT, so a failing row is reported with its file,
  // section and key and the later rows still run.
  for (const StringCase& c : cases) {
    EXPECT_EQ(get(fixture(c.file), c.section, c.key, c.def, c.size), c.expect)
        << c.file << " [" << c.section << "] " << c.key << " size " << c.size;
  }
  // A value of 1500 characters fits whole in the 2048 bytes that get() uses by default, so no
  // shorter line limit may apply.
  EXPECT_EQ(get(fixture("messy.ini"), "Long", "long"), std::string(1500, 'x'));
}

// Each lookup passes 99 as the default, and no stored number in the table is 99. A result of 99
// therefore means that the default was used (key missing or value empty), while 0 for "letters" or
// "sign_only" means that a value was found but held no digits.
TEST(IniStoreRead, FixtureIntegers) {
  struct Case {
    const char* section;
    const char* key;
    int expect;
  } cases[] = {
      {"Numbers", "plain", 42},    {"Numbers", "negative", -17},     {"Numbers", "plus", 8},
      {"Numbers", "spaced", 12},   {"Numbers", "leading", 12},       {"Numbers", "letters", 0},
      {"Numbers", "empty", 99},    {"Numbers", "missing", 99},       {"Numbers", "hex", 31},
      {"Numbers", "hexupper", 0},  {"Numbers", "binary", 5},         {"Numbers", "octal", 15},
      {"Numbers", "zero_lead", 12}, {"Numbers", "neg_hex", -16},     {"Numbers", "hex_lower", 255},
      {"Numbers", "hex_junk", 0},  {"Numbers", "space_sign", 0},
      {"Numbers", "big", 1},       {"Numbers", "min", INT_MIN},      {"Numbers", "quoted", 77},
      {"Numbers", "sign_only", 0}, {"Nowhere", "plain", 99},
  };
  std::string path = fixture("basic.ini");
  for (const auto& c : cases)
    EXPECT_EQ(kStore->get_int(c.section, c.key, 99, path.c_str()), c.expect) << c.key;
  // An extreme default must come back unchanged when the file does not exist, without passing
  // through the number parser.
  EXPECT_EQ(kStore->get_int("Main", "x", INT_MIN, fixture("missing.ini").c_str()), INT_MIN);
}

// Gives each test a directory of its own with no settings file in it. A whole directory is needed
// because the native store also creates a temporary file beside the target while writing.
class IniStoreWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test name keeps tests of one run apart. A full path matters for the Win32 store, because
    // kernel32 looks for a bare file name in the Windows directory.
    dir_ = std::filesystem::temp_directory_path() /
           ("orrery_ini_" + std::to_string((unsigned long)::testing::UnitTest::GetInstance()->random_seed()) +
            "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Leftovers of an aborted run must go first: an old gorrery.ini would spoil the tests that
    // expect the file to be created, or to stay absent.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "gorrery.ini").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Passes nulls on as they are, since a null value or key is a request to delete.
  int put(const char* section, const char* key, const char* value) {
    return kStore->put_string(section, key, value, path_.c_str());
  }

  std::filesystem::path dir_;
  std::string path_;
};

// The steps build on each other, so the ASSERT on each write ends the test at the first failure
// instead of reporting every later read as well.
TEST_F(IniStoreWrite, CreatesChangesAndDeletes) {
  // No file exists yet. The native store treats an unreadable file as empty text, so this write
  // creates both the file and the section.
  ASSERT_EQ(put("Main", "Home Page", "initial.htm"), INI_OK);
  ASSERT_EQ(put("Main", "Kiosk", "no"), INI_OK);
  ASSERT_EQ(put("Fonts", "Main", "Arial"), INI_OK);
  EXPECT_EQ(get(path_, "Main", "Home Page"), "initial.htm");
  EXPECT_EQ(get(path_, "fonts", "main"), "Arial");

  ASSERT_EQ(put("MAIN", "kiosk", "yes"), INI_OK);  // same key whatever the case
  EXPECT_EQ(get(path_, "Main", "Kiosk"), "yes");

  // Deleting one key must leave its neighbour in the same section readable.
  ASSERT_EQ(put("Main", "Kiosk", nullptr), INI_OK);
  EXPECT_EQ(get(path_, "Main", "Kiosk"), "<def>");
  EXPECT_EQ(get(path_, "Main", "Home Page"), "initial.htm");

  // A null key removes the whole section; the value is then irrelevant.
  ASSERT_EQ(put("Fonts", nullptr, nullptr), INI_OK);
  EXPECT_EQ(get(path_, "Fonts", "Main"), "<def>");
  EXPECT_EQ(get(path_, "Main", "Home Page"), "initial.htm");

  // The number is stored as text and parsed again by get_int, sign included.
  ASSERT_EQ(put("Main", "Number", "-12"), INI_OK);
  EXPECT_EQ(kStore->get_int("Main", "Number", 0, path_.c_str()), -12);
}

// Starts from a file with content of its own. One write replaces an existing key and the other
// adds a key to a different section; the reads then check quoting, the duplicate key and the
// commented key, which neither write named.
TEST_F(IniStoreWrite, KeepsWhatItDoesNotTouch) {
  std::filesystem::copy_file(fixture("basic.ini"), path_);
  ASSERT_EQ(put("Main", "Home Page", "http://127.0.0.1/other.html"), INI_OK);
  ASSERT_EQ(put("Numbers", "added", "5"), INI_OK);
  EXPECT_EQ(get(path_, "Main", "Home Page"), "http://127.0.0.1/other.html");
  EXPECT_EQ(get(path_, "Main", "quoted"), "  spaced  ");
  EXPECT_EQ(get(path_, "Main", "dup"), "first");
  EXPECT_EQ(get(path_, "Main", "Commented"), "<def>");
  EXPECT_EQ(kStore->get_int("Numbers", "added", 0, path_.c_str()), 5);
  EXPECT_EQ(kStore->get_int("Numbers", "plain", 0, path_.c_str()), 42);
}

// Each CR LF pair turns into two spaces, one per character, hence the double spaces around [Main]
// in the expected value. The text stays on one line and reads back as a single value.
TEST_F(IniStoreWrite, ValueCannotStartALineOfItsOwn) {
  ASSERT_EQ(put("Main", "Home Page", "http://a/\r\n[Main]\r\nKiosk=yes"), INI_OK);
  EXPECT_EQ(get(path_, "Main", "Kiosk"), "<def>");
  EXPECT_EQ(get(path_, "Main", "Home Page"), "http://a/  [Main]  Kiosk=yes");
}

// Covers '=' and a line end in a key, and ']' or null for a section. The names are checked before
// the file is opened, so no file may exist afterwards.
TEST_F(IniStoreWrite, RefusesNamesThatWouldCorruptTheFile) {
  EXPECT_EQ(put("Viewers", "text/x=y", "cmd"), INI_ERR_BAD_NAME);
  EXPECT_EQ(put("Viewers", "a\nb", "cmd"), INI_ERR_BAD_NAME);
  EXPECT_EQ(put("Bad]Section", "k", "v"), INI_ERR_BAD_NAME);
  EXPECT_EQ(put(nullptr, "k", "v"), INI_ERR_BAD_NAME);
  EXPECT_FALSE(std::filesystem::exists(path_));
}

// The stores create a missing file but not missing directories. Natively, opening the temporary
// file fails and the write returns INI_ERR_IO.
TEST_F(IniStoreWrite, UnwritablePlaceIsAnError) {
  std::string inside_missing_dir = (dir_ / "no" / "such" / "gorrery.ini").string();
  EXPECT_EQ(kStore->put_string("Main", "k", "v", inside_missing_dir.c_str()), INI_ERR_IO);
}

}  // namespace
