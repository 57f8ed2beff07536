// Host names to IPv4 address lists: literal addresses, a ten-entry cache of
// recent names, and look-ups through the socket library (asynchronous by
// message 1425, or blocking, as Use_Async_DNS says).
#pragma once
#include <cstdint>
#include "core/scheduler.h"

enum { ADDRESS_MAX = 8 };

// Result of a look-up and input of a connect; copied by value.
struct AddressList {
  int16_t count;      // 0..ADDRESS_MAX
  int16_t preferred;  // index to try first
  uint32_t addresses[ADDRESS_MAX];  // network byte order
};

enum {
  RESOLVE_NAME_SIZE = 256,
  ADDRESS_CACHE_SIZE = 10,
  ADDRESS_CACHE_NAME_SIZE = 132,  // names of 132 characters or more are looked up but not cached
};

// Data block of resolve_fn. The host text is read-only and must outlive the
// machine; list, port and result are the caller's.
struct ResolveRequest {
  const char* host;   // "name" or "name:port"
  AddressList* list;
  uint16_t* port;     // network order; replaced only when the text names a port
  int32_t* result;    // 0 resolved, -1 failed (already reported)
  char name[RESOLVE_NAME_SIZE];
  uint8_t status_pushed;
};

// Data block of lookup_fn.
struct LookupRequest {
  char name[RESOLVE_NAME_SIZE];
  AddressList* list;
  int32_t* result;     // 0 found, -1 not found or failed
  char* reply;         // NET_MAXGETHOSTSTRUCT bytes while the asynchronous request runs
  void* request;       // its handle
};

enum {
  RESOLVE_WAIT_LOOKUP = 1,
  LOOKUP_WAITING = 1,
};

int32_t resolve_fn(WindowContext* w, int32_t state, void** data);
int32_t lookup_fn(WindowContext* w, int32_t state, void** data);

// Pushes resolve_fn on the current task: 0, or -1 (out of memory, reported;
// *result is then -1).
int push_resolve(const char* host, AddressList* list, uint16_t* port, int32_t* result);

// After a connect succeeded on another address than the preferred one: the
// cache entry for name takes the list with its new preferred index.
void address_cache_note_success(const char* name, const AddressList* list);

// Copies a reply of gethostbyname/WSAAsyncGetHostByName into list: IPv4
// addresses only, at most ADDRESS_MAX. Returns the count (0: nothing usable).
int address_list_from_hostent(const struct NetHostent* h, AddressList* list);

// For tests: forget every cached name.
void address_cache_clear();
// For tests: the cached list of name, or null.
const AddressList* address_cache_find(const char* name);
