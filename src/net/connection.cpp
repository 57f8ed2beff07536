// Connections: wait table, connect/send/receive machines, receive buffer,
// header and reply-line readers, liveness and the kept connection.
#include "net/connection.h"

#include <cstdlib>
#include <cstring>
#include "core/app.h"
#include "core/messages.h"
#include "resource.h"

// ---- Wait table ------------------------------------------------------------

namespace {

// Runs network exchanges as state machines over non-blocking sockets. Each push_ function
// allocates a request and pushes a step function; a step that would block enters its socket in the
// wait table, which blocks the task, and returns a waiting state. A later window message is
// recorded by deliver, which unblocks the task so that the step can take the event. Readers are
// stacked: the reply reader pushes sends and buffer reads, and those push receives. Results go
// through the caller's pointers, which must outlive the pushed task. A kept connection is claimed,
// used, then stored or unclaimed.
struct WaitEntry {
  NetSocket socket;  // -1 when not for a socket
  void* request;     // null when not for a look-up
  Task* task;
  uint32_t event;
  uint8_t delivered;
};

// The table starts at 32 entries and doubles, so it reaches the limit of 4096 exactly; a further
// doubling is refused.
enum { WAITS_INITIAL = 32, WAITS_LIMIT = 4096 };

// Null until the first wait. Growing may move the array, so an entry pointer must not be held
// across a call to free_entry.
WaitEntry* g_waits;
int g_wait_capacity;

// Free means neither key is set. Zeroed memory would not count as free, because socket 0 differs
// from -1, so new entries go through entry_clear.
bool entry_free(const WaitEntry& e) { return e.socket == -1 && !e.request; }

void entry_clear(WaitEntry& e) {
  e.socket = -1;
  e.request = nullptr;
  e.task = nullptr;
  e.event = 0;
  e.delivered = 0;
}

// Must not be asked for -1: free entries and look-up entries hold that value and would match. That
// is why wait_for_socket and socket_notify turn it away first.
WaitEntry* find_socket(NetSocket s) {
  for (int i = 0; i < g_wait_capacity; i++)
    if (g_waits[i].socket == s) return &g_waits[i];
  return nullptr;
}

// Null is refused because entries that wait for a socket have a null request and would match.
WaitEntry* find_request(void* r) {
  if (!r) return nullptr;
  for (int i = 0; i < g_wait_capacity; i++)
    if (g_waits[i].request == r) return &g_waits[i];
  return nullptr;
}

// A free entry, growing the table when it is full; null when it cannot grow.
WaitEntry* free_entry() {
  for (int i = 0; i < g_wait_capacity; i++)
    if (entry_free(g_waits[i])) return &g_waits[i];
  int capacity = g_wait_capacity ? g_wait_capacity * 2 : WAITS_INITIAL;
  if (capacity > WAITS_LIMIT) return nullptr;
  // On failure the old array is still valid and stays in g_waits; the globals change only after
  // the new part has been cleared.
  WaitEntry* grown = static_cast<WaitEntry*>(realloc(g_waits, capacity * sizeof *grown));
  if (!grown) return nullptr;
  for (int i = g_wait_capacity; i < capacity; i++) entry_clear(grown[i]);
  WaitEntry* e = &grown[g_wait_capacity];
  g_waits = grown;
  g_wait_capacity = capacity;
  return e;
}

// A second notification before the task ran adds its event bits; the first
// error is kept. A real event wins over a time-out that raced it.
void deliver(WaitEntry* e, uint32_t event) {
  // Either nothing is recorded yet or just a time-out, which a real event replaces. A time-out
  // arriving after a real event matches neither branch and changes nothing.
  if (!e->delivered || e->event == NET_EVENT_TIMEOUT) {
    if (!(e->delivered && event == NET_EVENT_TIMEOUT)) e->event = event;
  } else if (event != NET_EVENT_TIMEOUT) {
    // The error sits in the high 16 bits and the event bits in the low ones. FD_READ followed by
    // FD_CLOSE, both without error, leaves both bits set, so a reader must test bits and not
    // compare the whole value.
    uint32_t error = net_event_error(e->event) ? net_event_error(e->event) : net_event_error(event);
    e->event = (error << 16) | net_event_bits(e->event) | net_event_bits(event);
  }
  e->delivered = 1;
  task_unblock(e->task);
}

// Returns 1 and fills *event when a notification has come, 0 when the task has been blocked again,
// and -1 when no entry exists. Taking an event frees the entry, so a step that wants another one
// must register again.
int take(WaitEntry* e, uint32_t* event) {
  if (!e) return -1;
  if (!e->delivered) {
    // Woken by something else (a modal call's unblock): keep waiting.
    task_block(e->task);
    return 0;
  }
  *event = e->event;
  entry_clear(*e);
  return 1;
}

// For WSAAsyncSelect messages wparam is the socket and lparam holds the event in its low word and
// the error in its high word, the layout that deliver works with.
void on_socket_message(uintptr_t wparam, intptr_t lparam) {
  socket_notify(static_cast<NetSocket>(wparam), static_cast<uint32_t>(lparam));
}

void on_lookup_message(uintptr_t wparam, intptr_t lparam) {
  request_notify(reinterpret_cast<void*>(wparam), static_cast<uint32_t>(lparam));
}

}  // namespace

// Empties the table and installs the hooks that feed it, so it has to run before the first wait;
// without the handlers no notification would reach deliver. Tasks that are still blocked are not
// woken.
void socket_waits_clear() {
  free(g_waits);
  g_waits = nullptr;
  g_wait_capacity = 0;
  g_task_killed_hook = socket_waits_purge_task;
  g_socket_event_handler = on_socket_message;
  g_host_lookup_handler = on_lookup_message;
}

// Registers the current task and blocks it; fails outside a task, for -1 or when the table is
// full. An existing entry for the socket is reused and its recorded event wiped, so call this only
// when no untaken event matters. Callers do so right after an operation reported that it would
// block, in the same step.
int wait_for_socket(NetSocket socket) {
  Task* t = task_current();
  if (!t || socket == -1) return -1;
  WaitEntry* e = find_socket(socket);
  if (!e) e = free_entry();
  if (!e) return -1;
  e->socket = socket;
  e->request = nullptr;
  e->task = t;
  e->event = 0;
  e->delivered = 0;
  task_block(t);
  return 0;
}

int wait_for_request(void* request) {
  Task* t = task_current();
  if (!t || !request) return -1;
  WaitEntry* e = find_request(request);
  if (!e) e = free_entry();
  if (!e) return -1;
  // The -1 keeps find_socket from matching this entry.
  e->socket = -1;
  e->request = request;
  e->task = t;
  e->event = 0;
  e->delivered = 0;
  task_block(t);
  return 0;
}

int take_socket_event(NetSocket socket, uint32_t* event) { return take(find_socket(socket), event); }
int take_request_event(void* request, uint32_t* event) { return take(find_request(request), event); }

void forget_socket(NetSocket socket) {
  if (WaitEntry* e = find_socket(socket)) entry_clear(*e);
}

void forget_request(void* request) {
  if (WaitEntry* e = find_request(request)) entry_clear(*e);
}

void socket_notify(NetSocket socket, uint32_t event) {
  if (socket == -1) return;
  if (WaitEntry* e = find_socket(socket)) deliver(e, event);
}

void request_notify(void* request, uint32_t event) {
  if (WaitEntry* e = find_request(request)) deliver(e, event);
}

// A time-out travels the same way as a socket event, so deliver decides which one wins if both
// arrive before the task runs.
void connect_timeout_tick(NetSocket socket) { socket_notify(socket, NET_EVENT_TIMEOUT); }

// Clearing the dead task's entries keeps a late notification from unblocking it through a stale
// pointer.
void socket_waits_purge_task(Task* t) {
  for (int i = 0; i < g_wait_capacity; i++)
    if (g_waits[i].task == t) entry_clear(g_waits[i]);
  // A kept connection in the middle of a dead task's exchange is in an
  // unknown state: nobody may reuse it.
  for (WindowContext* w = g_window_list; w; w = w->next)
    if (w->connection.in_use && w->connection.in_use == t->id) kept_connection_close(&w->connection);
}

int socket_waits_count() {
  int n = 0;
  for (int i = 0; i < g_wait_capacity; i++)
    if (!entry_free(g_waits[i])) n++;
  return n;
}

// ---- Platform timers ---------------------------------------------------------

namespace {
bool no_timer_start(NetSocket, int32_t) { return false; }
void no_timer_stop(NetSocket) {}
void no_purge(NetSocket) {}
}  // namespace

NetPlatform g_net_platform = {no_timer_start, no_timer_stop, no_purge};

// ---- Sockets -----------------------------------------------------------------

static int last_error() { return g_sockets.WSAGetLastError(); }

// Returns a non-blocking TCP socket, or -1 with nothing left open.
NetSocket socket_open() {
  NetSocket s = g_sockets.socket(NET_AF_INET, NET_SOCK_STREAM, NET_IPPROTO_TCP);
  if (s == NET_INVALID_SOCKET) return -1;
  uint32_t on = 1;
  // The send, receive and connect steps count on WSAEWOULDBLOCK; a blocking socket would stop all
  // tasks inside one call.
  if (g_sockets.ioctlsocket(s, NET_FIONBIO, &on) != 0) {
    g_sockets.closesocket(s);
    return -1;
  }
  // Lingering is off, so closesocket returns at once and unsent data goes out in the background.
  NetLinger linger = {0, 0};
  g_sockets.setsockopt(s, NET_SOL_SOCKET, NET_SO_LINGER, reinterpret_cast<const char*>(&linger), sizeof linger);
  return s;
}

void socket_close(NetSocket socket) {
  // 0 is the "no socket" of a failed connect, never one of ours.
  if (socket <= 0) return;
  // Notifications already queued for this number would otherwise be taken
  // for the next socket that gets it.
  g_net_platform.notifications_purge(socket);
  // This too must come before closesocket: once the number is given back, a new socket may get it
  // and would find the old entry.
  forget_socket(socket);
  g_sockets.closesocket(socket);
}

// Each call replaces the socket's earlier event mask, and 0 ends notification. The messages go to
// the hidden window and from there to on_socket_message. Returns 0 on success.
int socket_select(NetSocket socket, uint32_t events) {
  return g_sockets.WSAAsyncSelect(socket, g_app.hidden_window, UM_SOCKET_EVENT, static_cast<int32_t>(events));
}

// ---- Connect -----------------------------------------------------------------

int32_t connect_timeout_for(int count) {
  // The configured time is shared among the host's addresses: 60 s over 3 addresses gives 20000 ms
  // each. The lower bound can raise that share, so all attempts together may take longer than the
  // setting.
  if (count < 1) count = 1;
  // Multiplied in 64 bits, since the seconds times 1000 could overflow an int.
  int64_t ms = static_cast<int64_t>(g_net_settings.connect_timeout_s) * 1000 / count;
  if (ms < CONNECT_MIN_TIMEOUT_MS) ms = CONNECT_MIN_TIMEOUT_MS;
  if (ms > 0x7fffffff) ms = 0x7fffffff;
  return static_cast<int32_t>(ms);
}

// Errors after which the host's next address is worth a try, whether connect
// reported them at once or in its event.
static bool connect_error_retries(int error) {
  return error == WSAENETUNREACH || error == WSAENOTCONN || error == WSAETIMEDOUT || error == WSAECONNREFUSED;
}

// The timer is stopped first because it is identified by the socket, whose number is lost below.
// With -1 stored and timer_running cleared, a second call does nothing.
static void connect_drop_socket(ConnectRequest* r) {
  if (r->timer_running) {
    g_net_platform.timer_stop(r->socket);
    r->timer_running = 0;
  }
  if (r->socket > 0) {
    socket_select(r->socket, 0);
    socket_close(r->socket);
  }
  r->socket = -1;
}

// Ends the whole request. The caller gets 0 as its socket, a value that socket_close ignores.
static int32_t connect_fail(ConnectRequest* r) {
  connect_drop_socket(r);
  *r->socket_out = 0;
  *r->result = -1;
  return STATE_DONE;
}

static int32_t connect_success(ConnectRequest* r) {
  if (r->timer_running) {
    g_net_platform.timer_stop(r->socket);
    r->timer_running = 0;
  }
  // Notification for FD_CONNECT ends here; the next send or receive on the socket sets its own
  // mask.
  socket_select(r->socket, 0);
  *r->socket_out = r->socket;
  *r->result = 0;
  if (r->used_address) *r->used_address = r->addresses->addresses[r->current_index];
  // The address that worked becomes the preferred one, so the next connect using this list starts
  // with it. The cache is told only when that changes something and a host name was given.
  if (r->current_index != r->addresses->preferred) {
    r->addresses->preferred = r->current_index;
    if (r->name[0]) address_cache_note_success(r->name, r->addresses);
  }
  r->socket = -1;  // the caller's now
  return STATE_DONE;
}

// Walks the addresses as a ring and gives up on coming back to the start: with 3 addresses and
// first_index 2 it tries 2, 0 and 1. With a single address the first step is already back at the
// start, so there is no second try.
static int32_t connect_next(ConnectRequest* r) {
  connect_drop_socket(r);
  r->current_index = static_cast<int16_t>((r->current_index + 1) % r->addresses->count);
  if (r->current_index == r->first_index) return connect_fail(r);
  return CONNECT_ATTEMPT;
}

// An error outside the retry list ends the request even if addresses remain.
static int32_t connect_error(ConnectRequest* r, int error) {
  if (connect_error_retries(error)) return connect_next(r);
  return connect_fail(r);
}

// Makes one attempt at the current address. Trouble with the socket itself, such as failing to
// open it or to select events, ends the request, since another address would not change it.
static int32_t connect_attempt(ConnectRequest* r) {
  NetSocket s = socket_open();
  if (s < 0) return connect_fail(r);
  r->socket = s;
  // Selected before connect is called, so that the completion has a mask to be reported under.
  if (socket_select(s, FD_CONNECT) != 0) return connect_fail(r);
  r->address.sin_addr = r->addresses->addresses[r->current_index];
  if (g_sockets.connect(s, reinterpret_cast<const NetSockaddr*>(&r->address), sizeof r->address) == 0)
    return connect_success(r);
  int error = last_error();
  if (error != WSAEWOULDBLOCK) return connect_error(r, error);
  // The wait is registered before the timer starts, so that a time-out finds an entry to be
  // delivered to.
  if (wait_for_socket(s) != 0) return connect_fail(r);
  r->timer_running = g_net_platform.timer_start(s, r->timeout_ms) ? 1 : 0;
  return CONNECT_WAIT;
}

// Starts at the preferred address and alternates between attempting and waiting until one address
// answers or all have been tried. Between attempts it returns CONNECT_ATTEMPT, so the next try
// begins in a fresh step.
int32_t connect_fn(WindowContext* w, int32_t state, void** data) {
  ConnectRequest* r = static_cast<ConnectRequest*>(*data);
  switch (state) {
    case STATE_START: {
      r->socket = -1;
      AddressList* list = r->addresses;
      // An empty list has nothing to try (and nothing to divide the time-out by).
      if (!list || list->count < 1 || list->count > ADDRESS_MAX) {
        *r->socket_out = 0;
        *r->result = -1;
        return STATE_DONE;
      }
      // A stale preference would index outside the list, so it falls back to the first address.
      if (list->preferred < 0 || list->preferred >= list->count) list->preferred = 0;
      memset(&r->address, 0, sizeof r->address);
      r->address.sin_family = NET_AF_INET;
      r->address.sin_port = r->port;
      r->first_index = r->current_index = list->preferred;
      r->timeout_ms = connect_timeout_for(list->count);
      return connect_attempt(r);
    }
    case CONNECT_ATTEMPT:
      return connect_attempt(r);
    case CONNECT_WAIT: {
      uint32_t event = 0;
      int got = take_socket_event(r->socket, &event);
      // take has blocked the task again, so the state stays as it is.
      if (got == 0) return CONNECT_WAIT;
      if (got < 0) return connect_fail(r);
      if (event == NET_EVENT_TIMEOUT) {
        r->timer_running = 0;  // a one-shot timer that has fired
        return connect_next(r);
      }
      // The event did not concern the connect. Taking it freed the entry, so the wait has to be
      // registered anew.
      if (!(net_event_bits(event) & FD_CONNECT)) {
        if (wait_for_socket(r->socket) != 0) return connect_fail(r);
        return CONNECT_WAIT;
      }
      int error = static_cast<int>(net_event_error(event));
      if (error == 0) return connect_success(r);
      return connect_error(r, error);
    }
    case STATE_ABORT:
    default:
      if (r->socket > 0) forget_socket(r->socket);
      return connect_fail(r);
  }
}

// Connects to the first address in the list that answers. On success *socket_out belongs to the
// caller. The list is not copied and may have its preferred index changed, and port goes into the
// address unchanged, so it must be in network byte order.
int push_connect(NetSocket* socket_out, AddressList* addresses, uint16_t port, int32_t* result,
                 uint32_t* used_address, const char* name) {
  ConnectRequest* r = static_cast<ConnectRequest*>(calloc(1, sizeof *r));
  if (!r) {
    report_message(task_window(task_current()), MSG_NO_MEMORY, nullptr, nullptr);
    *socket_out = 0;
    *result = -1;
    return -1;
  }
  r->socket_out = socket_out;
  r->addresses = addresses;
  r->port = port;
  r->result = result;
  r->used_address = used_address;
  // A name that does not fit is left empty; the connect still runs, but the address cache is not
  // told of its success.
  if (name && strlen(name) < sizeof r->name) strcpy(r->name, name);
  *result = -1;
  if (task_push(connect_fn, r) != 0) {
    *socket_out = 0;
    return -1;
  }
  return 0;
}

// Connects a socket that the caller opened, to one address, without a timer or retries. The socket
// stays the caller's and is not closed here even on failure.
int32_t connect_one_fn(WindowContext* w, int32_t state, void** data) {
  ConnectOneRequest* r = static_cast<ConnectOneRequest*>(*data);
  switch (state) {
    case STATE_START: {
      *r->result = -1;
      if (socket_select(r->socket, FD_CONNECT) != 0) return STATE_DONE;
      int rc = g_sockets.connect(r->socket, reinterpret_cast<const NetSockaddr*>(&r->address), sizeof r->address);
      // If the wait cannot be registered, rc is still nonzero and the lines below report a
      // failure.
      if (rc != 0 && last_error() == WSAEWOULDBLOCK && wait_for_socket(r->socket) == 0) return NET_WAIT;
      *r->result = rc == 0 ? 0 : -1;
      socket_select(r->socket, 0);
      return STATE_DONE;
    }
    case NET_WAIT: {
      uint32_t event = 0;
      int got = take_socket_event(r->socket, &event);
      if (got == 0) return NET_WAIT;
      if (got > 0 && !(net_event_bits(event) & FD_CONNECT)) {
        if (wait_for_socket(r->socket) == 0) return NET_WAIT;
        // Makes the assignment below report failure when waiting again was not possible.
        got = -1;
      }
      *r->result = got > 0 && net_event_error(event) == 0 ? 0 : -1;
      socket_select(r->socket, 0);
      return STATE_DONE;
    }
    default:
      forget_socket(r->socket);
      socket_select(r->socket, 0);
      *r->result = -1;
      return STATE_DONE;
  }
}

int push_connect_one(NetSocket socket, uint32_t address, uint16_t port, int32_t* result) {
  *result = -1;
  ConnectOneRequest* r = static_cast<ConnectOneRequest*>(calloc(1, sizeof *r));
  if (!r) {
    report_message(task_window(task_current()), MSG_NO_MEMORY, nullptr, nullptr);
    return -1;
  }
  r->socket = socket;
  r->address.sin_family = NET_AF_INET;
  r->address.sin_port = port;
  r->address.sin_addr = address;
  r->result = result;
  return task_push(connect_one_fn, r);
}

// ---- Send and receive ----------------------------------------------------------

static int32_t send_finish(SendRequest* r, int32_t result) {
  // Leaves the socket without a mask, so no notification from this send reaches the operation that
  // follows.
  socket_select(r->socket, 0);
  *r->result = result;
  return STATE_DONE;
}

// Sends until all bytes are accepted, going on from where a partial send stopped: if 4096 of 10000
// bytes were taken, the next call offers the remaining 5904. A return of 0 counts as failure, and
// a length of 0 finishes at once with result 0.
static int32_t send_more(SendRequest* r) {
  while (r->sent < r->length) {
    int n = g_sockets.send(r->socket, r->data + r->sent, r->length - r->sent, 0);
    if (n > 0) {
      r->sent += n;
      continue;
    }
    if (n < 0 && last_error() == WSAEWOULDBLOCK && wait_for_socket(r->socket) == 0) return NET_WAIT;
    return send_finish(r, -1);
  }
  return send_finish(r, r->length);
}

int32_t send_fn(WindowContext* w, int32_t state, void** data) {
  SendRequest* r = static_cast<SendRequest*>(*data);
  switch (state) {
    case STATE_START:
      r->sent = 0;
      // The peer closing while we wait to write must end the wait too.
      if (socket_select(r->socket, FD_WRITE | FD_CLOSE) != 0) return send_finish(r, -1);
      return send_more(r);
    case NET_WAIT: {
      uint32_t event = 0;
      int got = take_socket_event(r->socket, &event);
      if (got == 0) return NET_WAIT;
      // A close ends the send even when FD_WRITE came in the same event.
      if (got < 0 || (net_event_bits(event) & FD_CLOSE)) return send_finish(r, -1);
      if (!(net_event_bits(event) & FD_WRITE)) {
        if (wait_for_socket(r->socket) == 0) return NET_WAIT;
        return send_finish(r, -1);
      }
      if (net_event_error(event)) return send_finish(r, -1);
      return send_more(r);
    }
    default:
      forget_socket(r->socket);
      return send_finish(r, -1);
  }
}

// The result is either the full length or -1; a partly sent block is not reported as such. The
// data is not copied and must stay valid until the task ends.
int push_send(NetSocket socket, const char* data, int32_t length, int32_t* result) {
  *result = -1;
  SendRequest* r = static_cast<SendRequest*>(calloc(1, sizeof *r));
  if (!r) {
    report_message(task_window(task_current()), MSG_NO_MEMORY, nullptr, nullptr);
    return -1;
  }
  r->socket = socket;
  r->data = data;
  r->length = length;
  r->result = result;
  return task_push(send_fn, r);
}

static int32_t recv_finish(RecvRequest* r, int32_t result) {
  socket_select(r->socket, 0);
  *r->result = result;
  return STATE_DONE;
}

// Delivers whatever a single read returns, which may be less than the capacity. The result is the
// byte count, 0 when the peer has closed, or -1 on an error.
int32_t recv_fn(WindowContext* w, int32_t state, void** data) {
  RecvRequest* r = static_cast<RecvRequest*>(*data);
  switch (state) {
    case STATE_START: {
      if (socket_select(r->socket, FD_READ | FD_CLOSE) != 0) return recv_finish(r, -1);
      // Tried before any waiting, because the bytes may already be there.
      int n = g_sockets.recv(r->socket, r->buffer, r->capacity, 0);
      if (n >= 0) return recv_finish(r, n);
      if (last_error() == WSAEWOULDBLOCK && wait_for_socket(r->socket) == 0) return NET_WAIT;
      return recv_finish(r, -1);
    }
    case NET_WAIT: {
      uint32_t event = 0;
      int got = take_socket_event(r->socket, &event);
      if (got == 0) return NET_WAIT;
      if (got < 0) return recv_finish(r, -1);
      uint32_t bits = net_event_bits(event);
      if (!(bits & (FD_READ | FD_CLOSE))) {
        if (wait_for_socket(r->socket) == 0) return NET_WAIT;
        return recv_finish(r, -1);
      }
      // Read even when FD_CLOSE has come, since the peer's last bytes can still be queued. Later
      // calls collect the rest and finally see 0.
      int n = g_sockets.recv(r->socket, r->buffer, r->capacity, 0);
      if (n >= 0) return recv_finish(r, n);
      if (last_error() != WSAEWOULDBLOCK) return recv_finish(r, -1);
      // FD_CLOSE comes once: after it a read that would block can only mean
      // the connection is gone, and waiting would never end.
      if (bits & FD_CLOSE) return recv_finish(r, 0);
      if (wait_for_socket(r->socket) == 0) return NET_WAIT;
      return recv_finish(r, -1);
    }
    default:
      forget_socket(r->socket);
      return recv_finish(r, -1);
  }
}

// The buffer is written by a later step, so it must stay in place until the task ends.
int push_recv(NetSocket socket, char* buffer, int32_t capacity, int32_t* result) {
  *result = -1;
  RecvRequest* r = static_cast<RecvRequest*>(calloc(1, sizeof *r));
  if (!r) {
    report_message(task_window(task_current()), MSG_NO_MEMORY, nullptr, nullptr);
    return -1;
  }
  r->socket = socket;
  r->buffer = buffer;
  r->capacity = capacity;
  r->result = result;
  return task_push(recv_fn, r);
}

// ---- Segmented receive buffer ------------------------------------------------

ConnBuffer* buffer_new(NetSocket socket) {
  // malloc leaves the data undefined; only the bytes from read up to end count, and both pointers
  // stay within the segment's own array.
  ConnBuffer* b = static_cast<ConnBuffer*>(malloc(sizeof *b));
  if (!b) return nullptr;
  b->read = b->end = b->data;
  b->socket = socket;
  b->next = nullptr;
  return b;
}

// Frees the segment and all that follow it, and accepts null. The socket is not closed; it has its
// own owner.
void buffer_free(ConnBuffer* buffer) {
  while (buffer) {
    ConnBuffer* next = buffer->next;
    free(buffer);
    buffer = next;
  }
}

// The first segment survives because callers hold a pointer to it; its socket stays too.
void buffer_reset(ConnBuffer* buffer) {
  if (!buffer) return;
  buffer_free(buffer->next);
  buffer->next = nullptr;
  buffer->read = buffer->end = buffer->data;
}

enum { BUFFER_READ_DONE = 1 };

// Replaces the segment's contents with one receive, so unread bytes are lost and the caller must
// have used them up first.
int32_t buffer_read_fn(WindowContext* w, int32_t state, void** data) {
  BufferReadRequest* r = static_cast<BufferReadRequest*>(*data);
  ConnBuffer* seg = r->segment;
  switch (state) {
    case STATE_START:
      seg->read = seg->end = seg->data;
      if (push_recv(seg->socket, seg->data, CONN_SEGMENT_SIZE, &r->count) != 0) {
        *r->status = -1;
        return STATE_DONE;
      }
      // The pushed receive runs before this state is entered, so r->count is settled by then.
      return BUFFER_READ_DONE;
    case BUFFER_READ_DONE:
      // A close or an error leaves the segment empty; the status still tells 0 from -1.
      seg->end = r->count > 0 ? seg->data + r->count : seg->data;
      *r->status = r->count;
      return STATE_DONE;
    default:
      seg->read = seg->end = seg->data;
      *r->status = -1;
      return STATE_DONE;
  }
}

int push_buffer_read(ConnBuffer* segment, int32_t* status) {
  *status = -1;
  BufferReadRequest* r = static_cast<BufferReadRequest*>(calloc(1, sizeof *r));
  if (!r) {
    report_message(task_window(task_current()), MSG_NO_MEMORY, nullptr, nullptr);
    return -1;
  }
  r->segment = segment;
  r->status = status;
  return task_push(buffer_read_fn, r);
}

// ---- Header reader -------------------------------------------------------------

int32_t header_scan(HeaderScan* scan, const char* bytes, int32_t len) {
  // Looks for the blank line that ends a header. Progress lives in scan, so an end split between
  // two reads is still found. For "A\r\n\r\n" crlf goes 1, 2, 3, 4 and the result is 5, the offset
  // just after the end; -1 asks for more bytes.
  for (int32_t i = 0; i < len; i++) {
    char c = bytes[i];
    if (c == '\r') {
      // Only a CR right after a full CR LF advances to 3; any other CR starts over at 1, so CR CR
      // LF counts as one line end.
      scan->crlf = (scan->crlf == 2) ? 3 : 1;
      scan->lflf = 0;
    } else if (c == '\n') {
      scan->crlf = (scan->crlf == 1 || scan->crlf == 3) ? scan->crlf + 1 : 0;
      scan->lflf++;
      // Two LFs in a row are accepted as well, which also covers a line ending in CR LF followed
      // by a bare LF.
      if (scan->crlf == 4 || scan->lflf == 2) return i + 1;
    } else {
      scan->crlf = 0;
      scan->lflf = 0;
    }
  }
  return -1;
}

enum { HEADER_READ_WAIT = 1 };

static int32_t header_finish(HeaderReadRequest* r, int32_t status) {
  *r->status = status;
  return STATE_DONE;
}

// Reads into the free end of the current segment; a full segment gets a
// new one after it, so a header that trickles in byte by byte still fills
// whole segments.
static int32_t header_read_more(WindowContext* w, HeaderReadRequest* r) {
  ConnBuffer* seg = r->current;
  if (seg->end >= seg->data + CONN_SEGMENT_SIZE) {
    // A peer that never ends its header must not take all our memory.
    if (r->segments >= HEADER_MAX_SEGMENTS) return header_finish(r, HEADER_READ_ERROR);
    ConnBuffer* next = buffer_new(seg->socket);
    if (!next) {
      report_message(w, MSG_NO_MEMORY, nullptr, nullptr);
      return header_finish(r, HEADER_READ_ERROR);
    }
    // Linked in at once, so that freeing or resetting the chain from its first segment also
    // reaches this one.
    seg->next = next;
    r->current = seg = next;
    r->segments++;
  }
  // Marks where the new bytes will start, so that earlier bytes are not scanned twice.
  r->scan_from = seg->end;
  // At least 1 here, because a full segment was replaced above; a read of length 0 could be
  // mistaken for the peer's close.
  int32_t room = static_cast<int32_t>(seg->data + CONN_SEGMENT_SIZE - seg->end);
  if (push_recv(seg->socket, seg->end, room, &r->read_status) != 0) return header_finish(r, HEADER_READ_ERROR);
  return HEADER_READ_WAIT;
}

// Collects a header into the chain that starts at r->first. The read pointers are not advanced, so
// the caller finds the header, and any bytes that arrived behind it, from the start of the chain.
int32_t buffer_read_header_fn(WindowContext* w, int32_t state, void** data) {
  HeaderReadRequest* r = static_cast<HeaderReadRequest*>(*data);
  switch (state) {
    case STATE_START:
      buffer_reset(r->first);
      r->current = r->first;
      r->segments = 1;
      r->scan = HeaderScan{};
      return header_read_more(w, r);
    case HEADER_READ_WAIT: {
      if (r->read_status < 0) return header_finish(r, HEADER_READ_ERROR);
      // The peer closed before the blank line came; the bytes received so far remain in the chain.
      if (r->read_status == 0) return header_finish(r, HEADER_READ_EOF);
      ConnBuffer* seg = r->current;
      // The receive wrote past end without moving it, so the new bytes join the segment here.
      seg->end += r->read_status;
      if (seg == r->first) {
        for (const char* p = r->scan_from; p < seg->end; p++)
          if (static_cast<unsigned char>(*p) & 0x80) return header_finish(r, HEADER_READ_NOT_HEADER);
      }
      if (header_scan(&r->scan, r->scan_from, static_cast<int32_t>(seg->end - r->scan_from)) >= 0)
        return header_finish(r, HEADER_READ_COMPLETE);
      return header_read_more(w, r);
    }
    default:
      buffer_reset(r->first);
      return header_finish(r, HEADER_READ_ERROR);
  }
}

int push_read_header(ConnBuffer* first, int32_t* status) {
  *status = HEADER_READ_ERROR;
  HeaderReadRequest* r = static_cast<HeaderReadRequest*>(calloc(1, sizeof *r));
  if (!r) {
    report_message(task_window(task_current()), MSG_NO_MEMORY, nullptr, nullptr);
    return -1;
  }
  r->first = first;
  r->status = status;
  return task_push(buffer_read_header_fn, r);
}

// ---- Reply lines -----------------------------------------------------------------

int32_t reply_number(const char* line) {
  // Gives the number that opens a reply line, so "220 ready" yields 220, and -1 when the line is
  // null or starts with anything but a digit.
  if (!line || *line < '0' || *line > '9') return -1;
  int32_t n = 0;
  // Nine digits at most, so the value stays below the int32_t limit.
  for (int i = 0; i < 9 && line[i] >= '0' && line[i] <= '9'; i++) n = n * 10 + (line[i] - '0');
  return n;
}

// The first segment is the one the caller holds: when it is used up and the
// header reader left more segments behind, their bytes move into it.
static bool reply_refill_from_chain(ConnBuffer* b) {
  // Loops because a following segment may itself be empty. The copy fits since all segments have
  // the same array size, and it starts at next->read, so bytes already consumed do not come back.
  while (b->read >= b->end && b->next) {
    ConnBuffer* next = b->next;
    size_t n = static_cast<size_t>(next->end - next->read);
    memcpy(b->data, next->read, n);
    b->read = b->data;
    b->end = b->data + n;
    b->next = next->next;
    free(next);
  }
  return b->read < b->end;
}

static int32_t reply_finish(ReplyRequest* r, bool complete) {
  // The line needs a byte beyond REPLY_LINE_MAX for this terminator, and so does the caller's
  // line_out.
  r->line[r->count] = 0;
  if (r->line_out) memcpy(r->line_out, r->line, static_cast<size_t>(r->count) + 1);
  *r->reply = complete ? reply_number(r->line) : -1;
  return STATE_DONE;
}

// Takes bytes from the buffer, then from the chain, and goes to the socket only when both are used
// up. It stops right after the LF, so further lines that came in the same read wait for the next
// call.
static int32_t reply_scan(ReplyRequest* r) {
  ConnBuffer* b = r->buffer;
  for (;;) {
    while (b->read < b->end) {
      char c = *b->read++;
      if (c == '\r') continue;
      if (c == '\n') return reply_finish(r, true);
      // Characters beyond the limit are dropped, yet the line is consumed up to its LF, so the
      // next reply starts at the right place.
      if (r->count < REPLY_LINE_MAX) r->line[r->count++] = c;
    }
    if (!reply_refill_from_chain(b)) break;
  }
  // This read overwrites the segment, which is empty by now.
  if (push_buffer_read(b, &r->status) != 0) return reply_finish(r, false);
  return REPLY_READING;
}

// Sends the command if there is one, then reads one line. The command copy must live until the
// send has finished, so it is freed in REPLY_SENT, or on the paths that end earlier.
int32_t read_reply_fn(WindowContext* w, int32_t state, void** data) {
  ReplyRequest* r = static_cast<ReplyRequest*>(*data);
  switch (state) {
    case STATE_START:
      r->count = 0;
      if (r->command) {
        if (push_send(r->buffer->socket, r->command, static_cast<int32_t>(strlen(r->command)), &r->status) != 0) {
          free(r->command);
          r->command = nullptr;
          return reply_finish(r, false);
        }
        return REPLY_SENT;
      }
      return reply_scan(r);
    case REPLY_SENT:
      free(r->command);
      r->command = nullptr;
      if (r->status < 0) return reply_finish(r, false);
      return reply_scan(r);
    case REPLY_READING:
      // The connection ending in the middle of a line ends the reply too.
      if (r->status <= 0) return reply_finish(r, false);
      return reply_scan(r);
    default:
      free(r->command);
      r->command = nullptr;
      *r->reply = -1;
      return STATE_DONE;
  }
}

// The command is copied, so the caller may release its own at once. A null command reads another
// line without sending anything, as needed for replies of several lines. line_out may be null and
// starts out empty.
int push_read_reply(ConnBuffer* buffer, int32_t* reply, char* line_out, const char* command) {
  *reply = -1;
  if (line_out) line_out[0] = 0;
  ReplyRequest* r = static_cast<ReplyRequest*>(calloc(1, sizeof *r));
  char* copy = nullptr;
  if (r && command) {
    copy = static_cast<char*>(malloc(strlen(command) + 1));
    if (copy) strcpy(copy, command);
  }
  if (!r || (command && !copy)) {
    free(r);
    report_message(task_window(task_current()), MSG_NO_MEMORY, nullptr, nullptr);
    return -1;
  }
  r->buffer = buffer;
  r->reply = reply;
  r->line_out = line_out;
  r->command = copy;
  return task_push(read_reply_fn, r);
}

// ---- Liveness and the kept connection ------------------------------------------

enum { ALIVE_MAX_READS = 32 };

// Returns 0 if the connection can be used again and -1 otherwise. A read that would block is the
// good answer: the peer has neither closed nor sent anything more. At most 32 reads of 2048 bytes,
// 65536 in all, are discarded before giving up.
int connection_alive(NetSocket socket) {
  if (socket <= 0) return -1;
  uint32_t on = 1;
  if (g_sockets.ioctlsocket(socket, NET_FIONBIO, &on) != 0) return -1;
  char scratch[2048];
  for (int i = 0; i < ALIVE_MAX_READS; i++) {
    int n = g_sockets.recv(socket, scratch, sizeof scratch, 0);
    if (n > 0) continue;  // left over from the last exchange: discarded
    if (n == 0) return -1;
    return last_error() == WSAEWOULDBLOCK ? 0 : -1;
  }
  return -1;  // a peer that keeps talking unasked is no connection to reuse
}

static uint32_t current_task_id() {
  Task* t = task_current();
  // Outside a task the id is all ones and not 0, so a claim made there still marks the record as
  // in use.
  return t ? t->id : 0xffffffffu;
}

// Closes the socket for the three kinds that hold one, and frees the buffer in any case. With the
// kind set to KEPT_NONE, a second call closes nothing.
void kept_connection_close(KeptConnection* kept) {
  if (!kept) return;
  if (kept->kind == KEPT_FTP || kept->kind == KEPT_NEWS || kept->kind == KEPT_HTTP) {
    socket_close(kept->socket);
    kept->socket = -1;
    kept->address = 0;
    kept->kind = KEPT_NONE;
  }
  buffer_free(kept->buffer);
  kept->buffer = nullptr;
  kept->in_use = 0;
}

static bool list_has(const AddressList* list, uint32_t address) {
  for (int i = 0; i < list->count && i < ADDRESS_MAX; i++)
    if (list->addresses[i] == address) return true;
  return false;
}

// Returns the kept socket and marks it as the current task's, or returns -1 when the caller must
// connect anew. The record keeps the socket; the claim ends with a store, an unclaim or a close.
NetSocket kept_connection_claim(KeptConnection* kept, int32_t kind, const AddressList* addresses) {
  if (!kept || kept->kind == KEPT_NONE) return -1;
  uint32_t me = current_task_id();
  if (kept->in_use && kept->in_use != me) return -1;  // another task's exchange: leave it alone
  // The liveness check comes last because it reads from the socket and discards what it finds.
  // Null addresses mean that the peer's address does not matter.
  bool fits = kept->kind == kind && (!addresses || list_has(addresses, kept->address)) &&
              connection_alive(kept->socket) == 0;
  // A record that does not fit is closed, also when it is alive but of another kind, which leaves
  // room for the connection the caller opens instead.
  if (!fits) {
    kept_connection_close(kept);
    return -1;
  }
  kept->in_use = me;
  return kept->socket;
}

// Takes over the socket and the buffer, whether or not they end up being kept, so the caller must
// not close or free them afterwards. The claim is cleared at the end.
void kept_connection_store(KeptConnection* kept, int32_t kind, uint32_t address, NetSocket socket,
                           ConnBuffer* buffer) {
  uint32_t me = current_task_id();
  if (kept->in_use && kept->in_use != me) {
    // The record serves another task: this connection is not kept.
    if (kept->socket != socket) socket_close(socket);
    if (kept->buffer != buffer) buffer_free(buffer);
    return;
  }
  // After a claim the same socket and buffer usually come back; the comparisons keep them from
  // being released while they are stored again.
  if (kept->kind != KEPT_NONE && kept->socket != socket) socket_close(kept->socket);
  if (kept->buffer != buffer) buffer_free(kept->buffer);
  kept->kind = kind;
  kept->address = address;
  kept->socket = socket;
  kept->buffer = buffer;
  kept->in_use = 0;
}

// Gives up the claim but leaves the connection open; a later claim tests its liveness again.
void kept_connection_unclaim(KeptConnection* kept) {
  if (kept) kept->in_use = 0;
}
