// The HTTP client's pure parts: building and writing requests, reading
// reply headers, values and dates, the status table, applying the fields.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "config/preferences.h"
#include "core/messages.h"
#include "core/window_context.h"
#include "pipeline/conversion.h"
#include "pipeline/mime.h"
#include "protocols/http.h"
#include "protocols/load_request.h"

namespace {

std::vector<std::string> g_reports;
bool collect(WindowContext*, const char* line) {
  g_reports.push_back(line);
  return true;
}

const char* g_http_proxy;
const char* proxy_setting(int which) { return which == LOAD_SETTING_HTTP_PROXY ? g_http_proxy : nullptr; }

struct HttpParse : ::testing::Test {
  WindowContext window{};
  MessageHooks saved_messages{};
  LoadHooks saved_load{};
  Preferences saved_prefs;
  LoadRequest* req = nullptr;
  Anchor* anchor = nullptr;

  void SetUp() override {
    saved_prefs = g_prefs;
    prefs_set_defaults(&g_prefs);
    saved_messages = g_message_hooks;
    saved_load = g_load_hooks;
    g_message_hooks.errors_append = collect;
    g_load_hooks.setting = proxy_setting;
    g_http_proxy = "http://proxy.test:8080/";
    g_reports.clear();
    window.wintype = WT_DOCUMENT;
    ASSERT_EQ(mime_init(), 0);
  }
  void TearDown() override {
    if (req) request_free(req);
    anchor_free(anchor);
    mime_free_all();
    g_message_hooks = saved_messages;
    g_load_hooks = saved_load;
    g_prefs = saved_prefs;
  }
  LoadRequest* make(const char* url, int32_t proxy_kind = PROXY_DIRECT) {
    anchor = anchor_new(url);
    anchor->proxy_kind = proxy_kind;
    req = request_new_for(format_intern("www/present"));
    req->anchor = anchor;
    return req;
  }
  std::string format_request() {
    HttpMessage* m = http_build_request(req);
    if (!m) return "(null)";
    size_t n = 0;
    char* text = http_format(m, &n);
    std::string out = text ? std::string(text, n) : "(too long)";
    free(text);
    http_message_free(m);
    return out;
  }
};

std::string first_line(const std::string& s) { return s.substr(0, s.find("\r\n")); }
bool has_line(const std::string& s, const std::string& line) {
  return s.find("\r\n" + line + "\r\n") != std::string::npos;
}

// ---- Requests --------------------------------------------------------------

TEST_F(HttpParse, RequestLines) {
  struct Case {
    const char* url;
    int32_t proxy;
    int32_t method;
    const char* line;
  } cases[] = {
      {"http://h/a b?x", PROXY_DIRECT, METHOD_DEFAULT, "GET /a%20b?x HTTP/1.0"},
      {"http://h", PROXY_DIRECT, METHOD_GET, "GET / HTTP/1.0"},
      {"http://h:8080/p", PROXY_DIRECT, METHOD_HEAD, "HEAD /p HTTP/1.0"},
      {"http://h/a", PROXY_HTTP, METHOD_GET, "GET http://h/a HTTP/1.0"},
      {"ftp://f/pub/x", PROXY_FTP, METHOD_GET, "GET ftp://f/pub/x HTTP/1.0"},
      // A URL can never carry a line end (or 8-bit bytes) into the request line.
      {"http://h/a\r\nX-Evil: 1", PROXY_DIRECT, METHOD_GET, "GET /a%0D%0AX-Evil:%201 HTTP/1.0"},
      {"http://h/\xe9t\xe9", PROXY_DIRECT, METHOD_GET, "GET /%E9t%E9 HTTP/1.0"},
  };
  for (const Case& c : cases) {
    make(c.url, c.proxy);
    req->method = c.method;
    std::string text = format_request();
    EXPECT_EQ(first_line(text), c.line) << c.url;
    EXPECT_EQ(text.find("X-Evil: 1\r\n"), std::string::npos) << c.url;
    request_free(req);
    anchor_free(anchor);
    req = nullptr;
    anchor = nullptr;
  }
}

TEST_F(HttpParse, AcceptLinesFollowTheConversionList) {
  make("http://h/");
  std::string text = format_request();
  const char* expected[] = {"Accept: */*; q=0.300", "Accept: audio/x-aiff", "Accept: audio/basic",
                            "Accept: image/jpeg",   "Accept: image/gif",    "Accept: text/plain",
                            "Accept: text/html"};
  size_t at = 0;
  for (const char* line : expected) {
    size_t found = text.find(std::string(line) + "\r\n", at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << text;
    at = found + 1;
  }
  EXPECT_TRUE(has_line(text, "User-Agent: Grand_Orrery/2.10R9 Win32 Kestrel Systems/Halyard/9"));
  EXPECT_TRUE(has_line(text, "Connection: Keep-Alive"));
  EXPECT_EQ(text.find("Pragma"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 4), "\r\n\r\n");
}

TEST_F(HttpParse, HeaderFieldsBySettingAndRequest) {
  struct Case {
    const char* url;
    int32_t proxy;
    uint8_t flags;
    bool no_keepalive;
    const char* language;
    const char* referer;
    std::vector<const char*> present;
    std::vector<const char*> absent;
  } cases[] = {
      {"http://h.test:81/x", PROXY_DIRECT, LRF_RELOAD, false, "", nullptr,
       {"Host: h.test:81"}, {"Pragma", "Referer", "Accept-Language"}},
      {"http://h/x", PROXY_HTTP, LRF_RELOAD, false, "de", nullptr,
       {"Host: h", "Pragma: no-cache", "Accept-Language: de"}, {}},
      {"http://h/x", PROXY_DIRECT, 0, true, "", nullptr, {}, {"Connection"}},
      // The referring URL's user name, password and fragment stay home.
      {"http://h/x", PROXY_DIRECT, 0, false, "", "http://joe:secret@r.test:8000/page?q#top",
       {"Referer: http://r.test:8000/page?q"}, {"secret", "joe", "#top"}},
      {"http://joe:pw@h/x", PROXY_DIRECT, 0, false, "", nullptr, {"Host: h"}, {"pw"}},
      // A setting with a line end in it is not sent at all.
      {"http://h/x", PROXY_DIRECT, 0, false, "en\r\nX: y", nullptr, {}, {"Accept-Language", "X: y"}},
  };
  for (const Case& c : cases) {
    make(c.url, c.proxy);
    req->flags = c.flags;
    req->referer = c.referer;
    g_prefs.disable_keepalive = c.no_keepalive;
    snprintf(g_prefs.accept_language_header, sizeof g_prefs.accept_language_header, "%s", c.language);
    std::string text = format_request();
    for (const char* line : c.present) EXPECT_TRUE(has_line(text, line)) << line << "\n" << text;
    for (const char* part : c.absent) EXPECT_EQ(text.find(part), std::string::npos) << part << "\n" << text;
    request_free(req);
    anchor_free(anchor);
    req = nullptr;
    anchor = nullptr;
  }
}

TEST_F(HttpParse, PostCarriesTypeLengthAndBody) {
  make("http://h/cgi");
  req->method = METHOD_POST;
  req->content_type = format_intern("application/x-www-form-urlencoded");
  char body[] = "a=1&b=two";
  req->post_data = body;
  std::string text = format_request();
  req->post_data = nullptr;
  EXPECT_EQ(first_line(text), "POST /cgi HTTP/1.0");
  EXPECT_TRUE(has_line(text, "Content-type: application/x-www-form-urlencoded"));
  EXPECT_TRUE(has_line(text, "Content-length: 9"));
  EXPECT_EQ(text.substr(text.size() - 15), "\r\n\r\na=1&b=two\r\n");
}

TEST_F(HttpParse, HeaderPartIsLimited) {
  make("http://h/x");
  std::string ref = "http://r/" + std::string(9000, 'a');
  req->referer = ref.c_str();
  EXPECT_EQ(format_request(), "(too long)");
  std::string fits = "http://r/" + std::string(6000, 'a');
  req->referer = fits.c_str();
  EXPECT_NE(format_request(), "(too long)");
}

TEST_F(HttpParse, FormatNeverStartsALineFromAValue) {
  HttpMessage* m = http_message_new();
  m->method = http_strdup("GET", -1);
  m->target = http_strdup("/a b", -1);
  m->version = http_strdup("HTTP/1.0", -1);
  HttpField* f = http_add_field(m, "Authorization", "Basic x\r\nX-Evil: 1");
  http_add_param(f, ";", "realm", "r\n\rq");
  size_t n = 0;
  char* text = http_format(m, &n);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "GET /a%20b HTTP/1.0\r\nAuthorization: Basic x  X-Evil: 1; realm=r  q\r\n\r\n");
  free(text);
  http_message_free(m);
}

TEST_F(HttpParse, AimingKeepsMethodAndRenamesHost) {
  make("http://h/x");
  HttpMessage* m = http_build_request(req);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(http_aim_request(m, "http://other:99/y z", false, PROXY_DIRECT), 0);
  EXPECT_STREQ(m->method, "GET");
  EXPECT_STREQ(m->target, "/y%20z");
  EXPECT_STREQ(m->host, "other:99");
  EXPECT_STREQ(http_find_field(m, "host")->value, "other:99");
  ASSERT_EQ(http_aim_request(m, "http://other/y", true, PROXY_HTTP), 0);
  EXPECT_STREQ(m->target, "http://other/y");
  EXPECT_STREQ(m->host, "proxy.test:8080");
  http_message_free(m);
}

// ---- Replies ---------------------------------------------------------------

TEST_F(HttpParse, StatusLines) {
  struct Case {
    const char* text;
    bool ok;
    long code;
  } cases[] = {
      {"HTTP/1.0 200 OK\r\n", true, 200},  {"http/1.1 404 Not Found", true, 404},
      {"HTTP/1.0   302", true, 302},       {"HTTP/1.0 OK 200", false, 0},
      {"<html>HTTP/1.0 200", false, 0},    {"HTTP/", false, 0},
      {"HTTP/1.0xxxxxxxxxxxxxxxxxxxxx 200", false, 0}, {"", false, 0},
  };
  for (const Case& c : cases) {
    long code = -1;
    EXPECT_EQ(http_status_line(c.text, strlen(c.text), &code), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(code, c.code) << c.text;
    }
  }
}

TEST_F(HttpParse, HeaderFieldsAreSplitAndTrimmed) {
  const char text[] =
      "Content-Type :  text/html \r\n"
      "no colon here\r\n"
      ": empty name\r\n"
      "Empty-Value:   \r\n"
      "X-Folded: one\r\n"
      "  two\r\n"
      "Location: http://h/a:b\n"
      "\r\n"
      "Body: not a field\r\n";
  HttpMessage* m = http_read_header(text, sizeof text - 1);
  ASSERT_NE(m, nullptr);
  std::vector<std::string> got;
  for (HttpField* f = m->first; f; f = f->next) got.push_back(std::string(f->name) + "=" + f->value);
  std::vector<std::string> want = {"Content-Type=text/html", "X-Folded=one", "Location=http://h/a:b"};
  EXPECT_EQ(got, want);
  EXPECT_STREQ(http_find_field(m, "content-type")->value, "text/html");
  EXPECT_EQ(http_find_field(m, "Body"), nullptr);
  http_message_free(m);
}

std::string describe(const HttpField* f) {
  std::string s = f->value ? f->value : "-";
  for (const HttpParam* p = f->first_param; p; p = p->next)
    s += std::string(" [") + (p->separator ? p->separator : "") + "|" + (p->name ? p->name : "") + "|" +
         (p->value ? p->value : "-") + "]";
  return s;
}

TEST_F(HttpParse, Values) {
  struct Case {
    const char* value;
    const char* parsed;
  } cases[] = {
      {"text/html; charset=ISO-8859-1", "text/html [;|charset|ISO-8859-1]"},
      {"  text/plain", "text/plain"},
      {"Basic realm=\"a b; c\"", "Basic [|realm|a b; c]"},
      {"a=b; c = d", "- [|a|b] [;|c|d]"},
      {"gzip, deflate", "gzip [,|deflate|-]"},
      {"multipart/mixed; boundary=\"open", "multipart/mixed [;|boundary|open]"},
      {"x;;;y", "x [;|y|-]"},
      {"x; =v", "x [;||v]"},
  };
  for (const Case& c : cases) {
    HttpField in{};
    in.name = const_cast<char*>("F");
    in.value = const_cast<char*>(c.value);
    HttpField* out = http_parse_value(&in);
    ASSERT_NE(out, nullptr) << c.value;
    EXPECT_EQ(describe(out), c.parsed) << c.value;
    EXPECT_STREQ(out->name, "F");
    http_field_free(out);
  }
}

time_t local(int y, int mo, int d, int h, int mi, int s) {
  struct tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  t.tm_isdst = -1;
  return mktime(&t);
}

TEST_F(HttpParse, Dates) {
  struct Case {
    const char* text;
    time_t when;
  } cases[] = {
      {"Tue, 15 Nov 1994 12:45:26 GMT", local(1994, 11, 15, 12, 45, 26)},
      {"Sunday, 06-Nov-94 08:49:37 GMT", local(1994, 11, 6, 8, 49, 37)},
      {"Sun Nov  6 08:49:37 1994", local(1994, 11, 6, 8, 49, 37)},
      {"Thu, 01-Jan-05 00:00:01 GMT", local(2005, 1, 1, 0, 0, 1)},
      {"Thu, 01-Jan-37 00:00:01 GMT", local(2037, 1, 1, 0, 0, 1)},
      {"Thu, 01-Jan-70 00:00:01 GMT", local(1970, 1, 1, 0, 0, 1)},
      {"Fri, 31 DEC 1999 23:59:59 GMT", local(1999, 12, 31, 23, 59, 59)},
      {"", 0},
      {"Sun", 0},
      {"Sun, 06 Foo 1994 08:49:37 GMT", 0},
      {"Sun, 06 Nov 1994", 0},
      {"Sun, 06 Nov 1994 08:49", 0},
      {"Sun Nov  6 08:49:37", 0},
      {"Sun, 99 Nov 1994 08:49:37 GMT", 0},
      {"Sun, 06 Nov 99999999999999999999 08:49:37 GMT", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(http_parse_date(c.text), c.when) << c.text;
}

TEST_F(HttpParse, StatusTable) {
  struct Case {
    long code;
    bool show_errors;
    int32_t outcome;
    const char* report;  // start of the report, or null for none
  } cases[] = {
      {200, false, HTTP_SHOW_BODY, nullptr},
      {203, false, HTTP_SHOW_BODY, nullptr},
      {204, false, LOAD_DONE, nullptr},
      {204, true, HTTP_SHOW_BODY, nullptr},
      {301, false, LOAD_REDIRECTED, nullptr},
      {400, false, LOAD_DONE, "The server considered the request for 'http://u/' an invalid request."},
      {401, false, HTTP_AUTH_REQUIRED, nullptr},
      {402, false, HTTP_PAYMENT_REQUIRED, nullptr},
      {403, false, LOAD_DONE, "You are not allowed to access 'http://u/'."},
      {404, false, LOAD_DONE, "The server could not find 'http://u/'."},
      {404, true, HTTP_SHOW_BODY, nullptr},
      {410, false, LOAD_DONE, "The server sent an unexpected response"},
      {503, false, LOAD_DONE, "There was an internal server problem."},
      {503, true, HTTP_SHOW_BODY, nullptr},
      {99, false, LOAD_DONE, "The server sent an unexpected response"},
      {600, false, LOAD_DONE, "The server sent an unexpected response"},
  };
  for (const Case& c : cases) {
    g_reports.clear();
    g_prefs.show_server_errors = c.show_errors;
    bool redirected = false;
    EXPECT_EQ(http_status_outcome(&window, c.code, "http://u/", &redirected), c.outcome) << c.code;
    EXPECT_EQ(redirected, c.code / 100 == 3) << c.code;
    if (c.report) {
      ASSERT_EQ(g_reports.size(), 1u) << c.code;
      EXPECT_EQ(g_reports[0].rfind(c.report, 0), 0u) << g_reports[0];
    } else {
      EXPECT_TRUE(g_reports.empty()) << c.code;
    }
  }
}

HttpMessage* reply_of(const char* text) { return http_read_header(text, strlen(text)); }

TEST_F(HttpParse, ApplyingFields) {
  make("http://h/dir/page.html");
  HttpMessage* m = reply_of(
      "Connection: keep-alive\r\nContent-Type: Text/HTML; charset=utf-8; boundary=xyz\r\n"
      "Content-Length: 1234\r\nLast-Modified: Tue, 15 Nov 1994 12:45:26 GMT\r\n"
      "Expires: Thu, 01-Jan-05 00:00:01 GMT\r\nContent-Transfer-Encoding: 8bit\r\n"
      "Location: ../other.html\r\n\r\n");
  char* location = nullptr;
  ASSERT_EQ(http_apply_fields(req, m, anchor->current_url, false, &location), 0);
  EXPECT_EQ(req->keep_alive, 1);
  EXPECT_STREQ(format_name(req->content_type), "text/html");
  EXPECT_STREQ(format_name(req->charset), "utf-8");
  EXPECT_STREQ(format_name(req->boundary), "xyz");
  EXPECT_EQ(req->content_length, 1234);
  EXPECT_EQ(req->last_modified, local(1994, 11, 15, 12, 45, 26));
  EXPECT_EQ(req->expires, local(2005, 1, 1, 0, 0, 1));
  EXPECT_STREQ(format_name(req->content_encoding), "8bit");
  EXPECT_STREQ(location, "http://h/other.html");
  free(location);
  http_message_free(m);
}

TEST_F(HttpParse, TypeGuesses) {
  struct Case {
    const char* url;
    bool proxied;
    const char* header;
    const char* type;
    const char* charset;
  } cases[] = {
      {"http://h/a.gif", false, "Content-Type: text/plain\r\n", "text/plain", "iso-8859-1"},
      {"http://h/a.gif", true, "Content-Type: text/plain\r\n", "image/gif", "iso-8859-1"},
      {"http://h/a.gif?x=1", true, "Content-Type: application/octet-stream\r\n", "image/gif", nullptr},
      {"http://h/a.zzz", true, "Content-Type: text/plain\r\n", "text/plain", "iso-8859-1"},
      {"http://h/a.jpg", false, "Server: x\r\n", "image/jpeg", nullptr},
  };
  for (const Case& c : cases) {
    make(c.url);
    HttpMessage* m = reply_of(c.header);
    ASSERT_EQ(http_apply_fields(req, m, c.url, c.proxied, nullptr), 0);
    EXPECT_STREQ(format_name(req->content_type), c.type) << c.url;
    if (c.charset) {
      EXPECT_STREQ(format_name(req->charset), c.charset) << c.url;
    }
    http_message_free(m);
    request_free(req);
    anchor_free(anchor);
    req = nullptr;
    anchor = nullptr;
  }
}

TEST_F(HttpParse, DefaultCharacterSetSetting) {
  make("http://h/");
  snprintf(g_prefs.default_character_set, sizeof g_prefs.default_character_set, "%s", "koi8-r");
  HttpMessage* m = reply_of("Content-Type: text/html\r\n");
  ASSERT_EQ(http_apply_fields(req, m, "http://h/", false, nullptr), 0);
  EXPECT_STREQ(format_name(req->charset), "koi8-r");
  http_message_free(m);
}

// Every block of a message comes from the allocator table and goes back to it.
int g_live_blocks;
int g_fail_after = -1;
void* counting_alloc(size_t n) {
  if (g_fail_after == 0) return nullptr;
  if (g_fail_after > 0) g_fail_after--;
  g_live_blocks++;
  return malloc(n ? n : 1);
}
void counting_release(void* p) {
  if (p) g_live_blocks--;
  free(p);
}

TEST_F(HttpParse, MessagesUseTheAllocatorAndSurviveItsFailure) {
  HttpAllocator saved = g_http_alloc;
  g_http_alloc = HttpAllocator{counting_alloc, counting_release};
  make("http://h/x");
  req->method = METHOD_POST;
  char body[] = "a=b";
  req->post_data = body;
  for (int fail = 0; fail < 200; fail++) {
    g_live_blocks = 0;
    g_fail_after = fail;
    HttpMessage* m = http_build_request(req);
    g_fail_after = -1;
    http_message_free(m);
    EXPECT_EQ(g_live_blocks, 0) << fail;
    if (m) break;
  }
  g_live_blocks = 0;
  HttpMessage* r = reply_of("Content-Type: text/html; charset=x\r\nA: b\r\n");
  HttpField* v = http_parse_value(r->first);
  http_field_free(v);
  http_message_free(r);
  EXPECT_EQ(g_live_blocks, 0);
  req->post_data = nullptr;
  g_http_alloc = saved;
}

}  // namespace
