// Loading documents into windows: load_url/load_anchor, the window load
// task, and the download, head and clone tasks.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/messages.h"
#include "core/status.h"
#include "core/strtab.h"
#include "core/window_context.h"
#include "html/document.h"
#include "net/url.h"
#include "protocols/load_request.h"

// Runs page loads, downloads, head requests and window clones as scheduler tasks tied to a window.
// load_url turns typed text into an anchor, and load_anchor either shows a cached document or
// spawns a window load. Each task fills a request, pushes a LoadFrame and returns the state it is
// to resume in; the fetch leaves its result through the frame's status pointer. Window loads
// handle a redirection by starting another load with the same anchor, while transfers leave that
// to fetch_follow_fn. The task data own the anchor and texts that the request merely points to.
enum {
  MSG_ACCESSING = 20006,
  MSG_DOCUMENT_MOVED = 20040,
  MSG_DOWNLOADING = 20041,
  MSG_RETRIEVING_HEAD = 20042,
};

enum { STATUS_BUSY_LOAD = 3 };

// Null in gives null out, so a null result means failure only when s was not null. Callers test
// for that with conditions such as (ref || !referer).
static char* copy_text(const char* s) {
  if (!s) return nullptr;
  size_t n = strlen(s) + 1;
  char* p = (char*)malloc(n);
  if (p) memcpy(p, s, n);
  return p;
}

// Pushes message id followed by the URL as the window's status at level 3.
static bool push_status(WindowContext* w, int id, const char* url) {
  // The result tells the caller whether there is an entry to pop later; without a window there is
  // none. A text longer than the buffer is cut.
  if (!w) return false;
  char text[1400];
  snprintf(text, sizeof text, "%s%s", load_text(id), url ? url : "");
  return status_push(w, text, STATUS_BUSY_LOAD) != nullptr;
}

// Called once at the end of a load. The result hook runs just for windows with a transaction.
// head_text is borrowed from the request, so this has to come before that request is freed.
static void end_hooks(WindowContext* w, int result, const char* head_text) {
  if (g_load_hooks.buttons_refresh) g_load_hooks.buttons_refresh(w);
  if (w && w->transaction && g_load_hooks.transaction_result)
    g_load_hooks.transaction_result(w, result, head_text);
}

// --- The window load task ---

namespace {

// What one window load keeps between its steps. The request borrows the anchor, post data and
// referer from here, so they must outlive the fetch.
struct WindowLoad {
  Anchor* anchor;  // owned until handed to the next load after a redirection
  bool record_history;
  bool is_form;
  bool reload;
  bool reload_images;
  char* post_data;  // owned
  char* referer;    // owned copy
  // Written by the fetch through LoadFrame::status, so this struct must stay in place while the
  // frame runs.
  int32_t status;
  LoadRequest* request;  // the window's template, or ours when it has none
  bool own_request;
  // The window's document before the fetch; a different one afterwards means that something new
  // was shown.
  Document* doc_before;
  bool status_pushed;
};

enum {
  WL_FETCHED = 1,
  WL_IMAGES = 2,
};

// Undoes whatever the load has acquired so far, including nothing at all when it is stopped before
// its first step. Fields are cleared as they are freed, so a second call finds nothing to do.
void window_load_release(WindowContext* w, WindowLoad* t) {
  if (t->request) {
    // The request may be the window's own template, which lives on; without this it would keep
    // pointers to the memory freed below.
    t->request->anchor = nullptr;
    t->request->referer = nullptr;
    t->request->post_data = nullptr;
    if (t->own_request) request_free(t->request);
    t->request = nullptr;
  }
  if (t->status_pushed) status_pop(w);
  t->status_pushed = false;
  free(t->post_data);
  free(t->referer);
  anchor_free(t->anchor);
  t->post_data = nullptr;
  t->referer = nullptr;
  t->anchor = nullptr;
}

// Prepares the request and pushes the fetch. It reuses the window's form or document template and
// makes a request of its own when there is no window or no template, which own_request remembers
// for the release.
int32_t window_load_start(WindowContext* w, WindowLoad* t) {
  t->status_pushed = push_status(w, MSG_ACCESSING, t->anchor->current_url);
  LoadRequest* req = nullptr;
  if (w) req = t->is_form ? w->form_request : w->doc_request;
  if (req) {
    // The template still holds settings from its last load, such as flags, and must be reset
    // before new ones are added.
    request_reset(req, format_intern("www/present"));
  } else {
    req = request_new_for(format_intern("www/present"));
    if (!req) {
      report_message(w, MSG_NO_MEMORY, nullptr, nullptr);
      window_load_release(w, t);
      end_hooks(w, LOAD_FAILED, nullptr);
      return STATE_DONE;
    }
    t->own_request = true;
  }
  if (t->is_form) {
    req->method = METHOD_POST;
    req->content_type = format_intern("application/x-www-form-urlencoded");
    req->post_data = t->post_data;
  }
  req->anchor = t->anchor;
  req->referer = t->referer;
  if (t->record_history) req->flags |= LRF_HISTORY;
  if (t->reload) req->flags |= LRF_RELOAD;
  t->request = req;
  t->doc_before = w ? w->doc : nullptr;
  // Stands unless the fetch writes something else, so a fetch that never ran counts as failed.
  t->status = LOAD_FAILED;

  LoadFrame* f = (LoadFrame*)calloc(1, sizeof(LoadFrame));
  if (!f) {
    report_message(w, MSG_NO_MEMORY, nullptr, nullptr);
  } else {
    f->request = req;
    f->status = &t->status;
    task_push(fetch_fn, f);
  }
  return WL_FETCHED;
}

// Decides how the load goes on after the fetch: start again for a redirection, continue with
// images for a new document, or end. Each path that ends calls the release before the final hooks.
int32_t window_load_fetched(WindowContext* w, WindowLoad* t) {
  LoadRequest* req = t->request;
  free(req->local_file);
  req->local_file = nullptr;
  req->referer = nullptr;
  req->flags &= (uint8_t)~LRF_HISTORY;
  // Blanks the text but keeps the entry on the stack; the release pops it.
  if (t->status_pushed) status_set_text(w, "");

  if (t->status == LOAD_REDIRECTED) {
    // Post data is not carried over to the new address; load_anchor gets nullptr below.
    free(t->post_data);
    t->post_data = nullptr;
    req->post_data = nullptr;
    Anchor* a = t->anchor;
    // The count sits on the anchor because each redirection gets a fresh WindowLoad. With the
    // increment first, LOAD_MAX_REDIRECTS redirections are followed and the next one fails, which
    // makes LOAD_MAX_REDIRECTS + 1 fetches in all.
    if (++a->redirects > LOAD_MAX_REDIRECTS) {
      report_message(w, MSG_LOAD_FAILED, a->url, nullptr);
      window_load_release(w, t);
      end_hooks(w, LOAD_FAILED, nullptr);
      return STATE_DONE;
    }
    if (g_load_hooks.record_visit)
      g_load_hooks.record_visit(w, a->url, load_text(MSG_DOCUMENT_MOVED), time(nullptr), false);
    // The anchor now belongs to the next load.
    t->anchor = nullptr;
    req->anchor = nullptr;
    // load_anchor copies the referer before it returns, so the release that frees t->referer has
    // to follow this call.
    load_anchor(w, a, t->record_history, t->is_form, t->reload, t->reload_images, nullptr,
                t->referer);
    window_load_release(w, t);
    // The next load tells a DDE caller how it ended.
    if (g_load_hooks.buttons_refresh) g_load_hooks.buttons_refresh(w);
    return STATE_DONE;
  }

  if (t->status == LOAD_DONE) {
    // A fetch can be done without a new document, as when an unknown scheme has only produced a
    // message. The load then ends below with no images step.
    if (w && w->doc != t->doc_before) {
      free(t->post_data);
      t->post_data = nullptr;
      req->post_data = nullptr;
      if (g_load_hooks.document_shown) g_load_hooks.document_shown(w);
      // The images run as a frame on top of this task, so WL_IMAGES is entered once they are
      // finished, or directly if none was pushed.
      if (g_load_hooks.window_on_screen && g_load_hooks.window_on_screen(w) &&
          g_load_hooks.inline_images)
        task_push(g_load_hooks.inline_images, nullptr);
      return WL_IMAGES;
    }
  } else {
    // Silent when a transaction will receive the outcome from end_hooks, or when the fetch has
    // already told the user.
    if (!(w && w->transaction) && !(req->flags & LRF_REPORTED))
      report_message(w, MSG_LOAD_FAILED, t->anchor->url, nullptr);
  }
  int32_t outcome = t->status;
  window_load_release(w, t);
  end_hooks(w, outcome, nullptr);
  return STATE_DONE;
}

int32_t window_load_fn(WindowContext* w, int32_t state, void** data) {
  WindowLoad* t = (WindowLoad*)*data;
  if (!t) return STATE_DONE;
  switch (state) {
    case STATE_START:
      return window_load_start(w, t);
    case WL_FETCHED:
      return window_load_fetched(w, t);
    case WL_IMAGES:
      // Left until the images step is over, so this task does not close the connection while they
      // are loading.
      if (w && w->connection.kind == KEPT_HTTP && g_load_hooks.close_kept_connection)
        g_load_hooks.close_kept_connection(w);
      if (g_load_hooks.document_shown) g_load_hooks.document_shown(w);
      window_load_release(w, t);
      end_hooks(w, LOAD_DONE, nullptr);
      return STATE_DONE;
    case STATE_ABORT:
    // A stopped load puts the old document back on view. It can arrive at any step, which is why
    // the release accepts half-filled data.
    default:
      if (g_load_hooks.document_reshow) g_load_hooks.document_reshow(w);
      window_load_release(w, t);
      end_hooks(w, LOAD_DONE, nullptr);
      return STATE_DONE;
  }
}

}  // namespace

// Shows a document held in the window's cache instead of fetching it.
// True when it did (the anchor is then the caller's to free).
static bool show_from_cache(WindowContext* w, Anchor* anchor, bool record_history,
                            bool is_form, bool reload, bool reload_images, const char* post_data) {
  if (!w || !g_load_hooks.cache_find) return false;
  Document* doc = g_load_hooks.cache_find(w, anchor->current_url, is_form, post_data);
  if (!doc) return false;
  // A document whose load was cut short is never shown again as if whole.
  if (reload || !doc->complete) {
    // Returning false after this sends load_anchor on to a real fetch. doc must not be used once
    // the hook has had it.
    if (g_load_hooks.cache_discard) g_load_hooks.cache_discard(w, doc, reload_images);
    return false;
  }
  if (!g_load_hooks.cache_show) return false;
  g_load_hooks.cache_show(w, doc, anchor_fragment(anchor));
  if (record_history && g_load_hooks.record_visit) {
    time_t now = time(nullptr);
    g_load_hooks.record_visit(w, anchor->current_url, doc->title, now, true);
  }
  return true;
}

// Takes over anchor and post_data on every path, failures included, so the caller must not touch
// them afterwards; referer is just copied. Returns 0 when the document was shown at once or a task
// was started, and -1 otherwise.
int load_anchor(WindowContext* w, Anchor* anchor, bool record_history, bool is_form,
                bool reload, bool reload_images, char* post_data, const char* referer) {
  if (!anchor) {
    free(post_data);
    return -1;
  }
  if (show_from_cache(w, anchor, record_history, is_form, reload, reload_images, post_data)) {
    anchor_free(anchor);
    free(post_data);
    return 0;
  }
  if (!reload && g_load_hooks.viewer_showing && g_load_hooks.viewer_showing(w, anchor->current_url)) {
    anchor_free(anchor);
    free(post_data);
    return 0;
  }
  WindowLoad* t = (WindowLoad*)calloc(1, sizeof(WindowLoad));
  char* ref = referer ? copy_text(referer) : nullptr;
  Task* task = nullptr;
  if (t && (ref || !referer)) {
    t->anchor = anchor;
    t->record_history = record_history;
    t->is_form = is_form;
    t->reload = reload;
    t->reload_images = reload_images;
    t->post_data = post_data;
    t->referer = ref;
    task = task_spawn(window_load_fn, t, w);
  }
  // Covers a failed allocation as well as a failed spawn. Everything is freed through the local
  // variables because t itself may be null.
  if (!task) {
    report_message(w, MSG_NO_MEMORY, nullptr, nullptr);
    free(t);
    free(ref);
    anchor_free(anchor);
    free(post_data);
    return -1;
  }
  return 0;
}

// Takes over post_data even when it fails. The text is copied into a local buffer because the
// normalizing calls edit it in place; a URL that does not fit is cut.
int load_url(WindowContext* w, const char* url, bool record_history, bool is_form, bool reload,
             bool reload_images, char* post_data, const char* referer) {
  if (!url || !*url) {
    report_message(w, MSG_NO_URL, nullptr, nullptr);
    free(post_data);
    return -1;
  }
  bool kiosk = g_load_hooks.kiosk_mode && g_load_hooks.kiosk_mode();
  if (!kiosk && g_load_hooks.urlbar_show) g_load_hooks.urlbar_show(w, url);

  char buf[URL_TYPED_MAX];
  if (url[0] == '#') {
    const char* base = (w && w->doc && w->doc->url) ? w->doc->url : nullptr;
    if (!base) {
      report_message(w, MSG_NO_URL, nullptr, nullptr);
      free(post_data);
      return -1;
    }
    // The base may carry a fragment of its own; the new one replaces it.
    size_t n = strcspn(base, "#");
    snprintf(buf, sizeof buf, "%.*s%s", (int)n, base, url);
  } else {
    snprintf(buf, sizeof buf, "%s", url);
  }

  // Running loads are stopped only after the checks above, so an empty URL, or a fragment with no
  // document to apply to, leaves them going.
  window_tasks_kill(w);

  url_normalize_typed(buf, sizeof buf);
  url_canonical(buf, sizeof buf);
  Anchor* a = anchor_new(buf);
  if (!a) {
    report_message(w, MSG_NO_MEMORY, nullptr, nullptr);
    free(post_data);
    return -1;
  }
  return load_anchor(w, a, record_history, is_form, reload, reload_images, post_data, referer);
}

// --- Download, head and clone tasks ---

namespace {

enum TransferKind { TRANSFER_DOWNLOAD, TRANSFER_HEAD, TRANSFER_CLONE };

// Data of one download, head or clone task. Unlike a window load it always has a request of its
// own, never a window template.
struct Transfer {
  int kind;
  Anchor* anchor;
  LoadRequest* request;
  char* referer;
  char* save_path;
  int32_t download_flag;
  ByteBuffer* source;  // clone: a copy of the old window's document source
  // 1 means success here, as fetch_follow_fn reports it, and not a LOAD_ outcome.
  int32_t status;
  bool status_pushed;
};

enum { TR_FETCHED = 1 };

// Also used for a transfer that could not be spawned, when there is no request yet and some texts
// may be null.
void transfer_release(WindowContext* w, Transfer* t) {
  if (t->status_pushed) status_pop(w);
  t->status_pushed = false;
  request_free(t->request);
  anchor_free(t->anchor);
  free(t->referer);
  free(t->save_path);
  bytebuffer_free(t->source);
  t->request = nullptr;
  t->anchor = nullptr;
  t->referer = nullptr;
  t->save_path = nullptr;
  t->source = nullptr;
}

// A clone is presented in its window, while the other two kinds ask for raw data in "www/unknown".
// A clone pushes no status text.
int32_t transfer_start(WindowContext* w, Transfer* t) {
  bool clone = t->kind == TRANSFER_CLONE;
  LoadRequest* req =
      request_new_for(format_intern(clone ? "www/present" : "www/unknown"));
  if (!req) {
    report_message(w, MSG_NO_MEMORY, nullptr, nullptr);
    transfer_release(w, t);
    end_hooks(w, LOAD_FAILED, nullptr);
    return STATE_DONE;
  }
  t->request = req;
  req->anchor = t->anchor;
  req->referer = t->referer;
  if (t->kind == TRANSFER_DOWNLOAD) {
    req->flags |= LRF_RAW;
    req->download = 1;
    req->save_path = t->save_path;
    req->download_flag = t->download_flag;
    t->status_pushed = push_status(w, MSG_DOWNLOADING, t->anchor->current_url);
  } else if (t->kind == TRANSFER_HEAD) {
    req->method = METHOD_HEAD;
    req->flags |= LRF_RAW;
    t->status_pushed = push_status(w, MSG_RETRIEVING_HEAD, t->anchor->current_url);
  } else {
    req->flags |= LRF_CLONED;
    // With a source set, access_method_find picks the memory method, so the clone is built from
    // these bytes whatever scheme its URL has.
    req->source = t->source;
  }
  t->status = 0;
  LoadFrame* f = (LoadFrame*)calloc(1, sizeof(LoadFrame));
  if (!f) {
    report_message(w, MSG_NO_MEMORY, nullptr, nullptr);
    // The user has just been told, so TR_FETCHED must not report again; it still runs the hooks
    // and the release.
    req->flags |= LRF_REPORTED;
    return TR_FETCHED;
  }
  f->request = req;
  f->status = &t->status;
  task_push(fetch_follow_fn, f);
  return TR_FETCHED;
}

// States other than start and abort mean that the fetch is over. There is no branch for
// redirections because fetch_follow_fn has dealt with them.
int32_t transfer_fn(WindowContext* w, int32_t state, void** data) {
  Transfer* t = (Transfer*)*data;
  if (!t) return STATE_DONE;
  if (state == STATE_START) return transfer_start(w, t);
  if (state == STATE_ABORT) {
    transfer_release(w, t);
    end_hooks(w, LOAD_FAILED, nullptr);
    return STATE_DONE;
  }
  bool ok = t->status == 1;
  if (!ok && !(t->request->flags & LRF_REPORTED))
    report_message(w, MSG_LOAD_FAILED, t->anchor->url, nullptr);
  if (ok && t->kind == TRANSFER_CLONE && g_load_hooks.document_shown)
    g_load_hooks.document_shown(w);
  // Has to precede the release: head_text belongs to the request freed there.
  end_hooks(w, ok ? LOAD_DONE : LOAD_FAILED, t->kind == TRANSFER_HEAD ? t->request->head_text
                                                                    : nullptr);
  transfer_release(w, t);
  return STATE_DONE;
}

// Takes over t, whose kind and source the caller has already set. If anything fails, t and all it
// holds are freed and null is returned. The texts are copied, and the URL is used as given,
// without load_url's normalizing.
Task* transfer_spawn(WindowContext* w, Transfer* t, const char* url, const char* referer,
                     const char* save_path) {
  t->anchor = anchor_new(url);
  t->referer = copy_text(referer);
  t->save_path = copy_text(save_path);
  Task* task = nullptr;
  if (t->anchor && (t->referer || !referer) && (t->save_path || !save_path))
    task = task_spawn(transfer_fn, t, w);
  if (!task) {
    report_message(w, MSG_NO_MEMORY, nullptr, nullptr);
    transfer_release(w, t);
    free(t);
  }
  return task;
}

}  // namespace

Task* download_url(WindowContext* w, const char* url, const char* referer, const char* save_path,
                   int32_t download_flag) {
  if (!url || !*url) {
    report_message(w, MSG_NO_URL, nullptr, nullptr);
    return nullptr;
  }
  Transfer* t = (Transfer*)calloc(1, sizeof(Transfer));
  if (!t) {
    report_message(w, MSG_NO_MEMORY, nullptr, nullptr);
    return nullptr;
  }
  t->kind = TRANSFER_DOWNLOAD;
  t->download_flag = download_flag;
  return transfer_spawn(w, t, url, referer, save_path);
}

Task* head_url(WindowContext* w, const char* url) {
  if (!url || !*url) {
    report_message(w, MSG_NO_URL, nullptr, nullptr);
    return nullptr;
  }
  Transfer* t = (Transfer*)calloc(1, sizeof(Transfer));
  if (!t) {
    report_message(w, MSG_NO_MEMORY, nullptr, nullptr);
    return nullptr;
  }
  t->kind = TRANSFER_HEAD;
  return transfer_spawn(w, t, url, nullptr, nullptr);
}

Task* clone_window(WindowContext* w) {
  if (!w || !w->doc || !w->doc->url || !g_load_hooks.open_window) return nullptr;
  Transfer* t = (Transfer*)calloc(1, sizeof(Transfer));
  ByteBuffer* copy = bytebuffer_new();
  if (!t || !copy) {
    report_message(w, MSG_NO_MEMORY, nullptr, nullptr);
    free(t);
    bytebuffer_free(copy);
    return nullptr;
  }
  // The new window is built from a copy: the old one may close meanwhile.
  ByteBuffer* src = w->doc->source;
  // An empty or absent source leaves copy empty but not null, so the memory method is still
  // chosen.
  if (src && bytebuffer_length(src) &&
      bytebuffer_append(copy, bytebuffer_data(src), bytebuffer_length(src)) < 0) {
    report_message(w, MSG_NO_MEMORY, nullptr, nullptr);
    free(t);
    bytebuffer_free(copy);
    return nullptr;
  }
  // Opened after the copy has succeeded, so running out of memory there leaves no empty window
  // behind.
  WindowContext* nw = g_load_hooks.open_window(w);
  if (!nw) {
    free(t);
    bytebuffer_free(copy);
    return nullptr;
  }
  t->kind = TRANSFER_CLONE;
  t->source = copy;
  // The task belongs to the new window, so its messages and hooks go there.
  return transfer_spawn(nw, t, w->doc->url, nullptr, nullptr);
}
