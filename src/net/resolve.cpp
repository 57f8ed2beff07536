// Host-name resolution and the address cache.
#include "net/resolve.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include "core/app.h"
#include "core/messages.h"
#include "core/status.h"
#include "net/connection.h"
#include "resource.h"

enum {
  MSG_FINDING_ADDRESS = 20003,
  MSG_BAD_PORT = 20400,
};

namespace {

struct CacheEntry {
  char name[ADDRESS_CACHE_NAME_SIZE];
  AddressList list;
  int32_t last_used;  // seconds since 1970; 0 for an empty entry
  uint32_t order;     // use sequence: orders entries used within the same second
};

CacheEntry g_cache[ADDRESS_CACHE_SIZE];
uint32_t g_cache_clock;

// Folds A to Z only, so the comparison doesn't depend on the locale. Both strings must be
// terminated.
bool same_name(const char* a, const char* b) {
  for (;; a++, b++) {
    char x = *a, y = *b;
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
    if (!x) return true;
  }
}

// Changes neither last_used nor order, so looking an entry up doesn't protect it from replacement;
// callers that count as a use call cache_touch as well.
CacheEntry* cache_lookup(const char* name) {
  for (CacheEntry& e : g_cache)
    if (e.last_used && same_name(e.name, name)) return &e;
  return nullptr;
}

void cache_touch(CacheEntry* e) {
  e->last_used = static_cast<int32_t>(time(nullptr));
  // Zero marks an empty entry, so a clock that reads 0 is stored as 1.
  if (!e->last_used) e->last_used = 1;
  e->order = ++g_cache_clock;
}

void cache_store(const char* name, const AddressList* list) {
  if (strlen(name) >= ADDRESS_CACHE_NAME_SIZE) return;  // looked up each time instead
  CacheEntry* e = cache_lookup(name);
  if (!e) {
    e = &g_cache[0];
    // The first empty entry wins. With none empty, the entry with the smallest order, the least
    // recently used one, is overwritten.
    for (CacheEntry& c : g_cache) {
      if (!c.last_used) {
        e = &c;
        break;
      }
      if (c.order < e->order) e = &c;
    }
  }
  strcpy(e->name, name);
  e->list = *list;
  cache_touch(e);
}

int32_t resolve_finish(ResolveRequest* r, int32_t result) {
  *r->result = result;
  return STATE_DONE;
}

}  // namespace

void address_cache_clear() {
  memset(g_cache, 0, sizeof g_cache);
  g_cache_clock = 0;
}

const AddressList* address_cache_find(const char* name) {
  CacheEntry* e = cache_lookup(name);
  return e ? &e->list : nullptr;
}

// Updates an existing entry only. A name that was never cached, such as a literal address or a
// very long name, is ignored.
void address_cache_note_success(const char* name, const AddressList* list) {
  if (!name || !list) return;
  if (CacheEntry* e = cache_lookup(name)) {
    e->list = *list;
    cache_touch(e);
  }
}

int address_list_from_hostent(const NetHostent* h, AddressList* list) {
  list->count = 0;
  list->preferred = 0;
  // The length must be 4 because exactly 4 bytes are copied from each address below.
  if (!h || h->h_addrtype != NET_AF_INET || h->h_length != 4 || !h->h_addr_list) return 0;
  int n = 0;
  while (n < ADDRESS_MAX && h->h_addr_list[n]) {
    memcpy(&list->addresses[n], h->h_addr_list[n], 4);
    n++;
  }
  list->count = static_cast<int16_t>(n);
  return n;
}

// STATE_START settles literals, cached names and bad input at once. Otherwise it pushes lookup_fn
// and resumes in RESOLVE_WAIT_LOOKUP. Each failure after the block exists leaves -1 in *result,
// and status_pushed keeps the status line's pushes and pops in pairs.
int32_t resolve_fn(WindowContext* w, int32_t state, void** data) {
  ResolveRequest* r = static_cast<ResolveRequest*>(*data);
  switch (state) {
    case STATE_START: {
      if (!r->host || !r->host[0]) {
        report_message(w, MSG_NO_ADDRESS, "", nullptr);
        return resolve_finish(r, -1);
      }
      if (strlen(r->host) >= RESOLVE_NAME_SIZE) {
        // Cutting it would look up another name.
        char shown[64];
        snprintf(shown, sizeof shown, "%.60s...", r->host);
        report_message(w, MSG_NO_ADDRESS, shown, nullptr);
        return resolve_finish(r, -1);
      }
      strcpy(r->name, r->host);
      if (char* colon = strchr(r->name, ':')) {
        *colon = 0;
        // A colon without a digit after it is cut off and the caller's port stays as it was, so
        // "host:http" resolves "host" with the default port.
        if (colon[1] >= '0' && colon[1] <= '9') {
          uint32_t port = 0;
          for (const char* p = colon + 1; *p >= '0' && *p <= '9'; p++) {
            port = port * 10 + static_cast<uint32_t>(*p - '0');
            // Tested after each digit, so the value is at most 65535 before the next
            // multiplication and can't wrap: 65536 stops at its last digit.
            if (port > 65535) {
              report_message(w, MSG_BAD_PORT, r->host, nullptr);
              return resolve_finish(r, -1);
            }
          }
          *r->port = g_sockets.htons(static_cast<uint16_t>(port));
        }
      }
      // Catches texts such as ":80", where nothing is left before the colon.
      if (!r->name[0]) {
        report_message(w, MSG_NO_ADDRESS, r->host, nullptr);
        return resolve_finish(r, -1);
      }
      // Literals are tried before the cache, so they never take up a cache entry or show a status
      // line.
      uint32_t literal = g_sockets.inet_addr(r->name);
      if (literal != NET_INADDR_NONE) {
        memset(r->list, 0, sizeof *r->list);
        r->list->count = 1;
        r->list->addresses[0] = literal;
        return resolve_finish(r, 0);
      }
      // The copied list includes the preferred index, so an address that worked last time is tried
      // first again.
      if (CacheEntry* e = cache_lookup(r->name)) {
        cache_touch(e);
        *r->list = e->list;
        return resolve_finish(r, 0);
      }
      char text[512];
      format_message(text, sizeof text, MSG_FINDING_ADDRESS, r->name, nullptr);
      // Without a window there is no status line to push, and status_pushed stays 0 so that
      // nothing is popped later.
      if (w) {
        status_push(w, text, status_level(w));
        r->status_pushed = 1;
      }
      LookupRequest* l = static_cast<LookupRequest*>(calloc(1, sizeof *l));
      if (!l) {
        report_message(w, MSG_NO_MEMORY, nullptr, nullptr);
        if (r->status_pushed) status_pop(w);
        r->status_pushed = 0;
        return resolve_finish(r, -1);
      }
      strcpy(l->name, r->name);
      // Both machines share the caller's list and result: lookup_fn writes them and the waiting
      // state below reads them.
      l->list = r->list;
      l->result = r->result;
      *r->result = -1;
      if (task_push(lookup_fn, l) != 0) {
        if (r->status_pushed) status_pop(w);
        r->status_pushed = 0;
        return resolve_finish(r, -1);
      }
      return RESOLVE_WAIT_LOOKUP;
    }
    case RESOLVE_WAIT_LOOKUP:
      if (r->status_pushed) status_pop(w);
      r->status_pushed = 0;
      if (*r->result < 0 || r->list->count < 1) {
        report_message(w, MSG_NO_ADDRESS, r->name, nullptr);
        return resolve_finish(r, -1);
      }
      // Only successes are stored, so a name that failed is looked up again next time.
      cache_store(r->name, r->list);
      return resolve_finish(r, 0);
    // The task is being aborted. The status line must come down here because the waiting state
    // won't run.
    default:
      if (r->status_pushed) status_pop(w);
      r->status_pushed = 0;
      return resolve_finish(r, -1);
  }
}

int push_resolve(const char* host, AddressList* list, uint16_t* port, int32_t* result) {
  *result = -1;
  ResolveRequest* r = static_cast<ResolveRequest*>(calloc(1, sizeof *r));
  if (!r) {
    report_message(task_window(task_current()), MSG_NO_MEMORY, nullptr, nullptr);
    return -1;
  }
  r->host = host;
  r->list = list;
  r->port = port;
  r->result = result;
  return task_push(resolve_fn, r);
}

// Frees the reply buffer on every way out, so an asynchronous request must be answered or
// cancelled before this is called.
static int32_t lookup_finish(LookupRequest* l, int32_t result) {
  free(l->reply);
  l->reply = nullptr;
  *l->result = result;
  return STATE_DONE;
}

// A blocking look-up finishes within STATE_START. An asynchronous one keeps its buffer and handle
// in the block and stays in LOOKUP_WAITING until its own answer arrives.
int32_t lookup_fn(WindowContext* w, int32_t state, void** data) {
  LookupRequest* l = static_cast<LookupRequest*>(*data);
  switch (state) {
    case STATE_START: {
      l->list->count = 0;
      l->list->preferred = 0;
      if (!g_net_settings.use_async_dns) {
        // Blocks the whole program until the library answers.
        NetHostent* h = g_sockets.gethostbyname(l->name);
        return lookup_finish(l, address_list_from_hostent(h, l->list) > 0 ? 0 : -1);
      }
      l->reply = static_cast<char*>(malloc(NET_MAXGETHOSTSTRUCT));
      if (!l->reply) {
        report_message(w, MSG_NO_MEMORY, nullptr, nullptr);
        return lookup_finish(l, -1);
      }
      l->request = g_sockets.WSAAsyncGetHostByName(g_app.hidden_window, UM_HOST_LOOKUP, l->name, l->reply,
                                                   NET_MAXGETHOSTSTRUCT);
      if (!l->request) return lookup_finish(l, -1);
      // If the wait can't be registered, no answer could reach this task. The request is cancelled
      // before lookup_finish frees the buffer it would write to.
      if (wait_for_request(l->request) != 0) {
        g_sockets.WSACancelAsyncRequest(l->request);
        return lookup_finish(l, -1);
      }
      return LOOKUP_WAITING;
    }
    case LOOKUP_WAITING: {
      uint32_t event = 0;
      int got = take_request_event(l->request, &event);
      if (got == 0) return LOOKUP_WAITING;  // not our answer yet
      // The event carries an error code as well. The buffer is read only when that code is 0.
      if (got < 0 || net_event_error(event) != 0) return lookup_finish(l, -1);
      int n = address_list_from_hostent(reinterpret_cast<const NetHostent*>(l->reply), l->list);
      return lookup_finish(l, n > 0 ? 0 : -1);
    }
    default:
      // The handle is null if no request was started. Otherwise the wait is dropped and the
      // request cancelled before the buffer is freed.
      if (l->request) {
        forget_request(l->request);
        g_sockets.WSACancelAsyncRequest(l->request);
      }
      return lookup_finish(l, -1);
  }
}
