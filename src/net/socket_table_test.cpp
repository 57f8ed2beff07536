/*
 * Tests the table code without touching a real network. A fake lookup stands in for the libraries
 * and hands out a different address for each, so the binding tests can tell from a slot which
 * library filled it. Other tests check the fallbacks, the slot order, the text helpers and a
 * start-up that fails. The fake is steered by file-level variables, so a test sets g_missing
 * before it binds.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "net/net_test_support.h"
#include "net/socket_table.h"

using nettest::reports;

namespace {

struct SocketTableTest : nettest::Fixture {};

TEST_F(SocketTableTest, FallbacksFailEveryCall) {
  SocketTable t;
  socket_table_fallback(&t);
  EXPECT_TRUE(socket_table_complete(&t));
  EXPECT_EQ(t.socket(NET_AF_INET, NET_SOCK_STREAM, 6), -1);
  EXPECT_EQ(t.connect(5, nullptr, 16), -1);
  EXPECT_EQ(t.recv(5, nullptr, 0, 0), -1);
  EXPECT_EQ(t.send(5, "x", 1, 0), -1);
  EXPECT_EQ(t.WSAGetLastError(), -1);  // never taken for the would-block code
  EXPECT_EQ(t.htons(80), 0);
  EXPECT_EQ(t.gethostbyname("localhost"), nullptr);
  EXPECT_EQ(t.WSAAsyncGetHostByName(nullptr, 1425, "localhost", nullptr, 0), nullptr);
  EXPECT_EQ(t.WSAStartup(0x0101, nullptr), -1);
  // No address rather than 0.0.0.0: a name must not pass for a literal.
  EXPECT_EQ(t.inet_addr("www.example.test"), NET_INADDR_NONE);
}

// Only compared, never dereferenced, so any distinct value serves as a library handle.
void* g_missing_name_library = reinterpret_cast<void*>(1);
const char* g_missing;
int g_lookups;

void* NET_API dummy() { return nullptr; }

// Fails for the name in g_missing, or for none when that is null. The main library yields dummy's
// address, any other handle this function's own.
void* lookup(void* library, const char* name) {
  g_lookups++;
  if (g_missing && !strcmp(name, g_missing)) return nullptr;
  // Tell the libraries apart by the address we hand out.
  return library == g_missing_name_library ? reinterpret_cast<void*>(dummy) : reinterpret_cast<void*>(lookup);
}

TEST_F(SocketTableTest, BindingIsAllOrNothing) {
  SocketTable t;
  // This name sits at index 22, so five lookups must still follow the failure for the count to
  // reach 28.
  g_missing = "WSASetBlockingHook";
  g_lookups = 0;
  EXPECT_FALSE(socket_table_bind(&t, lookup, g_missing_name_library, nullptr));
  EXPECT_EQ(g_lookups, SOCKET_TABLE_SIZE);  // the remaining lookups still ran
  EXPECT_FALSE(socket_table_complete(&t));
  g_missing = nullptr;
  EXPECT_TRUE(socket_table_bind(&t, lookup, g_missing_name_library, nullptr));
  EXPECT_TRUE(socket_table_complete(&t));
}

TEST_F(SocketTableTest, SocksReplacesFourFunctions) {
  SocketTable t;
  void* socks = reinterpret_cast<void*>(2);
  g_missing = nullptr;
  ASSERT_TRUE(socket_table_bind(&t, lookup, g_missing_name_library, socks));
  void** slots = socket_table_slots(&t);
  for (int i = 0; i < SOCKET_TABLE_SIZE; i++) {
    std::string name = g_socket_function_names[i];
    bool socks_fn = name == "closesocket" || name == "connect" || name == "ioctlsocket" || name == "WSAAsyncSelect";
    EXPECT_EQ(slots[i] == reinterpret_cast<void*>(lookup), socks_fn) << name;
  }
  // The fake sees the name with its prefix, so the R is needed here; a missing plain
  // WSAAsyncSelect would go unnoticed, as it is not looked up when SOCKS is given.
  g_missing = "RWSAAsyncSelect";
  EXPECT_FALSE(socket_table_bind(&t, lookup, g_missing_name_library, socks));
  g_missing = nullptr;
}

// Compares field addresses with slot addresses at the start, at 22 and at the end, to catch names
// that drift from the struct's order.
TEST_F(SocketTableTest, SlotsFollowTheNames) {
  SocketTable t{};
  void** slots = socket_table_slots(&t);
  EXPECT_EQ(&slots[0], reinterpret_cast<void**>(&t.accept));
  EXPECT_STREQ(g_socket_function_names[22], "WSASetBlockingHook");
  EXPECT_EQ(&slots[22], reinterpret_cast<void**>(&t.WSASetBlockingHook));
  EXPECT_STREQ(g_socket_function_names[27], "WSAAsyncGetHostByName");
  EXPECT_EQ(&slots[27], reinterpret_cast<void**>(&t.WSAAsyncGetHostByName));
}

TEST_F(SocketTableTest, SocksSwitchAndEnvironment) {
  struct { const char* value; bool on; } cases[] = {
      {"1", true}, {"yes", true}, {"Yes", true}, {"TRUE", true}, {"0", false},
      {"no", false}, {"", false}, {"yess", false}, {nullptr, false},
  };
  for (auto& c : cases) EXPECT_EQ(socks_switch_on(c.value), c.on) << (c.value ? c.value : "(null)");

  // Both near misses, one in lower case and one with a longer name, come before the real entry, so
  // a loose match would return the wrong value.
  static const char block[] = "PATH=/bin\0kstack=lower\0KSTACKX=no\0KSTACK=C:\\net\\kstack.cfg\0\0";
  char out[64];
  ASSERT_TRUE(environment_value(block, "KSTACK", out, sizeof out));
  EXPECT_STREQ(out, "C:\\net\\kstack.cfg");
  EXPECT_FALSE(environment_value(block, "HOME", out, sizeof out));
  EXPECT_FALSE(environment_value(block, "", out, sizeof out));
}

int g_startups;
// Any result but 0 counts as failure in net_startup.
int NET_API failing_startup(uint16_t, NetWsaData*) {
  g_startups++;
  return 10091;  // WSASYSNOTREADY
}

TEST_F(SocketTableTest, FailedStartupClearsAvailableAndReportsOnce) {
  NetState saved = g_net;
  socket_table_fallback(&g_sockets);
  g_sockets.WSAStartup = failing_startup;
  // Starts as true so that the check below proves net_startup cleared it.
  g_net.available = true;
  g_net.startup_reported = false;
  EXPECT_EQ(net_startup(), -1);
  EXPECT_FALSE(net_available());
  EXPECT_EQ(net_startup(), -1);
  // The second call tries WSAStartup again; only the message is held back.
  EXPECT_EQ(g_startups, 2);
  ASSERT_EQ(reports().size(), 1u);
  EXPECT_NE(reports()[0].find("could not initialize the network"), std::string::npos);
  g_net = saved;
}

}  // namespace
