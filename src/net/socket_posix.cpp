// The socket table bound to POSIX sockets, for the native build. A pump
// stands in for the hidden window: it watches the selected sockets with
// poll() and posts the notifications WSAAsyncSelect and
// WSAAsyncGetHostByName would, under the same rules, into a queue that it
// then delivers to the same handlers the hidden window calls.
#include "net/socket_posix.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include "core/app.h"
#include "net/connection.h"
#include "resource.h"

#undef htons
#undef htonl
#undef ntohs

namespace {

// Per-socket selection state, indexed by descriptor.
struct PosixSocket {
  // Set for descriptors made by px_socket or px_accept. sock() rejects all others.
  bool open;
  // A non-blocking connect is under way and its outcome hasn't been read yet.
  bool connecting;
  bool connected;
  uint32_t msg;
  // The selected FD_ events; 0 means no selection, and the pump then leaves the socket alone.
  uint32_t mask;
  // Winsock's re-enabling rules: each event is posted once and then waits
  // for the call that re-enables it.
  bool read_enabled;     // recv
  bool write_enabled;    // send failing with would-block
  bool connect_enabled;  // connect
  bool close_posted;     // FD_CLOSE comes once
};

struct Posted {
  uint32_t msg;
  uintptr_t wparam;
  intptr_t lparam;
};

// A look-up that has been asked for but not answered. The buffer belongs to the caller and must
// stay valid until the answer is posted or the request is cancelled.
struct Lookup {
  uintptr_t handle;
  uint32_t msg;
  char name[256];
  char* buf;
  int buflen;
  Lookup* next;
};

struct Timer {
  NetSocket id;
  int64_t due_ms;
  bool active;
};

// Grown by realloc in track(), so a PosixSocket pointer must not be kept across a call that opens
// or accepts a socket.
PosixSocket* g_socks;
int g_sock_count;
Posted* g_queue;
int g_queue_len, g_queue_cap;
Lookup* g_lookups;
// Starts above 0 because a null handle means failure to the caller.
uintptr_t g_next_handle = 0x1000;
Timer* g_timers;
int g_timer_count;
int g_error;

// Uses the monotonic clock, so setting the system time neither fires nor delays a timer.
int64_t now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Codes without a case of their own, ENOMEM among them, come out as WSAEINVAL.
int wsa_error(int e) {
  switch (e) {
    case EWOULDBLOCK: return WSAEWOULDBLOCK;
    case EINPROGRESS: return WSAEWOULDBLOCK;  // what a non-blocking Winsock connect says
    case EALREADY: return WSAEALREADY;
    case EINTR: return WSAEINTR;
    case EBADF: return WSAENOTSOCK;
    case ENOTSOCK: return WSAENOTSOCK;
    case EINVAL: return WSAEINVAL;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET: return WSAECONNRESET;
    case EPIPE: return WSAECONNRESET;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    default: return WSAEINVAL;
  }
}

// Stores the translated error for px_WSAGetLastError and returns the -1 that the table's functions
// hand back. Callers must pass errno before another call can change it.
int fail(int e) {
  g_error = wsa_error(e);
  return -1;
}

// Returns null for negative, unknown and closed descriptors, so callers can index g_socks without
// further checks.
PosixSocket* sock(NetSocket s) {
  if (s < 0 || s >= g_sock_count || !g_socks[s].open) return nullptr;
  return &g_socks[s];
}

bool track(int fd) {
  if (fd >= g_sock_count) {
    // Doubles from 64 until the descriptor fits: for descriptor 200 the table grows to 256
    // entries.
    int n = g_sock_count ? g_sock_count : 64;
    while (n <= fd) n *= 2;
    PosixSocket* grown = static_cast<PosixSocket*>(realloc(g_socks, n * sizeof *grown));
    if (!grown) return false;
    // realloc leaves the new part unset, and entries that aren't zeroed could look open.
    memset(grown + g_sock_count, 0, (n - g_sock_count) * sizeof *grown);
    g_socks = grown;
    g_sock_count = n;
  }
  // The system reuses descriptor numbers, so flags from an earlier socket must not carry over.
  g_socks[fd] = PosixSocket{};
  g_socks[fd].open = true;
  return true;
}

void post(uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  if (g_queue_len == g_queue_cap) {
    int n = g_queue_cap ? g_queue_cap * 2 : 64;
    Posted* grown = static_cast<Posted*>(realloc(g_queue, n * sizeof *grown));
    if (!grown) return;  // like a full message queue: the notification is lost
    g_queue = grown;
    g_queue_cap = n;
  }
  g_queue[g_queue_len++] = Posted{msg, wparam, intptr_t(lparam)};
}

void post_event(int fd, uint32_t event, int error) {
  // Packed as Winsock does it, with the event in the low 16 bits and the error in the high 16. The
  // socket number travels in wparam.
  post(g_socks[fd].msg, static_cast<uintptr_t>(fd), static_cast<intptr_t>((static_cast<uint32_t>(error) << 16) | event));
}

// Asks only for events that could be posted now. Leaving out an event that is already posted also
// keeps poll() from returning at once, over and over, while its condition still holds.
short wanted_events(const PosixSocket& p) {
  if (!p.mask) return 0;
  // Until the connection is decided, only writability counts: that is how poll() reports the end
  // of a non-blocking connect.
  if (p.connecting) return (p.mask & FD_CONNECT) && p.connect_enabled ? POLLOUT : 0;
  short ev = 0;
  if ((p.mask & FD_READ) && p.read_enabled) ev |= POLLIN;
  if ((p.mask & FD_CLOSE) && !p.close_posted) ev |= POLLRDHUP;
  if ((p.mask & FD_WRITE) && p.write_enabled && p.connected) ev |= POLLOUT;
  return ev;
}

// Posts what the socket's state calls for, as the Winsock stack would.
void check_socket(int fd, short revents) {
  PosixSocket& p = g_socks[fd];
  if (p.connecting) {
    if (!(revents & (POLLOUT | POLLERR | POLLHUP))) return;
    int err = 0;
    socklen_t len = sizeof err;
    // SO_ERROR tells whether the connect succeeded (0) or why it failed; poll() alone shows only
    // that it ended.
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    p.connecting = false;
    p.connected = err == 0;
    if ((p.mask & FD_CONNECT) && p.connect_enabled) post_event(fd, FD_CONNECT, err ? wsa_error(err) : 0);
    p.connect_enabled = false;
    // After a failed connect, FD_CONNECT with its error is the only notification.
    if (!p.connected) return;
    revents = POLLOUT;  // a new connection is writable: FD_WRITE follows FD_CONNECT
  }
  if (!p.connected) return;
  if (revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR)) {
    char c;
    // Peeks at one byte without removing it or blocking. A positive result means data, 0 an
    // orderly close by the peer, and any error other than would-block a broken connection.
    ssize_t n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) {
      if ((p.mask & FD_READ) && p.read_enabled) {
        post_event(fd, FD_READ, 0);
        // Stays off until px_recv is called, so unread data leads to one FD_READ and not to one
        // per pump.
        p.read_enabled = false;
      }
    } else if (n == 0 || (errno != EWOULDBLOCK && errno != EAGAIN)) {
      // FD_CLOSE only once all data has been read.
      if ((p.mask & FD_CLOSE) && !p.close_posted) {
        post_event(fd, FD_CLOSE, n == 0 ? 0 : wsa_error(errno));
        p.close_posted = true;
      }
    }
  }
  if ((revents & POLLOUT) && (p.mask & FD_WRITE) && p.write_enabled) {
    post_event(fd, FD_WRITE, 0);
    p.write_enabled = false;
  }
}

void check_now(int fd) {
  // POLLIN is added even if FD_READ isn't selected, so that a close already received is noticed.
  // check_socket still posts only what the mask allows.
  short want = wanted_events(g_socks[fd]) | POLLIN;
  pollfd pfd = {fd, want, 0};
  if (poll(&pfd, 1, 0) > 0) check_socket(fd, pfd.revents);
}

// Lays out a hostent with its lists inside buf, as WSAAsyncGetHostByName does.
int fill_hostent(const char* name, char* buf, int buflen, NetHostent** out) {
  addrinfo hints = {};
  // NetHostent replies carry 4-byte addresses here, so IPv6 results aren't requested.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &res) != 0 || !res) return WSAHOST_NOT_FOUND;
  uint32_t addrs[ADDRESS_MAX];
  int n = 0;
  for (addrinfo* a = res; a && n < ADDRESS_MAX; a = a->ai_next) {
    uint32_t v = reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
    bool dup = false;
    // A resolver may list an address more than once; repeats would waste places in the list and
    // later connect attempts.
    for (int i = 0; i < n; i++) dup = dup || addrs[i] == v;
    if (!dup) addrs[n++] = v;
  }
  freeaddrinfo(res);
  size_t name_len = strlen(name) + 1;
  // The n + 2 pointers are n addresses, their closing null and the empty alias list's null. Two
  // addresses thus need 4 pointers and 8 address bytes, plus the name.
  size_t need = sizeof(NetHostent) + sizeof(char*) * (n + 2) + 4 * n + name_len;
  if (need > static_cast<size_t>(buflen)) return 10055;  // WSAENOBUFS
  NetHostent* h = reinterpret_cast<NetHostent*>(buf);
  char** list = reinterpret_cast<char**>(buf + sizeof(NetHostent));
  char** aliases = list + n + 1;
  char* bytes = reinterpret_cast<char*>(aliases + 1);
  char* text = bytes + 4 * n;
  for (int i = 0; i < n; i++) {
    memcpy(bytes + 4 * i, &addrs[i], 4);
    list[i] = bytes + 4 * i;
  }
  list[n] = nullptr;
  aliases[0] = nullptr;
  memcpy(text, name, name_len);
  h->h_name = text;
  h->h_aliases = aliases;
  h->h_addrtype = NET_AF_INET;
  h->h_length = 4;
  h->h_addr_list = list;
  if (out) *out = h;
  return 0;
}

// ---- The table's functions ----

NetSocket px_accept(NetSocket s, NetSockaddr* addr, int* addrlen) {
  sockaddr_in sa = {};
  socklen_t len = sizeof sa;
  int fd = ::accept(s, reinterpret_cast<sockaddr*>(&sa), &len);
  if (fd < 0) return fail(errno);
  if (!track(fd)) {
    ::close(fd);
    return fail(ENOMEM);
  }
  // An accepted socket is connected from the start, so it gets FD_READ and FD_WRITE without an
  // FD_CONNECT.
  g_socks[fd].connected = true;
  // The peer's address is optional: a missing or short buffer is skipped and the accept still
  // succeeds.
  if (addr && addrlen && *addrlen >= 16) {
    NetSockaddrIn* in = reinterpret_cast<NetSockaddrIn*>(addr);
    memset(in, 0, sizeof *in);
    in->sin_family = NET_AF_INET;
    in->sin_port = sa.sin_port;
    in->sin_addr = sa.sin_addr.s_addr;
    *addrlen = 16;
  }
  return fd;
}

// Accepts IPv4 addresses of at least 16 bytes. Port and address are in network order on both sides
// and are copied without swapping.
bool to_posix(const NetSockaddr* addr, int len, sockaddr_in* out) {
  if (!addr || len < 16) return false;
  const NetSockaddrIn* in = reinterpret_cast<const NetSockaddrIn*>(addr);
  if (in->sin_family != NET_AF_INET) return false;
  memset(out, 0, sizeof *out);
  out->sin_family = AF_INET;
  out->sin_port = in->sin_port;
  out->sin_addr.s_addr = in->sin_addr;
  return true;
}

int px_bind(NetSocket s, const NetSockaddr* addr, int len) {
  sockaddr_in sa;
  if (!to_posix(addr, len, &sa)) return fail(EINVAL);
  return ::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 ? 0 : fail(errno);
}

// Clearing the entry also ends the selection, so the pump stops watching the number before the
// system can hand it out again.
int px_closesocket(NetSocket s) {
  PosixSocket* p = sock(s);
  if (!p) return fail(EBADF);
  // Notifications already queued stay queued, as in a window's message queue.
  *p = PosixSocket{};
  return ::close(s) == 0 ? 0 : fail(errno);
}

int px_connect(NetSocket s, const NetSockaddr* addr, int len) {
  PosixSocket* p = sock(s);
  sockaddr_in sa;
  if (!p) return fail(EBADF);
  if (!to_posix(addr, len, &sa)) return fail(EINVAL);
  p->connect_enabled = true;
  // A connect that completes at once returns 0 and posts no FD_CONNECT. The caller learns of it
  // from the return value.
  if (::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
    p->connected = true;
    p->connect_enabled = false;
    return 0;
  }
  int e = errno;
  // The pump now waits for the outcome, and check_socket posts it. The caller sees -1 with
  // WSAEWOULDBLOCK, since wsa_error maps EINPROGRESS to it.
  if (e == EINPROGRESS) p->connecting = true;
  return fail(e);
}

int px_getsockname(NetSocket s, NetSockaddr* addr, int* addrlen) {
  sockaddr_in sa = {};
  socklen_t len = sizeof sa;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return fail(errno);
  if (!addr || !addrlen || *addrlen < 16) return fail(EINVAL);
  NetSockaddrIn* in = reinterpret_cast<NetSockaddrIn*>(addr);
  memset(in, 0, sizeof *in);
  in->sin_family = NET_AF_INET;
  in->sin_port = sa.sin_port;
  in->sin_addr = sa.sin_addr.s_addr;
  *addrlen = 16;
  return 0;
}

uint16_t px_htons(uint16_t v) { return ::htons(v); }
uint32_t px_htonl(uint32_t v) { return ::htonl(v); }
uint32_t px_inet_addr(const char* text) { return text ? ::inet_addr(text) : NET_INADDR_NONE; }

int px_listen(NetSocket s, int backlog) { return ::listen(s, backlog) == 0 ? 0 : fail(errno); }

uint16_t px_ntohs(uint16_t v) { return ::ntohs(v); }

int px_recv(NetSocket s, char* buf, int len, int flags) {
  PosixSocket* p = sock(s);
  if (!p) return fail(EBADF);
  ssize_t n = ::recv(s, buf, len, flags);
  // Any call re-enables FD_READ, even one that fails or leaves data behind. If data remains, the
  // next pump posts the event again.
  p->read_enabled = true;
  if (n < 0) return fail(errno);
  return static_cast<int>(n);
}

int px_send(NetSocket s, const char* buf, int len, int flags) {
  PosixSocket* p = sock(s);
  if (!p) return fail(EBADF);
  // Without MSG_NOSIGNAL, sending to a closed connection would raise SIGPIPE and end the process.
  // With it, the call fails with EPIPE.
  ssize_t n = ::send(s, buf, len, flags | MSG_NOSIGNAL);
  if (n < 0) {
    // Only a full send buffer re-enables FD_WRITE. After a successful send no event comes, so the
    // caller must keep sending until it is told to wait.
    if (errno == EWOULDBLOCK || errno == EAGAIN) p->write_enabled = true;
    return fail(errno);
  }
  return static_cast<int>(n);
}

NetSocket px_socket(int af, int type, int protocol) {
  if (af != NET_AF_INET || type != NET_SOCK_STREAM) return fail(EINVAL);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, protocol);
  if (fd < 0) return fail(errno);
  // 0 means "no socket" to the connection layer: keep clear of 0-2.
  if (fd < 3) {
    // Duplicates the descriptor to the lowest free number from 3 up, then the low one is closed.
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    if (moved < 0) return fail(errno);
    fd = moved;
  }
  if (!track(fd)) {
    ::close(fd);
    return fail(ENOMEM);
  }
  return fd;
}

NetHostent* px_gethostbyaddr(const char*, int, int) {
  g_error = WSANO_DATA;
  return nullptr;
}

NetHostent* px_gethostbyname(const char* name) {
  // The reply lives in one static buffer, as with gethostbyname itself, so the next call
  // overwrites it.
  static char buf[NET_MAXGETHOSTSTRUCT];
  NetHostent* h = nullptr;
  int err = name ? fill_hostent(name, buf, sizeof buf, &h) : WSAHOST_NOT_FOUND;
  if (err) {
    g_error = err;
    return nullptr;
  }
  return h;
}

int px_gethostname(char* name, int len) { return ::gethostname(name, len) == 0 ? 0 : fail(errno); }

int px_WSAStartup(uint16_t version, NetWsaData* data) {
  if (!data) return WSAEINVAL;
  memset(data, 0, sizeof *data);
  data->wVersion = version;
  data->wHighVersion = 0x0101;
  strcpy(data->szDescription, "POSIX sockets");
  strcpy(data->szSystemStatus, "Running");
  data->iMaxSockets = 1024;
  data->iMaxUdpDg = 0;
  return 0;
}

int px_WSACleanup() { return 0; }
int px_WSAGetLastError() { return g_error; }
int px_WSAIsBlocking() { return 0; }
int px_WSACancelBlockingCall() { return 0; }
int px_WSAUnhookBlockingHook() { return 0; }
void* px_WSASetBlockingHook(void*) { return nullptr; }

int px_setsockopt(NetSocket s, int level, int optname, const char* optval, int optlen) {
  if (!sock(s)) return fail(EBADF);
  if (level == NET_SOL_SOCKET && optname == NET_SO_LINGER) {
    if (!optval || optlen < static_cast<int>(sizeof(NetLinger))) return fail(EINVAL);
    NetLinger nl;
    memcpy(&nl, optval, sizeof nl);
    // The two structures differ in field size, so the values are converted one by one.
    linger l = {nl.l_onoff, nl.l_linger};
    return ::setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof l) == 0 ? 0 : fail(errno);
  }
  // Other options are accepted without being applied, so callers see success.
  return 0;
}

int px_ioctlsocket(NetSocket s, int32_t cmd, uint32_t* arg) {
  PosixSocket* p = sock(s);
  if (!p) return fail(EBADF);
  if (cmd != NET_FIONBIO || !arg) return fail(EINVAL);
  // Winsock refuses blocking mode while a selection is active.
  if (!*arg && p->mask) return fail(EINVAL);
  int flags = fcntl(s, F_GETFL);
  // Changes only the O_NONBLOCK bit and keeps the other flags of the descriptor.
  flags = *arg ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return fcntl(s, F_SETFL, flags) == 0 ? 0 : fail(errno);
}

// Finds only requests that the pump hasn't taken up yet. After that the answer is already queued
// and the call fails with WSAEINVAL.
int px_WSACancelAsyncRequest(NetHandle request) {
  for (Lookup** l = &g_lookups; *l; l = &(*l)->next) {
    if ((*l)->handle == reinterpret_cast<uintptr_t>(request)) {
      Lookup* gone = *l;
      *l = gone->next;
      free(gone);
      return 0;
    }
  }
  return fail(EINVAL);
}

// Replaces any earlier selection and starts its events afresh, so a close that was already posted
// can be posted again.
int px_WSAAsyncSelect(NetSocket s, void*, uint32_t msg, int32_t events) {
  PosixSocket* p = sock(s);
  if (!p) return fail(EBADF);
  int fl = fcntl(s, F_GETFL);
  fcntl(s, F_SETFL, fl | O_NONBLOCK);  // as Winsock does
  p->msg = msg;
  p->mask = static_cast<uint32_t>(events);
  p->read_enabled = p->write_enabled = true;
  p->connect_enabled = p->connecting;
  p->close_posted = false;
  // What already holds is posted at once.
  if (p->mask && !p->connecting) check_now(s);
  return 0;
}

NetHandle px_WSAAsyncGetHostByName(void*, uint32_t msg, const char* name, char* buf, int buflen) {
  // The name must fit Lookup::name with its terminator, so 255 characters is the limit.
  if (!name || !buf || strlen(name) >= sizeof(Lookup::name)) {
    g_error = WSAEINVAL;
    return nullptr;
  }
  Lookup* l = static_cast<Lookup*>(calloc(1, sizeof *l));
  if (!l) {
    g_error = 10055;
    return nullptr;
  }
  l->handle = g_next_handle++;
  l->msg = msg;
  strcpy(l->name, name);
  l->buf = buf;
  l->buflen = buflen;
  // Answered in order of asking.
  Lookup** tail = &g_lookups;
  while (*tail) tail = &(*tail)->next;
  *tail = l;
  return reinterpret_cast<NetHandle>(l->handle);
}

// Filled by position, so the order must match the members of SocketTable.
const SocketTable kPosixTable = {
    px_accept,          px_bind,        px_closesocket,   px_connect,
    px_getsockname,     px_htons,       px_htonl,         px_inet_addr,
    px_listen,          px_ntohs,       px_recv,          px_send,
    px_socket,          px_gethostbyaddr, px_gethostbyname, px_gethostname,
    px_WSAStartup,      px_WSACleanup,  px_WSAGetLastError, px_WSAIsBlocking,
    px_WSACancelBlockingCall, px_WSAUnhookBlockingHook, px_WSASetBlockingHook, px_setsockopt,
    px_ioctlsocket,     px_WSACancelAsyncRequest, px_WSAAsyncSelect, px_WSAAsyncGetHostByName,
};

// ---- Timers and purging ----

bool px_timer_start(NetSocket id, int32_t ms) {
  // A running timer with the same id wins over a free slot found earlier, so starting it again
  // moves its due time and never creates a second one.
  Timer* slot = nullptr;
  for (int i = 0; i < g_timer_count; i++) {
    if (g_timers[i].active && g_timers[i].id == id) slot = &g_timers[i];
    else if (!slot && !g_timers[i].active) slot = &g_timers[i];
  }
  if (!slot) {
    // Grows by 8 slots. The new ones are zeroed and therefore count as inactive.
    Timer* grown = static_cast<Timer*>(realloc(g_timers, (g_timer_count + 8) * sizeof *grown));
    if (!grown) return false;
    memset(grown + g_timer_count, 0, 8 * sizeof *grown);
    g_timers = grown;
    slot = &g_timers[g_timer_count];
    g_timer_count += 8;
  }
  *slot = Timer{id, now_ms() + ms, true};
  return true;
}

void px_timer_stop(NetSocket id) {
  for (int i = 0; i < g_timer_count; i++)
    if (g_timers[i].active && g_timers[i].id == id) g_timers[i].active = false;
}

// Drops the socket's queued events and closes the gaps, keeping the order of the rest. It is
// needed because closing leaves them queued, and a new socket may get the same number.
void px_purge(NetSocket s) {
  int kept = 0;
  for (int i = 0; i < g_queue_len; i++) {
    const Posted& m = g_queue[i];
    if (m.msg == UM_SOCKET_EVENT && m.wparam == static_cast<uintptr_t>(s)) continue;
    g_queue[kept++] = m;
  }
  g_queue_len = kept;
}

void dispatch(const Posted& m) {
  if (m.msg == UM_SOCKET_EVENT) {
    if (g_socket_event_handler) g_socket_event_handler(m.wparam, m.lparam);
  } else if (m.msg == UM_HOST_LOOKUP) {
    if (g_host_lookup_handler) g_host_lookup_handler(m.wparam, m.lparam);
  }
}

}  // namespace

// One round answers look-ups, waits on sockets and timers, fires due timers and then delivers the
// queue. The return value counts delivered messages, so a round that only fired a timer returns 0.
int net_posix_pump(int timeout_ms) {
  // Look-ups first: each answers with one message.
  while (Lookup* l = g_lookups) {
    g_lookups = l->next;
    int err = fill_hostent(l->name, l->buf, l->buflen, nullptr);
    // The high half holds the error and the low half the buffer length on success, the same
    // packing that the resolver's event check reads.
    post(l->msg, l->handle, static_cast<intptr_t>((static_cast<uint32_t>(err) << 16) | (err ? 0 : l->buflen)));
    free(l);
  }

  int64_t now = now_ms();
  // Messages already queued must not wait for socket activity, so poll() then only looks.
  int wait = g_queue_len ? 0 : timeout_ms;
  for (int i = 0; i < g_timer_count; i++) {
    if (!g_timers[i].active) continue;
    int64_t left = g_timers[i].due_ms - now;
    if (left < 0) left = 0;
    // Shortens the wait to the nearest timer: with a timeout of 500 ms and a timer due in 120 ms,
    // it waits 120. A negative timeout means no limit, so any timer replaces it.
    if (wait < 0 || left < wait) wait = static_cast<int>(left);
  }

  int n = 0;
  pollfd* fds = g_sock_count ? static_cast<pollfd*>(malloc(g_sock_count * sizeof(pollfd))) : nullptr;
  if (fds) {
    for (int fd = 0; fd < g_sock_count; fd++) {
      short want = g_socks[fd].open ? wanted_events(g_socks[fd]) : 0;
      if (want) fds[n++] = pollfd{fd, want, 0};
    }
  }
  if (n) {
    if (poll(fds, n, wait) > 0)
      for (int i = 0; i < n; i++)
        if (fds[i].revents && g_socks[fds[i].fd].open) check_socket(fds[i].fd, fds[i].revents);
  } else if (wait > 0) {
    // With no socket to watch, this sleeps until the timeout or the next timer. A negative wait
    // skips it, as nothing could end it.
    poll(nullptr, 0, wait);
  }
  free(fds);

  now = now_ms();
  for (int i = 0; i < g_timer_count; i++) {
    if (g_timers[i].active && g_timers[i].due_ms <= now) {
      // Cleared before the call, so a timer that the connect machine starts again for the same id
      // stays active.
      g_timers[i].active = false;  // one-shot, as the connect machine uses it
      connect_timeout_tick(g_timers[i].id);
    }
  }

  // Deliver what was queued before this point; handlers only record events.
  int count = g_queue_len, delivered = 0;
  for (int i = 0; i < count && i < g_queue_len; i++) {
    // Works on a copy, since a message posted during delivery may make realloc move the queue.
    Posted m = g_queue[i];
    dispatch(m);
    delivered++;
  }
  int rest = g_queue_len - count;
  // Messages posted during delivery move to the front and wait for the next round, so one round
  // can't go on forever.
  if (rest > 0) memmove(g_queue, g_queue + count, rest * sizeof *g_queue);
  g_queue_len = rest > 0 ? rest : 0;
  return delivered;
}

int net_posix_queued(NetSocket socket) {
  int n = 0;
  for (int i = 0; i < g_queue_len; i++)
    if (g_queue[i].msg == UM_SOCKET_EVENT && g_queue[i].wparam == static_cast<uintptr_t>(socket)) n++;
  return n;
}

// Drops messages, look-ups and timers but closes no socket: descriptors and their selections stay
// as they are.
void net_posix_reset() {
  g_queue_len = 0;
  while (Lookup* l = g_lookups) {
    g_lookups = l->next;
    free(l);
  }
  for (int i = 0; i < g_timer_count; i++) g_timers[i].active = false;
}

int net_bind(bool network_wanted) {
  g_net.available = network_wanted;
  g_net.socks = false;
  if (!network_wanted) {
    socket_table_fallback(&g_sockets);
    return 0;
  }
  // The table and the timer hooks go in before net_startup, so that it starts up through the POSIX
  // functions.
  g_sockets = kPosixTable;
  g_net_platform = NetPlatform{px_timer_start, px_timer_stop, px_purge};
  if (net_startup() != 0) {
    socket_table_fallback(&g_sockets);
    return -1;
  }
  return 0;
}

int net_unbind() {
  net_posix_reset();
  // A second call, or one without a network, returns here, so WSACleanup runs once per successful
  // start.
  if (!g_net.available) return 0;
  g_net.available = false;
  int rc = g_sockets.WSACleanup();
  socket_table_fallback(&g_sockets);
  return rc;
}

bool net_sockets_bind(bool network_wanted) {
  net_bind(network_wanted);
  // False means one thing: the network was wanted, isn't available, and nobody has been told yet.
  return !network_wanted || g_net.available || g_net.startup_reported;
}

void net_sockets_release() { net_unbind(); }
