// The socket layer: every socket call goes through one table of function
// pointers, bound at start-up to a Windows Sockets 1.1 library (Win32), to
// POSIX sockets (the native build), or to fallbacks that fail when the
// network is not available.
//
// No system header here: the few Winsock types and constants the program
// needs are defined below with Winsock's values and (on Win32) its layout.
#pragma once
#include <cstdint>

#if defined(_WIN32)
#define NET_API __stdcall
#else
#define NET_API
#endif

typedef int32_t NetSocket;  // Winsock's SOCKET is 32 bits here; -1 is INVALID_SOCKET
typedef void* NetHandle;    // asynchronous request handle (HANDLE)

enum {
  NET_INVALID_SOCKET = -1,
  NET_SOCKET_ERROR = -1,
  NET_AF_INET = 2,
  NET_SOCK_STREAM = 1,
  NET_IPPROTO_TCP = 6,
  NET_SOL_SOCKET = 0xffff,
  NET_SO_LINGER = 0x0080,
  NET_MAXGETHOSTSTRUCT = 1024,
};

static const int32_t NET_FIONBIO = (int32_t)0x8004667Eu;
static const uint32_t NET_INADDR_NONE = 0xffffffffu;

// Event bits of WSAAsyncSelect and the error codes the program tells apart.
// (The Windows headers define the same names with the same values.)
#ifndef FD_READ
enum {
  FD_READ = 1,
  FD_WRITE = 2,
  FD_OOB = 4,
  FD_ACCEPT = 8,
  FD_CONNECT = 16,
  FD_CLOSE = 32,
};
#endif

#ifndef WSAEINTR
enum {
  WSAEINTR = 10004,
  WSAEBADF = 10009,
  WSAEINVAL = 10022,
  WSAEWOULDBLOCK = 10035,
  WSAEINPROGRESS = 10036,
  WSAEALREADY = 10037,
  WSAENOTSOCK = 10038,
  WSAEADDRNOTAVAIL = 10049,
  WSAENETDOWN = 10050,
  WSAENETUNREACH = 10051,
  WSAECONNABORTED = 10053,
  WSAECONNRESET = 10054,
  WSAEISCONN = 10056,
  WSAENOTCONN = 10057,
  WSAETIMEDOUT = 10060,
  WSAECONNREFUSED = 10061,
  WSAEHOSTUNREACH = 10065,
  WSAHOST_NOT_FOUND = 11001,
  WSANO_DATA = 11004,
};
#endif

struct NetSockaddr {
  uint16_t sa_family;
  char sa_data[14];
};

struct NetSockaddrIn {
  int16_t sin_family;
  uint16_t sin_port;  // network byte order
  uint32_t sin_addr;  // network byte order
  char sin_zero[8];
};

struct NetLinger {
  uint16_t l_onoff;
  uint16_t l_linger;
};

// Winsock's hostent: 16-bit type and length fields.
struct NetHostent {
  char* h_name;
  char** h_aliases;
  int16_t h_addrtype;
  int16_t h_length;
  char** h_addr_list;
};

// The start-up record WSAStartup fills (400 bytes in the 32-bit interface).
struct NetWsaData {
  uint16_t wVersion;
  uint16_t wHighVersion;
  char szDescription[257];
  char szSystemStatus[129];
  uint16_t iMaxSockets;
  uint16_t iMaxUdpDg;
  char* lpVendorInfo;
};

// The 28 functions in the order they are looked up.
struct SocketTable {
  NetSocket(NET_API* accept)(NetSocket s, NetSockaddr* addr, int* addrlen);
  int(NET_API* bind)(NetSocket s, const NetSockaddr* addr, int namelen);
  int(NET_API* closesocket)(NetSocket s);
  int(NET_API* connect)(NetSocket s, const NetSockaddr* name, int namelen);
  int(NET_API* getsockname)(NetSocket s, NetSockaddr* name, int* namelen);
  uint16_t(NET_API* htons)(uint16_t v);
  uint32_t(NET_API* htonl)(uint32_t v);
  uint32_t(NET_API* inet_addr)(const char* text);
  int(NET_API* listen)(NetSocket s, int backlog);
  uint16_t(NET_API* ntohs)(uint16_t v);
  int(NET_API* recv)(NetSocket s, char* buf, int len, int flags);
  int(NET_API* send)(NetSocket s, const char* buf, int len, int flags);
  NetSocket(NET_API* socket)(int af, int type, int protocol);
  NetHostent*(NET_API* gethostbyaddr)(const char* addr, int len, int type);
  NetHostent*(NET_API* gethostbyname)(const char* name);
  int(NET_API* gethostname)(char* name, int namelen);
  int(NET_API* WSAStartup)(uint16_t version, NetWsaData* data);
  int(NET_API* WSACleanup)();
  int(NET_API* WSAGetLastError)();
  int(NET_API* WSAIsBlocking)();
  int(NET_API* WSACancelBlockingCall)();
  int(NET_API* WSAUnhookBlockingHook)();
  void*(NET_API* WSASetBlockingHook)(void* hook);
  int(NET_API* setsockopt)(NetSocket s, int level, int optname, const char* optval, int optlen);
  int(NET_API* ioctlsocket)(NetSocket s, int32_t cmd, uint32_t* argp);
  int(NET_API* WSACancelAsyncRequest)(NetHandle request);
  int(NET_API* WSAAsyncSelect)(NetSocket s, void* hwnd, uint32_t msg, int32_t events);
  NetHandle(NET_API* WSAAsyncGetHostByName)(void* hwnd, uint32_t msg, const char* name, char* buf, int buflen);
};

enum { SOCKET_TABLE_SIZE = 28 };

// Names in table order, as looked up in the library.
extern const char* const g_socket_function_names[SOCKET_TABLE_SIZE];

extern SocketTable g_sockets;

// Settings the network layer reads; copied from the preferences at start-up.
struct NetSettings {
  int connect_timeout_s;  // Socket_Connect_Timeout
  bool use_async_dns;     // Use_Async_DNS
  bool use_pw_seal;       // Use_PW_Seal
};
extern NetSettings g_net_settings;

// The table as an array of slots (same order as the names), for binding by name.
void** socket_table_slots(SocketTable* t);
// Every entry to its failing fallback.
void socket_table_fallback(SocketTable* t);
// True when no slot is null.
bool socket_table_complete(const SocketTable* t);

// Looks each function up by name (the four SOCKS ones with an "R" in front
// from socks_library when it is given). Every lookup runs; false when any
// name was missing.
typedef void* (*NetSymbolLookup)(void* library, const char* name);
bool socket_table_bind(SocketTable* t, NetSymbolLookup lookup, void* main_library, void* socks_library);
// The stack's SOCKS switch: "1", "yes" or "true" in any case.
bool socks_switch_on(const char* value);
// Finds name=value in an environment block (entries ending in 0, the block
// in an empty entry); case-sensitive. False when absent or name is empty.
bool environment_value(const char* block, const char* name, char* out, int size);

// Binding state, shared by the bindings.
struct NetState {
  bool available;         // the table reaches a working library and start-up succeeded
  bool startup_reported;  // message 20060 was already shown for this run
  bool socks;             // the SOCKS library's functions replace four of the table
  NetWsaData startup;     // as WSAStartup returned it (Support Information)
};
extern NetState g_net;

bool net_available();
// Copies the start-up record; nothing for a null destination.
void net_copy_startup_record(void* destination);
// Calls WSAStartup(1.1); on failure reports 20060 once, clears "available" and returns -1.
int net_startup();

// Start-up slot: binds the platform's library (net_bind on Win32,
// net_posix_bind natively). False when the network was wanted but is
// unavailable and nobody has told the user yet.
bool net_sockets_bind(bool network_wanted);
// Shutdown slot: net_unbind.
void net_sockets_release();

// Platform bindings. Each returns 0, or -1 when WSAStartup failed (reported).
int net_bind(bool network_wanted);  // socket_win32.cpp / socket_posix.cpp
int net_unbind();
