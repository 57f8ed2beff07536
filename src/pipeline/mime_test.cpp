/*
 * Drives the MIME registry through its public functions and compares records, suffix lists, type
 * guesses and saved settings with fixed expectations. The MimeTest fixture builds a fresh registry
 * before each test and frees it afterwards, so cases start from the six built-in types. Loading
 * and saving run first against g_file, a nested map reached through the functions in k_mem_store,
 * and then against a real file through g_ini_native. A load adds to the table that mime_init made,
 * so the tests that read settings back free the registry and create it again first.
 */
#include "pipeline/mime.h"
#include <gtest/gtest.h>
#include <cctype>
#include <cstring>
#include <map>
#include <unistd.h>
#include <string>
#include "config/ini_store.h"
#include "config/preferences.h"
#include "pipeline/plaintext.h"
#include "pipeline/present.h"

namespace {

// An in-memory settings file with the store's rules for names (case ignored).
std::map<std::string, std::map<std::string, std::string>> g_file;
int g_writes_refused;  // put_string fails with INI_ERR_IO when set

// Folds case for section and key names, which is what makes "TYPE0" and "type0" one key in g_file.
// The cast to unsigned char is needed because tolower is undefined for negative values other than
// EOF, which a plain char above 127 may give.
std::string lower(const char* s) {
  std::string r(s);
  for (char& c : r) c = (char)tolower((unsigned char)c);
  return r;
}

// A missing section and a missing key both yield def, and a null def counts as empty text.
// snprintf cuts the value to size - 1 characters, and the length returned is that of the cut copy,
// since it is measured in out. size must be at least 1, or strlen would read a buffer that was
// never written.
int mem_get(const char* section, const char* key, const char* def, char* out, int size, const char*) {
  std::string value = def ? def : "";
  auto s = g_file.find(lower(section));
  if (s != g_file.end()) {
    auto k = s->second.find(lower(key));
    if (k != s->second.end()) value = k->second;
  }
  snprintf(out, (size_t)size, "%s", value.c_str());
  return (int)strlen(out);
}
// Ignores g_file altogether, so a number asked of this store comes back as the caller's default.
int mem_get_int(const char*, const char*, int def, const char*) { return def; }
// The refusal test comes first, so with g_writes_refused set even a bad name gives INI_ERR_IO. A
// null value erases the key, while an empty string is stored as a present but empty entry; the
// save test depends on that difference.
int mem_put(const char* section, const char* key, const char* value, const char*) {
  if (g_writes_refused) return INI_ERR_IO;
  // A key holding '=' could not be read back from a "key=value" line, so the store rejects it. The
  // save test uses the type "bad=name" to reach this branch.
  if (strchr(key, '=') || strchr(key, '[')) return INI_ERR_BAD_NAME;
  if (value) g_file[lower(section)][lower(key)] = value;
  else g_file[lower(section)].erase(lower(key));
  return INI_OK;
}
const IniStore k_mem_store = {mem_get, mem_get_int, mem_put};

std::string get(const char* section, const char* key) {
  auto s = g_file.find(lower(section));
  if (s == g_file.end()) return "<none>";
  auto k = s->second.find(lower(key));
  return k == s->second.end() ? "<none>" : k->second;
}

class MimeTest : public ::testing::Test {
 protected:
  // g_file and g_writes_refused are shared by all tests in the process, so they are reset here;
  // otherwise entries from one test would show up in the next one's load.
  void SetUp() override {
    ASSERT_EQ(mime_init(), 0);
    g_file.clear();
    g_writes_refused = 0;
  }
  void TearDown() override { mime_free_all(); }
};

// The order matters beyond display: saving numbers the records by it. Every suffix in a list is
// followed by a space, the last one too, so the expected strings end in one.
TEST_F(MimeTest, BuiltinTypesInOrder) {
  static const struct {
    const char *type, *description, *suffixes, *encoding;
  } rows[] = {
      {"text/html", "HTML Documents", ".htm .html ", "8bit"},
      {"text/plain", "Text Files", ".txt .c .h .ini ", "7bit"},
      {"image/jpeg", "JPEG Images", ".jpeg .jpg ", "binary"},
      {"image/gif", "GIF Images", ".gif ", "binary"},
      {"audio/basic", "Audio Files", ".au ", "binary"},
      {"audio/x-aiff", "AIFF Files", ".aiff ", "binary"},
  };
  // ASSERT rather than EXPECT, because the loop below reads six records by index.
  ASSERT_EQ(mime_count(), 6);
  for (int i = 0; i < 6; i++) {
    MimeType* m = mime_nth(i);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(format_name(m->type), rows[i].type);
    EXPECT_STREQ(m->description, rows[i].description);
    EXPECT_STREQ(m->suffixes, rows[i].suffixes);
    EXPECT_STREQ(format_name(m->encoding), rows[i].encoding);
    EXPECT_NE(m->presenter, nullptr);
    EXPECT_EQ(m->viewer_command[0], 0);
  }
  EXPECT_EQ(mime_find(format_intern("text/plain"))->presenter, new_plain_text_stream);
  EXPECT_EQ(mime_find_name("TEXT/HTML"), nullptr);  // exact match only
}

// A suffix begins at a dot and ends at the next dot or separator. Words without a dot before them
// are skipped, as in "junk .htm", and a dot with nothing directly behind it adds nothing, as in ".
// html" or "..". Repeats are recognised after lower-casing, so ".htm .htm .HTM" counts once.
TEST_F(MimeTest, SuffixTexts) {
  static const struct {
    const char *text, *list;
    int count;
  } cases[] = {
      {".htm .html", ".htm .html ", 2}, {".htm,.html", ".htm .html ", 2},
      {".HTM .Html", ".htm .html ", 2}, {"junk .htm junk .html", ".htm .html ", 2},
      {".htm.html", ".htm .html ", 2},  {".htm.", ".htm ", 1},
      {". html", "", 0},                {"html", "", 0},
      {"..", "", 0},                    {".htm .htm .HTM", ".htm ", 1},
  };
  for (const auto& c : cases) {
    // A zeroed record is a valid empty list, so these cases work on a local one and leave the
    // registry alone.
    MimeType m = {};
    mime_add_suffixes(&m, c.text);
    EXPECT_STREQ(m.suffixes, c.list) << c.text;
    EXPECT_EQ(m.suffix_count, c.count) << c.text;
  }
}

TEST_F(MimeTest, SuffixListNeverOverflows) {
  MimeType m = {};
  std::string many;
  // With its dot and trailing space, ".s0" takes 4 characters, ".s10" 5 and ".s100" 6, so all 200
  // would need 40 + 450 + 600 = 1090 characters against a field of 256 bytes. The later ones have
  // to be dropped.
  for (int i = 0; i < 200; i++) many += ".s" + std::to_string(i);
  mime_add_suffixes(&m, many.c_str());
  EXPECT_LT(strlen(m.suffixes), sizeof m.suffixes);
  EXPECT_GT(m.suffix_count, 0);
  char last[32];
  // The last counted suffix must be readable and the one after it refused, which shows that
  // suffix_count still agrees with the text once suffixes have been dropped.
  EXPECT_EQ(mime_nth_suffix(&m, m.suffix_count - 1, last, sizeof last), 0);
  EXPECT_EQ(mime_nth_suffix(&m, m.suffix_count, last, sizeof last), -1);
  // One suffix longer than the whole field is skipped, not cut, so even an empty list gains
  // nothing.
  std::string huge = "." + std::string(300, 'x');
  MimeType big = {};
  EXPECT_EQ(mime_add_suffixes(&big, huge.c_str()), 0);
}

TEST_F(MimeTest, DefiningAgainAddsOnlyNewSuffixes) {
  // ".TXT" is lowered to ".txt", which the built-in record already has, so the count stays at 4.
  MimeType* m = mime_define("text/plain", nullptr, ".TXT", nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->suffixes, ".txt .c .h .ini ");
  EXPECT_EQ(m->suffix_count, 4);
  // The record is updated in place, so m stays valid across this call. Whole suffixes are
  // compared: ".text" is new although ".txt" is present.
  mime_define("text/plain", nullptr, ".text", nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(m->suffix_count, 5);
  EXPECT_EQ(mime_find_by_suffix(".TEXT"), m);
}

TEST_F(MimeTest, DefineFields) {
  // A new type with an empty description has no old one to keep, so its own name is used. It goes
  // to the end of the table.
  MimeType* m = mime_define("x/new", "", nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->description, "x/new");
  EXPECT_EQ(mime_nth(mime_count() - 1), m);
  mime_define("x/new", "Described", nullptr, "8bit", "run %s", nullptr, "SVC");
  EXPECT_STREQ(m->description, "Described");
  // Empty strings act differently by field: the description keeps its old text, while the command
  // and the service are cleared.
  mime_define("x/new", "", nullptr, nullptr, "", nullptr, "");
  EXPECT_STREQ(m->description, "Described");
  EXPECT_STREQ(m->viewer_command, "");
  EXPECT_STREQ(m->dde_service, "");
  // A description of 100 characters is cut to 63, leaving one byte of the 64 for the terminator.
  std::string long_text(100, 'd');
  mime_define("x/new", long_text.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(strlen(m->description), 63u);
  mime_define("x/new", nullptr, nullptr, nullptr, "keep %s", nullptr, nullptr);
  // At 305 characters this exceeds the 264-byte command field. Unlike a description it is refused
  // whole, because a shortened command line would run something else.
  std::string long_command = "prog " + std::string(300, 'a');
  mime_define("x/new", nullptr, nullptr, nullptr, long_command.c_str(), nullptr, nullptr);
  EXPECT_STREQ(m->viewer_command, "keep %s");
  // INI entries and dialogs never remove a built-in presenter.
  MimeType* html = mime_define("text/html", nullptr, nullptr, nullptr, "", nullptr, "");
  EXPECT_EQ(html->presenter, present_html);
  EXPECT_EQ(mime_define(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(mime_define("", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), nullptr);
}

TEST_F(MimeTest, GuessType) {
  // Only the first MIME_SUFFIX_MAX (32) characters of a suffix are looked at, so a file name
  // ending in 40 q's still matches the type registered with 32.
  std::string suffix32(32, 'q'), suffix40(40, 'q');
  mime_define("x/long", nullptr, ("." + suffix32).c_str(), "7bit", nullptr, nullptr, nullptr);
  // Only the last path segment counts: "a.b/c" has no suffix there, and "dir/" and "" have an
  // empty segment, which is taken as HTML. A name without a suffix is text/plain with "8bit", not
  // the "7bit" of the text/plain record that "notes.txt" gets. A bare final dot is an unknown
  // type, not a missing suffix.
  static const struct {
    std::string path;
    const char *type, *encoding;
  } cases[] = {
      {"index.HTML", "text/html", "8bit"},
      {"README", "text/plain", "8bit"},
      {"dir/", "text/html", "8bit"},
      {"", "text/html", "8bit"},
      {"archive.zip", "application/octet-stream", nullptr},
      {"a.b/c", "text/plain", "8bit"},
      {"http://host/pics/x.GIF", "image/gif", "binary"},
      {"notes.txt", "text/plain", "7bit"},
      {"file." + suffix40, "x/long", "7bit"},
      {"trailing.", "application/octet-stream", nullptr},
  };
  for (const auto& c : cases) {
    // The starting value is neither 0 nor an expected result by design: the unknown-type cases
    // pass only if guess_type really writes 0.
    FormatId encoding = 12345;
    EXPECT_STREQ(format_name(guess_type(c.path.c_str(), &encoding)), c.type) << c.path;
    if (c.encoding) {
      EXPECT_STREQ(format_name(encoding), c.encoding) << c.path;
    } else {
      EXPECT_EQ(encoding, 0) << c.path;
    }
  }
  EXPECT_STREQ(format_name(guess_type("x.jpg", nullptr)), "image/jpeg");
}

TEST_F(MimeTest, SaveSuffixAndEncodings) {
  char out[16];
  // The list is ".jpeg .jpg ": "jpeg" has four characters and is passed over, so the second suffix
  // wins.
  ASSERT_EQ(save_suffix(format_intern("image/jpeg"), out, sizeof out), 0);
  EXPECT_STREQ(out, ".jpg");
  ASSERT_EQ(save_suffix(format_intern("text/html"), out, sizeof out), 0);
  EXPECT_STREQ(out, ".htm");
  // Neither suffix is within three characters, so the choice falls back to the first.
  mime_define("x/long", nullptr, ".abcdef .ghijkl", nullptr, nullptr, nullptr, nullptr);
  ASSERT_EQ(save_suffix(format_intern("x/long"), out, sizeof out), 0);
  EXPECT_STREQ(out, ".abcdef");
  mime_define("x/bare", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(save_suffix(format_intern("x/bare"), out, sizeof out), -1);
  EXPECT_EQ(save_suffix(format_intern("no/record"), out, sizeof out), -1);
  // ".abcdef" needs 8 bytes with its terminator; a buffer of 4 gives -1 instead of a cut suffix.
  EXPECT_EQ(save_suffix(format_intern("x/long"), out, 4), -1);

  EXPECT_STREQ(format_name(default_encoding(format_intern("text/plain"))), "7bit");
  EXPECT_STREQ(format_name(default_encoding(format_intern("no/record"))), "binary");
  // This record exists but has encoding 0, and it is answered just like a type with no record.
  EXPECT_STREQ(format_name(default_encoding(format_intern("x/bare"))), "binary");
}

// The deleted record stands before x/b, so the lookup of x/b afterwards shows that later records
// stay reachable. Deleting the same type twice fails the second time.
TEST_F(MimeTest, DeleteRemovesTheRecord) {
  mime_define("x/a", nullptr, ".xa", nullptr, nullptr, nullptr, nullptr);
  mime_define("x/b", nullptr, ".xb", nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(mime_delete(format_intern("x/a")), 0);
  EXPECT_EQ(mime_find_name("x/a"), nullptr);
  EXPECT_EQ(mime_find_by_suffix("xb"), mime_find_name("x/b"));
  EXPECT_EQ(mime_delete(format_intern("x/a")), -1);
}

TEST_F(MimeTest, LoadFromSettings) {
  // Names here are in lower case because mem_get lowers what it looks up. Numbers are read from 0
  // until one is missing: type3 is absent, so type4 is not reached.
  g_file["viewers"] = {{"type0", "text/html"},
                       {"type1", "video/mpeg"},
                       {"video/mpeg", "mpegplay %ls -q %ls"},
                       {"type2", "application/x-dvi"},
                       {"type4", "after/gap"}};
  g_file["suffixes"] = {{"text/html", ".shtml"}, {"video/mpeg", ".MPG, .mpeg"}};
  g_file["encodings"] = {{"application/x-dvi", "7bit"}};
  g_file["mime descriptions"] = {{"video/mpeg", "MPEG Movies"}};
  g_file["vdx_viewers"] = {{"application/x-dvi", "DVISERV"}};
  ASSERT_EQ(mime_load_ini(&k_mem_store, "gorrery.ini"), 0);

  // Six built-ins plus two new types; text/html updates its existing record and keeps its place,
  // so video/mpeg lands at index 6.
  EXPECT_EQ(mime_count(), 8);
  MimeType* html = mime_find_name("text/html");
  EXPECT_STREQ(html->suffixes, ".htm .html .shtml ");
  EXPECT_STREQ(format_name(html->encoding), "binary");  // no Encodings key
  EXPECT_STREQ(html->description, "HTML Documents");
  MimeType* mpeg = mime_find_name("video/mpeg");
  ASSERT_NE(mpeg, nullptr);
  EXPECT_EQ(mime_nth(6), mpeg);
  EXPECT_STREQ(mpeg->viewer_command, "mpegplay %s -q %ls");  // only the first is mended
  EXPECT_STREQ(mpeg->suffixes, ".mpg .mpeg ");
  EXPECT_STREQ(mpeg->description, "MPEG Movies");
  MimeType* dvi = mime_find_name("application/x-dvi");
  EXPECT_STREQ(dvi->dde_service, "DVISERV");
  EXPECT_STREQ(format_name(dvi->encoding), "7bit");
  EXPECT_STREQ(dvi->description, "application/x-dvi");
  EXPECT_EQ(mime_find_name("after/gap"), nullptr);
}

TEST_F(MimeTest, SaveRenumbersAndSkipsRunTimeRegistrations) {
  mime_define("x/first", "First", ".f1", "binary", "first %s", nullptr, "");
  MimeType* reg = mime_define("x/registered", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  // Marks the record as made at run time; saving must neither write it nor spend a number on it,
  // so x/last follows x/first directly as TYPE7.
  reg->registered_at_run_time = true;
  mime_define("x/last", nullptr, ".l1", "8bit", "", nullptr, "LASTSERV");
  mime_define("bad=name", nullptr, ".bad", nullptr, nullptr, nullptr, nullptr);
  // Leftovers from an earlier, longer list. type8 must be erased to end the new list after TYPE7;
  // a stale type9 beyond that gap can no longer be read.
  g_file["viewers"] = {{"type9", "stale/entry"}, {"x/last", "old command"}};
  g_file["viewers"]["type8"] = "stale/8";
  g_file["mime descriptions"] = {{"x/last", "Old description"}};
  snprintf(g_prefs.helper_mailto, sizeof g_prefs.helper_mailto, "mail %%s");
  snprintf(g_prefs.helper_telnet, sizeof g_prefs.helper_telnet, "tel %%s");
  // The error comes from "bad=name" alone. The checks below show that the other records and the
  // helper keys are still written, and that the refused type takes no number.
  EXPECT_EQ(mime_save_ini(&k_mem_store, "gorrery.ini"), INI_ERR_BAD_NAME);

  static const char* expected[] = {"text/html", "text/plain", "image/jpeg", "image/gif",
                                   "audio/basic", "audio/x-aiff", "x/first", "x/last"};
  for (int i = 0; i < 8; i++) EXPECT_EQ(get("Viewers", ("TYPE" + std::to_string(i)).c_str()), expected[i]);
  EXPECT_EQ(get("Viewers", "TYPE8"), "<none>");
  EXPECT_EQ(get("Viewers", "x/first"), "first %s");
  // x/last has an empty command, so its old key is erased. An empty service is handled otherwise:
  // x/first ends up with a present but empty VDX_Viewers entry.
  EXPECT_EQ(get("Viewers", "x/last"), "<none>");
  EXPECT_EQ(get("Viewers", "x/registered"), "<none>");
  EXPECT_EQ(get("Suffixes", "x/first"), ".f1 ");
  EXPECT_EQ(get("Encodings", "text/html"), "8bit");
  EXPECT_EQ(get("MIME Descriptions", "x/first"), "First");
  // x/last was defined without a description and so carries its own name; the old text in the
  // settings must go instead of coming back at the next load.
  EXPECT_EQ(get("MIME Descriptions", "x/last"), "<none>");
  EXPECT_EQ(get("VDX_Viewers", "x/last"), "LASTSERV");
  EXPECT_EQ(get("VDX_Viewers", "x/first"), "");
  EXPECT_EQ(get("Helpers", "mailto"), "mail %s");
  EXPECT_EQ(get("Helpers", "telnet"), "tel %s");

  // Read back into a fresh registry: the same types in the same order.
  mime_free_all();
  ASSERT_EQ(mime_init(), 0);
  ASSERT_EQ(mime_load_ini(&k_mem_store, "gorrery.ini"), 0);
  ASSERT_EQ(mime_count(), 8);
  for (int i = 0; i < 8; i++) EXPECT_STREQ(format_name(mime_nth(i)->type), expected[i]);
  EXPECT_STREQ(mime_find_name("x/first")->viewer_command, "first %s");
  // Survives only because the save wrote an Encodings key; a listed type without one is loaded as
  // "binary".
  EXPECT_STREQ(format_name(mime_find_name("text/html")->encoding), "8bit");
}

TEST_F(MimeTest, SaveReportsAFileThatCannotBeWritten) {
  g_writes_refused = 1;
  EXPECT_EQ(mime_save_ini(&k_mem_store, "gorrery.ini"), INI_ERR_IO);
}

}  // namespace

namespace {

// The same table through the settings-file store over a real file.
class MimeFileTest : public MimeTest {
 protected:
  void SetUp() override {
    MimeTest::SetUp();
    // The process id keeps test processes running side by side in one directory from sharing a
    // file.
    snprintf(path, sizeof path, "orrery_mime_%d.ini", (int)getpid());
  }
  void TearDown() override {
    remove(path);
    MimeTest::TearDown();
  }
  void write_file(const char* text) {
    FILE* f = fopen(path, "w");
    // ASSERT macros return from the enclosing function, so this helper has to return void.
    ASSERT_NE(f, nullptr);
    fputs(text, f);
    fclose(f);
  }
  char path[64];
};

// On saving, the six built-ins take TYPE0 to TYPE5, so the file's TYPE0 and TYPE1 move to TYPE6
// and TYPE7. The gap at TYPE2 keeps TYPE3 from being loaded, and the final dot in ".MPEG." adds no
// suffix.
TEST_F(MimeFileTest, HandWrittenFileLoadsAndIsWrittenBackRenumbered) {
  write_file(
      "[Viewers]\n"
      "TYPE0=video/mpeg\n"
      "video/mpeg=mpegplay %ls\n"
      "TYPE1=application/postscript\n"
      "TYPE3=never/read\n"
      "[Suffixes]\n"
      "video/mpeg=.mpg,.MPEG.\n"
      "application/postscript=.ps .eps\n"
      "[Encodings]\n"
      "application/postscript=7bit\n"
      "[MIME Descriptions]\n"
      "video/mpeg=MPEG Movies\n");
  ASSERT_EQ(mime_load_ini(&g_ini_native, path), 0);
  MimeType* mpeg = mime_find_name("video/mpeg");
  ASSERT_NE(mpeg, nullptr);
  EXPECT_STREQ(mpeg->viewer_command, "mpegplay %s");
  EXPECT_STREQ(mpeg->suffixes, ".mpg .mpeg ");
  EXPECT_EQ(mime_find_by_suffix("EPS"), mime_find_name("application/postscript"));
  EXPECT_EQ(mime_find_name("never/read"), nullptr);

  ASSERT_EQ(mime_save_ini(&g_ini_native, path), 0);
  char value[300];
  g_ini_native.get_string("Viewers", "TYPE6", "", value, sizeof value, path);
  EXPECT_STREQ(value, "video/mpeg");
  g_ini_native.get_string("Viewers", "TYPE7", "", value, sizeof value, path);
  EXPECT_STREQ(value, "application/postscript");
  // Empty text is the default passed in, so this shows that the list ends after TYPE7.
  g_ini_native.get_string("Viewers", "TYPE8", "", value, sizeof value, path);
  EXPECT_STREQ(value, "");
  g_ini_native.get_string("Viewers", "video/mpeg", "", value, sizeof value, path);
  EXPECT_STREQ(value, "mpegplay %s");

  mime_free_all();
  ASSERT_EQ(mime_init(), 0);
  ASSERT_EQ(mime_load_ini(&g_ini_native, path), 0);
  EXPECT_EQ(mime_count(), 8);
  EXPECT_STREQ(format_name(mime_nth(7)->type), "application/postscript");
  EXPECT_STREQ(mime_find_name("video/mpeg")->description, "MPEG Movies");
}

// No file is written at path here. The load still succeeds, and since text/html is not listed, its
// encoding is not reset to "binary".
TEST_F(MimeFileTest, MissingFileKeepsTheBuiltins) {
  ASSERT_EQ(mime_load_ini(&g_ini_native, path), 0);
  EXPECT_EQ(mime_count(), 6);
  EXPECT_STREQ(format_name(mime_find_name("text/html")->encoding), "8bit");
}

}  // namespace
