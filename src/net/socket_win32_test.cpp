// The Win32 binding under Wine: the real Winsock library, WSAAsyncSelect
// messages to a hidden window, and the same connection machines.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/app.h"
#include "net/net_test_support.h"
#include "resource.h"

namespace {

// Messages arrive here only while drive() dispatches them. Either handler may still be null, so
// each is tested before the call.
LRESULT CALLBACK hidden_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == UM_SOCKET_EVENT && g_socket_event_handler) g_socket_event_handler(wp, lp);
  if (msg == UM_HOST_LOOKUP && g_host_lookup_handler) g_host_lookup_handler(wp, lp);
  return DefWindowProcA(hwnd, msg, wp, lp);
}

// The fixture owns everything the pushed operations write to, because they get pointers to these
// fields and finish rounds later, inside drive(). The 99 in result and reply shows that nothing
// has been written yet.
struct Win32Net : nettest::Fixture {
  HWND hidden = nullptr;
  nettest::Op op{};
  AddressList list{};
  NetSocket sock = -1;
  int32_t result = 99;
  uint16_t port = 0;
  ConnBuffer* buffer = nullptr;
  int32_t reply = 99;
  char line[REPLY_LINE_SIZE];

  void SetUp() override {
    nettest::Fixture::SetUp();
    WNDCLASSA wc = {};
    wc.lpfnWndProc = hidden_proc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "NetTestHidden";
    RegisterClassA(&wc);
    hidden = CreateWindowA("NetTestHidden", "", 0, 0, 0, 0, 0, nullptr, nullptr, wc.hInstance, nullptr);
    ASSERT_NE(hidden, nullptr);
    g_app.hidden_window = hidden;
    // With nt set, net_bind skips its search for the 16-bit winsock.dll.
    g_app.nt = true;
    g_app.windows_major = 5;
  }
  // The order matters: the socket must be closed while the table still points at the real library,
  // and net_unbind swaps in the fallback. The window goes after both, since timers and socket
  // messages hang on it.
  void TearDown() override {
    buffer_free(buffer);
    if (sock > 0) socket_close(sock);
    scheduler_reset();
    net_unbind();
    DestroyWindow(hidden);
    g_app.hidden_window = nullptr;
    nettest::Fixture::TearDown();
  }
  // Alternates operation steps with message dispatch until op finishes. It sleeps only when the
  // queue is empty, at most 10 ms a round, so 500 idle rounds give up after about five seconds.
  bool drive(int rounds = 500) {
    for (int i = 0; i < rounds; i++) {
      steps();
      if (op.finished) return true;
      MSG m;
      if (!PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE)) MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
      while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    }
    return op.finished != 0;
  }
  // push is a plain function pointer, so the lambdas passed in capture nothing and reach the
  // fixture through ctx.
  void run(int (*push)(void*)) {
    op.push = push;
    op.ctx = this;
    nettest::spawn(&op, &window);
  }
};

TEST_F(Win32Net, LocalModeLoadsNothing) {
  EXPECT_EQ(net_bind(false), 0);
  EXPECT_FALSE(net_available());
  EXPECT_EQ(g_sockets.socket(NET_AF_INET, NET_SOCK_STREAM, 6), -1);
  EXPECT_EQ(GetModuleHandleA("wsock32.dll"), nullptr);
  EXPECT_TRUE(nettest::reports().empty());
}

TEST_F(Win32Net, BindsWinsock11) {
  ASSERT_EQ(net_bind(true), 0);
  EXPECT_TRUE(net_available());
  NetWsaData record;
  net_copy_startup_record(&record);
  EXPECT_EQ(record.wVersion, 0x0101);
  net_copy_startup_record(nullptr);
}

TEST_F(Win32Net, ResolveConnectAndReadAReply) {
  ASSERT_EQ(net_bind(true), 0);
  // A listener made through the same table.
  NetSocket server = g_sockets.socket(NET_AF_INET, NET_SOCK_STREAM, 6);
  ASSERT_NE(server, -1);
  // sin_port stays 0, so the system picks a free port and getsockname writes it back into sa.
  NetSockaddrIn sa = {};
  sa.sin_family = NET_AF_INET;
  sa.sin_addr = g_sockets.inet_addr("127.0.0.1");
  ASSERT_EQ(g_sockets.bind(server, reinterpret_cast<NetSockaddr*>(&sa), sizeof sa), 0);
  int len = sizeof sa;
  ASSERT_EQ(g_sockets.getsockname(server, reinterpret_cast<NetSockaddr*>(&sa), &len), 0);
  ASSERT_EQ(g_sockets.listen(server, 4), 0);

  static char host[32];
  snprintf(host, sizeof host, "localhost:%u", g_sockets.ntohs(sa.sin_port));
  run([](void* c) {
    Win32Net* t = static_cast<Win32Net*>(c);
    return push_resolve(host, &t->list, &t->port, &t->result);
  });
  ASSERT_TRUE(drive());
  ASSERT_EQ(result, 0);
  ASSERT_GE(list.count, 1);
  // Both sides are in network byte order: port 8080 (0x1F90) reads as 0x901F here on a
  // little-endian machine.
  EXPECT_EQ(port, sa.sin_port);

  list.count = 1;
  list.addresses[0] = g_sockets.inet_addr("127.0.0.1");
  run([](void* c) {
    Win32Net* t = static_cast<Win32Net*>(c);
    return push_connect(&t->sock, &t->list, t->port, &t->result, nullptr, "localhost");
  });
  ASSERT_TRUE(drive());
  ASSERT_EQ(result, 0);
  NetSocket peer = g_sockets.accept(server, nullptr, nullptr);
  ASSERT_NE(peer, -1);

  buffer = buffer_new(sock);
  run([](void* c) {
    Win32Net* t = static_cast<Win32Net*>(c);
    return push_read_reply(t->buffer, &t->reply, t->line, "HELO x\r\n");
  });
  // The reply cannot come yet, so these single rounds only let the command go out.
  for (int i = 0; i < 20; i++) drive(1);
  char got[16] = {};
  EXPECT_EQ(g_sockets.recv(peer, got, 8, 0), 8);
  EXPECT_STREQ(got, "HELO x\r\n");
  const char answer[] = "250-hello there\r\n";
  ASSERT_EQ(g_sockets.send(peer, answer, sizeof answer - 1, 0), static_cast<int>(sizeof answer - 1));
  ASSERT_TRUE(drive());
  EXPECT_EQ(reply, 250);
  // The line keeps its code and dash but loses the CR LF: 17 bytes sent, 15 characters stored.
  EXPECT_STREQ(line, "250-hello there");

  g_sockets.closesocket(peer);
  EXPECT_EQ(connection_alive(sock) , -1) << "peer closed";
  g_sockets.closesocket(server);
}

}  // namespace
