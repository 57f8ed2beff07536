// The HTTP client under Wine against a real nginx on 127.0.0.1: Winsock
// bound at run time, WSAAsyncSelect notifications to a hidden window, and
// documents loaded with load_url into a window context exactly as
// orrery-dump loads them. The server is started outside by tests/servers.sh
// (a Win32 program cannot start a Unix one), which scripts/test.sh does,
// passing its port in ORRERY_NGINX_PORT and its folder in ORRERY_SERVERS_DIR.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/preferences.h"
#include "core/app.h"
#include "core/strtab.h"
#include "core/messages.h"
#include "core/scheduler.h"
#include "core/status.h"
#include "core/window_context.h"
#include "html/doc_cache.h"
#include "html/document.h"
#include "html/plaintext_render.h"
#include "layout/layout.h"
#include "layout/measure.h"
#include "net/connection.h"
#include "net/socket_table.h"
#include "pipeline/conversion.h"
#include "pipeline/test_streams.h"
#include "protocols/engine.h"
#include "protocols/load_request.h"
#include "resource.h"

namespace {

int g_port;
std::string g_servers_dir;  // as a Windows path (drive Z:), or empty

std::string base() { return "http://127.0.0.1:" + std::to_string(g_port); }
std::string url(const char* path) { return base() + path; }

std::string read_file(const std::string& path) {
  std::string s;
  if (FILE* f = fopen(path.c_str(), "rb")) {
    char buf[8192];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    fclose(f);
  }
  return s;
}

std::vector<std::string> g_reports;
bool collect(WindowContext*, const char* line) {
  g_reports.push_back(line);
  return true;
}

LRESULT CALLBACK net_window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == UM_SOCKET_EVENT && g_socket_event_handler) g_socket_event_handler(wp, lp);
  else if (msg == UM_HOST_LOOKUP && g_host_lookup_handler) g_host_lookup_handler(wp, lp);
  else return DefWindowProcA(hwnd, msg, wp, lp);
  return 0;
}

// Downloads land in a recording stream: the bytes exactly as they came.
Recording* g_download;
Stream* recording_writer(WindowContext*, LoadRequest*, void*, FormatId, FormatId, Stream*) {
  return g_download ? new_recording(g_download) : nullptr;
}

struct HttpWine : ::testing::Test {
  WindowContext w{};

  static void SetUpTestSuite() {
    const char* port = getenv("ORRERY_NGINX_PORT");
    g_port = port ? atoi(port) : 0;
    if (const char* dir = getenv("ORRERY_SERVERS_DIR")) {
      g_servers_dir = dir;
      if (!g_servers_dir.empty() && g_servers_dir[0] == '/') g_servers_dir = "Z:" + g_servers_dir;
    }
    g_message_hooks.errors_append = collect;
    engine_init();
    prefs_set_defaults(&g_prefs);
    engine_settings_changed();
    measure_install_fake(7, 11, 3);
    g_constructor_hooks.unknown_writer = recording_writer;

    WNDCLASSA wc = {};
    wc.lpfnWndProc = net_window_proc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "Orrery_HttpTestNet";
    RegisterClassA(&wc);
    g_app.hidden_window =
        CreateWindowA(wc.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    g_app.nt = true;
  }
  static void TearDownTestSuite() {
    if (g_app.hidden_window) DestroyWindow(static_cast<HWND>(g_app.hidden_window));
    g_app.hidden_window = nullptr;
    engine_release();
  }

  void SetUp() override {
    if (!g_port) GTEST_SKIP() << "ORRERY_NGINX_PORT is not set: start tests/servers.sh (scripts/test.sh does)";
    ASSERT_NE(g_app.hidden_window, nullptr);
    prefs_set_defaults(&g_prefs);
    g_reports.clear();
    g_download = nullptr;
    scheduler_reset();
    ASSERT_TRUE(net_sockets_bind(true));
    ASSERT_TRUE(net_available());
    socket_waits_clear();
    address_cache_clear();
    w.wintype = WT_DOCUMENT;
    w.connection.socket = -1;
    w.doc_request = request_new_for(format_intern("www/present"));
    ASSERT_NE(w.doc_request, nullptr);
    g_window_list = &w;
  }
  void TearDown() override {
    window_tasks_kill(&w);
    kept_connection_close(&w.connection);
    // Every socket was closed or handed to the window (closed just now).
    EXPECT_EQ(socket_waits_count(), 0);
    cache_free_all(&w);
    request_free(w.doc_request);
    status_free_all(&w);
    free(w.pending_errors);
    g_window_list = nullptr;
    net_sockets_release();
    g_download = nullptr;
  }

  // Serves the hidden window's messages while no task can run, as the
  // program's main loop does; false when the load passed its time.
  static bool wait_network() {
    if (GetTickCount() > g_deadline) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    return true;
  }
  static DWORD g_deadline;

  // Runs every task to its end (or until stop_when says so); false on time-out.
  bool run(bool (*stop_when)(HttpWine*) = nullptr, DWORD ms = 20000) {
    g_deadline = GetTickCount() + ms;
    while (tasks_any()) {
      if (stop_when && stop_when(this)) return true;
      if (!engine_run_tasks(64, wait_network) && GetTickCount() > g_deadline) return false;
    }
    return true;
  }

  bool load(const std::string& u) {
    EXPECT_EQ(load_url(&w, u.c_str(), false, false, false, false, nullptr, nullptr), 0);
    return run();
  }

  // The window's document as orrery-dump --text prints it, without CRs and
  // with trailing blanks cut from each line.
  std::vector<std::string> text_lines() {
    std::vector<std::string> lines;
    if (!w.doc) return lines;
    Rect32 rect = {0, 0, 640, 1 << 20};
    int32_t old = 0;
    EXPECT_GE(layout_document(w.doc, &rect, nullptr, false, &old), 0);
    ByteBuffer* out = bytebuffer_new();
    EXPECT_GE(document_text_columns(w.doc, out, 200), 0);
    std::string text(reinterpret_cast<const char*>(bytebuffer_data(out)), bytebuffer_length(out));
    bytebuffer_free(out);
    std::string line;
    for (char c : text + "\n") {
      if (c == '\r') continue;
      if (c != '\n') {
        line += c;
        continue;
      }
      while (!line.empty() && line.back() == ' ') line.pop_back();
      if (!line.empty()) lines.push_back(line);
      line.clear();
    }
    return lines;
  }
  std::string text() {
    std::string all;
    for (const std::string& l : text_lines()) all += l + "\n";
    return all;
  }
};

DWORD HttpWine::g_deadline;

TEST_F(HttpWine, PageIsShown) {
  ASSERT_TRUE(load(url("/page.html")));
  ASSERT_NE(w.doc, nullptr);
  EXPECT_STREQ(w.doc->url, url("/page.html").c_str());
  ASSERT_NE(w.doc->title, nullptr);
  EXPECT_STREQ(w.doc->title, "Fixture page");
  std::string t = text();
  EXPECT_NE(t.find("Fixture page"), std::string::npos) << t;
  EXPECT_NE(t.find("Served by nginx on loopback."), std::string::npos) << t;
  EXPECT_TRUE(g_reports.empty());
}

TEST_F(HttpWine, RedirectIsFollowed) {
  ASSERT_TRUE(load(url("/moved")));
  ASSERT_NE(w.doc, nullptr);
  EXPECT_STREQ(w.doc->url, url("/page.html").c_str());
  EXPECT_NE(text().find("Served by nginx on loopback."), std::string::npos);
  EXPECT_TRUE(g_reports.empty());
}

TEST_F(HttpWine, NoContentKeepsTheDocument) {
  ASSERT_TRUE(load(url("/page.html")));
  Document* shown = w.doc;
  ASSERT_NE(shown, nullptr);
  ASSERT_TRUE(load(url("/empty")));
  EXPECT_EQ(w.doc, shown);
  EXPECT_STREQ(w.doc->url, url("/page.html").c_str());
  EXPECT_TRUE(g_reports.empty());
}

TEST_F(HttpWine, NotFoundIsReportedOnce) {
  ASSERT_TRUE(load(url("/missing.html")));
  EXPECT_EQ(w.doc, nullptr);
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_EQ(g_reports[0], "The server could not find '" + url("/missing.html") + "'.");
}

TEST_F(HttpWine, ServerErrorPageWhenAsked) {
  g_prefs.show_server_errors = true;
  ASSERT_TRUE(load(url("/missing.html")));
  ASSERT_NE(w.doc, nullptr);
  EXPECT_NE(text().find("404 Not Found"), std::string::npos);
  EXPECT_TRUE(g_reports.empty());
}

// nginx numbers its connections and counts the requests on each: /conn
// answers "connection N request M".
struct Serial {
  unsigned long connection = 0;
  int request = 0;
};
Serial serial_of(const std::string& text) {
  Serial s;
  if (sscanf(text.c_str(), "connection %lu request %d", &s.connection, &s.request) != 2) s.request = -1;
  return s;
}

// A redirection and the document it names travel over one connection.
TEST_F(HttpWine, RedirectReusesTheConnection) {
  ASSERT_TRUE(load(url("/moved-conn")));
  ASSERT_NE(w.doc, nullptr);
  EXPECT_STREQ(w.doc->url, url("/conn").c_str());
  std::vector<std::string> lines = text_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(serial_of(lines[0]).request, 2) << lines[0];
  if (!g_servers_dir.empty()) {
    // The access log says the same: each line starts with the connection serial.
    std::string log = read_file(g_servers_dir + "/access.log");
    std::string n = std::to_string(serial_of(lines[0]).connection) + " ";
    EXPECT_NE(log.find(n + "1 \"GET /moved-conn HTTP/1.0\" 302"), std::string::npos) << log;
    EXPECT_NE(log.find(n + "2 \"GET /conn HTTP/1.0\" 200"), std::string::npos) << log;
  }
}

// Two transfers in one window, one after the other, over one connection.
TEST_F(HttpWine, KeptConnectionIsReused) {
  Recording first, second;
  g_download = &first;
  ASSERT_NE(download_url(&w, url("/conn?first").c_str(), nullptr, nullptr, 0), nullptr);
  ASSERT_TRUE(run());
  ASSERT_EQ(w.connection.kind, KEPT_HTTP);
  int32_t socket = w.connection.socket;
  g_download = &second;
  ASSERT_NE(download_url(&w, url("/conn?second").c_str(), nullptr, nullptr, 0), nullptr);
  ASSERT_TRUE(run());
  EXPECT_EQ(w.connection.kind, KEPT_HTTP);
  EXPECT_EQ(w.connection.socket, socket);
  Serial a = serial_of(first.bytes), b = serial_of(second.bytes);
  EXPECT_EQ(a.request, 1) << first.bytes;
  EXPECT_EQ(b.request, 2) << second.bytes;
  EXPECT_EQ(a.connection, b.connection);
  EXPECT_TRUE(g_reports.empty());
}

// Once a window's document is complete its kept connection is let go: the
// next document comes over a new one.
TEST_F(HttpWine, FinishedDocumentLetsTheConnectionGo) {
  ASSERT_TRUE(load(url("/conn?a")));
  std::vector<std::string> first = text_lines();
  EXPECT_EQ(w.connection.kind, KEPT_NONE);
  ASSERT_TRUE(load(url("/conn?b")));
  std::vector<std::string> second = text_lines();
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(serial_of(first[0]).request, 1);
  EXPECT_EQ(serial_of(second[0]).request, 1);
  EXPECT_NE(serial_of(first[0]).connection, serial_of(second[0]).connection);
}

TEST_F(HttpWine, NewConnectionEachTimeWhenKeepAliveIsOff) {
  g_prefs.disable_keepalive = true;
  Recording first, second;
  g_download = &first;
  ASSERT_NE(download_url(&w, url("/conn?a").c_str(), nullptr, nullptr, 0), nullptr);
  ASSERT_TRUE(run());
  EXPECT_EQ(w.connection.kind, KEPT_NONE);
  g_download = &second;
  ASSERT_NE(download_url(&w, url("/conn?b").c_str(), nullptr, nullptr, 0), nullptr);
  ASSERT_TRUE(run());
  Serial a = serial_of(first.bytes), b = serial_of(second.bytes);
  EXPECT_EQ(a.request, 1) << first.bytes;
  EXPECT_EQ(b.request, 1) << second.bytes;
  EXPECT_NE(a.connection, b.connection);
}

TEST_F(HttpWine, RequestHeadAsTheServerSawIt) {
  ASSERT_TRUE(load(url("/echo")));
  std::vector<std::string> head = text_lines();
  std::vector<std::string> expected = {
      "GET /echo HTTP/1.0",
      "Host: 127.0.0.1:" + std::to_string(g_port),
      "Accept: */*; q=0.300",
      "Accept: audio/x-aiff",
      "Accept: audio/basic",
      "Accept: image/jpeg",
      "Accept: image/gif",
      "Accept: text/plain",
      "Accept: text/html",
      "User-Agent: Grand_Orrery/2.10R9 Win32 Kestrel Systems/Halyard/9",
      "Connection: Keep-Alive",
  };
  EXPECT_EQ(head, expected);
  // The echo reply has no length, so nginx closes and nothing is kept.
  EXPECT_EQ(w.connection.kind, KEPT_NONE);
}

TEST_F(HttpWine, AcceptLanguageAndNoKeepAliveLine) {
  snprintf(g_prefs.accept_language_header, sizeof g_prefs.accept_language_header, "%s", "en, fr;q=0.5");
  g_prefs.disable_keepalive = true;
  ASSERT_TRUE(load(url("/echo")));
  std::string t = text();
  EXPECT_NE(t.find("\nAccept-Language: en, fr;q=0.5\n"), std::string::npos) << t;
  EXPECT_EQ(t.find("Connection:"), std::string::npos) << t;
}

// A file sent slowly arrives in many notifications and whole.
TEST_F(HttpWine, SlowLargeFileDownloadsWhole) {
  if (g_servers_dir.empty()) GTEST_SKIP() << "ORRERY_SERVERS_DIR is not set";
  std::string expected = read_file(g_servers_dir + "/www/slow/big.txt");
  ASSERT_GT(expected.size(), 100000u);
  Recording rec;
  g_download = &rec;
  ASSERT_NE(download_url(&w, url("/slow/big.txt").c_str(), nullptr, nullptr, 0), nullptr);
  ASSERT_TRUE(run());
  EXPECT_EQ(rec.finishes, 1);
  EXPECT_EQ(rec.cancels, 0);
  EXPECT_EQ(rec.bytes.size(), expected.size());
  EXPECT_TRUE(rec.bytes == expected);  // raw: no newline conversion
  EXPECT_GT(rec.blocks, 2);
  EXPECT_TRUE(g_reports.empty());
}

TEST_F(HttpWine, AbortedDownloadCancelsAndCloses) {
  Recording rec;
  g_download = &rec;
  ASSERT_NE(download_url(&w, url("/slow/big.txt").c_str(), nullptr, nullptr, 0), nullptr);
  ASSERT_TRUE(run([](HttpWine*) { return g_download->bytes.size() > 4000; }));
  ASSERT_TRUE(tasks_any());
  window_tasks_kill(&w);
  EXPECT_FALSE(tasks_any());
  EXPECT_EQ(rec.cancels, 1);
  EXPECT_EQ(rec.cancel_code, STREAM_CANCEL_ABORTED);
  EXPECT_EQ(rec.finishes, 0);
  EXPECT_EQ(w.connection.kind, KEPT_NONE);
  EXPECT_EQ(w.status_stack, nullptr);
  // The window is usable again at once.
  ASSERT_TRUE(load(url("/page.html")));
  ASSERT_NE(w.doc, nullptr);
}

TEST_F(HttpWine, RefusedConnectionIsReported) {
  // A port nobody listens on: bound and released again through Winsock.
  NetSocket s = g_sockets.socket(NET_AF_INET, NET_SOCK_STREAM, 6);
  ASSERT_NE(s, -1);
  NetSockaddrIn sa = {};
  sa.sin_family = NET_AF_INET;
  sa.sin_addr = g_sockets.inet_addr("127.0.0.1");
  ASSERT_EQ(g_sockets.bind(s, reinterpret_cast<NetSockaddr*>(&sa), sizeof sa), 0);
  int len = sizeof sa;
  ASSERT_EQ(g_sockets.getsockname(s, reinterpret_cast<NetSockaddr*>(&sa), &len), 0);
  g_sockets.closesocket(s);
  std::string dead = "http://127.0.0.1:" + std::to_string(g_sockets.ntohs(sa.sin_port)) + "/page.html";
  ASSERT_TRUE(load(dead));
  EXPECT_EQ(w.doc, nullptr);
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_EQ(g_reports[0], "The attempt to load '" + dead + "' failed.");
}

}  // namespace
