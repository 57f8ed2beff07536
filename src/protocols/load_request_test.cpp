// Anchors, method names, proxy decisions, the access-method table and the
// telnet-style methods.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/messages.h"
#include "core/scheduler.h"
#include "core/strtab.h"
#include "core/window_context.h"
#include "pipeline/test_streams.h"
#include "protocols/load_request.h"
#include "protocols/test_support.h"

// Exercises the pieces a load goes through before bytes arrive: splitting the address, naming the
// method, deciding on a proxy and looking up the access method. The early cases call those
// functions directly, while the Dispatch and Telnet cases mostly send an address through run_fetch
// and inspect what the fixture collected in reports and commands. Settings, hooks and the fake
// machine are shared globals, so the fixtures or reset_fake put them back between uses. Requests
// only borrow their anchor, which is why each test frees the two separately.
TEST(Anchor, SplitsTheFragmentAndFallsBackToTheRequestedOne) {
  Anchor* a = anchor_new("http://h/p#top");
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a->url, "http://h/p");
  EXPECT_STREQ(a->current_url, "http://h/p");
  EXPECT_STREQ(a->fragment, "top");
  EXPECT_STREQ(anchor_fragment(a), "top");

  // Only the current address moves; url keeps what was first asked for. The new address has no
  // fragment, so anchor_fragment falls back to "top" from the original.
  ASSERT_EQ(anchor_set_current(a, "http://h/q"), 0);
  EXPECT_STREQ(a->url, "http://h/p");
  EXPECT_STREQ(a->current_url, "http://h/q");
  EXPECT_EQ(a->current_fragment, nullptr);
  EXPECT_STREQ(anchor_fragment(a), "top");

  ASSERT_EQ(anchor_set_current(a, "http://h/r#a#b"), 0);
  EXPECT_STREQ(a->current_url, "http://h/r#a");
  EXPECT_STREQ(anchor_fragment(a), "b");
  anchor_free(a);
}

// Zero and 1 both read as GET, and numbers outside the known methods give a printable name instead
// of null. The way back is case-sensitive and answers -1 for null or an unknown name.
TEST(Request, MethodNamesAreExact) {
  struct {
    int32_t method;
    const char* name;
  } cases[] = {{0, "GET"}, {1, "GET"}, {2, "POST"}, {3, "HEAD"}, {4, "INVALID-METHOD"},
               {-1, "INVALID-METHOD"}};
  for (auto& c : cases) EXPECT_STREQ(method_name(c.method), c.name) << c.method;
  EXPECT_EQ(method_from_name("POST"), 2);
  EXPECT_EQ(method_from_name("HEAD"), 3);
  EXPECT_EQ(method_from_name("post"), -1);
  EXPECT_EQ(method_from_name(nullptr), -1);
}

TEST(Request, ResetKeepsTheConversionsAndFreesOwnedTexts) {
  LoadRequest* r = request_new_for(format_intern("www/present"));
  ASSERT_NE(r, nullptr);
  ConversionList* list = r->conversions;
  // The texts are allocated with strdup because the request owns them and frees them on reset.
  r->local_file = strdup("c:\\x");
  r->head_text = strdup("HTTP/1.0 200 OK");
  r->flags = LRF_RELOAD;
  request_reset(r, format_intern("www/unknown"));
  // The very same list must survive, so pointers are compared rather than contents.
  EXPECT_EQ(r->conversions, list);
  EXPECT_EQ(r->local_file, nullptr);
  EXPECT_EQ(r->flags, 0);
  EXPECT_EQ(r->output_format, format_intern("www/unknown"));
  request_free(r);
}

// Installs the settings hook for each test and clears the settings afterwards, so a proxy set in
// one test cannot change the next.
class Proxy : public ::testing::Test {
 protected:
  void SetUp() override { settings_install(); }
  void TearDown() override { settings_clear(); }
};

TEST_F(Proxy, KindFollowsSchemeSettingAndNoProxy) {
  g_test_settings[LOAD_SETTING_HTTP_PROXY] = "http://proxy:3128/";
  g_test_settings[LOAD_SETTING_FTP_PROXY] = "http://proxy:3128/";
  // The second entry carries a port, so a.lan.example goes direct on 8080 but through the proxy on
  // the default port 80.
  g_test_settings[LOAD_SETTING_NO_PROXY] = "localhost, .lan.example:8080";
  struct {
    const char* url;
    int32_t kind;
  } cases[] = {
      {"http://a.lan.example:8080/", PROXY_DIRECT},
      {"http://a.lan.example/", PROXY_HTTP},
      {"http://localhost/", PROXY_DIRECT},
      {"http://www.example/", PROXY_HTTP},
      {"ftp://files.example/pub", PROXY_FTP},
      {"gopher://g.example/", PROXY_DIRECT},  // no Gopher proxy set
      {"file:///c|/x", PROXY_DIRECT},
      {"no-scheme-here", PROXY_DIRECT},
      {"averyveryverylongscheme://h/", PROXY_DIRECT},
  };
  for (auto& c : cases) EXPECT_EQ(proxy_kind_for(c.url), c.kind) << c.url;
}

// Names match as case-sensitive endings of the host. An entry such as ":70" has no name and
// matches any host on that port, and a URL without a port takes its scheme's default, here 70 for
// gopher. Commas and runs of blanks both separate entries, so "e.f" is found as the third one.
TEST_F(Proxy, NoProxyEntries) {
  struct {
    const char* list;
    const char* url;
    bool match;
  } cases[] = {
      {"example.com", "http://www.example.com/", true},
      {"example.com", "http://www.Example.com/", false},  // case-sensitive
      {"example.com:80", "http://www.example.com/", true},
      {"example.com:80", "http://www.example.com:81/", false},
      {":70", "gopher://g.example/", true},
      {":21", "ftp://f.example/", true},
      {"a.b,c.d  e.f", "http://x.e.f/", true},
      {"other", "http://host/", false},
      {"", "http://host/", false},
  };
  for (auto& c : cases) EXPECT_EQ(no_proxy_matches(c.list, c.url), c.match) << c.list << " " << c.url;
}

class Dispatch : public SchedulerFixture {};

// The look-up reads the anchor's current address, so changing it on the same request changes the
// result. "HTTP" finds nothing because case counts.
TEST_F(Dispatch, SchemeLookUpIsExact) {
  Anchor* a = anchor_new("HTTP://h/");
  LoadRequest* r = request_new();
  r->anchor = a;
  EXPECT_EQ(access_method_find(r), nullptr);
  anchor_set_current(a, "telnet://h");
  ASSERT_NE(access_method_find(r), nullptr);
  EXPECT_STREQ(access_method_find(r)->scheme, "telnet");
  anchor_set_current(a, "x-unknown:stuff");
  EXPECT_EQ(access_method_find(r), nullptr);
  request_free(r);
  anchor_free(a);
}

TEST_F(Dispatch, SourceDocumentsAndProxiesChooseTheirMethod) {
  g_test_settings[LOAD_SETTING_HTTP_PROXY] = "http://proxy/";
  Anchor* a = anchor_new("http://h/");
  LoadRequest* r = request_new();
  r->anchor = a;
  EXPECT_STREQ(access_method_find(r)->scheme, "http");
  ByteBuffer* b = bytebuffer_new();
  // A source outranks the scheme: the same http anchor now yields the memory method, even with a
  // proxy set.
  r->source = b;
  EXPECT_STREQ(access_method_find(r)->scheme, "memory");
  bytebuffer_free(b);
  request_free(r);
  anchor_free(a);
}

TEST_F(Dispatch, MemoryMethodWritesTheSourceIntoTheRequestsStream) {
  Recording rec;
  ByteBuffer* b = bytebuffer_new();
  bytebuffer_append(b, "hello", 5);
  LoadRequest* r = request_new();
  r->output_format = format_intern("*/*");
  r->output_stream = new_recording(&rec);
  r->source = b;
  EXPECT_EQ(memory_method_load(r, &window), LOAD_DONE);
  EXPECT_EQ(rec.bytes, "hello");
  // The method finishes the stream itself, exactly once, so the test must not do so again.
  EXPECT_EQ(rec.finishes, 1);
  request_free(r);
  bytebuffer_free(b);
}

// The message has already been given when the status comes back as LOAD_DONE, so a caller that
// reports failures adds no second one.
TEST_F(Dispatch, UnknownSchemeIsReportedOnceAndCountsAsDone) {
  int32_t status = run_fetch("x-unknown:thing", fetch_fn);
  EXPECT_EQ(status, LOAD_DONE);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("does not support the protocol for accessing 'x-unknown:thing'"),
            std::string::npos);
}

TEST_F(Dispatch, EmptyUrlEndsWithStatusZero) {
  EXPECT_EQ(run_fetch("", fetch_fn), 0);
  EXPECT_TRUE(reports.empty());
}

// With a machine registered in place of a load function, the fetch ends with whatever outcome the
// machine reports.
TEST_F(Dispatch, MachinesTakeOverTheFrame) {
  access_method_set("gopher", nullptr, fake_machine);
  fake_outcome = LOAD_NOT_FOUND;
  EXPECT_EQ(run_fetch("gopher://g/", fetch_fn), LOAD_NOT_FOUND);
  EXPECT_EQ(fake_calls, 1);
}

TEST_F(Dispatch, RedirectionsAreFollowedButCapped) {
  access_method_set("gopher", nullptr, fake_machine);
  fake_outcome = LOAD_REDIRECTED;
  fake_redirect_to = "gopher://g/again";
  // Three redirections and then the final answer make 3 + 1 = 4 calls. fetch_follow_fn gives 1 for
  // success and 0 for failure, not a LOAD_ outcome.
  fake_stop_after = 3;  // then done
  EXPECT_EQ(run_fetch("gopher://g/", fetch_follow_fn), 1);
  EXPECT_EQ(fake_calls, 4);
  EXPECT_TRUE(reports.empty());

  reset_fake();
  fake_outcome = LOAD_REDIRECTED;  // a loop: never anything else
  EXPECT_EQ(run_fetch("gopher://g/", fetch_follow_fn), 0);
  // The first fetch plus LOAD_MAX_REDIRECTS followed ones; the next redirection is refused. The
  // message names the address first asked for.
  EXPECT_EQ(fake_calls, LOAD_MAX_REDIRECTS + 1);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("The attempt to load 'gopher://g/' failed."), std::string::npos);
}

class Telnet : public SchedulerFixture {};

// Host and user end up on a command line, so a token may not be empty, start with a hyphen, which
// a program would read as an option, or hold blanks, quotes or shell characters.
TEST_F(Telnet, TokensMustBePlain) {
  struct {
    const char* token;
    bool ok;
  } cases[] = {{"host.example", true}, {"a-b_c.9", true},  {"", false},
               {"-l", false},          {"a b", false},     {"a;rm", false},
               {"h:23", false},        {"x\"y", false},    {"$(id)", false}};
  for (auto& c : cases) EXPECT_EQ(telnet_token_ok(c.token), c.ok) << c.token;
}

// The first %s takes the host and the second the user; a third stays as it is, and so do other
// percent sequences, since the template is never handed to printf.
TEST_F(Telnet, TemplateIsFilledLiterally) {
  struct {
    const char* templ;
    const char* host;
    const char* user;
    const char* out;
  } cases[] = {
      {"telnet %s", "h", "", "telnet h"},
      {"rlogin %s -l %s", "h", "guest", "rlogin h -l guest"},
      {"t %d %n %x %s %s %s", "h", "u", "t %d %n %x h u %s"},
      {"100% %s", "h", "", "100% h"},
  };
  char out[64];
  for (auto& c : cases) {
    ASSERT_GE(telnet_fill_command(out, sizeof out, c.templ, c.host, c.user), 0) << c.templ;
    EXPECT_STREQ(out, c.out);
  }
  // "telnet longhost" needs 15 characters and a terminator, which 8 bytes cannot hold; the result
  // is -1 rather than a cut command.
  EXPECT_EQ(telnet_fill_command(out, 8, "telnet %s", "longhost", ""), -1);
}

// With no telnet setting nothing is run; the message carries the host and, where the URL has one,
// the user name. The status is still LOAD_DONE.
TEST_F(Telnet, WithoutAProgramTheUserIsTold) {
  struct {
    const char* url;
    const char* message;
  } cases[] = {
      {"telnet://guest@h", "connect to 'h'.  Then log in as 'guest'."},
      {"rlogin://h/", "connect to 'h'."},
      {"tn3270://ibm.example", "connect to 'ibm.example'."},
  };
  for (auto& c : cases) {
    reports.clear();
    EXPECT_EQ(run_fetch(c.url, fetch_fn), LOAD_DONE);
    ASSERT_EQ(reports.size(), 1u) << c.url;
    EXPECT_NE(reports[0].find(c.message), std::string::npos) << reports[0];
  }
  EXPECT_TRUE(commands.empty());
}

TEST_F(Telnet, TheProgramGetsOnlySafeTokens) {
  g_test_settings[LOAD_SETTING_TELNET] = "telnet.exe %s %s";
  EXPECT_EQ(run_fetch("telnet://guest@h.example", fetch_fn), LOAD_DONE);
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0], "telnet.exe h.example guest");
  EXPECT_TRUE(reports.empty());

  commands.clear();
  // The user part starts with a hyphen and so fails the token rule; no command is run and the user
  // gets a message instead.
  EXPECT_EQ(run_fetch("telnet://-oProxyCommand=x@h", fetch_fn), LOAD_DONE);
  EXPECT_TRUE(commands.empty());
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("This link requires a telnet program."), std::string::npos);
}

TEST_F(Telnet, NotForStreams) {
  Recording rec;
  Anchor* a = anchor_new("telnet://h");
  LoadRequest* r = request_new();
  r->anchor = a;
  r->output_stream = new_recording(&rec);
  EXPECT_EQ(telnet_method_load(r, &window), LOAD_NOT_APPLICABLE);
  // The refused stream was left untouched, so the test has to finish it.
  r->output_stream->cls->finish(r->output_stream);
  request_free(r);
  anchor_free(a);
}
