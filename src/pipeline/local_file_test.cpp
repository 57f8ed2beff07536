// The "file:" reader against real files and directories in a scratch folder,
// plus a scripted file system for the failures a real disk will not produce.
#include "pipeline/local_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "html/html_tables.h"
#include "pipeline/conversion.h"
#include "pipeline/mime.h"
#include "pipeline/test_streams.h"
#include "protocols/load_request.h"
#include "protocols/test_support.h"

#ifdef _WIN32
#include <direct.h>
#include <process.h>
// Runs the file loader through the real scheduler and checks what reaches the far end of the
// stream chain. Each LocalFile test makes a scratch folder, spawns fetch_fn through start(), steps
// the tasks, then compares status, the Recording stream and the text gathered in g_listing.
// Directory listings bypass the Recording stream and go to a sink installed through
// g_listing_sink_new. ScriptedDisk reuses the same fixture but swaps g_local_fs for a table of
// fakes after the base SetUp. These globals are shared, so SetUp and TearDown must reset them
// between tests.
static int make_dir(const char* p) { return _mkdir(p); }
static int remove_dir(const char* p) { return _rmdir(p); }
static int process_id() { return _getpid(); }
#else
#include <sys/stat.h>
#include <unistd.h>
static int make_dir(const char* p) { return mkdir(p, 0755); }
static int remove_dir(const char* p) { return rmdir(p); }
static int process_id() { return (int)getpid(); }
#endif

// The cases fix the mapping rules: "|" and ":" both mark a drive, the host "localhost" matches in
// any case, and escapes are decoded, so "c%2B" becomes "c+". A trailing slash is dropped, except
// that the bare root stays as one backslash.
TEST(LocalPath, FromUrls) {
  struct {
    const char* url;
    const char* path;  // null: not local
  } cases[] = {
      {"file:///c|/windows/win.ini", "c:\\windows\\win.ini"},
      {"file:///c:/tmp/", "c:\\tmp"},
      {"file:///docs/a.htm", "\\docs\\a.htm"},
      {"file://localhost/c|/x.txt", "c:\\x.txt"},
      {"file://LocalHost/c|/x.txt", "c:\\x.txt"},
      {"file:///Z|/tmp/a%20b/c%2B.txt", "Z:\\tmp\\a b\\c+.txt"},
      {"file:///", "\\"},
      {"file://host/pub/x.txt", nullptr},
  };
  for (auto& c : cases) {
    char* p = url_to_local_path(c.url);
    if (!c.path) {
      EXPECT_EQ(p, nullptr) << c.url;
    } else {
      ASSERT_NE(p, nullptr) << c.url;
      EXPECT_STREQ(p, c.path) << c.url;
    }
    free(p);
  }
}

// Element sink that writes what it receives as a line of tags and text.
struct RecordingSink {
  // Must stay the first member: the callbacks receive an ElementSink* and cast it straight to
  // RecordingSink*.
  ElementSink sink;
  std::string* out;
};

static std::string g_listing;
// Counts finishes and cancels together, so a test can tell that a sink was ended exactly once.
static int g_listing_ends;

// Ending the sink also frees it, so nothing may touch s after finish or cancel. The text survives
// because it lives in g_listing, outside the sink.
static void rs_finish(ElementSink* s) {
  *((RecordingSink*)s)->out += "|finish";
  g_listing_ends++;
  free(s);
}
static void rs_cancel(ElementSink* s, int code) {
  *((RecordingSink*)s)->out += "|cancel" + std::to_string(code);
  g_listing_ends++;
  free(s);
}
static int rs_write_char(ElementSink* s, int ch) {
  ((RecordingSink*)s)->out->push_back((char)ch);
  return 1;
}
static int rs_write_string(ElementSink* s, const char* t) {
  *((RecordingSink*)s)->out += t;
  return 1;
}
static int rs_write_block(ElementSink* s, const char* b, size_t n) {
  ((RecordingSink*)s)->out->append(b, n);
  return 1;
}
// Names just the elements a listing is expected to use; another one shows up as "?" and fails the
// text comparison.
static const char* tag_name(int element) {
  switch (element) {
    case HTML_HR: return "HR";
    case HTML_DIR: return "DIR";
    case HTML_LI: return "LI";
    case HTML_A: return "A";
    default: return "?";
  }
}
// Writes attribute values without their names, in index order, so a link appears as "<A url>". An
// attribute that is present but has no value adds a lone space.
static void rs_open(ElementSink* s, int element, const bool* present, const char* const* values) {
  std::string& o = *((RecordingSink*)s)->out;
  o += "<";
  o += tag_name(element);
  for (int i = 0; i < HTML_MAX_ATTRIBUTES; i++)
    if (present[i]) o += std::string(" ") + (values[i] ? values[i] : "");
  o += ">";
}
static void rs_close(ElementSink* s, int element) {
  *((RecordingSink*)s)->out += std::string("</") + tag_name(element) + ">";
}
static void rs_entity(ElementSink*, int) {}

static const ElementSinkClass k_recording_sink = {
    "Recording", rs_finish, rs_cancel, rs_write_char, rs_write_string, rs_write_block,
    rs_open, rs_close, rs_entity, nullptr, nullptr};

// Uses calloc because the finish and cancel callbacks release the sink with free().
static ElementSink* new_listing_sink(WindowContext*, LoadRequest*) {
  RecordingSink* s = (RecordingSink*)calloc(1, sizeof(RecordingSink));
  s->sink.cls = &k_recording_sink;
  s->out = &g_listing;
  return &s->sink;
}

class LocalFile : public SchedulerFixture {
 protected:
  std::string root;  // Unix form
  std::vector<std::string> files, dirs;
  Recording rec;
  LoadRequest* req = nullptr;
  Anchor* anchor = nullptr;
  // A value no test expects, so a status that was never written is noticed.
  int32_t status = -12345;

  void SetUp() override {
    SchedulerFixture::SetUp();
    static int counter;
    // The process id separates test programs running at once, and the counter separates tests
    // within one process.
    root = "/tmp/orrery_lf_" + std::to_string(process_id()) + "_" + std::to_string(counter++);
    ASSERT_EQ(make_dir(system_path(root).c_str()), 0) << root;
    dirs.push_back(root);
    ASSERT_EQ(mime_init(), 0);
    local_file_register();
    g_listing_sink_new = new_listing_sink;
    g_listing.clear();
    g_listing_ends = 0;
  }
  void TearDown() override {
    SchedulerFixture::TearDown();
    // The request points at the anchor, so it goes first. The base TearDown runs before both,
    // while the objects its tasks may use still exist.
    if (req) request_free(req);
    anchor_free(anchor);
    g_local_fs = nullptr;
    g_listing_sink_new = nullptr;
    mime_free_all();
    for (auto& f : files) remove(system_path(f).c_str());
    // Files are already gone, and directories go in reverse order of creation, because rmdir
    // accepts only an empty directory and root was pushed first.
    for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) remove_dir(system_path(*it).c_str());
  }

  // The system's form of a Unix path: Wine reaches it through drive Z:.
  static std::string system_path(const std::string& unix_path) {
#ifdef _WIN32
    std::string p = "Z:" + unix_path;
    for (char& c : p)
      if (c == '/') c = '\\';
    return p;
#else
    return unix_path;
#endif
  }
  static std::string url_of(const std::string& unix_path) {
#ifdef _WIN32
    return "file:///Z|" + unix_path;
#else
    return "file://" + unix_path;
#endif
  }

  void write_file(const std::string& name, const std::string& bytes) {
    std::string p = root + "/" + name;
    // Binary mode keeps the C library from changing line ends, which the newline and length checks
    // depend on.
    FILE* f = fopen(system_path(p).c_str(), "wb");
    ASSERT_NE(f, nullptr) << p;
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    files.push_back(p);
  }
  void make_subdir(const std::string& name) {
    std::string p = root + "/" + name;
    ASSERT_EQ(make_dir(system_path(p).c_str()), 0);
    dirs.push_back(p);
  }

  // Starts a fetch of url whose data goes to the recording stream.
  void start(const std::string& url, const char* output = "*/*") {
    anchor = anchor_new(url.c_str());
    req = request_new_for(format_intern(output));
    req->anchor = anchor;
    req->output_stream = new_recording(&rec);
    LoadFrame* f = (LoadFrame*)calloc(1, sizeof(LoadFrame));
    f->request = req;
    f->status = &status;
    ASSERT_NE(task_spawn(fetch_fn, f, &window), nullptr);
  }
  // The recording stream is the chain's end unless no chain was made.
  void end_unused_stream() {
    // When a load ends before a chain is built, nobody has ended the recording stream. Finishing
    // it here gives it its one ending; the ends() check prevents a second one.
    if (rec.ends() == 0 && req->output_stream) req->output_stream->cls->finish(req->output_stream);
  }
};

TEST_F(LocalFile, BytesArriveInOrderThroughTheNewlineFilter) {
  write_file("doc.txt", "one\r\ntwo\nthree\rfour");
  start(url_of(root + "/doc.txt"));
  ASSERT_TRUE(run_tasks());
  EXPECT_EQ(status, LOAD_DONE);
  // CR LF, a lone LF and a lone CR each come out as a single CR. The input has 19 bytes and the
  // output 18, so content_length below is the size on disk, not the filtered size.
  EXPECT_EQ(rec.bytes, "one\rtwo\rthree\rfour");
  EXPECT_EQ(rec.finishes, 1);
  EXPECT_EQ(rec.cancels, 0);
  EXPECT_EQ(req->content_length, 19);
  ASSERT_NE(req->local_file, nullptr);
  EXPECT_NE(std::string(req->local_file).find("doc.txt"), std::string::npos);
  EXPECT_TRUE(reports.empty());
}

TEST_F(LocalFile, PathsWithSpacesAndEscapes) {
  make_subdir("my docs");
  write_file("my docs/a b.txt", "spaced\n");
  for (const char* name : {"/my%20docs/a%20b.txt", "/my docs/a b.txt"}) {
    // rec and req are reused for each spelling of the URL, so counts and bytes from the previous
    // round must be cleared before start().
    rec = Recording{};
    status = -12345;
    if (req) request_free(req);
    anchor_free(anchor);
    start(url_of(root + name));
    ASSERT_TRUE(run_tasks());
    EXPECT_EQ(status, LOAD_DONE) << name;
    EXPECT_EQ(rec.bytes, "spaced\r") << name;
  }
}

TEST_F(LocalFile, OneBlockPerStep) {
  write_file("big.bin", std::string(10000, 'x'));
  start(url_of(root + "/big.bin"));
  // Raw mode keeps the byte counts below equal to what was read from disk.
  req->flags |= LRF_RAW;
  std::vector<size_t> lengths;
  while (tasks_any()) {
    size_t before = rec.bytes.size();
    task_step();
    if (rec.bytes.size() != before) lengths.push_back(rec.bytes.size() - before);
  }
  // 10000 bytes are two full blocks of 4096 and a rest of 1808. Steps that deliver nothing are not
  // recorded, so only the data steps are compared.
  EXPECT_EQ(lengths, (std::vector<size_t>{4096, 4096, 1808}));
  EXPECT_EQ(status, LOAD_DONE);
}

TEST_F(LocalFile, EmptyFileFinishesWithoutData) {
  write_file("empty.txt", "");
  start(url_of(root + "/empty.txt"));
  ASSERT_TRUE(run_tasks());
  EXPECT_EQ(status, LOAD_DONE);
  EXPECT_EQ(rec.blocks, 0);
  EXPECT_EQ(rec.finishes, 1);
}

TEST_F(LocalFile, MissingFileIsReportedOnce) {
  std::string url = url_of(root + "/nothing-here.txt");
  start(url);
  ASSERT_TRUE(run_tasks());
  EXPECT_EQ(status, LOAD_NOT_FOUND);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("'" + url + "' could not be found."), std::string::npos) << reports[0];
  // A failed open must not leave a local path on the request.
  EXPECT_EQ(req->local_file, nullptr);
  end_unused_stream();
}

TEST_F(LocalFile, NoConverterForTheType) {
  write_file("x.txt", "x");
  start(url_of(root + "/x.txt"), "www/map");  // text/plain has no www/map row
  ASSERT_TRUE(run_tasks());
  EXPECT_EQ(status, LOAD_NO_CONVERTER);
  end_unused_stream();
}

TEST_F(LocalFile, DirectoryListing) {
  // Created out of order, so the expected A, b, c d, sub shows that the listing is sorted. The
  // links carry escapes ("c%20d") while the visible text does not, and "." and ".." do not appear.
  write_file("b", "");
  write_file("A", "");
  write_file("c d", "");
  make_subdir("sub");
  std::string url = url_of(root);
  start(url);
  ASSERT_TRUE(run_tasks());
  EXPECT_EQ(status, LOAD_DONE);
  EXPECT_EQ(g_listing, "<HR><DIR>"
                       "<LI><A " + url + "/A>A</A>"
                       "<LI><A " + url + "/b>b</A>"
                       "<LI><A " + url + "/c%20d>c d</A>"
                       "<LI><A " + url + "/sub>sub</A>"
                       "</DIR>|finish");
  end_unused_stream();
}

TEST_F(LocalFile, Redirections) {
  struct {
    const char* url;
    const char* target;
  } cases[] = {
      {"file:///c|/dir/", "file:///c|/dir"},
      {"file://host/pub/x.txt", "ftp://host/pub/x.txt"},
  };
  for (auto& c : cases) {
    if (req) request_free(req);
    anchor_free(anchor);
    rec = Recording{};
    start(c.url);
    ASSERT_TRUE(run_tasks());
    EXPECT_EQ(status, LOAD_REDIRECTED) << c.url;
    EXPECT_STREQ(anchor->current_url, c.target);
    end_unused_stream();
  }
}

// A file system whose failures are scripted.
static int g_fail_read_after = -1;
static int g_reads;
static bool fake_is_dir(const char* p) { return strstr(p, "dir") != nullptr; }
// Any non-null value counts as an open file. The other fakes ignore the handle, so it is never
// dereferenced.
static void* fake_open(const char*) { return (void*)1; }
// Always fills the whole buffer and never reports the end, so a transfer stops only through an
// error, a refusal or a kill.
static long fake_read(void*, char* b, size_t n) {
  if (g_fail_read_after >= 0 && g_reads >= g_fail_read_after) return -1;
  g_reads++;
  memset(b, 'y', n);
  return (long)n;
}
static long fake_length(void*) { return -1; }
static void fake_close(void*) {}
static void* fake_dir_open(const char*) { return nullptr; }
static int fake_dir_next(void*, LocalDirEntry*) { return 0; }
static void fake_dir_close(void*) {}
// The writing members are left out and therefore null, which makes this a read-only table.
static const LocalFs k_fake_fs = {fake_is_dir, fake_open,     fake_read,     fake_length,
                                  fake_close,  fake_dir_open, fake_dir_next, fake_dir_close};

class ScriptedDisk : public LocalFile {
 protected:
  void SetUp() override {
    // The base SetUp comes first; its TearDown puts g_local_fs back to null.
    LocalFile::SetUp();
    g_local_fs = &k_fake_fs;
    g_fail_read_after = -1;
    g_reads = 0;
  }
};

TEST_F(ScriptedDisk, UnopenableDirectoryCancelsTheListing) {
  start("file:///c|/dir");
  ASSERT_TRUE(run_tasks());
  EXPECT_EQ(status, LOAD_FAILED);
  // The cancel is the sink's whole content: no "<HR>" or "<DIR>" may be written before the
  // directory is known to open.
  EXPECT_EQ(g_listing, "|cancel0");
  EXPECT_EQ(g_listing_ends, 1);
  end_unused_stream();
}

TEST_F(ScriptedDisk, ReadErrorCancelsTheChain) {
  g_fail_read_after = 2;
  start("file:///c|/endless.bin");
  ASSERT_TRUE(run_tasks());
  EXPECT_EQ(status, LOAD_FAILED);
  EXPECT_EQ(rec.cancels, 1);
  EXPECT_EQ(rec.cancel_code, STREAM_CANCEL_FAILED);
  // Reads one and two succeed and the third fails, so exactly 8192 bytes arrive before the cancel.
  EXPECT_EQ(rec.bytes.size(), 2u * LOCAL_BLOCK);
}

TEST_F(ScriptedDisk, RefusedDataCancelsTheChain) {
  rec.refuse_after_blocks = 1;
  start("file:///c|/endless.bin");
  ASSERT_TRUE(run_tasks());
  EXPECT_EQ(status, LOAD_FAILED);
  EXPECT_EQ(rec.cancels, 1);
  EXPECT_EQ(rec.finishes, 0);
}

TEST_F(ScriptedDisk, KilledTransferCancelsWithTheAbortCode) {
  start("file:///c|/endless.bin");
  // The file is endless, so the transfer is still under way after five steps and the kill meets a
  // live chain.
  for (int i = 0; i < 5; i++) task_step();
  ASSERT_TRUE(tasks_any());
  window_tasks_kill(&window);
  EXPECT_FALSE(tasks_any());
  EXPECT_EQ(status, LOAD_FAILED);
  EXPECT_EQ(rec.cancels, 1);
  EXPECT_EQ(rec.cancel_code, STREAM_CANCEL_ABORTED);
}

TEST_F(ScriptedDisk, PrepareThatEndsQuietlyFinishesWithoutData) {
  start("file:///c|/x.txt");
  // Releases the stream made by start(). That finish is counted in rec, so rec is cleared before
  // the replacement stream is attached.
  req->output_stream->cls->finish(req->output_stream);
  rec = Recording{};
  rec.prepare_status = 0;
  req->output_stream = new_recording(&rec, true);
  ASSERT_TRUE(run_tasks());
  EXPECT_EQ(rec.prepare_runs, 1);
  EXPECT_EQ(rec.blocks, 0);
  EXPECT_EQ(rec.finishes, 1);
  EXPECT_EQ(status, LOAD_DONE);
}
