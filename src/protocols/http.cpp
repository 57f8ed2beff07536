// The "http" access method: one state machine per request.
//
// Connection ownership: t->socket and t->buffer are either the task's own
// (using_kept false) or the window's kept connection, claimed for this
// request (using_kept true). release_connection() is the one place that
// decides, on every path, whether the connection is kept or closed.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/preferences.h"
#include "core/messages.h"
#include "core/status.h"
#include "core/window_context.h"
#include "net/connection.h"
#include "net/url.h"
#include "pipeline/conversion.h"
#include "pipeline/disk_cache.h"
#include "pipeline/mime.h"
#include "pipeline/nettotext.h"
#include "pipeline/receive.h"
#include "protocols/http.h"
#include "protocols/http_internal.h"
#include "protocols/load_request.h"

HttpCacheHooks g_http_cache_hooks;
HttpSecurityHooks g_http_security_hooks;

static const char kProgramName[] = "Orrery";
static const char kPreprocessText[] = "Preprocessing Client Request";
static const char kProcessText[] = "Processing Server Response";

namespace {

enum {
  HTTP_RESOLVED = 1,
  HTTP_CONNECTED = 2,
  HTTP_SENT = 3,
  HTTP_HEADER = 4,
  HTTP_HEADER_MORE = 5,
  HTTP_BODY = 6,
  HTTP_PREPARED = 7,
  HTTP_AUTH_MODAL = 8,
  HTTP_PREPROCESS_MODAL = 12,
};

struct HttpTask {
  WindowContext* window;
  LoadRequest* request;
  int32_t* status;
  int pushed;           // status entries pushed and not yet popped
  ConnBuffer* buffer;
  char* url;            // the anchor's current URL at the start (malloc)
  NetSocket socket;     // -1 when none
  int32_t result;       // of the last pushed machine
  char status_line[REPLY_LINE_SIZE];
  Stream* stream;
  bool redirected;
  KeptConnection* kept;
  bool using_kept;      // socket and buffer are the kept connection's
  bool retried_fresh;   // a kept connection failed once: this is the new one
  bool length_known;    // the reply had Content-Length
  bool body_complete;   // nothing of this reply is left unread on the socket
  bool bare;            // a reply without a status line
  uint32_t used_address;
  AddressList addresses;
  uint16_t port;        // network order
  HttpMessage* request_msg;
  HttpMessage* reply;
  HttpMessage* replacement;  // a module's new request
  int32_t outcome;
  int auth_attempts;
  int32_t action;
  void* module;
  HttpField* handler_field;  // field of reply that module handles
  char* text;                // the request as sent (malloc)
  size_t text_length;
  int32_t total;             // body bytes written to the stream
  long code;
};

void push_status(HttpTask* t, WindowContext* w, int level) {
  if (w && status_push(w, load_text(MSG_HTTP_CONNECTING), level)) t->pushed++;
}

void pop_status(HttpTask* t, WindowContext* w) {
  if (t->pushed > 0) {
    t->pushed--;
    if (w) status_pop(w);
  }
}

bool buffered_body_covers(HttpTask* t) {
  if (!t->length_known) return false;
  long have = 0;
  for (ConnBuffer* b = t->buffer; b; b = b->next) have += (long)(b->end - b->read);
  return have >= (long)t->request->content_length - t->total;
}

// Keeps the connection for the window's next request when the reply asked
// for it and all of this reply has been read; closes it otherwise.
void release_connection(HttpTask* t) {
  bool keep = t->request && t->request->keep_alive && t->body_complete && !t->bare &&
              !g_prefs.disable_keepalive && t->socket > 0 && t->kept;
  if (t->using_kept) {
    if (keep) {
      buffer_reset(t->kept->buffer);
      kept_connection_unclaim(t->kept);
    } else {
      kept_connection_close(t->kept);
    }
  } else if (t->socket > 0 || t->buffer) {
    if (keep && t->kept->kind != KEPT_HTTP) {
      buffer_reset(t->buffer);
      kept_connection_store(t->kept, KEPT_HTTP, t->used_address, t->socket, t->buffer);
    } else {
      // The window already keeps an HTTP connection (or none is wanted):
      // this one is not left open.
      socket_close(t->socket);
      buffer_free(t->buffer);
    }
  }
  t->socket = -1;
  t->buffer = nullptr;
  t->using_kept = false;
}

void free_texts(HttpTask* t) {
  free(t->url);
  t->url = nullptr;
  free(t->text);
  t->text = nullptr;
  http_message_free(t->request_msg);
  t->request_msg = nullptr;
  http_message_free(t->reply);
  t->reply = nullptr;
  http_message_free(t->replacement);
  t->replacement = nullptr;
}

int32_t finish(HttpTask* t, WindowContext* w, int32_t status) {
  if (t->stream) {
    Stream* s = t->stream;
    t->stream = nullptr;
    s->cls->cancel(s, STREAM_CANCEL_FAILED);
  }
  release_connection(t);
  while (t->pushed > 0) pop_status(t, w);
  free_texts(t);
  if (t->request) t->request->content_length = 0;
  *t->status = status;
  return STATE_DONE;
}

int32_t no_memory(HttpTask* t, WindowContext* w) {
  report_message(w, MSG_NET_NO_MEMORY, nullptr, nullptr);
  if (t->request) t->request->flags |= LRF_REPORTED;
  return finish(t, w, LOAD_FAILED);
}

// Three message parts joined into one report (20054 "%s%s").
void report_three(WindowContext* w, int first, int second, int third, const char* module) {
  char a[512], b[512], c[512];
  size_t n = format_message(a, sizeof a, first, module ? module : "", nullptr);
  format_message(a + n, sizeof a - n, second, kProgramName, nullptr);
  format_message(b, sizeof b, third, nullptr, nullptr);
  snprintf(c, sizeof c, "%s", b);
  report_message(w, MSG_JOIN, a, c);
}

const char* module_name(void* module) {
  const char* n = g_http_security_hooks.module_name ? g_http_security_hooks.module_name(module) : nullptr;
  return n ? n : "";
}

// ---- Modal steps of the security modules ------------------------------------

void preprocess_call(void* argument) {
  HttpTask* t = (HttpTask*)argument;
  HttpMessage* replacement = nullptr;
  t->action = g_http_security_hooks.check_request(t->window, t->request, t->request_msg, 0, &replacement,
                                                  &t->module);
  http_message_free(t->replacement);
  t->replacement = replacement;
}

void auth_call(void* argument) {
  HttpTask* t = (HttpTask*)argument;
  HttpMessage* replacement = nullptr;
  t->action = g_http_security_hooks.check_401(t->window, t->request, t->module, t->handler_field, t->request_msg,
                                              t->reply, &replacement, 0);
  http_message_free(t->replacement);
  t->replacement = replacement;
}

bool push_modal(HttpTask* t, WindowContext* w, void (*fn)(void*), const char* text) {
  ModalCall* c = (ModalCall*)calloc(1, sizeof(ModalCall));
  if (!c) return false;
  c->window = w;
  c->result = &t->result;
  c->function = fn;
  c->argument = t;
  c->status_text = text;
  t->result = -1;
  if (task_push(modal_call_fn, c) != 0) {
    free(c);
    return false;
  }
  return true;
}

// ---- Steps ----------------------------------------------------------------------

int32_t prepare_connect(HttpTask* t, WindowContext* w) {
  if (t->action == SEC_ENVELOPE) {
    report_three(w, MSG_HTTP_ENVELOPE_1, MSG_HTTP_ENVELOPE_2, MSG_HTTP_ENVELOPE_3, module_name(t->module));
    t->request->flags |= LRF_REPORTED;
    return finish(t, w, LOAD_REFUSED);
  }
  if ((t->action == SEC_NEW_REQUEST) && t->replacement) {
    http_message_free(t->request_msg);
    t->request_msg = t->replacement;
    t->replacement = nullptr;
  }
  t->action = SEC_DONE;
  if (!t->url || !*t->url || !t->request_msg || !t->request_msg->host || !*t->request_msg->host)
    return finish(t, w, LOAD_REFUSED);
  t->port = g_sockets.htons(HTTP_PORT);
  t->addresses = AddressList{};
  if (push_resolve(t->request_msg->host, &t->addresses, &t->port, &t->result) != 0)
    return finish(t, w, LOAD_FAILED);
  return HTTP_RESOLVED;
}

int32_t connect_step(HttpTask* t, WindowContext* w, bool allow_kept) {
  push_status(t, w, status_level(w));
  if (allow_kept && t->kept) {
    NetSocket s = kept_connection_claim(t->kept, KEPT_HTTP, &t->addresses);
    if (s > 0) {
      if (w && t->pushed) status_set_text(w, "KEEPALIVE");
      if (!t->kept->buffer) t->kept->buffer = buffer_new(s);
      if (!t->kept->buffer) {
        kept_connection_close(t->kept);
        return no_memory(t, w);
      }
      t->socket = s;
      t->buffer = t->kept->buffer;
      t->using_kept = true;
      t->used_address = t->kept->address;
      t->result = 0;
      return HTTP_CONNECTED;  // the next step runs at once: nothing was pushed
    }
  }
  if (push_connect(&t->socket, &t->addresses, t->port, &t->result, &t->used_address, "") != 0)
    return finish(t, w, LOAD_FAILED);
  return HTTP_CONNECTED;
}

int32_t send_step(HttpTask* t, WindowContext* w) {
  pop_status(t, w);
  if (t->result != 0 || t->socket <= 0) {
    if (t->socket <= 0) t->socket = -1;
    int error = g_sockets.WSAGetLastError();
    return finish(t, w, error > 0 ? -error : LOAD_FAILED);
  }
  push_status(t, w, 2);
  if (t->request->method == METHOD_POST) {
    g_http_alloc.release(t->request_msg->body);
    t->request_msg->body = http_strdup(t->request->post_data ? t->request->post_data : "", -1);
    if (!t->request_msg->body) return no_memory(t, w);
  }
  free(t->text);
  t->text = http_format(t->request_msg, &t->text_length);
  if (!t->text) {
    // Either memory ran out or the header would not fit its limit; both
    // leave nothing that could be sent.
    return finish(t, w, LOAD_REFUSED);
  }
  if (push_send(t->socket, t->text, (int32_t)t->text_length, &t->result) != 0)
    return finish(t, w, LOAD_FAILED);
  return HTTP_SENT;
}

// A kept connection that the server has dropped in the meantime fails the
// first exchange: the request goes once more on a new connection.
bool retry_fresh(HttpTask* t) {
  if (!t->using_kept || t->retried_fresh) return false;
  t->retried_fresh = true;
  kept_connection_close(t->kept);
  t->socket = -1;
  t->buffer = nullptr;
  t->using_kept = false;
  return true;
}

int32_t read_header_step(HttpTask* t, WindowContext* w) {
  free(t->text);
  t->text = nullptr;
  pop_status(t, w);
  if (t->result < 0) {
    if (retry_fresh(t)) return connect_step(t, w, false);
    return finish(t, w, LOAD_FAILED);
  }
  if (!t->buffer) {
    t->buffer = buffer_new(t->socket);
    if (!t->buffer) return no_memory(t, w);
  }
  if (push_read_header(t->buffer, &t->result) != 0) return finish(t, w, LOAD_FAILED);
  return HTTP_HEADER;
}

// Copies the header block (status line to blank line) out of the chain and
// advances the segments past it; the body's first bytes stay behind.
char* take_header(ConnBuffer* first, size_t* length) {
  size_t total = 0;
  for (ConnBuffer* b = first; b; b = b->next) total += (size_t)(b->end - b->read);
  char* text = (char*)malloc(total + 1);
  if (!text) return nullptr;
  HeaderScan scan{};
  size_t n = 0;
  bool done = false;
  for (ConnBuffer* b = first; b && !done; b = b->next) {
    int32_t avail = (int32_t)(b->end - b->read);
    int32_t end = header_scan(&scan, b->read, avail);
    int32_t take = end >= 0 ? end : avail;
    memcpy(text + n, b->read, (size_t)take);
    n += (size_t)take;
    b->read += take;
    done = end >= 0;
  }
  text[n] = 0;
  *length = n;
  return text;
}

int32_t start_body(HttpTask* t, WindowContext* w);
int32_t deliver_buffered(HttpTask* t, WindowContext* w);

bool header_complete(ConnBuffer* first) {
  HeaderScan scan{};
  for (ConnBuffer* b = first; b; b = b->next)
    if (header_scan(&scan, b->read, (int32_t)(b->end - b->read)) >= 0) return true;
  return false;
}

// The header reader stops at the first 8-bit byte, taking the reply for a
// bare document; after a status line such a byte is only an odd header
// value (or the body's start), so the header is read on to its end.
int32_t read_more_header(HttpTask* t, WindowContext* w) {
  int segments = 1;
  ConnBuffer* last = t->buffer;
  for (; last->next; last = last->next) segments++;
  if (segments >= HEADER_MAX_SEGMENTS) return -1;
  ConnBuffer* seg = buffer_new(t->socket);
  if (!seg) return no_memory(t, w);
  last->next = seg;
  if (push_buffer_read(seg, &t->result) != 0) return finish(t, w, LOAD_FAILED);
  return HTTP_HEADER_MORE;
}

int32_t resend(HttpTask* t, WindowContext* w) {
  // The challenge's body is not wanted: the connection is kept only when
  // nothing of it is left on the socket.
  t->body_complete = buffered_body_covers(t);
  release_connection(t);
  http_message_free(t->reply);
  t->reply = nullptr;
  t->request->keep_alive = 0;
  t->request->content_length = 0;
  t->length_known = false;
  t->body_complete = false;
  return prepare_connect(t, w);
}

int32_t auth_act(HttpTask* t, WindowContext* w) {
  if (t->action == SEC_NEW_REQUEST && t->replacement) {
    http_message_free(t->request_msg);
    t->request_msg = t->replacement;
    t->replacement = nullptr;
    t->action = SEC_DONE;
    return resend(t, w);
  }
  if (t->action == SEC_NEW_REQUEST || t->action == SEC_RESEND) {
    t->action = SEC_DONE;
    return resend(t, w);
  }
  return start_body(t, w);
}

int32_t authenticate(HttpTask* t, WindowContext* w) {
  if (t->auth_attempts >= HTTP_AUTH_MAX_ROUNDS) {
    report_message(w, MSG_HTTP_AUTH_TOO_MANY, nullptr, nullptr);
    return start_body(t, w);
  }
  t->auth_attempts++;
  t->module = g_http_security_hooks.find_handler
                  ? g_http_security_hooks.find_handler(t->reply, &t->handler_field)
                  : nullptr;
  if (!t->module || !g_http_security_hooks.check_401) {
    report_message(w, t->outcome == HTTP_AUTH_REQUIRED ? MSG_HTTP_AUTH_UNSUPPORTED : MSG_HTTP_PAY_UNSUPPORTED,
                   nullptr, nullptr);
    return start_body(t, w);
  }
  HttpMessage* replacement = nullptr;
  t->action = g_http_security_hooks.check_401(w, t->request, t->module, t->handler_field, t->request_msg,
                                              t->reply, &replacement, 1);
  http_message_free(t->replacement);
  t->replacement = replacement;
  if (t->action == SEC_INTERACTIVE) {
    if (!push_modal(t, w, auth_call, kProcessText)) return no_memory(t, w);
    return HTTP_AUTH_MODAL;
  }
  return auth_act(t, w);
}

int32_t header_step(HttpTask* t, WindowContext* w) {
  ConnBuffer* b = t->buffer;
  size_t first_len = b ? (size_t)(b->end - b->read) : 0;
  if (t->result == HEADER_READ_ERROR || first_len == 0) {
    if (retry_fresh(t)) return connect_step(t, w, false);
    return finish(t, w, LOAD_FAILED);
  }
  long code = 0;
  if (!http_status_line(b->read, first_len < 20 ? first_len : 20, &code)) {
    // A bare document: no status line, no header.
    t->bare = true;
    FormatId type = http_guess_type(t->url);
    const char* name = format_name(type);
    if (name && strcmp(name, "application/octet-stream") == 0 && t->result != HEADER_READ_NOT_HEADER) {
      bool high = false;
      for (const char* p = b->read; p < b->end; p++)
        if ((unsigned char)*p & 0x80) high = true;
      if (!high) type = format_intern("text/html");
    }
    t->request->content_type = type;
    return start_body(t, w);
  }
  if (t->result == HEADER_READ_NOT_HEADER && !header_complete(b)) {
    int32_t next = read_more_header(t, w);
    if (next >= 0) return next;  // else: as much header as we will take
  }
  size_t length = 0;
  char* header = take_header(b, &length);
  if (!header) return no_memory(t, w);
  size_t line_end = strcspn(header, "\n");
  size_t copy = line_end < (size_t)REPLY_LINE_MAX ? line_end : (size_t)REPLY_LINE_MAX;
  memcpy(t->status_line, header, copy);
  while (copy > 0 && t->status_line[copy - 1] == '\r') copy--;
  t->status_line[copy] = 0;
  http_status_line(header, line_end, &code);
  t->code = code;
  const char* rest = header + line_end + (header[line_end] ? 1 : 0);
  size_t rest_length = length - (size_t)(rest - header);

  t->outcome = http_status_outcome(w, code, t->url, &t->redirected);
  if (t->outcome == HTTP_SHOW_BODY && t->request->method == METHOD_HEAD) {
    free(t->request->head_text);
    t->request->head_text = (char*)malloc(rest_length + 1);
    if (!t->request->head_text) {
      free(header);
      return no_memory(t, w);
    }
    memcpy(t->request->head_text, rest, rest_length);
    t->request->head_text[rest_length] = 0;
  }
  http_message_free(t->reply);
  t->reply = http_read_header(rest, rest_length);
  free(header);
  if (!t->reply) return no_memory(t, w);
  // Keep-alive and the length are needed on every path that may keep the connection.
  HttpField* conn = http_find_field(t->reply, "Connection");
  t->request->keep_alive = conn && text_case_compare(conn->value, "Keep-Alive") == 0;
  HttpField* len = http_find_field(t->reply, "Content-Length");
  t->length_known = len != nullptr;
  if (len) {
    long n = strtol(len->value, nullptr, 10);
    t->request->content_length = n > 0 && n < 0x7fffffffL ? (int32_t)n : 0;
  }
  bool no_body = code == 204 || code == 304 || (code >= 100 && code < 200) ||
                 t->request->method == METHOD_HEAD;
  if (no_body) {
    t->length_known = true;
    t->request->content_length = 0;
  }

  switch (t->outcome) {
    case HTTP_SHOW_BODY:
      if (t->request->method == METHOD_HEAD) {
        t->body_complete = true;
        return finish(t, w, LOAD_DONE);
      }
      if (g_http_security_hooks.find_handler && g_http_security_hooks.check_200) {
        HttpField* field = nullptr;
        void* module = g_http_security_hooks.find_handler(t->reply, &field);
        if (module &&
            g_http_security_hooks.check_200(w, t->request, module, field, t->request_msg, t->reply) == SEC_UNWRAP)
          report_three(w, MSG_HTTP_UNWRAP_1, MSG_HTTP_UNWRAP_2, MSG_HTTP_UNWRAP_3, module_name(module));
      }
      return start_body(t, w);
    case LOAD_REDIRECTED: {
      char* location = nullptr;
      if (http_apply_fields(t->request, t->reply, t->url, t->request_msg->proxied != 0, &location) != 0) {
        free(location);
        return no_memory(t, w);
      }
      t->body_complete = buffered_body_covers(t);
      if (!location || !*location) {
        // Nowhere to go: reloading the same URL would only loop.
        free(location);
        report_message(w, MSG_BAD_RESPONSE, t->url, nullptr);
        t->request->flags |= LRF_REPORTED;
        return finish(t, w, LOAD_DONE);
      }
      int rc = anchor_set_current(t->request->anchor, location);
      free(location);
      if (rc != 0) return no_memory(t, w);
      return finish(t, w, LOAD_REDIRECTED);
    }
    case HTTP_AUTH_REQUIRED:
    case HTTP_PAYMENT_REQUIRED:
      return authenticate(t, w);
    default:
      if (code != 204) t->request->flags |= LRF_REPORTED;
      t->body_complete = buffered_body_covers(t);
      return finish(t, w, LOAD_DONE);
  }
}

int32_t start_body(HttpTask* t, WindowContext* w) {
  LoadRequest* req = t->request;
  if (!t->bare) {
    char* location = nullptr;
    int rc = http_apply_fields(req, t->reply, t->url, t->request_msg->proxied != 0, &location);
    free(location);  // only redirections follow it
    if (rc != 0) return no_memory(t, w);
  }
  bool reload = (req->flags & LRF_RELOAD) != 0;
  // A copy is of a GET: any other method's reply is its own answer, even
  // when its Last-Modified matches the copy's.
  bool get = req->method == METHOD_GET || req->method == METHOD_DEFAULT;
  if (g_prefs.enable_disk_cache && get && req->last_modified && !reload && g_http_cache_hooks.copy_is_current &&
      g_http_cache_hooks.reader && g_http_cache_hooks.copy_is_current(t->url, req->last_modified)) {
    // The copy is current: the cache's reader delivers it instead.
    LoadFrame* f = (LoadFrame*)calloc(1, sizeof(LoadFrame));
    if (!f) return no_memory(t, w);
    f->request = req;
    f->status = t->status;
    t->body_complete = buffered_body_covers(t);
    finish(t, w, LOAD_FAILED);
    if (task_push(g_http_cache_hooks.reader, f) != 0) free(f);
    return STATE_DONE;
  }
  Stream* s = make_stream(w, req->content_type, req);
  if (!s) return finish(t, w, LOAD_FAILED);
  bool text = format_names_match("text/*", format_name(req->content_type));
  if (!(req->flags & LRF_RAW) && (text || wants_newline_filter(req))) {
    Stream* filtered = wrap_newline_filter(s);
    if (!filtered) {
      s->cls->cancel(s, STREAM_CANCEL_FAILED);
      return no_memory(t, w);
    }
    s = filtered;
  }
  show_receiving_status(w, s, req);
  // This also runs for the bodies of 401/402 and of shown server errors:
  // only a successful reply to a GET becomes a copy.
  if (g_prefs.enable_disk_cache && g_http_cache_hooks.wrap_writer &&
      cache_reply_storable(req->method, t->code, req->last_modified))
    s = g_http_cache_hooks.wrap_writer(w, req, t->url, s);
  t->stream = s;
  t->total = 0;
  if (s && s->cls->prepare) {
    if (push_prepare(s, req, &t->result) != 0) return finish(t, w, LOAD_FAILED);
    return HTTP_PREPARED;
  }
  return deliver_buffered(t, w);
}

int32_t end_transfer(HttpTask* t, WindowContext* w) {
  Stream* s = t->stream;
  t->stream = nullptr;
  if (s) s->cls->finish(s);
  return finish(t, w, LOAD_DONE);
}

// Writes what the chain holds, then reads on until the length is reached
// or the server closes.
int32_t deliver_buffered(HttpTask* t, WindowContext* w) {
  LoadRequest* req = t->request;
  for (ConnBuffer* b = t->buffer; b; b = b->next) {
    size_t n = (size_t)(b->end - b->read);
    if (t->length_known) {
      long left = (long)req->content_length - t->total;
      if (left < 0) left = 0;
      if ((long)n > left) n = (size_t)left;
    }
    if (n) {
      t->total += (int32_t)n;
      if (req->content_length > 0 && w) progress_update(w, t->total);
      int ok = t->stream->cls->write_block(t->stream, b->read, n);
      b->read += n;
      if (!ok) return end_transfer(t, w);  // the chain wants no more: the rest stays unread
    }
    b->read = b->end;
  }
  if (t->length_known && t->total >= req->content_length) {
    t->body_complete = true;
    return end_transfer(t, w);
  }
  if (t->socket <= 0) return end_transfer(t, w);
  buffer_reset(t->buffer);
  if (push_buffer_read(t->buffer, &t->result) != 0) return finish(t, w, LOAD_FAILED);
  return HTTP_BODY;
}

int32_t start(WindowContext* w, void** data) {
  LoadFrame* f = (LoadFrame*)*data;
  if (!f) return STATE_DONE;
  HttpTask* t = (HttpTask*)calloc(1, sizeof(HttpTask));
  if (!t) {
    report_message(w, MSG_NET_NO_MEMORY, nullptr, nullptr);
    *f->status = LOAD_FAILED;
    return STATE_DONE;
  }
  t->request = f->request;
  t->status = f->status;
  free(f);
  *data = t;
  t->socket = -1;
  t->window = w;
  t->kept = w ? &w->connection : nullptr;
  LoadRequest* req = t->request;
  *t->status = LOAD_FAILED;
  if (req->anchor && req->anchor->current_url) t->url = strdup(req->anchor->current_url);
  if (!t->url || !*t->url) return finish(t, w, LOAD_REFUSED);
  req->keep_alive = 0;
  t->request_msg = http_build_request(req);
  if (!t->request_msg) return finish(t, w, LOAD_REFUSED);
  t->action = SEC_DONE;
  if (g_http_security_hooks.check_request) {
    HttpMessage* replacement = nullptr;
    t->action = g_http_security_hooks.check_request(w, req, t->request_msg, 1, &replacement, &t->module);
    t->replacement = replacement;
    if (t->action == SEC_INTERACTIVE) {
      if (!push_modal(t, w, preprocess_call, kPreprocessText)) return no_memory(t, w);
      return HTTP_PREPROCESS_MODAL;
    }
  }
  return prepare_connect(t, w);
}

int32_t abort_task(HttpTask* t, WindowContext* w) {
  if (t->stream) {
    Stream* s = t->stream;
    t->stream = nullptr;
    s->cls->cancel(s, STREAM_CANCEL_ABORTED);
  }
  t->body_complete = false;
  release_connection(t);
  while (t->pushed > 0) pop_status(t, w);
  free_texts(t);
  if (t->request) t->request->content_length = 0;
  *t->status = LOAD_FAILED;
  return STATE_DONE;
}

}  // namespace

int32_t http_fn(WindowContext* w, int32_t state, void** data) {
  if (state == STATE_START) return start(w, data);
  HttpTask* t = (HttpTask*)*data;
  if (!t) return STATE_DONE;
  switch (state) {
    case STATE_ABORT:
      return abort_task(t, w);
    case HTTP_PREPROCESS_MODAL:
      if (t->result != 1) t->action = SEC_MODAL_INCOMPLETE;
      return prepare_connect(t, w);
    case HTTP_RESOLVED:
      if (t->result != 0) {
        t->request->flags |= LRF_REPORTED;  // the resolver said why
        return finish(t, w, LOAD_FAILED);
      }
      return connect_step(t, w, true);
    case HTTP_CONNECTED:
      return send_step(t, w);
    case HTTP_SENT:
      return read_header_step(t, w);
    case HTTP_HEADER:
      return header_step(t, w);
    case HTTP_HEADER_MORE:
      if (t->result > 0 && !header_complete(t->buffer)) t->result = HEADER_READ_NOT_HEADER;
      else t->result = HEADER_READ_COMPLETE;  // complete, or all there will be
      return header_step(t, w);
    case HTTP_AUTH_MODAL:
      if (t->result != 1) t->action = SEC_MODAL_INCOMPLETE;
      return auth_act(t, w);
    case HTTP_PREPARED:
      if (t->result < 0) return finish(t, w, LOAD_FAILED);
      if (t->result == 0) return end_transfer(t, w);
      return deliver_buffered(t, w);
    case HTTP_BODY:
      if (t->result < 0) return finish(t, w, LOAD_FAILED);
      if (t->result == 0) return end_transfer(t, w);  // the server closed: all there is
      return deliver_buffered(t, w);
    default:
      return finish(t, w, LOAD_FAILED);
  }
}

void http_close_kept(KeptConnection* kept) {
  if (kept && kept->kind == KEPT_HTTP) kept_connection_close(kept);
}

static void close_kept_for_window(WindowContext* w) {
  if (w) http_close_kept(&w->connection);
}

void http_register() {
  access_method_set("http", nullptr, http_fn);
  if (!g_load_hooks.close_kept_connection) g_load_hooks.close_kept_connection = close_kept_for_window;
}
