// The disk cache against real files in a scratch directory: index lines,
// the verify policy, copies written through "CacheWriter", eviction, the
// index surviving a second run and a writer that fails half-way.
#include "pipeline/disk_cache.h"

#include <gtest/gtest.h>

#include "core/test_files.h"
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pipeline/local_file.h"
#include "pipeline/test_streams.h"
#include "protocols/load_request.h"

namespace {

// ---------------------------------------------------------------- a failing file table

// The platform table, except that the Nth write (counted from arming) fails.
int g_fail_at = -1;
int g_writes = 0;
LocalFs g_faulty;

long faulty_write(void* f, const char* b, size_t n) {
  // The count is compared with >=, so the chosen write and the ones after it fail until the table
  // is armed again or reset. With nth 2 the first write goes through, and writes 2, 3 and so on
  // return -1. A negative g_fail_at short-circuits the test, so nothing is counted either.
  if (g_fail_at >= 0 && ++g_writes >= g_fail_at) return -1;
  return local_fs_platform()->write(f, b, n);
}

// Copies the platform table first so that the other file operations stay real, then swaps in the
// failing write. The count restarts at zero here, so writes made before arming don't matter.
// Setting g_local_fs back to null ends the fault.
void arm_faulty(int nth) {
  g_faulty = *local_fs_platform();
  g_faulty.write = faulty_write;
  g_fail_at = nth;
  g_writes = 0;
  g_local_fs = &g_faulty;
}

// A fixed clock gives entries touched in a test the same last-used time, unless the test sets that
// field by hand.
uint32_t g_clock = 1000000;
uint32_t test_now() { return g_clock; }

std::string read_file(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::string& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

bool exists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

// Gives each test its own scratch directory and a small default configuration. SetUp doesn't start
// the cache: a test changes settings or puts files in place first, then calls start().
class DiskCacheTest : public ::testing::Test {
 protected:
  std::string dir;     // POSIX form
  std::string wdir;    // the program's form, '\' separators and a trailing '\'
  std::string ini;
  CacheSettings settings{};

  void SetUp() override {
    char tmpl[] = "/tmp/orrery_cache_XXXXXX";
    // The call fills in the X characters of tmpl in place, so tmpl must be a writable array and is
    // read only afterwards.
    ASSERT_NE(test_mkdtemp(tmpl), nullptr);
    dir = tmpl;
    // The cache directory is a child that doesn't exist yet. Files placed beside it lie outside
    // the cache but are still removed with the scratch directory.
    dir += "/cache";
    wdir = dir + "/";
    for (char& c : wdir)
      if (c == '/') c = '\\';
    ini = std::string(tmpl) + "/gorrery.ini";
    g_cache_now = test_now;
    g_clock = 1000000;
    settings.enabled = true;
    // This borrows the buffer of wdir, so wdir must not be changed or reassigned while settings
    // uses the pointer.
    settings.directory = wdir.c_str();
    settings.size_kilobytes = 2048;
    settings.verify_policy = CACHE_VERIFY_NEVER;
    settings.clear_on_exit = false;
    settings.settings_path = nullptr;
  }

  void TearDown() override {
    // The real file table must be back before cache_shutdown, because shutdown writes the index
    // and a fault left armed would spoil it. Shutdown in turn must come before the tree is
    // removed, since it works on files in that directory. Some tests have already shut down by
    // then, so a second shutdown has to be harmless.
    g_local_fs = nullptr;
    g_fail_at = -1;
    cache_shutdown();
    // Cutting dir at its last '/' gives the parent made by test_mkdtemp, so the settings file and
    // any sibling directories go as well.
    ASSERT_EQ(test_remove_tree(dir.substr(0, dir.rfind('/'))), 0);
  }

  void start() { cache_init_with(&settings); }

  // A copy of body for url through the writer; true when the chain's sink
  // saw every byte and was finished.
  bool store(const char* url, const std::string& body, long announced = 0,
             const char* type = "text/html") {
    // An unannounced body asks for room by its real size, while the writer below still gets 0 for
    // an unknown length. Keeping the two apart lets a test announce 10 bytes and send 5.
    CacheEntry* e = cache_begin_copy(url, format_intern(type), announced ? announced : (long)body.size());
    if (!e) return false;
    // The entry must be touched before it is handed over: the writer then owns it and may free it
    // when it finishes without committing.
    cache_touch(e);
    Recording rec;
    Stream* s = new_cache_writer(new_recording(&rec), e, url, announced);
    if (!s) return false;
    s->cls->write_block(s, body.data(), body.size());
    s->cls->finish(s);
    // This checks what reached the sink and says nothing about whether the copy entered the index.
    // A caller that cares has to look the URL up.
    return rec.bytes == body && rec.finishes == 1;
  }

  // Entry paths use '\' separators, which the POSIX calls in these tests would take as part of a
  // file name.
  std::string copy_file(const CacheEntry* e) {
    std::string p = e->path;
    for (char& c : p)
      if (c == '\\') c = '/';
    return p;
  }
};

// ---------------------------------------------------------------- index lines

TEST(CacheLineTest, Fields) {
  // The numbers after the URL are size, last modified, expires and last used; type and path
  // follow, then use count and reserved. In the first row that makes the size 10, the use count 4
  // and the reserved field 5. The last two may be absent and then read as 0, but a line without
  // its path is ignored.
  struct Case {
    const char* line;
    char kind;
    const char* url;
    uint32_t size, use_count, reserved;
    const char* path;
  } cases[] = {
      {"F\thttp://a/\t10\t1\t2\t3\ttext/html\tgtr0001.TMP\t4\t5", 'F', "http://a/", 10, 4, 5, "gtr0001.TMP"},
      {"F http://a/ 10 1 2 3 text/html gtr0001.TMP 4 5", 'F', "http://a/", 10, 4, 5, "gtr0001.TMP"},
      {"F\thttp://a/\t10\t1\t2\t3\ttext/html\tgtr0001.TMP", 'F', "http://a/", 10, 0, 0, "gtr0001.TMP"},
      {"F\thttp://a/\t10\t1\t2\t3\ttext/html", 0, nullptr, 0, 0, 0, nullptr},
      {"R\thttp://cd/\t$(CDROM1)\\site", 'R', "http://cd/", 0, 0, 0, "$(CDROM1)\\site"},
      {"R\thttp://cd/", 0, nullptr, 0, 0, 0, nullptr},
      {"X\thttp://a/\t1\t1\t1\t1\tt\tp", 0, nullptr, 0, 0, 0, nullptr},
      {"FF\thttp://a/\t1\t1\t1\t1\tt\tp", 0, nullptr, 0, 0, 0, nullptr},
      {"", 0, nullptr, 0, 0, 0, nullptr},
      {"F\thttp://a/b%20c%0A\t7\t0\t0\t0\ttext/plain\tp", 'F', "http://a/b c\n", 7, 0, 0, "p"},
  };
  for (const Case& c : cases) {
    // The parser cuts the line up in place and returns pointers into it, so each case needs a
    // writable copy that outlives the checks below.
    char buf[512];
    snprintf(buf, sizeof buf, "%s", c.line);
    CacheLine l;
    EXPECT_EQ(cache_parse_line(buf, &l), c.kind) << c.line;
    // An ignored line has no fields to compare.
    if (!c.kind) continue;
    EXPECT_STREQ(l.url, c.url) << c.line;
    EXPECT_STREQ(l.path, c.path) << c.line;
    EXPECT_EQ(l.size, c.size) << c.line;
    EXPECT_EQ(l.use_count, c.use_count) << c.line;
    EXPECT_EQ(l.reserved, c.reserved) << c.line;
  }
}

TEST(CacheLineTest, EscapingRoundTrips) {
  // The third text would break the index if it were written raw: its newline would start a second
  // line that looks like an "F" record. The text with a literal %0A must come back as those three
  // characters and not as a newline, so its '%' has to be escaped itself.
  const char* texts[] = {"http://a/", "http://a/x y", "http://a/\tb\nF\tevil", "http://a/%0A",
                         "http://a/%25", "http://a/%41%", "%", "%2", "\x7f\x01"};
  for (const char* t : texts) {
    char* e = cache_escape_field(t);
    ASSERT_NE(e, nullptr);
    // Tabs and spaces separate fields, so one character at or below 0x20 in an escaped field would
    // shift the fields after it. The cast keeps bytes above 0x7F from comparing as negative where
    // char is signed.
    for (const char* p = e; *p; p++) EXPECT_GT((unsigned char)*p, 0x20) << t;
    cache_unescape_field(e);
    EXPECT_STREQ(e, t);
    free(e);
  }
}

TEST(CacheLineTest, FormattedLineParsesBack) {
  CacheEntry e{};
  e.size = 12;
  e.type = format_intern("text/html");
  e.last_modified = 5;
  e.expires = 6;
  e.last_used = 7;
  e.use_count = 8;
  e.reserved = 9;
  char line[512];
  // The path goes in as an argument of its own and e.path stays null, so the line can hold a bare
  // file name while the entry keeps a full path.
  int n = cache_format_line(line, sizeof line, "http://h/a b\nR\tx", &e, "gtr00AB.TMP");
  ASSERT_GT(n, 0);
  EXPECT_EQ(strchr(line, '\n'), line + n - 1);  // one line, however odd the URL
  // The formatter ends the line with '\n', which is cut off so the parser gets the bare line.
  line[n - 1] = 0;
  CacheLine l;
  ASSERT_EQ(cache_parse_line(line, &l), 'F');
  EXPECT_STREQ(l.url, "http://h/a b\nR\tx");
  EXPECT_STREQ(l.type, "text/html");
  EXPECT_EQ(l.size, 12u);
  EXPECT_EQ(l.last_modified, 5u);
  EXPECT_EQ(l.expires, 6u);
  EXPECT_EQ(l.last_used, 7u);
  EXPECT_EQ(l.use_count, 8u);
  EXPECT_EQ(l.reserved, 9u);
}

TEST(CacheIniTest, SectionPairs) {
  const char text[] =
      "[Main]\r\nA=1\r\n[ diskcaches ]\r\n; comment\r\ncd = \"$(CDROM1)\\\\index.ndx\" \r\n"
      "noequals\r\nweb=x.ndx\r\n[Other]\r\nz=9\r\n[DiskCaches]\r\nlate=no\r\n";
  std::vector<std::string> got;
  // The length leaves out the terminating NUL, as the parser works on a counted buffer. The lambda
  // captures nothing, so it converts to the plain function pointer, and the vector travels through
  // ctx.
  cache_ini_section(text, sizeof text - 1, "DiskCaches",
                    [](void* ctx, const char* k, const char* v) {
                      ((std::vector<std::string>*)ctx)->push_back(std::string(k) + "|" + v);
                    },
                    &got);
  // Two pairs are left: the section name matches despite its spaces and case, the comment and the
  // line without '=' are dropped, and the second DiskCaches section is not read, so "late" is
  // missing.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], "cd|$(CDROM1)\\\\index.ndx");
  EXPECT_EQ(got[1], "web|x.ndx");
}

// ---------------------------------------------------------------- decisions

TEST(CachePolicyTest, Table) {
  // The rows cover three rules. A main entry under the "once" policy needs the verified mark,
  // while under "always" the mark doesn't help. LRF_NO_VERIFY overrides both policies. A read-only
  // entry is served even under "always".
  struct Case {
    bool main, verified;
    int policy;
    uint8_t flags;
    bool serves;
  } cases[] = {
      {true, false, CACHE_VERIFY_NEVER, 0, true},
      {true, false, CACHE_VERIFY_ONCE, 0, false},
      {true, true, CACHE_VERIFY_ONCE, 0, true},
      {true, true, CACHE_VERIFY_ALWAYS, 0, false},
      {true, false, CACHE_VERIFY_ALWAYS, LRF_NO_VERIFY, true},
      {true, false, CACHE_VERIFY_ONCE, LRF_NO_VERIFY, true},
      {false, false, CACHE_VERIFY_ALWAYS, 0, true},
  };
  for (const Case& c : cases) {
    CacheEntry e{};
    e.main = c.main;
    e.verified = c.verified;
    EXPECT_EQ(cache_policy_serves(&e, c.policy, c.flags), c.serves)
        << c.main << c.verified << c.policy << (int)c.flags;
  }
  // Callers may pass the result of a failed lookup straight in.
  EXPECT_FALSE(cache_policy_serves(nullptr, CACHE_VERIFY_NEVER, 0));
}

TEST(CachePolicyTest, Storable) {
  // METHOD_DEFAULT counts as GET, and a 2xx status other than 200, such as 203, is accepted. A
  // last-modified time of 0 stands for a reply without that header, which could not be compared
  // with the server's later.
  struct Case {
    int32_t method;
    long status;
    time_t lm;
    bool ok;
  } cases[] = {
      {METHOD_GET, 200, 5, true},      {METHOD_DEFAULT, 203, 5, true}, {METHOD_POST, 200, 5, false},
      {METHOD_HEAD, 200, 5, false},    {METHOD_GET, 404, 5, false},    {METHOD_GET, 302, 5, false},
      {METHOD_GET, 500, 5, false},     {METHOD_GET, 200, 0, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(cache_reply_storable(c.method, c.status, c.lm), c.ok) << c.method << " " << c.status;
}

// ---------------------------------------------------------------- copies

TEST_F(DiskCacheTest, CopyIsCommittedAndServedInTheNextRun) {
  start();
  ASSERT_TRUE(store("http://h/a.html", "<p>hello\r\nworld</p>"));
  CacheEntry* e = cache_lookup("http://h/a.html");
  ASSERT_NE(e, nullptr);
  // The size counts raw bytes: 8 for "<p>hello", 2 for the line break, 5 for "world" and 4 for the
  // closing tag make 19. A converted line ending would change the sum.
  EXPECT_EQ(e->size, 19u);
  EXPECT_TRUE(e->verified);
  EXPECT_EQ(cache_total(), 19u);
  EXPECT_EQ(read_file(copy_file(e)), "<p>hello\r\nworld</p>");
  // Both values are set by hand so that the second run can show they came back through the index
  // file.
  e->last_modified = 777;
  e->reserved = 42;
  cache_shutdown();
  EXPECT_TRUE(exists(dir + "/MAIN.NDX"));
  EXPECT_FALSE(exists(dir + "/MAIN.NEW"));

  start();
  // The entries of the first run are gone after shutdown, so the old pointer must not be used and
  // the URL is looked up again.
  e = cache_lookup("http://h/a.html");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->size, 19u);
  EXPECT_EQ(e->last_modified, 777u);
  EXPECT_EQ(e->reserved, 42u);
  // The verified mark holds for one run and isn't restored from the index. The entry is still
  // served below because the policy is CACHE_VERIFY_NEVER.
  EXPECT_FALSE(e->verified);
  EXPECT_EQ(cache_total(), 19u);
  EXPECT_TRUE(cache_should_serve("http://h/a.html", METHOD_GET, 0));
  EXPECT_FALSE(cache_should_serve("http://h/a.html", METHOD_GET, LRF_RELOAD));
  EXPECT_FALSE(cache_should_serve("http://h/a.html", METHOD_POST, 0));
  EXPECT_FALSE(cache_should_serve("http://h/other", METHOD_GET, 0));
}

TEST_F(DiskCacheTest, ShortBodyCancelAndEmptyAreNotCommitted) {
  start();
  // Five bytes arrive where ten were announced. store() still returns true, since the document
  // itself passed through whole; the missing index entry is the real check.
  EXPECT_TRUE(store("http://h/short", "12345", 10));
  EXPECT_EQ(cache_lookup("http://h/short"), nullptr);
  EXPECT_TRUE(store("http://h/empty", "", 0));
  EXPECT_EQ(cache_lookup("http://h/empty"), nullptr);

  CacheEntry* e = cache_begin_copy("http://h/c", format_intern("text/html"), 0);
  ASSERT_NE(e, nullptr);
  // The path is saved now, because the writer takes the entry over and the cancel frees it along
  // with its file.
  std::string path = copy_file(e);
  Recording rec;
  Stream* s = new_cache_writer(new_recording(&rec), e, "http://h/c", 0);
  ASSERT_NE(s, nullptr);
  s->cls->write_block(s, "abc", 3);
  s->cls->cancel(s, STREAM_CANCEL_ABORTED);
  EXPECT_EQ(rec.cancels, 1);
  EXPECT_EQ(rec.cancel_code, STREAM_CANCEL_ABORTED);
  EXPECT_EQ(cache_lookup("http://h/c"), nullptr);
  EXPECT_FALSE(exists(path));
  EXPECT_EQ(cache_total(), 0u);
}

TEST_F(DiskCacheTest, FailedCopyWriteStillPassesTheDocumentOn) {
  start();
  // Arming after start() keeps any start-up writes out of the count. The fault hits the second
  // write, when part of the copy is already on disk and has to be deleted.
  arm_faulty(2);
  CacheEntry* e = cache_begin_copy("http://h/f", format_intern("text/plain"), 0);
  ASSERT_NE(e, nullptr);
  std::string path = copy_file(e);
  Recording rec;
  Stream* s = new_cache_writer(new_recording(&rec), e, "http://h/f", 0);
  ASSERT_NE(s, nullptr);
  // Separate calls give the fault something to hit half-way; the sink must still get all three
  // parts and one finish.
  for (const char* part : {"one ", "two ", "three"}) s->cls->write_string(s, part);
  s->cls->finish(s);
  EXPECT_EQ(rec.bytes, "one two three");
  EXPECT_EQ(rec.finishes, 1);
  EXPECT_EQ(cache_lookup("http://h/f"), nullptr);
  EXPECT_FALSE(exists(path));
}

TEST_F(DiskCacheTest, NewCopyReplacesOldOne) {
  start();
  ASSERT_TRUE(store("http://h/x", "old body"));
  // Read before the second store, which replaces the entry and deletes its file.
  std::string old_path = copy_file(cache_lookup("http://h/x"));
  ASSERT_TRUE(store("http://h/x", "new"));
  CacheEntry* e = cache_lookup("http://h/x");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(read_file(copy_file(e)), "new");
  EXPECT_FALSE(exists(old_path));
  // The old 8 bytes must leave the total when the new 3 are added; a leak here would show as 11.
  EXPECT_EQ(cache_total(), 3u);
  EXPECT_EQ(cache_entry_count(), 1);
}

TEST_F(DiskCacheTest, CheckResponse) {
  settings.verify_policy = CACHE_VERIFY_ONCE;
  start();
  ASSERT_TRUE(store("http://h/v", "body"));
  // A copy written in this run counts as verified, so the cache is restarted to lose the mark. The
  // hand-set time of 500 is what the replies below are compared with.
  cache_lookup("http://h/v")->last_modified = 500;
  cache_shutdown();
  start();
  EXPECT_FALSE(cache_should_serve("http://h/v", METHOD_GET, 0));  // not yet verified this run
  EXPECT_TRUE(cache_check_response("http://h/v", 500));
  EXPECT_TRUE(cache_should_serve("http://h/v", METHOD_GET, 0));
  // One second newer is enough to make the copy stale, and the call removes it as well as
  // returning false.
  EXPECT_FALSE(cache_check_response("http://h/v", 501));  // newer on the server: copy dropped
  EXPECT_EQ(cache_lookup("http://h/v"), nullptr);
  EXPECT_EQ(cache_total(), 0u);
}

TEST_F(DiskCacheTest, WrapWriterStoresOnlyGetWithLastModified) {
  start();
  LoadRequest req{};
  req.content_type = format_intern("text/html");
  struct Case {
    int32_t method;
    time_t lm;
    bool wraps;
  } cases[] = {{METHOD_GET, 100, true}, {METHOD_POST, 100, false}, {METHOD_GET, 0, false}};
  for (const Case& c : cases) {
    req.method = c.method;
    req.last_modified = c.lm;
    Recording rec;
    Stream* inner = new_recording(&rec);
    // Getting the same stream back means that no copy is made. Either way the returned stream is
    // the one to write to and finish.
    Stream* s = cache_wrap_writer(nullptr, &req, "http://h/w", inner);
    EXPECT_EQ(s != inner, c.wraps) << c.method;
    s->cls->write_block(s, "data", 4);
    s->cls->finish(s);
    EXPECT_EQ(cache_lookup("http://h/w") != nullptr, c.wraps) << c.method;
    if (CacheEntry* e = cache_lookup("http://h/w")) {
      EXPECT_EQ(e->last_modified, 100u);
    }
    // Clears the entry so the next case can't pass on a leftover copy. In the cases that store
    // nothing, this removes a URL that isn't in the index.
    cache_remove("http://h/w");
  }
}

// ---------------------------------------------------------------- eviction

TEST_F(DiskCacheTest, EvictionOrder) {
  settings.size_kilobytes = 4;  // 4096 bytes
  start();
  std::string k(1000, 'k');
  struct Item {
    const char* url;
    uint32_t uses, used;
  } items[] = {
      {"http://h/1", 3, 10}, {"http://h/2", 1, 50}, {"http://h/3", 1, 20}, {"http://h/4", 2, 5},
  };
  for (const Item& it : items) {
    ASSERT_TRUE(store(it.url, k));
    CacheEntry* e = cache_lookup(it.url);
    // Overrides what the store recorded, so the eviction order depends on the table alone.
    e->use_count = it.uses;
    e->last_used = it.used;
  }
  EXPECT_EQ(cache_total(), 4000u);
  // Lowest use count first, then least recently used.
  const char* order[] = {"http://h/3", "http://h/2", "http://h/4", "http://h/1"};
  for (int i = 0; i < 4; i++) {
    // With 4000 of 4096 bytes used, 96 are free, so asking for 1096 costs exactly one copy, 2096
    // two, and 4096 all four. A request that fits to the byte succeeds.
    ASSERT_EQ(cache_make_room((uint32_t)(96 + 1000 * (i + 1))), CACHE_OK);
    for (int j = 0; j < 4; j++)
      EXPECT_EQ(cache_lookup(order[j]) == nullptr, j <= i) << i << " " << order[j];
  }
  EXPECT_EQ(cache_total(), 0u);
  // More than the whole limit of 4096 bytes can't be freed even from an empty cache.
  EXPECT_EQ(cache_make_room(5000), CACHE_ERR_NO_ROOM);
}

TEST_F(DiskCacheTest, EvictionTiesGoByIndexOrder) {
  settings.size_kilobytes = 2;
  start();
  ASSERT_TRUE(store("http://h/a", std::string(1000, 'a')));
  ASSERT_TRUE(store("http://h/b", std::string(1000, 'b')));
  // With both sort keys equal, index order decides and the entry added first goes. The limit is
  // 2048 bytes: 2000 used plus 100 wanted is too much, and dropping one copy leaves 1000 plus 100.
  cache_lookup("http://h/b")->use_count = cache_lookup("http://h/a")->use_count;
  cache_lookup("http://h/b")->last_used = cache_lookup("http://h/a")->last_used;
  ASSERT_EQ(cache_make_room(100), CACHE_OK);
  EXPECT_EQ(cache_lookup("http://h/a"), nullptr);
  EXPECT_NE(cache_lookup("http://h/b"), nullptr);
}

TEST_F(DiskCacheTest, TooBigForTheCacheIsNotStored) {
  settings.size_kilobytes = 1;
  start();
  ASSERT_TRUE(store("http://h/small", "tiny"));
  // The limit is 1024 bytes, so 3000 can't fit. Room is made by evicting as it goes, so a failed
  // request can still cost the existing copies, as the next check shows.
  EXPECT_EQ(cache_begin_copy("http://h/big", format_intern("text/html"), 3000), nullptr);
  EXPECT_EQ(cache_lookup("http://h/small"), nullptr);  // evicted trying
  EXPECT_EQ(cache_total(), 0u);
}

// ---------------------------------------------------------------- index files

TEST_F(DiskCacheTest, IndexWriteFailureKeepsTheOldIndex) {
  start();
  ASSERT_TRUE(store("http://h/1", "first"));
  ASSERT_EQ(cache_write_index(), CACHE_OK);
  std::string before = read_file(dir + "/MAIN.NDX");
  ASSERT_NE(before.find("http://h/1"), std::string::npos);
  // Two more entries make the new index differ from the saved text, so an unchanged file proves
  // that the old one was not replaced.
  ASSERT_TRUE(store("http://h/2", "second"));
  ASSERT_TRUE(store("http://h/3", "third"));
  // Moves the fault through the index write one step at a time. Each position has to be reported
  // and has to leave neither a changed index nor a temporary file.
  for (int nth = 1; nth <= 4; nth++) {
    arm_faulty(nth);
    EXPECT_EQ(cache_write_index(), CACHE_ERR_IO) << nth;
    g_local_fs = nullptr;
    EXPECT_EQ(read_file(dir + "/MAIN.NDX"), before) << nth;
    EXPECT_FALSE(exists(dir + "/MAIN.NEW")) << nth;
  }
  // At shutdown a failed write also keeps the copies the old index names.
  std::string first = copy_file(cache_lookup("http://h/1"));
  arm_faulty(1);
  cache_shutdown();
  g_local_fs = nullptr;
  EXPECT_EQ(cache_last_write_status(), CACHE_ERR_IO);
  EXPECT_EQ(read_file(dir + "/MAIN.NDX"), before);
  EXPECT_TRUE(exists(first));
  start();
  EXPECT_NE(cache_lookup("http://h/1"), nullptr);
}

TEST_F(DiskCacheTest, BadIndexLinesAreSkipped) {
  // The files are laid out before start(), so the directory has to be made here.
  test_mkdir(dir.c_str());
  write_file(dir + "/gtr0001.TMP", "12345");
  write_file(dir + "/gtr0002.TMP", "123");
  write_file(dir + "/gtr0003.TMP", "abc");
  write_file(dir + "/other.txt", "keep");
  std::string outside = dir.substr(0, dir.rfind('/')) + "/victim.txt";
  write_file(outside, "precious");
  std::string woutside = outside;
  for (char& c : woutside)
    if (c == '/') c = '\\';
  // The "outside" and "dotdot" lines give the true size of the victim file, 8 bytes, so only the
  // check on the path can reject them. The second "dotdot" line begins with the cache directory
  // and then climbs out of it, which a plain prefix test would let through. The repeated "ok" line
  // names a file of the right size, so it fails as a duplicate. The last line is longer than
  // CACHE_LINE_MAX.
  write_file(dir + "/MAIN.NDX",
             "F\thttp://h/ok\t5\t1\t2\t3\ttext/html\tgtr0001.TMP\t1\t0\r\n"
             "F http://h/spaces 3 1 2 3 text/plain gtr0002.TMP\n"
             "F\thttp://h/wrongsize\t99\t1\t2\t3\ttext/html\tgtr0003.TMP\n"
             "F\thttp://h/missing\t1\t1\t2\t3\ttext/html\tgtr9999.TMP\n"
             "F\thttp://h/outside\t8\t1\t2\t3\ttext/html\t" + woutside + "\n"
             "F\thttp://h/dotdot\t8\t1\t2\t3\ttext/html\t" + wdir + "..\\victim.txt\n"
             "F\thttp://h/ok\t3\t1\t2\t3\ttext/html\tgtr0002.TMP\n"
             "garbage line\n\n\tF\n" + std::string(5000, 'x') + "\n");
  start();
  EXPECT_NE(cache_lookup("http://h/ok"), nullptr);
  EXPECT_EQ(cache_lookup("http://h/ok")->size, 5u);  // the first line for a URL stays
  EXPECT_NE(cache_lookup("http://h/spaces"), nullptr);
  EXPECT_EQ(cache_lookup("http://h/wrongsize"), nullptr);
  EXPECT_EQ(cache_lookup("http://h/missing"), nullptr);
  EXPECT_EQ(cache_lookup("http://h/outside"), nullptr);
  EXPECT_EQ(cache_lookup("http://h/dotdot"), nullptr);
  // Two lines survive, of 5 and 3 bytes.
  EXPECT_EQ(cache_total(), 8u);
  cache_shutdown();
  // The stray copy goes; what the index names, other files and files
  // outside the directory stay.
  EXPECT_TRUE(exists(dir + "/gtr0001.TMP"));
  EXPECT_TRUE(exists(dir + "/gtr0002.TMP"));
  // Its index line was rejected for the wrong size, so no entry names this copy and shutdown
  // deletes it. The file other.txt has no entry either but isn't named like a copy, so it stays.
  EXPECT_FALSE(exists(dir + "/gtr0003.TMP"));
  EXPECT_TRUE(exists(dir + "/other.txt"));
  EXPECT_EQ(read_file(outside), "precious");
}

TEST_F(DiskCacheTest, ClearOnExitLeavesNothing) {
  settings.clear_on_exit = true;
  start();
  ASSERT_TRUE(store("http://h/1", "one"));
  ASSERT_TRUE(store("http://h/2", "two"));
  // The path must be copied out while the entry still exists.
  std::string p1 = copy_file(cache_lookup("http://h/1"));
  cache_shutdown();
  EXPECT_FALSE(exists(p1));
  EXPECT_FALSE(exists(dir + "/MAIN.NDX"));
  EXPECT_EQ(cache_total(), 0u);
}

TEST_F(DiskCacheTest, ReadOnlyCacheAndMappings) {
  std::string root = dir.substr(0, dir.rfind('/'));
  std::string cd = root + "/cd";
  test_mkdir(cd.c_str());
  test_mkdir((cd + "/site").c_str());
  write_file(cd + "/page.htm", "cd page");
  write_file(cd + "/site/a.htm", "mapped");
  std::string wcd = cd;
  for (char& c : wcd)
    if (c == '/') c = '\\';
  // The first line claims 999 bytes for a 7-byte file and is still accepted: the size check made
  // on main entries isn't applied here. The "R" line maps a URL prefix to a directory.
  write_file(cd + "/index.ndx",
             "F\thttp://ro/page\t999\t1\t2\t3\ttext/html\tpage.htm\n"
             "F\thttp://both/\t7\t1\t2\t3\ttext/html\tpage.htm\n"
             "R\thttp://ro/site/\t$(ROOT)/site\n");
  // The key "disc" names both the read-only index and the section that holds its macros, so
  // $(ROOT) in the index becomes the cd directory.
  write_file(ini, "[DiskCaches]\r\ndisc=" + wcd + "\\index.ndx\r\n[disc]\r\nROOT=" + wcd + "\r\n");
  settings.settings_path = ini.c_str();
  // The strictest policy shows that read-only entries are served without asking the server.
  settings.verify_policy = CACHE_VERIFY_ALWAYS;
  test_mkdir(dir.c_str());
  write_file(dir + "/gtr0001.TMP", "main copy");
  write_file(dir + "/MAIN.NDX", "F\thttp://both/\t9\t1\t2\t3\ttext/html\tgtr0001.TMP\n");
  start();
  // The main cache's entry for a URL wins over the read-only one.
  ASSERT_NE(cache_lookup("http://both/"), nullptr);
  EXPECT_TRUE(cache_lookup("http://both/")->main);

  CacheEntry* ro = cache_lookup("http://ro/page");
  ASSERT_NE(ro, nullptr);
  EXPECT_FALSE(ro->main);
  EXPECT_EQ(cache_total(), 9u);  // read-only entries are not counted
  EXPECT_TRUE(cache_should_serve("http://ro/page", METHOD_GET, 0));
  // A read-only copy blocks a new main copy of the same URL, so null is the expected answer here
  // and not a failure.
  EXPECT_EQ(cache_begin_copy("http://ro/page", format_intern("text/html"), 0), nullptr);

  // The rest of the URL after the prefix is joined to the mapped directory. Parent steps are
  // refused in plain form, with %2e for the dots, with %5c for the separator and with raw
  // backslashes, so the check has to see the decoded text. A colon is refused too, as it could
  // name a drive.
  struct Case {
    const char* url;
    const char* tail;  // expected end of the path, null for none
  } cases[] = {
      {"http://ro/site/a.htm", "\\site\\a.htm"},
      {"http://ro/site/sub/b.htm", "\\site\\sub\\b.htm"},
      {"http://ro/site/../index.ndx", nullptr},
      {"http://ro/site/%2e%2e/index.ndx", nullptr},
      {"http://ro/site/..%5cindex.ndx", nullptr},
      {"http://ro/site/a\\..\\..\\x", nullptr},
      {"http://ro/site/c:x", nullptr},
      {"http://ro/sitex", nullptr},
      {"http://RO/site/a.htm", nullptr},  // prefixes compare exactly
  };
  for (const Case& c : cases) {
    char* p = cache_mapped_path(c.url);
    if (!c.tail) {
      EXPECT_EQ(p, nullptr) << c.url << " -> " << (p ? p : "");
    } else {
      ASSERT_NE(p, nullptr) << c.url;
      std::string s = p;
      EXPECT_EQ(s.substr(s.size() - strlen(c.tail)), c.tail) << s;
      // The tail alone could match in another directory; this also requires the path to begin with
      // the read-only cache's own directory.
      EXPECT_EQ(s.find(wcd), 0u) << s;
    }
    // The path is new text owned by the caller, and free accepts the null of the refused cases.
    free(p);
  }
  EXPECT_TRUE(cache_should_serve("http://ro/site/a.htm", METHOD_GET, 0));
  EXPECT_FALSE(cache_should_serve("http://ro/site/../index.ndx", METHOD_GET, 0));
  cache_shutdown();
  // The read-only cache is never written to or cleaned.
  EXPECT_EQ(read_file(cd + "/page.htm"), "cd page");
  std::string ndx = read_file(dir + "/MAIN.NDX");
  // Read-only entries live in the same index in memory but must not be written into the main
  // cache's file.
  EXPECT_EQ(ndx.find("http://ro/"), std::string::npos);
}

TEST_F(DiskCacheTest, MissingDirectoryIsCreated) {
  // None of the three levels cache, a and b exists yet, so start() has to create them all and add
  // the missing separator.
  std::string deep = wdir + "a\\b";  // no trailing separator
  settings.directory = deep.c_str();
  start();
  EXPECT_EQ(std::string(cache_directory()), deep + "\\");
  EXPECT_TRUE(exists(dir + "/a/b"));
  ASSERT_TRUE(store("http://h/1", "x"));
}

TEST_F(DiskCacheTest, DisabledCacheDoesNothing) {
  settings.enabled = false;
  start();
  EXPECT_EQ(cache_begin_copy("http://h/1", format_intern("text/html"), 0), nullptr);
  EXPECT_FALSE(cache_should_serve("http://h/1", METHOD_GET, 0));
  // Even the directory isn't created when the cache is off.
  EXPECT_FALSE(exists(dir));
}

}  // namespace

namespace {

TEST_F(DiskCacheTest, PostIsNeverAnsweredFromTheCache) {
  start();
  ASSERT_TRUE(store("http://h/form", "cached GET reply"));
  Anchor* a = anchor_new("http://h/form");
  LoadRequest* req = request_new();
  req->anchor = a;
  req->method = METHOD_POST;
  // The URL has a stored copy, so the method alone is what rules this request out.
  EXPECT_FALSE(cache_usable(req));
  int32_t status = 0;
  LoadFrame* f = (LoadFrame*)calloc(1, sizeof(LoadFrame));
  f->request = req;
  f->status = &status;
  void* data = f;
  // Calls the access method directly, past the cache_usable test, to show that it refuses a POST
  // itself. It ends in its first step, reports through the frame's status pointer and leaves no
  // local file on the request.
  EXPECT_EQ(cache_load_fn(nullptr, STATE_START, &data), STATE_DONE);
  EXPECT_EQ(status, LOAD_FAILED);
  EXPECT_EQ(req->local_file, nullptr);
  free(data);
  // Detaches the anchor first, so that request_free has no hold on it and anchor_free below is the
  // one that releases it.
  req->anchor = nullptr;
  request_free(req);
  anchor_free(a);
}

}  // namespace
