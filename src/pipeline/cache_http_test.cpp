// The disk cache with the real HTTP client: loads go through the dispatcher
// (which may pick the cache), the client (which checks Last-Modified and
// writes copies) and the POSIX socket binding, against nginx and scripted
// peers on 127.0.0.1. nginx's access log tells which loads reached it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/preferences.h"
#include "core/messages.h"
#include "core/scheduler.h"
#include "core/status.h"
#include "core/test_files.h"
#include "core/window_context.h"
#include "net/connection.h"
#include "net/socket_posix.h"
#include "net/url.h"
#include "pipeline/conversion.h"
#include "pipeline/disk_cache.h"
#include "pipeline/mime.h"
#include "pipeline/test_streams.h"
#include "protocols/http.h"
#include "protocols/load_request.h"

#include "net/test_servers.h"

namespace {

using namespace test_servers;

// Mon, 01 Jan 2001 and Tue, 01 Jan 2002, 00:00:00 GMT.
const time_t kOld = 978307200;
// 365 days after kOld, so a file stamped with it is newer than a copy dated kOld.
const time_t kNew = 1009843200;
// The same second as kOld. Replies that nginx makes with return have no file time, so they get
// this text as a header.
const char kOldText[] = "Mon, 01 Jan 2001 00:00:00 GMT";

// ---- Servers ----------------------------------------------------------------

// Writes the file and gives it a fixed modification time, so the server's
// Last-Modified is known to the second.
void write_file(const std::string& path, const std::string& text, time_t mtime) {
  // The prefix is needed: without it, name lookup stops at this three-argument function and the
  // call does not compile.
  test_servers::write_file(path, text);
  timeval t[2] = {{mtime, 0}, {mtime, 0}};
  utimes(path.c_str(), t);
}

std::string g_dir;
int g_port;
pid_t g_nginx;

void start_nginx() {
  char templ[] = "/tmp/orrery-cachehttp-XXXXXX";
  g_dir = mkdtemp(templ);
  // mkdtemp opens the folder to its owner alone, but an nginx started as root runs its workers as
  // another user, who must reach the files.
  chmod(g_dir.c_str(), 0777);
  mkdir((g_dir + "/www").c_str(), 0755);
  // The folder exists by now, so stop_nginx has it to remove even when nginx is not installed.
  // g_nginx stays 0, which makes NEED_NGINX skip the tests.
  if (access("/usr/sbin/nginx", X_OK) != 0) return;
  g_port = free_port();
  // Without "always", nginx adds the header only to some statuses. The 404, 500 and 401 replies
  // would then lack a date, and that alone could explain why they are not stored.
  std::string lm = std::string("add_header Last-Modified \"") + kOldText + "\" always; ";
  // The log holds bare request lines, which requests_for matches up to the newline. Logs, pid file
  // and temp folders all lie in g_dir, so removing it clears them.
  std::string conf =
      "daemon off; worker_processes 1; pid " + g_dir + "/nginx.pid; error_log " + g_dir + "/error.log;\n"
      "load_module /usr/lib/nginx/modules/ngx_http_echo_module.so;\n"
      "events { worker_connections 64; }\n"
      "http {\n"
      "  log_format plain '$request';\n"
      "  access_log " + g_dir + "/access.log plain;\n"
      "  client_body_temp_path " + g_dir + "/b; proxy_temp_path " + g_dir + "/p; fastcgi_temp_path " +
      g_dir + "/f; uwsgi_temp_path " + g_dir + "/u; scgi_temp_path " + g_dir + "/s;\n"
      "  keepalive_timeout 30;\n"
      "  default_type text/plain;\n"
      "  types { text/html html; text/plain txt; }\n"
      "  server {\n"
      "    listen 127.0.0.1:" + std::to_string(g_port) + ";\n"
      "    root " + g_dir + "/www;\n"
      "    location /echo { echo -n \"no date here\"; }\n"
      // A GET gets the file; a POST its own reply, dated as the file is.
      "    location = /form { if ($request_method = POST) { " + lm + "return 200 \"posted reply\"; } }\n"
      "    location = /post-only { " + lm + "return 200 \"posted elsewhere\"; }\n"
      "    location = /fixed { " + lm + "return 200 \"fixed reply\"; }\n"
      "    location = /gone { " + lm + "return 404 \"gone\"; }\n"
      "    location = /broken { " + lm + "return 500 \"broken\"; }\n"
      "    location = /auth { add_header WWW-Authenticate 'Basic realm=\"t\"' always; " + lm +
      "return 401 \"denied\"; }\n"
      "  }\n"
      "}\n";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // nginx starts.
  std::ofstream(g_dir + "/nginx.conf") << conf;
  g_nginx = spawn({"/usr/sbin/nginx", "-c", g_dir + "/nginx.conf"});
  if (!wait_for([] { return port_open(g_port); })) stop(g_nginx);
}

void stop_nginx() {
  // Stopped first, because a running nginx could still write into the folder while it is being
  // removed.
  stop(g_nginx);
  if (!g_dir.empty() && test_remove_tree(g_dir) != 0) fprintf(stderr, "could not remove %s\n", g_dir.c_str());
}

// A peer that accepts one connection, reads the request head, sends the
// script's reply and closes.
// ---- The client side ----------------------------------------------------------

Recording* g_rec;
// The recording comes through g_rec and not as an argument, so fetch has to set it before the load
// starts, and two loads can't overlap.
Stream* recording_constructor(WindowContext*, LoadRequest*, void*, FormatId, FormatId, Stream*) {
  return new_recording(g_rec);
}

bool ignore_report(WindowContext*, const char*) { return true; }


// The cache gets its time from here through g_cache_now, so last-use times are numbers chosen by a
// test.
uint32_t g_clock;
uint32_t test_now() { return g_clock; }

struct Load {
  Anchor* anchor = nullptr;
  LoadRequest* req = nullptr;
  int32_t status = -12345;
  Recording rec;
  uint8_t flags_after = 0;
  ~Load() {
    if (req) {
      // The text belongs to the test and may be a literal, so the pointer is cleared before
      // request_free can act on it. The anchor is freed last because the request points to it.
      req->post_data = nullptr;  // the test's
      request_free(req);
    }
    anchor_free(anchor);
  }
  bool from_cache() const { return (flags_after & LRF_FROM_CACHE) != 0; }
};

// Newlines reach the document as single CRs after the newline filter.
std::string as_cr(std::string s) {
  for (char& c : s)
    if (c == '\n') c = '\r';
  return s;
}

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

struct CacheHttp : ::testing::Test {
  WindowContext window{};
  MessageHooks saved_messages{};
  LoadHooks saved_load{};
  DiskCacheHooks saved_disk{};
  UrlHooks saved_url{};
  Preferences saved_prefs;
  uint32_t (*saved_now)() = nullptr;
  std::string root;   // this test's scratch folder
  std::string wdir;   // its cache folder in the program's form
  std::string dir;    // the same, POSIX form
  CacheSettings settings{};
  int marks = 0;
  int fds_before = 0;

  static void SetUpTestSuite() { start_nginx(); }
  static void TearDownTestSuite() { stop_nginx(); }

  void SetUp() override {
    // The globals that TearDown restores are saved before they are changed. The hook tables are
    // emptied before http_register and disk_cache_install_hooks run, since clearing them later
    // would wipe whatever those calls put in.
    saved_prefs = g_prefs;
    prefs_set_defaults(&g_prefs);
    g_prefs.enable_disk_cache = true;
    saved_messages = g_message_hooks;
    saved_load = g_load_hooks;
    saved_disk = g_disk_cache_hooks;
    saved_url = g_url_hooks;
    g_message_hooks.errors_append = ignore_report;
    g_load_hooks = LoadHooks{};
    g_http_cache_hooks = HttpCacheHooks{};
    g_http_security_hooks = HttpSecurityHooks{};
    http_register();
    disk_cache_install_hooks();
    ASSERT_EQ(net_bind(true), 0);
    scheduler_reset();
    socket_waits_clear();
    g_task_killed_hook = socket_waits_purge_task;
    address_cache_clear();
    ASSERT_EQ(mime_init(), 0);
    window.wintype = WT_DOCUMENT;
    // window{} leaves 0 here, which is a valid descriptor, so -1 is needed to mean no socket.
    window.connection.socket = -1;
    g_window_list = &window;
    g_clock = 1000;
    saved_now = g_cache_now;
    g_cache_now = test_now;

    char tmpl[] = "/tmp/orrery-cachedir-XXXXXX";
    ASSERT_NE(test_mkdtemp(tmpl), nullptr);
    root = tmpl;
    dir = root + "/cache";
    wdir = dir + "/";
    for (char& c : wdir)
      if (c == '/') c = '\\';
    settings.enabled = true;
    // Points into wdir, so wdir must stay unchanged while the settings are in use.
    settings.directory = wdir.c_str();
    settings.size_kilobytes = 1024;
    settings.verify_policy = CACHE_VERIFY_NEVER;
    settings.clear_on_exit = false;
    settings.settings_path = nullptr;
    // Counted after net_bind and compared before net_unbind, so descriptors that the binding
    // itself keeps open are on both sides.
    fds_before = open_fds();
  }

  void TearDown() override {
    while (tasks_any()) task_kill(task_first());
    // A connection kept for the next load is not a leak, so it is closed before the descriptors
    // are counted.
    kept_connection_close(&window.connection);
    // Writes the index, so it has to run while the test's clock, hooks and folder are still in
    // place.
    cache_shutdown();
    // Sockets and copy files were all closed, on every path.
    EXPECT_EQ(open_fds(), fds_before);
    g_cache_now = saved_now;
    status_free_all(&window);
    free(window.pending_errors);
    g_window_list = nullptr;
    mime_free_all();
    net_unbind();
    g_http_cache_hooks = HttpCacheHooks{};
    g_http_security_hooks = HttpSecurityHooks{};
    g_disk_cache_hooks = saved_disk;
    g_url_hooks = saved_url;
    g_message_hooks = saved_messages;
    g_load_hooks = saved_load;
    g_prefs = saved_prefs;
    EXPECT_EQ(test_remove_tree(root), 0);
  }

  void start_cache(int policy, long kilobytes = 1024) {
    settings.verify_policy = policy;
    settings.size_kilobytes = kilobytes;
    cache_init_with(&settings);
    // A failure here returns from this helper alone; the test that called it goes on.
    ASSERT_TRUE(cache_enabled());
  }

  // One load through the dispatcher, stepped and pumped to its end.
  void fetch(Load& l, const std::string& url, int32_t method = METHOD_GET, uint8_t flags = 0,
             const char* post = nullptr) {
    l.anchor = anchor_new(url.c_str());
    l.req = request_new();
    l.req->anchor = l.anchor;
    l.req->method = method;
    l.req->flags = flags;
    l.req->post_data = const_cast<char*>(post);
    add_conversion(l.req->conversions, "*/*", "www/present", recording_constructor, 1.0f);
    LoadFrame* f = (LoadFrame*)calloc(1, sizeof(LoadFrame));
    f->request = l.req;
    f->status = &l.status;
    // Set before the spawn, because the recorder may be built as soon as the tasks run.
    g_rec = &l.rec;
    ASSERT_NE(task_spawn(dispatch_fn, f, &window), nullptr);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The sockets are pumped only when task_step finds nothing to run. The deadline turns a stuck
    // load into a failure at the next assertion instead of a hang.
    while (tasks_any() && std::chrono::steady_clock::now() < end)
      if (!task_step()) net_posix_pump(50);
    ASSERT_FALSE(tasks_any());
    l.flags_after = l.req->flags;
  }

  static std::string nginx(const char* path) { return "http://127.0.0.1:" + std::to_string(g_port) + path; }

  // The access log once every earlier request is in it: a marker request
  // (never cached) is sent, and the log read when the marker shows.
  std::string access_log() {
    std::string mark = "GET /echo?mark=" + std::to_string(++marks) + " ";
    Load m;
    fetch(m, nginx(("/echo?mark=" + std::to_string(marks)).c_str()), METHOD_GET, LRF_RELOAD);
    std::string log;
    EXPECT_TRUE(wait_for([&] {
      log = read_file(g_dir + "/access.log");
      return log.find(mark) != std::string::npos;
    }));
    return log;
  }
  // The log covers the whole suite, so a count is right only while no other test loads the same
  // path. The newline ties the match to the end of a log line.
  int requests_for(const std::string& request_line) { return count_of(access_log(), request_line + "\n"); }

  std::string copy_of(const char* url) {
    // Goes through the index and not the folder, so it reads the file that the entry names. The
    // path is copied before its separators are turned, which leaves the entry unchanged.
    CacheEntry* e = cache_lookup(url);
    if (!e) return "(none)";
    std::string p = e->path;
    for (char& c : p)
      if (c == '\\') c = '/';
    return read_file(p);
  }
  // Files in the cache folder other than the index: each must be an entry's.
  int copies_on_disk() {
    int n = 0;
    DIR* d = opendir(dir.c_str());
    if (!d) return 0;
    // Compared with cache_entry_count, this reveals files that have lost their entry. The index
    // and names starting with a dot are not copies.
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.' && strcmp(e->d_name, "MAIN.NDX") != 0) n++;
    closedir(d);
    return n;
  }
};

// GTEST_SKIP returns from the function it stands in, so the macro has to be used directly in a
// test body, not in a helper. ShortBodyIsNeverCommitted does without it because it brings its own
// server.
#define NEED_NGINX()                                     \
  do {                                                   \
    if (g_nginx <= 0) GTEST_SKIP() << "nginx is not running"; \
  } while (0)

// ---- Verification against Last-Modified ------------------------------------------

TEST_F(CacheHttp, AlwaysVerifiesAndFetchesANewerCopy) {
  NEED_NGINX();
  start_cache(CACHE_VERIFY_ALWAYS);
  std::string file = g_dir + "/www/reval.html";
  write_file(file, "<p>first\n", kOld);
  std::string url = nginx("/reval.html");
  {
    Load l;
    fetch(l, url);
    EXPECT_EQ(l.status, LOAD_DONE);
    EXPECT_EQ(l.rec.bytes, as_cr("<p>first\n"));
    EXPECT_FALSE(l.from_cache());
  }
  EXPECT_EQ(copy_of(url.c_str()), "<p>first\n");  // the bytes as received
  ASSERT_NE(cache_lookup(url.c_str()), nullptr);
  EXPECT_EQ(cache_lookup(url.c_str())->last_modified, (uint32_t)kOld);
  {
    // Unchanged on the server: asked, then answered from the copy.
    Load l;
    fetch(l, url);
    EXPECT_EQ(l.status, LOAD_DONE);
    EXPECT_EQ(l.rec.bytes, as_cr("<p>first\n"));
    EXPECT_TRUE(l.from_cache());
  }
  // Two requests for two loads, although the second was answered from the copy: the check itself
  // is a request.
  EXPECT_EQ(requests_for("GET /reval.html HTTP/1.0"), 2);

  write_file(file, "<p>second, longer\n", kNew);
  {
    Load l;
    fetch(l, url);
    EXPECT_EQ(l.status, LOAD_DONE);
    EXPECT_EQ(l.rec.bytes, as_cr("<p>second, longer\n"));
    EXPECT_FALSE(l.from_cache());
  }
  // One more, not two: the reply that shows the file to be newer also carries the new text.
  EXPECT_EQ(requests_for("GET /reval.html HTTP/1.0"), 3);
  EXPECT_EQ(copy_of(url.c_str()), "<p>second, longer\n");
  EXPECT_EQ(cache_lookup(url.c_str())->last_modified, (uint32_t)kNew);
  // The newer copy took the place of the old one under the same URL. The marker loads behind
  // requests_for added no entry either, as /echo sends no date.
  EXPECT_EQ(cache_entry_count(), 1);
  EXPECT_EQ(copies_on_disk(), 1);  // the old copy's file went with it
}

TEST_F(CacheHttp, NeverServesTheCopyWithoutARequest) {
  NEED_NGINX();
  start_cache(CACHE_VERIFY_NEVER);
  std::string file = g_dir + "/www/never.html";
  write_file(file, "<p>kept\n", kOld);
  std::string url = nginx("/never.html");
  {
    Load l;
    fetch(l, url);
    EXPECT_EQ(l.status, LOAD_DONE);
    EXPECT_FALSE(l.from_cache());
  }
  write_file(file, "<p>changed on the server\n", kNew);
  for (int i = 0; i < 2; i++) {
    Load l;
    fetch(l, url);
    EXPECT_EQ(l.status, LOAD_DONE);
    EXPECT_EQ(l.rec.bytes, as_cr("<p>kept\n"));
    EXPECT_TRUE(l.from_cache());
  }
  // Three loads but one request: only the load that filled the cache reached nginx.
  EXPECT_EQ(requests_for("GET /never.html HTTP/1.0"), 1);
  {
    // A reload goes to the server and replaces the copy.
    Load l;
    fetch(l, url, METHOD_GET, LRF_RELOAD);
    EXPECT_EQ(l.rec.bytes, as_cr("<p>changed on the server\n"));
    EXPECT_FALSE(l.from_cache());
  }
  EXPECT_EQ(requests_for("GET /never.html HTTP/1.0"), 2);
  EXPECT_EQ(copy_of(url.c_str()), "<p>changed on the server\n");
}

// ---- What is stored ---------------------------------------------------------------

TEST_F(CacheHttp, OnlySuccessfulDatedRepliesAreStored) {
  NEED_NGINX();
  start_cache(CACHE_VERIFY_NEVER);
  struct Case {
    const char* path;
    bool show_errors;
    const char* body;
    bool stored;
  } cases[] = {
      {"/fixed", false, "fixed reply", true},  // a dated 200 is: the others differ only in that
      {"/echo", false, "no date here", false},
      {"/gone", true, "gone", false},
      {"/broken", true, "broken", false},
      {"/auth", false, "denied", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Set for the 404 and 500 rows, which expect the server's own error text as the body.
    g_prefs.show_server_errors = c.show_errors;
    std::string url = nginx(c.path);
    Load l;
    fetch(l, url);
    EXPECT_EQ(l.status, LOAD_DONE);
    EXPECT_EQ(l.rec.bytes, c.body);
    EXPECT_EQ(cache_lookup(url.c_str()) != nullptr, c.stored);
    // Checked after the unstored replies too, so a file that was begun and then given up would
    // show.
    EXPECT_EQ(copies_on_disk(), cache_entry_count());
  }
  EXPECT_EQ(cache_entry_count(), 1);
}

TEST_F(CacheHttp, PostIsNeitherAnsweredFromTheCacheNorStored) {
  NEED_NGINX();
  start_cache(CACHE_VERIFY_NEVER);
  // A GET of /form gets this file and a POST gets the reply from the configuration. Both carry the
  // same date, so only the text shows which one answered.
  write_file(g_dir + "/www/form", "form as GET", kOld);
  std::string url = nginx("/form");
  {
    Load l;
    fetch(l, url);
    EXPECT_EQ(l.rec.bytes, "form as GET");
  }
  ASSERT_NE(cache_lookup(url.c_str()), nullptr);
  {
    // The reply is dated as the copy is; it is still the POST's own answer.
    Load l;
    fetch(l, url, METHOD_POST, 0, "a=1");
    EXPECT_EQ(l.status, LOAD_DONE);
    EXPECT_EQ(l.rec.bytes, "posted reply");
    EXPECT_FALSE(l.from_cache());
  }
  EXPECT_EQ(requests_for("POST /form HTTP/1.0"), 1);
  EXPECT_EQ(copy_of(url.c_str()), "form as GET");
  {
    // A dated 200, which a GET would store as it does /fixed; only the method keeps it out.
    std::string other = nginx("/post-only");
    Load l;
    fetch(l, other, METHOD_POST, 0, "b=2");
    EXPECT_EQ(l.rec.bytes, "posted elsewhere");
    EXPECT_EQ(cache_lookup(other.c_str()), nullptr);
  }
  {
    Load l;
    fetch(l, url);
    EXPECT_EQ(l.rec.bytes, "form as GET");
    EXPECT_TRUE(l.from_cache());
  }
  EXPECT_EQ(cache_entry_count(), 1);
  EXPECT_EQ(copies_on_disk(), 1);
}

TEST_F(CacheHttp, ShortBodyIsNeverCommitted) {
  start_cache(CACHE_VERIFY_NEVER);
  // Ends without the blank line, so that a case can add a Content-Length first. The last case adds
  // only the blank line, and the close then marks the end of the body.
  std::string head = std::string("HTTP/1.0 200 OK\r\nContent-Type: application/x-test\r\nLast-Modified: ") +
                     kOldText + "\r\n";
  struct Case {
    const char* name;
    std::string reply;
    const char* body;
    bool stored;
  } cases[] = {
      {"whole", head + "Content-Length: 10\r\n\r\n0123456789", "0123456789", true},
      {"cut short", head + "Content-Length: 100\r\n\r\n0123456789", "0123456789", false},
      {"closed without a length", head + "\r\nto the end", "to the end", true},
  };
  // The expected totals go 1, 1, 2: the cut reply brings 10 of its 100 bytes and adds neither an
  // entry nor a file.
  int stored = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer peer;
    peer.start_reply(c.reply);
    std::string url = peer.url("/data");
    Load l;
    fetch(l, url);
    peer.join();
    EXPECT_EQ(l.status, LOAD_DONE);
    EXPECT_EQ(l.rec.bytes, c.body);  // the document gets what came either way
    EXPECT_EQ(l.rec.finishes, 1);
    EXPECT_EQ(cache_lookup(url.c_str()) != nullptr, c.stored);
    if (c.stored) {
      stored++;
      EXPECT_EQ(copy_of(url.c_str()), c.body);
    }
    EXPECT_EQ(cache_entry_count(), stored);
    EXPECT_EQ(copies_on_disk(), stored);  // no half copy left behind
  }
}

// ---- Eviction and the index ------------------------------------------------------

TEST_F(CacheHttp, EvictionGoesByUseCountThenLastUse) {
  NEED_NGINX();
  start_cache(CACHE_VERIFY_NEVER, 4);  // 4096 bytes: two 1500-byte copies fit, three do not
  // A file is 1499 times its own digit, name[1], plus a newline. Two copies make 3000 bytes, and a
  // third would make 4500, over the limit of 4096.
  for (const char* name : {"e1.txt", "e2.txt", "e3.txt"})
    write_file(g_dir + "/www/" + name, std::string(1499, name[1]) + "\n", kOld);
  const std::string e1 = nginx("/e1.txt"), e2 = nginx("/e2.txt"), e3 = nginx("/e3.txt");
  struct Step {
    uint32_t clock;
    const std::string* url;
    bool from_cache;
    std::vector<const std::string*> present, absent;
  } steps[] = {
      {100, &e1, false, {&e1}, {}},
      {200, &e2, false, {&e1, &e2}, {}},
      {300, &e1, true, {&e1, &e2}, {}},      // e1 used twice now
      {400, &e3, false, {&e1, &e3}, {&e2}},  // e2 has the fewest uses
      {500, &e3, true, {&e1, &e3}, {}},      // both used twice; e1 longer ago
      {600, &e2, false, {&e2, &e3}, {&e1}},
  };
  // At 600, e1 and e3 have two uses each, so the last use decides: 300 for e1 is older than 500
  // for e3, and e1 goes. The lookups below must not count as uses, since by then they have asked
  // for e1 five times and for e3 only twice.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.clock);
    g_clock = s.clock;
    Load l;
    fetch(l, *s.url);
    EXPECT_EQ(l.status, LOAD_DONE);
    EXPECT_EQ(l.from_cache(), s.from_cache);
    EXPECT_EQ(l.rec.bytes.size(), 1500u);
    for (const std::string* u : s.present) EXPECT_NE(cache_lookup(u->c_str()), nullptr) << *u;
    for (const std::string* u : s.absent) EXPECT_EQ(cache_lookup(u->c_str()), nullptr) << *u;
    EXPECT_LE(cache_total(), 4096u);
    EXPECT_EQ(copies_on_disk(), cache_entry_count());
  }
  EXPECT_EQ(cache_total(), 3000u);
}

TEST_F(CacheHttp, SecondRunServesFromTheIndex) {
  NEED_NGINX();
  start_cache(CACHE_VERIFY_ONCE);
  write_file(g_dir + "/www/run.html", "<p>from the first run\n", kOld);
  std::string url = nginx("/run.html");
  {
    Load l;
    fetch(l, url);
    EXPECT_FALSE(l.from_cache());
  }
  // Plays the part of the program's exit: the index is written here, and the copies stay because
  // clear_on_exit is false.
  cache_shutdown();
  EXPECT_EQ(cache_last_write_status(), CACHE_OK);
  EXPECT_NE(read_file(dir + "/MAIN.NDX").find(url), std::string::npos);

  cache_init_with(&settings);
  ASSERT_EQ(cache_entry_count(), 1);
  ASSERT_NE(cache_lookup(url.c_str()), nullptr);
  // A mark from the first run must not count, or CACHE_VERIFY_ONCE would serve the copy in this
  // run without asking.
  EXPECT_FALSE(cache_lookup(url.c_str())->verified);
  // Once per run: the first load asks the server, the copy answers; the
  // next is served without asking.
  for (int i = 0; i < 2; i++) {
    SCOPED_TRACE(i);
    Load l;
    fetch(l, url);
    EXPECT_EQ(l.status, LOAD_DONE);
    EXPECT_EQ(l.rec.bytes, as_cr("<p>from the first run\n"));
    EXPECT_TRUE(l.from_cache());
  }
  // One request from the first run and one check in the second; the last load added none.
  EXPECT_EQ(requests_for("GET /run.html HTTP/1.0"), 2);
  EXPECT_TRUE(cache_lookup(url.c_str())->verified);
  EXPECT_EQ(copies_on_disk(), 1);
}

}  // namespace
