// The HTTP client against real servers on 127.0.0.1 (nginx, python3's
// http.server, tinyproxy) through the POSIX socket binding and its pump,
// and small scripted servers for replies no real server sends.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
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
#include "core/window_context.h"
#include "net/connection.h"
#include "net/socket_posix.h"
#include "pipeline/conversion.h"
#include "pipeline/mime.h"
#include "pipeline/test_streams.h"
#include "protocols/http.h"
#include "protocols/load_request.h"

#include "net/test_servers.h"

namespace {

using namespace test_servers;

// ---- Servers ----------------------------------------------------------------

std::string g_dir;
// NEED looks for a pid above 0; a server whose program is absent keeps 0 and its tests are
// skipped.
int g_nginx_port, g_python_port, g_proxy_port;
pid_t g_nginx, g_python, g_proxy;
std::string g_big;  // the slow file's contents

// Makes a private directory and starts those of the three servers whose programs are installed,
// each on its own free loopback port. One that does not open its port is stopped again at once.
void start_servers() {
  char templ[] = "/tmp/orrery-http-XXXXXX";
  g_dir = mkdtemp(templ);
  // Open to other users, because tinyproxy is configured to run as nobody.
  chmod(g_dir.c_str(), 0777);
  for (const char* d : {"/www", "/www/slow", "/py", "/py/sub"}) mkdir((g_dir + d).c_str(), 0755);
  write_file(g_dir + "/www/page.html", "<html><body>page\n</body></html>\n");
  g_big.clear();
  // Numbered lines, at least 96 KiB in all, make a lost or repeated block show up in a comparison.
  // The /slow location limits the rate, which leaves time to act in mid-transfer.
  for (int i = 0; g_big.size() < 96 * 1024; i++) g_big += "line " + std::to_string(i) + " of the slow file\n";
  write_file(g_dir + "/www/slow/big.txt", g_big);
  write_file(g_dir + "/py/sub/index.html", "<p>python sub</p>");

  if (access("/usr/sbin/nginx", X_OK) == 0) {
    g_nginx_port = free_port();
    std::string p = std::to_string(g_nginx_port);
    // "daemon off" keeps the spawned pid the server's own. Each log line starts with the
    // connection's serial number, which KeptConnectionIsReused compares.
    std::string conf =
        "daemon off; worker_processes 1; pid " + g_dir + "/nginx.pid; error_log " + g_dir + "/error.log;\n"
        "load_module /usr/lib/nginx/modules/ngx_http_echo_module.so;\n"
        "events { worker_connections 64; }\n"
        "http {\n"
        "  log_format conn '$connection $request';\n"
        "  access_log " + g_dir + "/access.log conn;\n"
        "  client_body_temp_path " + g_dir + "/b; proxy_temp_path " + g_dir + "/p; fastcgi_temp_path " +
        g_dir + "/f; uwsgi_temp_path " + g_dir + "/u; scgi_temp_path " + g_dir + "/s;\n"
        "  keepalive_timeout 30;\n"
        "  types { text/html html; text/plain txt; image/gif gif; }\n"
        "  server {\n"
        "    listen 127.0.0.1:" + p + ";\n"
        "    root " + g_dir + "/www;\n"
        "    location /echo { default_type text/plain; echo -n $echo_client_request_headers; }\n"
        "    location /r302 { return 302 /page.html; }\n"
        "    location /r204 { return 204; }\n"
        "    location /auth {\n"
        "      if ($http_authorization = \"Basic dTpw\") { return 200 \"welcome\"; }\n"
        "      add_header WWW-Authenticate 'Basic realm=\"t\"' always;\n"
        "      return 401 \"denied\";\n"
        "    }\n"
        "    location /slow { limit_rate 48k; }\n"
        "  }\n"
        "}\n";
    write_file(g_dir + "/nginx.conf", conf);
    g_nginx = spawn({"/usr/sbin/nginx", "-c", g_dir + "/nginx.conf"});
    if (!wait_port(g_nginx_port)) stop(g_nginx);
  }
  if (access("/usr/bin/python3", X_OK) == 0) {
    g_python_port = free_port();
    g_python = spawn({"/usr/bin/python3", "-m", "http.server", std::to_string(g_python_port), "--bind",
                      "127.0.0.1", "--directory", g_dir + "/py"});
    if (!wait_port(g_python_port)) stop(g_python);
  }
  if (access("/usr/bin/tinyproxy", X_OK) == 0) {
    g_proxy_port = free_port();
    // Created in advance and writable for everyone, since the proxy writes to it as nobody.
    write_file(g_dir + "/tinyproxy.log", "");
    chmod((g_dir + "/tinyproxy.log").c_str(), 0666);
    write_file(g_dir + "/tinyproxy.conf", "User nobody\nGroup nogroup\nPort " + std::to_string(g_proxy_port) +
                                              "\nListen 127.0.0.1\nAllow 127.0.0.1\nDisableViaHeader Yes\n"
                                              "Timeout 10\nLogLevel Info\nLogFile \"" + g_dir +
                                              "/tinyproxy.log\"\n");
    g_proxy = spawn({"/usr/bin/tinyproxy", "-d", "-c", g_dir + "/tinyproxy.conf"});
    if (!wait_port(g_proxy_port)) stop(g_proxy);
  }
}

void stop_servers() {
  stop(g_nginx);
  stop(g_python);
  stop(g_proxy);
  if (!g_dir.empty()) {
    std::string cmd = "rm -rf '" + g_dir + "'";
    if (system(cmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", g_dir.c_str());
  }
}

// A one-connection-at-a-time scripted peer on its own thread: each accepted
// connection's request head is recorded and the script answers it.
// ---- The client side ----------------------------------------------------------

std::vector<std::string> g_reports;
// Installed as errors_append in SetUp, so a test can compare the reported lines.
bool collect(WindowContext*, const char* line) {
  g_reports.push_back(line);
  return true;
}

std::string g_proxy_setting, g_no_proxy;
// Installed as g_load_hooks.setting, so http_proxy_setting reads g_proxy_setting and not the
// preferences. The pointer is good until the string next changes. Other settings, such as the
// gopher and FTP proxies, read as null.
const char* setting(int which) {
  if (which == LOAD_SETTING_HTTP_PROXY) return g_proxy_setting.c_str();
  if (which == LOAD_SETTING_NO_PROXY) return g_no_proxy.c_str();
  return nullptr;
}

// Belongs to the load begun last, as begin sets it. Loads that overlap can therefore write to the
// same recording, and a test with two at once compares their statuses, not their bytes.
Recording* g_rec;
FormatId g_stream_type;
// Ends the stream chain in a recording and notes the input format, which is the type the reply was
// taken for.
Stream* recording_constructor(WindowContext*, LoadRequest*, void*, FormatId input, FormatId, Stream*) {
  g_stream_type = input;
  return new_recording(g_rec);
}


// One load and what came of it. The task's frame points to status, so a Load must outlive its
// task. The odd starting status shows up a load that never set one. The request is freed before
// the anchor it points to.
struct Load {
  Anchor* anchor = nullptr;
  LoadRequest* req = nullptr;
  int32_t status = -12345;
  Recording rec;
  Task* task = nullptr;
  ~Load() {
    if (req) request_free(req);
    anchor_free(anchor);
  }
};

// Gives each test fresh global state, restores the saved hooks and preferences afterwards and
// checks that no descriptor was left open.
struct HttpServers : ::testing::Test {
  WindowContext window{};
  MessageHooks saved_messages{};
  LoadHooks saved_load{};
  Preferences saved_prefs;
  int fds_before = 0;

  static void SetUpTestSuite() {
    setenv("TZ", "UTC", 1);
    tzset();
    start_servers();
  }
  static void TearDownTestSuite() { stop_servers(); }

  void SetUp() override {
    saved_prefs = g_prefs;
    prefs_set_defaults(&g_prefs);
    saved_messages = g_message_hooks;
    saved_load = g_load_hooks;
    g_message_hooks.errors_append = collect;
    g_load_hooks = LoadHooks{};
    g_load_hooks.setting = setting;
    g_proxy_setting.clear();
    g_no_proxy.clear();
    g_reports.clear();
    g_http_cache_hooks = HttpCacheHooks{};
    g_http_security_hooks = HttpSecurityHooks{};
    ASSERT_EQ(net_bind(true), 0);
    scheduler_reset();
    socket_waits_clear();
    g_task_killed_hook = socket_waits_purge_task;
    address_cache_clear();
    ASSERT_EQ(mime_init(), 0);
    window.wintype = WT_DOCUMENT;
    // The zeroed window would hold 0, which is a valid descriptor number; -1 stands for no socket.
    window.connection.socket = -1;
    g_window_list = &window;
    // Counted after the network and the type tables are set up, so that what these open is not
    // charged to the test.
    fds_before = open_fds();
  }
  void TearDown() override {
    while (tasks_any()) task_kill(task_first());
    // A kept connection is a socket left open on purpose, so it is closed before the descriptors
    // are counted.
    kept_connection_close(&window.connection);
    // Every path closed its socket or handed it to the window (closed just now).
    EXPECT_EQ(open_fds(), fds_before);
    status_free_all(&window);
    free(window.pending_errors);
    g_window_list = nullptr;
    mime_free_all();
    net_unbind();
    g_http_cache_hooks = HttpCacheHooks{};
    g_http_security_hooks = HttpSecurityHooks{};
    g_message_hooks = saved_messages;
    g_load_hooks = saved_load;
    g_prefs = saved_prefs;
  }

  // Spawns the load's task without running it to the end, so that a test can begin two loads or
  // stop one halfway. fetch does both steps.
  void begin(Load& l, const std::string& url, int32_t method = METHOD_GET, uint8_t flags = 0) {
    l.anchor = anchor_new(url.c_str());
    l.req = request_new();
    l.req->anchor = l.anchor;
    l.req->method = method;
    l.req->flags = flags;
    add_conversion(l.req->conversions, "*/*", "www/present", recording_constructor, 1.0f);
    LoadFrame* f = (LoadFrame*)calloc(1, sizeof(LoadFrame));
    f->request = l.req;
    f->status = &l.status;
    g_rec = &l.rec;
    l.task = task_spawn(http_fn, f, &window);
    ASSERT_NE(l.task, nullptr);
  }
  // Steps and pumps until no task is left (bounded in time).
  bool run(int seconds = 20, std::function<bool()> stop_when = nullptr) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (tasks_any() && std::chrono::steady_clock::now() < end) {
      // Asked before each step, so a return of true can also mean that the condition was met with
      // tasks still alive.
      if (stop_when && stop_when()) return true;
      // Waits on the sockets only when no task had a step to take.
      if (!task_step()) net_posix_pump(50);
    }
    return !tasks_any();
  }
  void fetch(Load& l, const std::string& url, int32_t method = METHOD_GET, uint8_t flags = 0) {
    begin(l, url, method, flags);
    ASSERT_TRUE(run());
  }
  static std::string nginx(const char* path) {
    return "http://127.0.0.1:" + std::to_string(g_nginx_port) + path;
  }
};

// GTEST_SKIP returns from the function it stands in, so NEED belongs in the test body itself, not
// in a helper.
#define NEED(pid)                                          \
  do {                                                     \
    if ((pid) <= 0) GTEST_SKIP() << #pid " is not running"; \
  } while (0)

// Newlines reach the document as single CRs after the newline filter.
std::string as_cr(std::string s) {
  for (char& c : s)
    if (c == '\n') c = '\r';
  return s;
}

// ---- nginx --------------------------------------------------------------------

TEST_F(HttpServers, DocumentWithItsHeaderFields) {
  NEED(g_nginx);
  Load l;
  fetch(l, nginx("/page.html"));
  EXPECT_EQ(l.status, LOAD_DONE);
  EXPECT_EQ(l.rec.bytes, as_cr("<html><body>page\n</body></html>\n"));
  EXPECT_EQ(l.rec.finishes, 1);
  EXPECT_STREQ(format_name(g_stream_type), "text/html");
  struct stat st;
  ASSERT_EQ(stat((g_dir + "/www/page.html").c_str(), &st), 0);
  // Follows the file's time through the server's Last-Modified text and http_parse_date back to a
  // number.
  EXPECT_EQ(l.req->last_modified, st.st_mtime);
  EXPECT_EQ(l.req->content_length, 0);  // reset when the machine ends
  EXPECT_TRUE(g_reports.empty());
}

TEST_F(HttpServers, RequestHeadAsTheServerSawIt) {
  NEED(g_nginx);
  Load l;
  fetch(l, nginx("/echo"));
  std::string head = l.rec.bytes;
  // A search backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(head.rfind("GET /echo HTTP/1.0\r", 0), 0u) << head;
  EXPECT_NE(head.find("Host: 127.0.0.1:" + std::to_string(g_nginx_port) + "\r"), std::string::npos) << head;
  EXPECT_NE(head.find("User-Agent: Grand_Orrery/2.10R9 Win32 Kestrel Systems/Halyard/9\r"), std::string::npos);
  EXPECT_NE(head.find("Accept: */*\r"), std::string::npos);
  EXPECT_EQ(head.find("Pragma"), std::string::npos);
}

TEST_F(HttpServers, KeptConnectionIsReused) {
  NEED(g_nginx);
  {
    // The inner scope frees the first load before the second begins. The connection survives
    // because the window holds it, not the load.
    Load first;
    fetch(first, nginx("/page.html"));
    EXPECT_EQ(first.status, LOAD_DONE);
  }
  ASSERT_EQ(window.connection.kind, KEPT_HTTP);
  NetSocket kept = window.connection.socket;
  {
    Load second;
    fetch(second, nginx("/slow/big.txt"));
    EXPECT_EQ(second.status, LOAD_DONE);
    EXPECT_EQ(second.rec.bytes, as_cr(g_big));
  }
  // An equal number proves little by itself, since the system gives closed descriptor numbers out
  // again. The serials in the server's log settle it.
  EXPECT_EQ(window.connection.socket, kept);
  usleep(100000);  // nginx writes its log after the reply
  std::string log = read_file(g_dir + "/access.log");
  // Takes what stands before the request on its log line: "7 GET /page.html HTTP/1.0" gives "7".
  // The search runs backwards, so the latest such request counts.
  auto serial = [&](const std::string& request) {
    size_t at = log.rfind(" " + request);
    if (at == std::string::npos) return std::string("?");
    size_t start = log.rfind('\n', at);
    start = start == std::string::npos ? 0 : start + 1;
    return log.substr(start, at - start);
  };
  EXPECT_EQ(serial("GET /page.html HTTP/1.0"), serial("GET /slow/big.txt HTTP/1.0")) << log;
}

TEST_F(HttpServers, TwoKeepAliveRepliesAtOnceKeepOne) {
  NEED(g_nginx);
  Load a, b;
  begin(a, nginx("/page.html"));
  // Both replies offer to keep their connection, but the window has room for one.
  begin(b, nginx("/slow/big.txt"));
  ASSERT_TRUE(run());
  EXPECT_EQ(a.status, LOAD_DONE);
  EXPECT_EQ(b.status, LOAD_DONE);
  EXPECT_EQ(window.connection.kind, KEPT_HTTP);  // the other was closed (checked in TearDown)
}

TEST_F(HttpServers, RedirectionReplacesTheCurrentUrl) {
  NEED(g_nginx);
  Load l;
  fetch(l, nginx("/r302"));
  // The load stops at the redirection: the anchor gets the resolved address and no stream comes to
  // an end. Following it takes another load.
  EXPECT_EQ(l.status, LOAD_REDIRECTED);
  EXPECT_EQ(std::string(l.anchor->current_url), nginx("/page.html"));
  EXPECT_EQ(l.rec.ends(), 0);
}

TEST_F(HttpServers, NoContentLeavesTheDocumentAlone) {
  NEED(g_nginx);
  Load l;
  fetch(l, nginx("/r204"));
  EXPECT_EQ(l.status, LOAD_DONE);
  EXPECT_EQ(l.rec.ends(), 0);
  EXPECT_TRUE(g_reports.empty());
  // A 204 has no body to wait for, so its connection can be kept.
  EXPECT_EQ(window.connection.kind, KEPT_HTTP);
}

TEST_F(HttpServers, ErrorRepliesReportedOrShown) {
  NEED(g_nginx);
  {
    Load l;
    fetch(l, nginx("/missing.html"));
    // http_status_outcome counts a reported error as a finished load, hence LOAD_DONE although the
    // page is missing.
    EXPECT_EQ(l.status, LOAD_DONE);
    EXPECT_EQ(l.rec.ends(), 0);
    ASSERT_EQ(g_reports.size(), 1u);
    EXPECT_EQ(g_reports[0], "The server could not find '" + nginx("/missing.html") + "'.");
    EXPECT_TRUE(l.req->flags & LRF_REPORTED);
  }
  g_reports.clear();
  // With the preference on, the same reply takes the other way out: the server's own page is shown
  // and nothing is reported.
  g_prefs.show_server_errors = true;
  Load shown;
  fetch(shown, nginx("/missing.html"));
  EXPECT_EQ(shown.status, LOAD_DONE);
  EXPECT_NE(shown.rec.bytes.find("404"), std::string::npos);
  EXPECT_TRUE(g_reports.empty());
}

TEST_F(HttpServers, HeadFillsHeadText) {
  NEED(g_nginx);
  Load l;
  fetch(l, nginx("/page.html"), METHOD_HEAD);
  EXPECT_EQ(l.status, LOAD_DONE);
  ASSERT_NE(l.req->head_text, nullptr);
  EXPECT_NE(strstr(l.req->head_text, "Last-Modified: "), nullptr);
  EXPECT_EQ(strstr(l.req->head_text, "HTTP/1.1 200"), nullptr);  // the status line is not part of it
  EXPECT_EQ(l.rec.ends(), 0);
}

TEST_F(HttpServers, AbortCancelsTheChainAndClosesTheSocket) {
  NEED(g_nginx);
  Load l;
  begin(l, nginx("/slow/big.txt"));
  // 8000 of at least 98304 bytes: the stream is open and the rate limit holds the rest back, so
  // the kill hits a running transfer.
  EXPECT_TRUE(run(20, [&] { return l.rec.bytes.size() > 8000; }));
  ASSERT_TRUE(tasks_any());
  task_kill(l.task);
  EXPECT_FALSE(tasks_any());
  // One cancel, with the abort code, must reach the stream. A connection cut off in mid-body
  // cannot be kept either, because the rest of the reply would still be on its way.
  EXPECT_EQ(l.rec.cancels, 1);
  EXPECT_EQ(l.rec.cancel_code, STREAM_CANCEL_ABORTED);
  EXPECT_EQ(window.connection.kind, KEPT_NONE);
  EXPECT_EQ(window.status_stack, nullptr);
}

// Authentication rounds through the security hooks.
int g_401_calls;
int32_t g_401_answer;
bool g_add_credentials;
void* find_handler(const HttpMessage* reply, HttpField** field) {
  *field = http_find_field(reply, "WWW-Authenticate");
  // check_401 does not read the handler, so the counter's address serves as a value that is not
  // null. A reply without the field gives null.
  return *field ? (void*)&g_401_calls : nullptr;
}
// Counts the round and returns the answer the case asks for. Credentials go into the request that
// is to be sent again, and just once, however many rounds follow.
int32_t check_401(WindowContext*, LoadRequest*, void*, HttpField* field, HttpMessage* request, HttpMessage*,
                  HttpMessage**, int interactive) {
  g_401_calls++;
  EXPECT_EQ(interactive, 1);
  EXPECT_STREQ(field->name, "WWW-Authenticate");
  if (g_add_credentials && !http_find_field(request, "Authorization"))
    http_add_field(request, "Authorization", "Basic dTpw");
  return g_401_answer;
}

TEST_F(HttpServers, AuthenticationRounds) {
  NEED(g_nginx);
  // The rows in turn: without hooks the page is shown with a report; credentials succeed on the
  // second request; resending without them ends at the third round; and a handler that answers
  // SEC_DONE gets the page shown with no report.
  struct Case {
    bool hooks;
    bool credentials;
    int32_t answer;
    const char* body;
    int calls;
    const char* report;
  } cases[] = {
      {false, false, SEC_DONE, "denied", 0, "Authentication is required for this document."},
      {true, true, SEC_RESEND, "welcome", 1, nullptr},
      {true, false, SEC_RESEND, "denied", 3, "Authentication failed.  Too many attempts."},
      {true, false, SEC_DONE, "denied", 1, nullptr},
  };
  for (const Case& c : cases) {
    g_reports.clear();
    g_401_calls = 0;
    g_401_answer = c.answer;
    g_add_credentials = c.credentials;
    g_http_security_hooks = HttpSecurityHooks{};
    if (c.hooks) {
      g_http_security_hooks.find_handler = find_handler;
      g_http_security_hooks.check_401 = check_401;
    }
    Load l;
    fetch(l, nginx("/auth"));
    EXPECT_EQ(l.status, LOAD_DONE);
    EXPECT_EQ(l.rec.bytes, c.body);
    EXPECT_EQ(g_401_calls, c.calls);
    if (c.report) {
      ASSERT_EQ(g_reports.size(), 1u);
      EXPECT_EQ(g_reports[0].rfind(c.report, 0), 0u) << g_reports[0];
    } else {
      EXPECT_TRUE(g_reports.empty());
    }
  }
}

// The disk cache's hooks: a current copy is served by its reader.
int g_reader_runs, g_wraps;
// Finishes in its first call and marks the load done without making a stream.
int32_t fake_reader(WindowContext*, int32_t state, void** data) {
  if (state == STATE_START) {
    g_reader_runs++;
    *((LoadFrame*)*data)->status = LOAD_DONE;
  }
  return STATE_DONE;
}
bool copy_current(const char*, time_t) { return true; }
bool copy_stale(const char*, time_t) { return false; }
// Hands the chain back untouched, so the document still arrives while the count shows that the
// cache was offered it.
Stream* wrap(WindowContext*, LoadRequest*, const char*, Stream* chain) {
  g_wraps++;
  return chain;
}

TEST_F(HttpServers, CacheHooks) {
  NEED(g_nginx);
  g_prefs.enable_disk_cache = true;
  g_http_cache_hooks = HttpCacheHooks{copy_current, fake_reader, wrap};
  g_reader_runs = g_wraps = 0;
  {
    Load l;
    fetch(l, nginx("/page.html"));
    EXPECT_EQ(l.status, LOAD_DONE);
    EXPECT_EQ(g_reader_runs, 1);
    EXPECT_EQ(l.rec.ends(), 0);
  }
  g_http_cache_hooks.copy_is_current = copy_stale;
  {
    Load l;
    fetch(l, nginx("/page.html"));
    // Still 1 from the load before: a stale copy sends this one to the network, where its stream
    // passes through wrap.
    EXPECT_EQ(g_reader_runs, 1);
    EXPECT_EQ(g_wraps, 1);
    EXPECT_EQ(l.rec.finishes, 1);
  }
  // A reload asks the network and is written again; a reply without
  // Last-Modified is never written.
  {
    Load l;
    fetch(l, nginx("/page.html"), METHOD_GET, LRF_RELOAD);
    EXPECT_EQ(g_wraps, 2);
    Load e;
    fetch(e, nginx("/echo"));
    EXPECT_EQ(g_wraps, 2);
  }
}

// ---- python3 http.server (HTTP/1.0, relative Location) ------------------------

TEST_F(HttpServers, PythonRelativeLocation) {
  NEED(g_python);
  std::string base = "http://127.0.0.1:" + std::to_string(g_python_port);
  Load l;
  fetch(l, base + "/sub");
  EXPECT_EQ(l.status, LOAD_REDIRECTED);
  // The server's Location lacks scheme and host, so this shows it resolved against the URL that
  // was asked for.
  EXPECT_EQ(std::string(l.anchor->current_url), base + "/sub/");
  Load again;
  fetch(again, l.anchor->current_url);
  EXPECT_EQ(again.status, LOAD_DONE);
  EXPECT_EQ(again.rec.bytes, "<p>python sub</p>");
  EXPECT_EQ(window.connection.kind, KEPT_NONE);  // an HTTP/1.0 server closes
}

// ---- tinyproxy -------------------------------------------------------------------

TEST_F(HttpServers, ThroughTheProxy) {
  NEED(g_nginx);
  NEED(g_proxy);
  g_proxy_setting = "http://127.0.0.1:" + std::to_string(g_proxy_port) + "/";
  Load l;
  fetch(l, nginx("/echo"), METHOD_GET, LRF_RELOAD);
  ASSERT_EQ(l.anchor->proxy_kind, PROXY_HTTP);
  EXPECT_EQ(l.status, LOAD_DONE);
  // The minor version is left open because the proxy writes its own request line to nginx.
  EXPECT_EQ(l.rec.bytes.rfind("GET /echo HTTP/1.", 0), 0u) << l.rec.bytes;
  EXPECT_NE(l.rec.bytes.find("Pragma: no-cache"), std::string::npos) << l.rec.bytes;
  std::string log = read_file(g_dir + "/tinyproxy.log");
  // The proxy was sent the whole URL as target, where nginx saw just the path.
  EXPECT_NE(log.find("GET " + nginx("/echo") + " HTTP/1.0"), std::string::npos) << log;
}

TEST_F(HttpServers, NoProxyGoesDirect) {
  NEED(g_nginx);
  // With a dead port as the proxy, the load can succeed only by going direct.
  g_proxy_setting = "http://127.0.0.1:" + std::to_string(free_port()) + "/";  // nobody listens
  g_no_proxy = "127.0.0.1:" + std::to_string(g_nginx_port);
  Load l;
  fetch(l, nginx("/echo"));
  EXPECT_EQ(l.anchor->proxy_kind, PROXY_DIRECT);
  EXPECT_EQ(l.status, LOAD_DONE);
  EXPECT_EQ(l.rec.bytes.rfind("GET /echo HTTP/1.0", 0), 0u);
}

TEST_F(HttpServers, RefusedConnectionFails) {
  Load l;
  fetch(l, "http://127.0.0.1:" + std::to_string(free_port()) + "/");
  // A failure before the reply gives a negative status, unlike a server's error page, which ends
  // as LOAD_DONE.
  EXPECT_LT(l.status, 0);
  EXPECT_EQ(l.rec.ends(), 0);
}

// ---- Scripted peers ----------------------------------------------------------------

TEST_F(HttpServers, ScriptedReplies) {
  // Each row is one reply and what the client makes of it. The two bare ones have no status line,
  // so their first byte already belongs to the document, which is taken as text/html even with an
  // unknown suffix.
  struct Case {
    const char* name;
    const char* path;
    std::function<void(int)> script;
    int32_t status;
    std::string body;
    const char* type;
  } cases[] = {
      {"bare html", "/old.html",
       [](int fd) { send_all(fd, "<HTML><B>old</B>\n</HTML>\n"); }, LOAD_DONE, "<HTML><B>old</B>\r</HTML>\r",
       "text/html"},
      {"bare unknown suffix", "/old.zzz", [](int fd) { send_all(fd, "plain old\n"); }, LOAD_DONE,
       "plain old\r", "text/html"},
      {"byte by byte", "/x",
       [](int fd) {
         std::string r = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello";
         // One byte per send puts a break at each place in the status line, the fields and the
         // body.
         for (char c : r) {
           send_all(fd, std::string(1, c));
           usleep(500);
         }
       },
       LOAD_DONE, "hello", "text/plain"},
      {"short body", "/x",
       [](int fd) { send_all(fd, "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 100\r\n\r\nonly ten.."); },
       LOAD_DONE, "only ten..", "text/plain"},
      {"8-bit header value", "/x",
       [](int fd) {
         send_all(fd, "HTTP/1.0 200 OK\r\nServer: caf\xe9\r\n");
         // The pause splits the header right after the 8-bit value, so parsing has to go on with
         // the fields that come later.
         usleep(20000);
         send_all(fd, "Content-Type: text/plain\r\nContent-Length: 2\r\n\r\nok");
       },
       LOAD_DONE, "ok", "text/plain"},
      {"long lines", "/x",
       [](int fd) {
         // The header line is over 600 characters long. The offer to keep the connection cannot be
         // taken up, since without a length the body ends only when the server closes.
         send_all(fd, "HTTP/1.0 200 OK\r\nX-Long: " + std::string(600, 'a') +
                          "\r\nContent-Type: image/gif\r\nConnection: Keep-Alive\r\n\r\nGIF89a");
       },
       LOAD_DONE, "GIF89a", "image/gif"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer s;
    std::function<void(int)> script = c.script;
    s.start(1, [script](int fd, int) { script(fd); });
    Load l;
    fetch(l, s.url(c.path));
    s.join();
    EXPECT_EQ(l.status, c.status);
    EXPECT_EQ(l.rec.bytes, c.body);
    EXPECT_EQ(l.rec.finishes, 1);
    EXPECT_STREQ(format_name(g_stream_type), c.type);
    // No length, or a short body: the connection cannot be reused.
    EXPECT_EQ(window.connection.kind, KEPT_NONE);
  }
}

TEST_F(HttpServers, RedirectionWithoutLocationIsAnError) {
  ScriptedServer s;
  s.start(1, [](int fd, int) { send_all(fd, "HTTP/1.0 302 Found\r\nContent-Length: 0\r\n\r\n"); });
  Load l;
  fetch(l, s.url("/here"));
  s.join();
  // A 3xx without a Location has nowhere to go: it is reported as an unexpected response and the
  // current URL stays.
  EXPECT_EQ(l.status, LOAD_DONE);
  EXPECT_EQ(std::string(l.anchor->current_url), s.url("/here"));
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_EQ(g_reports[0].rfind("The server sent an unexpected response", 0), 0u);
  EXPECT_TRUE(l.req->flags & LRF_REPORTED);
}

TEST_F(HttpServers, LocationCannotInjectIntoTheNextRequest) {
  ScriptedServer s;
  s.start(2, [](int fd, int index) {
    // http_read_header splits lines at LF only, so the lone CR stays inside the value and "X-Evil:
    // 1" is part of the Location.
    if (index == 0)
      send_all(fd, "HTTP/1.0 302 Found\r\nLocation: /next\rX-Evil: 1\r\n\r\n");
    else
      send_all(fd, "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nfine");
  });
  Load l;
  fetch(l, s.url("/start"));
  ASSERT_EQ(l.status, LOAD_REDIRECTED);
  Load next;
  fetch(next, l.anchor->current_url);
  s.join();
  ASSERT_EQ(s.requests.size(), 2u);
  const std::string& head = s.requests[1];
  EXPECT_EQ(head.find("\nX-Evil"), std::string::npos) << head;
  EXPECT_EQ(head.find("\rX-Evil"), std::string::npos) << head;
  // The CR is written as %0D and the space as %20, which keeps the whole value within the request
  // line.
  EXPECT_EQ(head.rfind("GET /next%0DX-Evil:%201 HTTP/1.0\r\n", 0), 0u) << head;
  EXPECT_EQ(next.rec.bytes, "fine");
}

TEST_F(HttpServers, DroppedKeptConnectionIsRetriedOnce) {
  ScriptedServer s;
  s.start(2, [](int fd, int index) {
    // The first reply offers keep-alive and then the server goes away.
    send_all(fd, "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 3\r\nConnection: Keep-Alive\r\n\r\n" +
                     std::string(index == 0 ? "one" : "two"));
  });
  Load a;
  fetch(a, s.url("/a"));
  EXPECT_EQ(a.rec.bytes, "one");
  EXPECT_EQ(window.connection.kind, KEPT_HTTP);
  usleep(50000);  // the server has closed by now
  Load b;
  // The window still holds the first load's socket, closed by the server meanwhile. The load has
  // to notice this and connect again without its caller seeing an error.
  fetch(b, s.url("/b"));
  s.join();
  EXPECT_EQ(b.status, LOAD_DONE);
  EXPECT_EQ(b.rec.bytes, "two");
  // One connection for each load, so the second was retried once and no more.
  EXPECT_EQ(s.connections, 2);
}

}  // namespace
