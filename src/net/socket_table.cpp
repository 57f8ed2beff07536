// The socket function table, its failing fallbacks and the binding state
// shared by the Win32 and POSIX bindings.
#include "net/socket_table.h"

#include <cstdio>
#include <cstring>
#include "core/messages.h"

// Static storage starts this all null, so a binding or socket_table_fallback must fill it before
// any call goes through it.
SocketTable g_sockets;
NetState g_net;
// Values go by position: timeout 120, use_async_dns true, use_pw_seal false. Reordering the fields
// of NetSettings would shift them without a compile error.
NetSettings g_net_settings = {120, true, false};

// Entry i must name field i of SocketTable. The size check below does not catch two swapped names,
// which would put a function behind a pointer of another signature.
const char* const g_socket_function_names[SOCKET_TABLE_SIZE] = {
    "accept",        "bind",          "closesocket",        "connect",
    "getsockname",   "htons",         "htonl",              "inet_addr",
    "listen",        "ntohs",         "recv",               "send",
    "socket",        "gethostbyaddr", "gethostbyname",      "gethostname",
    "WSAStartup",    "WSACleanup",    "WSAGetLastError",    "WSAIsBlocking",
    "WSACancelBlockingCall", "WSAUnhookBlockingHook", "WSASetBlockingHook", "setsockopt",
    "ioctlsocket",   "WSACancelAsyncRequest", "WSAAsyncSelect", "WSAAsyncGetHostByName",
};

// The slot functions walk the struct as an array of 28 pointers, so a field added without raising
// SOCKET_TABLE_SIZE has to stop the build.
static_assert(sizeof(SocketTable) == SOCKET_TABLE_SIZE * sizeof(void*), "one slot per function");
#if defined(_WIN32)
// With 4-byte pointers: 2 + 2 + 257 + 129 + 2 + 2 = 394, padded to 396 to align lpVendorInfo, plus
// 4 gives 400.
static_assert(sizeof(NetWsaData) == 400, "WSADATA of the 1.1 interface");
static_assert(sizeof(NetHostent) == 16, "Winsock hostent");
#endif
static_assert(sizeof(NetSockaddrIn) == 16, "sockaddr_in");

void** socket_table_slots(SocketTable* t) { return reinterpret_cast<void**>(t); }

// Checks only for null, so a table full of fallbacks counts as complete too.
bool socket_table_complete(const SocketTable* t) {
  void* const* slots = reinterpret_cast<void* const*>(t);
  for (int i = 0; i < SOCKET_TABLE_SIZE; i++)
    if (!slots[i]) return false;
  return true;
}

// Fallbacks: every call fails, and WSAGetLastError answers -1, which no
// caller takes for the would-block code, so operations end at once.
namespace {
NetSocket NET_API fb_accept(NetSocket, NetSockaddr*, int*) { return -1; }
int NET_API fb_bind(NetSocket, const NetSockaddr*, int) { return -1; }
int NET_API fb_closesocket(NetSocket) { return -1; }
int NET_API fb_connect(NetSocket, const NetSockaddr*, int) { return -1; }
int NET_API fb_getsockname(NetSocket, NetSockaddr*, int*) { return -1; }
uint16_t NET_API fb_htons(uint16_t) { return 0; }
uint32_t NET_API fb_htonl(uint32_t) { return 0; }
// "No address", so that a name is never taken for the literal 0.0.0.0.
uint32_t NET_API fb_inet_addr(const char*) { return NET_INADDR_NONE; }
int NET_API fb_listen(NetSocket, int) { return -1; }
uint16_t NET_API fb_ntohs(uint16_t) { return 0; }
int NET_API fb_recv(NetSocket, char*, int, int) { return -1; }
int NET_API fb_send(NetSocket, const char*, int, int) { return -1; }
NetSocket NET_API fb_socket(int, int, int) { return -1; }
NetHostent* NET_API fb_gethostbyaddr(const char*, int, int) { return nullptr; }
NetHostent* NET_API fb_gethostbyname(const char*) { return nullptr; }
int NET_API fb_gethostname(char*, int) { return -1; }
int NET_API fb_WSAStartup(uint16_t, NetWsaData*) { return -1; }
int NET_API fb_WSACleanup() { return -1; }
int NET_API fb_WSAGetLastError() { return -1; }
int NET_API fb_WSAIsBlocking() { return 0; }
int NET_API fb_WSACancelBlockingCall() { return -1; }
int NET_API fb_WSAUnhookBlockingHook() { return -1; }
void* NET_API fb_WSASetBlockingHook(void*) { return nullptr; }
int NET_API fb_setsockopt(NetSocket, int, int, const char*, int) { return -1; }
int NET_API fb_ioctlsocket(NetSocket, int32_t, uint32_t*) { return -1; }
int NET_API fb_WSACancelAsyncRequest(NetHandle) { return -1; }
int NET_API fb_WSAAsyncSelect(NetSocket, void*, uint32_t, int32_t) { return -1; }
NetHandle NET_API fb_WSAAsyncGetHostByName(void*, uint32_t, const char*, char*, int) { return nullptr; }
}  // namespace

// The order must follow the struct. Entries of the same type, such as fb_bind and fb_connect,
// could be swapped without the compiler noticing.
void socket_table_fallback(SocketTable* t) {
  *t = SocketTable{fb_accept,          fb_bind,
                   fb_closesocket,     fb_connect,
                   fb_getsockname,     fb_htons,
                   fb_htonl,           fb_inet_addr,
                   fb_listen,          fb_ntohs,
                   fb_recv,            fb_send,
                   fb_socket,          fb_gethostbyaddr,
                   fb_gethostbyname,   fb_gethostname,
                   fb_WSAStartup,      fb_WSACleanup,
                   fb_WSAGetLastError, fb_WSAIsBlocking,
                   fb_WSACancelBlockingCall, fb_WSAUnhookBlockingHook,
                   fb_WSASetBlockingHook, fb_setsockopt,
                   fb_ioctlsocket,     fb_WSACancelAsyncRequest,
                   fb_WSAAsyncSelect,  fb_WSAAsyncGetHostByName};
}

// Writes each slot as it goes, so after a false return the table mixes found functions with nulls
// and must not be called until it is filled again.
bool socket_table_bind(SocketTable* t, NetSymbolLookup lookup, void* main_library, void* socks_library) {
  void** slots = socket_table_slots(t);
  bool complete = true;
  for (int i = 0; i < SOCKET_TABLE_SIZE; i++) {
    const char* name = g_socket_function_names[i];
    void* fn = nullptr;
    bool from_socks = socks_library && (!strcmp(name, "closesocket") || !strcmp(name, "connect") ||
                                        !strcmp(name, "ioctlsocket") || !strcmp(name, "WSAAsyncSelect"));
    if (from_socks) {
      // The longest of the four names, WSAAsyncSelect, has 14 characters; with the R and the
      // terminator it takes 16 of the 40 bytes.
      char rname[40];
      rname[0] = 'R';
      strcpy(rname + 1, name);
      fn = lookup(socks_library, rname);
    } else {
      fn = lookup(main_library, name);
    }
    slots[i] = fn;
    if (!fn) complete = false;
  }
  return complete;
}

// Folds only a to lower case, so b must already be lower case. Both strings must end together:
// "yess" against "yes" leaves an s over and fails.
static bool same_word(const char* a, const char* b) {
  for (; *a && *b; a++, b++) {
    char x = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a + 32) : *a;
    if (x != *b) return false;
  }
  return !*a && !*b;
}

bool socks_switch_on(const char* value) {
  return value && (same_word(value, "1") || same_word(value, "yes") || same_word(value, "true"));
}

// Steps from entry to entry by length plus terminator until the empty one; the first match wins.
// The '=' test keeps KSTACK from matching "KSTACKX=no", where the character after the name is X.
// On false, out is left untouched.
bool environment_value(const char* block, const char* name, char* out, int size) {
  if (!block || !name || !*name || size < 1) return false;
  size_t n = strlen(name);
  for (const char* e = block; *e; e += strlen(e) + 1) {
    if (strncmp(e, name, n) == 0 && e[n] == '=') {
      // A value too long for out is cut to size - 1 characters and still returns true.
      snprintf(out, static_cast<size_t>(size), "%s", e + n + 1);
      return true;
    }
  }
  return false;
}

bool net_available() { return g_net.available; }

// Writes sizeof(NetWsaData) bytes, so the destination must have room for the whole record.
void net_copy_startup_record(void* destination) {
  if (destination) memcpy(destination, &g_net.startup, sizeof g_net.startup);
}

// Success does not set "available"; that is left to the caller. The record is cleared first so
// that nothing from an earlier start-up remains in it.
int net_startup() {
  memset(&g_net.startup, 0, sizeof g_net.startup);
  if (g_sockets.WSAStartup(0x0101, &g_net.startup) == 0) return 0;
  // Nothing below may use a library that did not start; the separate flag
  // keeps start-up from showing the same message again.
  g_net.available = false;
  if (!g_net.startup_reported) {
    // Set before the report, so a further failure while the message is showing would not show it
    // again.
    g_net.startup_reported = true;
    report_message(nullptr, MSG_NO_NETWORK, nullptr, nullptr);
  }
  return -1;
}
