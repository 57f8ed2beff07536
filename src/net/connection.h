// Connections: the socket wait table, non-blocking connect, send and receive
// machines, the segmented receive buffer, the header and reply-line readers,
// the liveness test and the per-window kept connection.
//
// Every machine here is pushed on the current task with a data block from
// malloc/calloc (the push_* helpers build them); the scheduler frees the
// block when the frame pops. Pointers to results belong to the caller and
// must stay valid until the machine has finished.
#pragma once
#include <cstdint>
#include "core/scheduler.h"
#include "core/window_context.h"
#include "net/resolve.h"
#include "net/socket_table.h"

// ---- Wait table ----------------------------------------------------------

enum : uint32_t {
  NET_EVENT_TIMEOUT = 0xABADFACEu,  // connect time-out, delivered instead of an event word
};

// Event word of a socket notification: event in the low 16 bits, error in the high 16.
inline uint32_t net_event_bits(uint32_t word) { return word & 0xffffu; }
inline uint32_t net_event_error(uint32_t word) { return word >> 16; }

// Empties the table and installs the notification handlers (start-up slot).
void socket_waits_clear();
// Enter the current task for the socket / request and block it. 0, or -1
// when no entry could be had (the caller fails its operation).
int wait_for_socket(NetSocket socket);
int wait_for_request(void* request);
// 1: *event is the delivered word and the entry is freed. 0: nothing was
// delivered yet (a wake from elsewhere): the entry stays and the task is
// blocked again. -1: no entry for it.
int take_socket_event(NetSocket socket, uint32_t* event);
int take_request_event(void* request, uint32_t* event);
void forget_socket(NetSocket socket);
void forget_request(void* request);
// Notification handlers (hidden window messages 1424 and 1425, or the POSIX
// pump); a notification nobody waits for is ignored.
void socket_notify(NetSocket socket, uint32_t event);
void request_notify(void* request, uint32_t event);
void connect_timeout_tick(NetSocket socket);
// Frees every entry of a task (the scheduler's kill hook).
void socket_waits_purge_task(Task* t);
// For tests: entries in use.
int socket_waits_count();

// Timers for connect time-outs and the removal of notifications already
// queued for a socket that is being closed.
struct NetPlatform {
  // One-shot timer with the socket as its id; on expiry connect_timeout_tick(socket).
  bool (*timer_start)(NetSocket socket, int32_t milliseconds);
  void (*timer_stop)(NetSocket socket);
  // Drops queued notifications for the socket (called before closesocket).
  void (*notifications_purge)(NetSocket socket);
};
extern NetPlatform g_net_platform;

// ---- Sockets --------------------------------------------------------------

// socket(AF_INET, SOCK_STREAM, 6), non-blocking, linger off. The socket or -1.
NetSocket socket_open();
void socket_close(NetSocket socket);
// WSAAsyncSelect for the hidden window and message 1424 (mask 0 clears).
int socket_select(NetSocket socket, uint32_t events);

// ---- Connect --------------------------------------------------------------

enum {
  CONNECT_MIN_TIMEOUT_MS = 15000,
  CONNECT_NAME_SIZE = 132,
};

struct ConnectRequest {
  NetSocket* socket_out;   // the connected socket, 0 on failure
  AddressList* addresses;  // preferred is updated on success
  uint16_t port;           // network order
  int32_t* result;         // 0 connected, -1 failed
  uint32_t* used_address;  // may be null
  char name[CONNECT_NAME_SIZE];  // host the list belongs to ("" = do not touch the cache)
  // Kept by connect_fn.
  NetSockaddrIn address;
  int16_t first_index;
  int16_t current_index;
  int32_t timeout_ms;
  NetSocket socket;
  uint8_t timer_running;
};

enum {
  CONNECT_WAIT = 1,
  CONNECT_ATTEMPT = 2,
};

int32_t connect_fn(WindowContext* w, int32_t state, void** data);
int push_connect(NetSocket* socket_out, AddressList* addresses, uint16_t port, int32_t* result,
                 uint32_t* used_address, const char* name);
// Per-address time-out for a list of count addresses.
int32_t connect_timeout_for(int count);

// One address, no time-out (FTP data connection). The socket stays the caller's.
struct ConnectOneRequest {
  NetSocket socket;
  NetSockaddrIn address;
  int32_t* result;  // 0 connected, -1 failed
};
int32_t connect_one_fn(WindowContext* w, int32_t state, void** data);
int push_connect_one(NetSocket socket, uint32_t address, uint16_t port, int32_t* result);

// ---- Send and receive -----------------------------------------------------

struct SendRequest {
  NetSocket socket;
  const char* data;  // the caller's until the machine finishes
  int32_t length;
  int32_t* result;   // length sent, or -1
  int32_t sent;
};
int32_t send_fn(WindowContext* w, int32_t state, void** data);
int push_send(NetSocket socket, const char* data, int32_t length, int32_t* result);

struct RecvRequest {
  NetSocket socket;
  char* buffer;
  int32_t capacity;
  int32_t* result;  // bytes (> 0), 0 at orderly close, -1 on error
};
int32_t recv_fn(WindowContext* w, int32_t state, void** data);
int push_recv(NetSocket socket, char* buffer, int32_t capacity, int32_t* result);

enum { NET_WAIT = 1 };  // state of a machine waiting for its event

// ---- Segmented receive buffer ---------------------------------------------

enum { CONN_SEGMENT_SIZE = 4096 };

// One segment; a chain of them is a buffer. Readers consume read..end of the
// first segment and move on to next. Owned by whoever holds the first
// segment; buffer_free releases the chain.
struct ConnBuffer {
  char data[CONN_SEGMENT_SIZE];
  char* read;  // next unread byte
  char* end;   // end of valid bytes
  NetSocket socket;
  ConnBuffer* next;
};

ConnBuffer* buffer_new(NetSocket socket);  // null when out of memory
void buffer_free(ConnBuffer* buffer);
// Frees every segment after the first and empties the first.
void buffer_reset(ConnBuffer* buffer);

struct BufferReadRequest {
  ConnBuffer* segment;
  int32_t* status;  // bytes read (> 0), 0 at end of data, -1 on error
  int32_t count;
};
int32_t buffer_read_fn(WindowContext* w, int32_t state, void** data);
int push_buffer_read(ConnBuffer* segment, int32_t* status);

// ---- Header reader --------------------------------------------------------
// Reads a reply header into a chain of segments starting at first (emptied
// first), until a blank line. The bytes after the blank line stay in the
// chain for the body reader.

enum {
  HEADER_READ_ERROR = -1,      // read failed, or the header grew past HEADER_MAX_SEGMENTS
  HEADER_READ_EOF = 0,         // the data ended before a blank line
  HEADER_READ_COMPLETE = 1,    // a blank line (CR LF CR LF or LF LF) has arrived
  HEADER_READ_NOT_HEADER = 2,  // the first segment holds bytes with the top bit set
};
enum { HEADER_MAX_SEGMENTS = 64 };

// Matching state for the end of a header block; carried across segments.
struct HeaderScan {
  uint8_t crlf;  // matched bytes of CR LF CR LF
  uint8_t lflf;  // matched bytes of LF LF
};
// Scans len bytes; the offset just past the blank line, or -1 when not found yet.
int32_t header_scan(HeaderScan* scan, const char* bytes, int32_t len);

struct HeaderReadRequest {
  ConnBuffer* first;
  ConnBuffer* current;
  int32_t* status;  // HEADER_READ_*
  HeaderScan scan;
  char* scan_from;  // first byte of the current read
  int32_t read_status;
  int32_t segments;
};
int32_t buffer_read_header_fn(WindowContext* w, int32_t state, void** data);
int push_read_header(ConnBuffer* first, int32_t* status);

// ---- Reply lines ----------------------------------------------------------

enum {
  REPLY_LINE_MAX = 512,                  // longer lines are cut
  REPLY_LINE_SIZE = REPLY_LINE_MAX + 2,  // size of a buffer for one line
};

struct ReplyRequest {
  ConnBuffer* buffer;
  int32_t* reply;    // reply number; -1 for a line without one or on failure
  char* line_out;    // REPLY_LINE_SIZE bytes for a copy of the line, or null
  char* command;     // owned (malloc): sent first, may be null
  int32_t status;
  int32_t count;
  char line[REPLY_LINE_SIZE];
};
enum {
  REPLY_SENT = 1,
  REPLY_READING = 2,
};
int32_t read_reply_fn(WindowContext* w, int32_t state, void** data);
// command: copied (may be null; callers include the CR LF).
int push_read_reply(ConnBuffer* buffer, int32_t* reply, char* line_out, const char* command);
// The number at the start of a reply line ("250-..." gives 250); -1 when none.
int32_t reply_number(const char* line);

// ---- Liveness and the kept connection -------------------------------------

// 0: open with nothing pending (pending bytes are discarded); -1: closed or failed.
int connection_alive(NetSocket socket);

// Closes whatever the record holds; the record is then empty and free.
void kept_connection_close(KeptConnection* kept);
// The kept socket when the record holds a live connection of this kind to one
// of the addresses (any address when addresses is null) that no other task
// uses; it is then marked in use by the current task. Otherwise -1, and an
// unused record that does not fit is closed.
NetSocket kept_connection_claim(KeptConnection* kept, int32_t kind, const AddressList* addresses);
// Hands a connection to the record (it now owns socket and buffer),
// closing what it held before; the record is free for the next claim.
void kept_connection_store(KeptConnection* kept, int32_t kind, uint32_t address, NetSocket socket,
                           ConnBuffer* buffer);
// The claimer is done with it but leaves it open for the next request.
void kept_connection_unclaim(KeptConnection* kept);
