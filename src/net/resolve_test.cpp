/*
 * Runs the resolver's task machines against a fake socket library and checks the results, reports,
 * status line and cache. SetUp puts the fakes into g_sockets, start() spawns a task that pushes
 * one resolve and steps it until it waits or ends, and answer() fills the captured buffer and
 * posts the notification that wakes it. The fakes share g_dns, which holds the latest request's
 * buffer and the call counts. An answer must therefore follow the start() it belongs to, before
 * another request replaces the buffer.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "net/net_test_support.h"
#include "net/resolve.h"

using nettest::reports;

namespace {

// A socket library that answers look-ups when the test says so.
struct FakeDns {
  int requests;
  int cancels;
  // The resolver's own buffer from the latest request. It may be written only while that request
  // is pending.
  char* buf;
  int buflen;
  char last_name[300];
  int blocking_calls;
} g_dns;

uint16_t NET_API fake_htons(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }
uint32_t NET_API fake_inet_addr(const char* text) {
  unsigned a, b, c, d;
  char extra;
  if (sscanf(text, "%u.%u.%u.%u%c", &a, &b, &c, &d, &extra) != 4) return NET_INADDR_NONE;
  return a | (b << 8) | (c << 16) | (d << 24);
}
NetHandle NET_API fake_async(void*, uint32_t, const char* name, char* buf, int buflen) {
  g_dns.requests++;
  snprintf(g_dns.last_name, sizeof g_dns.last_name, "%s", name);
  g_dns.buf = buf;
  g_dns.buflen = buflen;
  // Handles run 0x5001, 0x5002 and so on, so none is null, which the resolver would take for a
  // refused request.
  return reinterpret_cast<NetHandle>(static_cast<uintptr_t>(0x5000 + g_dns.requests));
}
int NET_API fake_cancel(NetHandle) {
  g_dns.cancels++;
  return 0;
}

NetHostent g_blocking_reply;
NetHostent* NET_API fake_gethostbyname(const char* name) {
  g_dns.blocking_calls++;
  // An empty g_blocking_reply means that the name isn't found.
  return g_blocking_reply.h_addr_list ? &g_blocking_reply : nullptr;
}

// Writes a Winsock-style reply into the request's buffer.
void fill_reply(int type, int length, const uint32_t* addrs, int n) {
  // The buffer holds the NetHostent, then n pointers and a null, then the address bytes. Each
  // address takes 4 bytes whatever length says, as the resolver must reject other lengths before
  // reading them.
  NetHostent* h = reinterpret_cast<NetHostent*>(g_dns.buf);
  char** list = reinterpret_cast<char**>(g_dns.buf + sizeof *h);
  char* bytes = reinterpret_cast<char*>(list + n + 1);
  for (int i = 0; i < n; i++) {
    memcpy(bytes + 4 * i, &addrs[i], 4);
    list[i] = bytes + 4 * i;
  }
  list[n] = nullptr;
  *h = NetHostent{nullptr, nullptr, static_cast<int16_t>(type), static_cast<int16_t>(length), list};
}

// Rebuilds the handle that fake_async returned last, from the same counter.
NetHandle current_handle() { return reinterpret_cast<NetHandle>(static_cast<uintptr_t>(0x5000 + g_dns.requests)); }

struct Resolve : nettest::Fixture {
  std::string host;
  AddressList list{};
  // 0x5000 is port 80 after fake_htons and stands for the caller's default port.
  uint16_t port = 0x5000;
  // 99 is neither success (0) nor failure (-1), so a result that was never written shows up.
  int32_t result = 99;
  nettest::Op op{};
  Task* task = nullptr;

  void SetUp() override {
    // The base class must run first: it saves g_sockets and the settings that the lines below
    // overwrite, and TearDown puts them back.
    nettest::Fixture::SetUp();
    g_dns = FakeDns{};
    g_blocking_reply = NetHostent{};
    socket_table_fallback(&g_sockets);
    g_sockets.htons = fake_htons;
    g_sockets.inet_addr = fake_inet_addr;
    g_sockets.WSAAsyncGetHostByName = fake_async;
    g_sockets.WSACancelAsyncRequest = fake_cancel;
    g_sockets.gethostbyname = fake_gethostbyname;
    g_net_settings.use_async_dns = true;
  }

  // Leaves the port alone, so that a test can see whether the resolver replaced it. The host text
  // is kept in the fixture because the request holds just a pointer to it.
  void start(const char* text) {
    host = text;
    list = AddressList{};
    result = 99;
    op.push = [](void* ctx) {
      Resolve* t = static_cast<Resolve*>(ctx);
      return push_resolve(t->host.c_str(), &t->list, &t->port, &t->result);
    };
    op.ctx = this;
    task = nettest::spawn(&op, &window);
    steps();
  }
  void answer(const uint32_t* addrs, int n) {
    fill_reply(NET_AF_INET, 4, addrs, n);
    // The low half carries the buffer length and the high half an error code, here 0.
    request_notify(current_handle(), static_cast<uint32_t>(g_dns.buflen));
    steps();
  }
  // Resolves a name that needs a look-up and answers it with addrs.
  void resolve_answered(const char* name, const uint32_t* addrs, int n) {
    start(name);
    answer(addrs, n);
  }
};

TEST_F(Resolve, LiteralAddressWithPort) {
  start("10.0.0.1:8080");
  EXPECT_EQ(op.finished, 1);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(g_dns.requests, 0);
  ASSERT_EQ(list.count, 1);
  EXPECT_EQ(list.preferred, 0);
  EXPECT_EQ(list.addresses[0], fake_inet_addr("10.0.0.1"));
  EXPECT_EQ(port, fake_htons(8080));
}

TEST_F(Resolve, PortTexts) {
  // A port of -1 means the caller's value must still be there. 4294967377 is 2^32 + 81, which
  // would pass as port 81 if the sum were allowed to wrap.
  struct { const char* host; int result; int port; } cases[] = {
      {"10.0.0.1", 0, -1},          {"10.0.0.1:", 0, -1},
      {"10.0.0.1:http", 0, -1},     {"10.0.0.1:65535", 0, 65535},
      {"10.0.0.1:65536", -1, -1},   {"10.0.0.1:4294967377", -1, -1},
      {"", -1, -1},                 {":80", -1, -1},
  };
  for (auto& c : cases) {
    port = 0x5000;
    start(c.host);
    EXPECT_EQ(result, c.result) << c.host;
    EXPECT_EQ(port, c.port < 0 ? 0x5000 : fake_htons(static_cast<uint16_t>(c.port))) << c.host;
  }
  EXPECT_EQ(g_dns.requests, 0);
  // Reports pile up over the loop, and 65536 is the first case that fails, so its report is at
  // index 0.
  EXPECT_NE(reports()[0].find("port number in '10.0.0.1:65536'"), std::string::npos);
}

TEST_F(Resolve, LookupShowsStatusThenCachesCaseInsensitively) {
  start("Host.Example.test:81");
  EXPECT_EQ(op.finished, 0);
  EXPECT_STREQ(g_dns.last_name, "Host.Example.test");
  EXPECT_STREQ(status_text(&window), "Finding the address for the system 'Host.Example.test'");
  uint32_t addrs[] = {0x0100007f, 0x0200007f};
  answer(addrs, 2);
  EXPECT_EQ(op.finished, 1);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(list.count, 2);
  EXPECT_EQ(list.addresses[1], 0x0200007fu);
  EXPECT_STREQ(status_text(&window), "");
  EXPECT_EQ(socket_waits_count(), 0);

  // Other capitals and no port, yet the same entry is hit: the task ends without an answer and the
  // request count stays at 1.
  start("host.example.TEST");
  EXPECT_EQ(op.finished, 1);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(list.count, 2);
  EXPECT_EQ(g_dns.requests, 1);
}

TEST_F(Resolve, SpuriousWakeKeepsWaiting) {
  start("wake.test");
  // No event has been recorded for the request, so the machine must go back to waiting without
  // asking again.
  task_unblock(task);  // e.g. the window's tasks woken after a modal call
  steps();
  EXPECT_EQ(op.finished, 0);
  EXPECT_EQ(g_dns.requests, 1);
  EXPECT_EQ(socket_waits_count(), 1);
  uint32_t addr = 0x0100007f;
  answer(&addr, 1);
  EXPECT_EQ(op.finished, 1);
  EXPECT_EQ(result, 0);
}

TEST_F(Resolve, RepliesWithoutIpv4AreNotFound) {
  struct { int type; int length; int n; uint32_t error; } cases[] = {
      {23, 16, 1, 0},             // IPv6 only
      {NET_AF_INET, 4, 0, 0},     // no addresses at all
      {NET_AF_INET, 4, 1, 11001}, // the library's error
  };
  for (auto& c : cases) {
    reports().clear();
    start("nowhere.test");
    uint32_t addr[4] = {1, 2, 3, 4};
    fill_reply(c.type, c.length, addr, c.n);
    // The error goes into the high half. In the last case the buffer holds a usable address, so
    // that error alone must make the look-up fail.
    request_notify(current_handle(), (c.error << 16) | static_cast<uint32_t>(g_dns.buflen));
    steps();
    EXPECT_EQ(result, -1);
    ASSERT_EQ(reports().size(), 1u);
    EXPECT_EQ(reports()[0], "The program could not find the address for 'nowhere.test'.");
  }
  // A failed name must leave no cache entry behind.
  EXPECT_EQ(address_cache_find("nowhere.test"), nullptr);
}

TEST_F(Resolve, EleventhNameReplacesLeastRecentlyUsed) {
  for (int i = 0; i < 10; i++) {
    std::string name = "n" + std::to_string(i) + ".test";
    uint32_t addr = static_cast<uint32_t>(i + 1);
    resolve_answered(name.c_str(), &addr, 1);
  }
  // The ten names were used in the order 1 to 10. This hit gives n0 the order 11, so n1 with order
  // 2 is now the oldest and makes room for n10.
  start("n0.test");  // a hit makes n0 the most recent
  EXPECT_EQ(g_dns.requests, 10);
  uint32_t addr = 99;
  resolve_answered("n10.test", &addr, 1);
  EXPECT_NE(address_cache_find("n0.test"), nullptr);
  EXPECT_EQ(address_cache_find("n1.test"), nullptr);
  EXPECT_NE(address_cache_find("n10.test"), nullptr);
}

TEST_F(Resolve, LongNamesAreLookedUpButNotCached) {
  // 145 characters are too many for the cache (132) but fit a request (256), so each of the two
  // calls asks the library. The 300-character name is refused before any request.
  std::string name(140, 'a');
  name += ".test";
  uint32_t addr = 7;
  resolve_answered(name.c_str(), &addr, 1);
  EXPECT_EQ(result, 0);
  resolve_answered(name.c_str(), &addr, 1);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(g_dns.requests, 2);
  std::string too_long(300, 'b');
  start(too_long.c_str());
  EXPECT_EQ(result, -1);
  EXPECT_EQ(g_dns.requests, 2);
}

TEST_F(Resolve, SuccessIsRememberedByName) {
  uint32_t a[] = {10, 20};
  uint32_t b[] = {10, 30};  // same first address, another host
  resolve_answered("a.test", a, 2);
  resolve_answered("b.test", b, 2);
  AddressList worked = list;
  worked.preferred = 1;
  // The entry is found by name and not by address: both hosts share their first address, but only
  // b.test may change.
  address_cache_note_success("b.test", &worked);
  EXPECT_EQ(address_cache_find("a.test")->preferred, 0);
  EXPECT_EQ(address_cache_find("b.test")->preferred, 1);
  start("B.test");
  EXPECT_EQ(list.preferred, 1);
}

TEST_F(Resolve, BlockingLookup) {
  g_net_settings.use_async_dns = false;
  uint32_t addr = 0x0100007f;
  // A null-terminated address list, as gethostbyname returns it.
  char* entries[] = {reinterpret_cast<char*>(&addr), nullptr};
  g_blocking_reply = NetHostent{nullptr, nullptr, NET_AF_INET, 4, entries};
  start("sync.test");
  EXPECT_EQ(result, 0);
  EXPECT_EQ(list.addresses[0], addr);
  g_blocking_reply = NetHostent{};
  start("gone.test");
  EXPECT_EQ(result, -1);
  EXPECT_EQ(g_dns.blocking_calls, 2);
  EXPECT_EQ(g_dns.requests, 0);
}

TEST_F(Resolve, KillCancelsTheRequest) {
  start("slow.test");
  ASSERT_EQ(socket_waits_count(), 1);
  // The abort must release everything the wait held: the request, the registered wait and the
  // status line.
  task_kill(task);
  EXPECT_EQ(op.finished, 2);
  EXPECT_EQ(g_dns.cancels, 1);
  EXPECT_EQ(socket_waits_count(), 0);
  EXPECT_STREQ(status_text(&window), "");
  request_notify(current_handle(), 4);  // a late answer finds nobody
  EXPECT_EQ(result, -1);
}

TEST_F(Resolve, NetworkUnavailable) {
  // Replaces the fakes from SetUp with the table used when there is no network. The user must get
  // one report, not one from each machine.
  socket_table_fallback(&g_sockets);
  start("localhost");
  EXPECT_EQ(result, -1);
  ASSERT_EQ(reports().size(), 1u);
  EXPECT_EQ(reports()[0], "The program could not find the address for 'localhost'.");
}

}  // namespace
