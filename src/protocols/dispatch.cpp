// The access-method table and the machines that run a request through it.
#include <cstdlib>
#include <cstring>

#include "core/messages.h"
#include "core/strtab.h"
#include "pipeline/conversion.h"
#include "protocols/load_request.h"

// Takes a load request from its URL to an outcome. Control passes through three scheduler
// machines: the outermost owns the redirection loop and pushes a fetch, the fetch checks the
// address and settles the output format, and the dispatcher picks a method row and calls its load
// function or pushes its machine. One LoadFrame travels down from the fetch, and the step that
// holds it stores the outcome through its status pointer. The outer machine reads that outcome
// when it runs again and either follows a redirection or reports to its caller.
DiskCacheHooks g_disk_cache_hooks;

// Methods whose client is not part of this build: the user is told the
// protocol is unsupported, and the load counts as done (already reported).
static int method_unavailable(LoadRequest* req, WindowContext* w) {
  report_message(w, MSG_NO_PROTOCOL, req->anchor ? req->anchor->current_url : "", nullptr);
  return LOAD_DONE;
}

// In search order. Each client puts its functions in its row at start-up.
static AccessMethod g_methods[] = {
    {"http", method_unavailable, nullptr},
    {"ftp", method_unavailable, nullptr},
    {"file", method_unavailable, nullptr},
    {"gopher", method_unavailable, nullptr},
    {"news", method_unavailable, nullptr},
    {"mailto", method_unavailable, nullptr},
    {"telnet", telnet_method_load, nullptr},
    {"rlogin", telnet_method_load, nullptr},
    {"tn3270", telnet_method_load, nullptr},
};
enum { METHOD_COUNT = sizeof(g_methods) / sizeof(g_methods[0]) };

static const AccessMethod kMemoryMethod = {"memory", memory_method_load, nullptr};
// The machine is filled in by access_method_find each time the disk cache is chosen.
static AccessMethod g_cache_method = {"cache", nullptr, nullptr};

// Replaces both functions of an existing row; a scheme without a row gives -1 and adds nothing.
// When both are set, dispatch_fn uses the machine and ignores the load function.
int access_method_set(const char* scheme, AccessLoadFn load, StateFn machine) {
  for (int i = 0; i < METHOD_COUNT; i++) {
    if (strcmp(g_methods[i].scheme, scheme) == 0) {
      g_methods[i].load = load;
      g_methods[i].machine = machine;
      return 0;
    }
  }
  return -1;
}

const AccessMethod* access_method_row(const char* scheme) {
  for (int i = 0; i < METHOD_COUNT; i++)
    if (scheme && strcmp(g_methods[i].scheme, scheme) == 0) return &g_methods[i];
  return nullptr;
}

static const AccessMethod* find_scheme(const char* url) {
  const char* colon = url ? strchr(url, ':') : nullptr;
  if (!colon) return nullptr;
  size_t n = (size_t)(colon - url);
  if (n == 0 || n > 15) return nullptr;
  for (int i = 0; i < METHOD_COUNT; i++) {
    // The lengths must agree before the bytes are compared. Otherwise "f:" with n = 1 would match
    // "ftp", and a long scheme would read past the end of a short name. The comparison is
    // case-sensitive.
    if (strlen(g_methods[i].scheme) == n && memcmp(g_methods[i].scheme, url, n) == 0)
      return &g_methods[i];
  }
  return nullptr;
}

// The order decides: a source held in memory wins even on a reload, then the disk cache unless
// LRF_RELOAD is set, and last the network row. The first two work without an anchor.
const AccessMethod* access_method_find(LoadRequest* req) {
  if (!req) return nullptr;
  if (req->source) return &kMemoryMethod;
  if (!(req->flags & LRF_RELOAD) && g_disk_cache_hooks.usable && g_disk_cache_hooks.machine &&
      g_disk_cache_hooks.usable(req)) {
    g_cache_method.machine = g_disk_cache_hooks.machine;
    return &g_cache_method;
  }
  if (!req->anchor) return nullptr;
  // Behind a proxy the http row carries the request whatever scheme the URL has, so an ftp:
  // address also goes there.
  if (req->anchor->proxy_kind != PROXY_DIRECT) return find_scheme("http:");
  return find_scheme(req->anchor->current_url);
}

int memory_method_load(LoadRequest* req, WindowContext* w) {
  Stream* s = make_stream(w, format_intern("text/plain"), req);
  if (!s) return LOAD_FAILED;
  size_t n = bytebuffer_length(req->source);
  // An empty source skips the write but still reaches finish, so the stream sees a complete, empty
  // document. A refused write cancels instead, which keeps to one end per stream.
  if (n && !s->cls->write_block(s, (const char*)bytebuffer_data(req->source), n)) {
    s->cls->cancel(s, STREAM_CANCEL_FAILED);
    return LOAD_FAILED;
  }
  s->cls->finish(s);
  return LOAD_DONE;
}

int32_t dispatch_fn(WindowContext* w, int32_t state, void** data) {
  LoadFrame* f = (LoadFrame*)*data;
  if (state == STATE_ABORT || !f) return STATE_DONE;
  LoadRequest* req = f->request;
  if (req->method == METHOD_DEFAULT) req->method = METHOD_GET;
  const AccessMethod* m = access_method_find(req);
  // With no usable row the user is told here and the load counts as done, which fetch_follow_fn
  // passes on to its caller as 1.
  if (!m || (!m->machine && !m->load)) {
    report_message(w, MSG_NO_PROTOCOL, req->anchor ? req->anchor->current_url : "", nullptr);
    *f->status = LOAD_DONE;
    return STATE_DONE;
  }
  if (m->machine) {
    // The method's machine takes over this frame's data and runs next.
    *f->status = LOAD_FAILED;
    *data = nullptr;
    // The status was set to failed first, so a machine that ends without storing an outcome reads
    // as a failure. The data slot was cleared so that the pushed machine alone holds the frame.
    task_push(m->machine, f);
    return STATE_DONE;
  }
  *f->status = m->load(req, w);
  return STATE_DONE;
}

int32_t fetch_fn(WindowContext* w, int32_t state, void** data) {
  LoadFrame* f = (LoadFrame*)*data;
  if (state == STATE_ABORT || !f) return STATE_DONE;
  LoadRequest* req = f->request;
  // A request without an address ends here, before any method is looked up and without a message.
  if (!req->anchor || !req->anchor->current_url || !*req->anchor->current_url) {
    *f->status = 0;
    return STATE_DONE;
  }
  if (!req->output_format) req->output_format = format_intern("www/present");
  *f->status = LOAD_FAILED;
  *data = nullptr;
  task_push(dispatch_fn, f);
  return STATE_DONE;
}

namespace {

struct FollowData {
  LoadRequest* original;  // the caller's
  int32_t* status;        // the caller's: 1 done, 0 otherwise
  LoadRequest* current;   // ours once a redirection was followed
  int32_t inner;          // outcome of the fetch in progress
  int32_t redirects;
};

enum { FOLLOW_FETCHED = 1 };

// Pushes a fetch of req whose outcome lands in d->inner.
void push_fetch(FollowData* d, LoadRequest* req) {
  // Stored before the allocation, so that when no frame can be had and nothing is pushed, the next
  // look at d->inner finds a failure.
  d->inner = LOAD_FAILED;
  LoadFrame* f = (LoadFrame*)calloc(1, sizeof(LoadFrame));
  if (!f) {
    report_message(task_window(task_current()), MSG_NO_MEMORY, nullptr, nullptr);
    return;
  }
  f->request = req;
  // This points into the FollowData, which must therefore stay in place until the fetch has stored
  // its outcome.
  f->status = &d->inner;
  task_push(fetch_fn, f);
}

// Copies the caller's wishes but neither the source nor the head text. The anchor is shared, so
// the new fetch goes to whatever current_url the anchor holds by then.
LoadRequest* request_for_redirect(const LoadRequest* from) {
  LoadRequest* r = request_new_for(from->output_format);
  if (!r) return nullptr;
  r->method = from->method;
  r->anchor = from->anchor;
  r->referer = from->referer;
  r->output_stream = from->output_stream;
  r->flags = from->flags;
  r->download = from->download;
  r->download_flag = from->download_flag;
  r->save_path = from->save_path;
  return r;
}

// Lets go of the request in progress, freeing it only when it was made for a redirection; the
// caller's own request is never freed here. What the caller needs is saved first: the reported
// flag, and the head text if the original has none. Clearing the moved pointer keeps request_free
// from releasing text that the original now holds.
void drop_current(FollowData* d) {
  if (d->current && d->current != d->original) {
    if (d->current->head_text && !d->original->head_text) {
      d->original->head_text = d->current->head_text;
      d->current->head_text = nullptr;
    }
    d->original->flags |= d->current->flags & LRF_REPORTED;
    request_free(d->current);
  }
  d->current = nullptr;
}

}  // namespace

int32_t fetch_follow_fn(WindowContext* w, int32_t state, void** data) {
  if (state == STATE_START) {
    LoadFrame* f = (LoadFrame*)*data;
    FollowData* d = (FollowData*)calloc(1, sizeof(FollowData));
    if (!d) {
      report_message(w, MSG_NO_MEMORY, nullptr, nullptr);
      if (f) *f->status = 0;
      return STATE_DONE;
    }
    d->original = f->request;
    d->status = f->status;
    d->current = f->request;
    *d->status = 0;
    // Both pointers have been copied out, so the frame can go. From here on the data slot holds
    // the FollowData, which is what the later states expect.
    free(f);
    *data = d;
    push_fetch(d, d->current);
    return FOLLOW_FETCHED;
  }
  FollowData* d = (FollowData*)*data;
  if (!d) return STATE_DONE;
  // The caller's status still has the 0 stored at the start, so an aborted load reads as not done.
  if (state == STATE_ABORT) {
    drop_current(d);
    return STATE_DONE;
  }
  if (d->inner == LOAD_REDIRECTED) {
    // Counting comes before the comparison: if the limit were 5, the fifth redirection would be
    // followed and the sixth would fail.
    if (++d->redirects > LOAD_MAX_REDIRECTS) {
      const Anchor* a = d->original->anchor;
      report_message(w, MSG_LOAD_FAILED, a ? a->url : "", nullptr);
      d->original->flags |= LRF_REPORTED;
      drop_current(d);
      return STATE_DONE;
    }
    LoadRequest* next = request_for_redirect(d->current);
    if (!next) {
      report_message(w, MSG_NO_MEMORY, nullptr, nullptr);
      d->original->flags |= LRF_REPORTED;
      drop_current(d);
      return STATE_DONE;
    }
    // The successor has to be built before this call, because it is copied from the request that
    // may be freed here.
    drop_current(d);
    d->current = next;
    push_fetch(d, next);
    return FOLLOW_FETCHED;
  }
  *d->status = d->inner == LOAD_DONE ? 1 : 0;
  drop_current(d);
  return STATE_DONE;
}
