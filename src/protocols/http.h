// The HTTP/1.0 client: the "http" access method.
//
// http_fn builds the request from the load request, resolves and connects
// (reusing the window's kept-alive connection when it fits), sends, reads
// the reply header, maps the status to an outcome, applies the header
// fields to the request, lets the disk cache decide whether its copy is
// current and streams the body into the converter chain. The pure parts
// (request building and formatting, header, value and date parsing, the
// status table) are separate functions so they can be tested alone.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>

#include "core/scheduler.h"
#include "pipeline/stream.h"
#include "protocols/http_message.h"

struct WindowContext;
struct LoadRequest;
struct KeptConnection;

enum {
  MSG_HTTP_CONNECTING = 20000,        // "Connecting to HTTP server"
  MSG_HTTP_BAD_REQUEST = 20065,       // 400
  MSG_HTTP_FORBIDDEN = 20066,         // 403
  MSG_HTTP_NOT_FOUND = 20067,         // 404
  MSG_HTTP_SERVER_ERROR = 20069,      // 5xx
  MSG_HTTP_ENVELOPE_1 = 20098,        // request enveloping asked for: three parts
  MSG_HTTP_ENVELOPE_2 = 20099,
  MSG_HTTP_ENVELOPE_3 = 20100,
  MSG_HTTP_UNWRAP_1 = 20101,          // reply de-enveloping asked for: three parts
  MSG_HTTP_UNWRAP_2 = 20102,
  MSG_HTTP_UNWRAP_3 = 20103,
  MSG_HTTP_AUTH_TOO_MANY = 20104,
  MSG_HTTP_AUTH_UNSUPPORTED = 20105,
  MSG_HTTP_PAY_UNSUPPORTED = 20106,
};

enum {
  HTTP_HEADER_MAX = 8192,  // request header part, request line included
  HTTP_AUTH_MAX_ROUNDS = 3,
  HTTP_PORT = 80,
};

// Outcomes of http_status_outcome besides the load status codes.
enum {
  HTTP_SHOW_BODY = 0,
  HTTP_AUTH_REQUIRED = -401,
  HTTP_PAYMENT_REQUIRED = -402,
};

// Actions of the security hooks (the modules' result codes).
enum {
  SEC_DONE = 0x4000,
  SEC_NEW_REQUEST = 0x4001,
  SEC_RESEND = 0x4002,
  SEC_UNWRAP = 0x4004,
  SEC_INTERACTIVE = 0x4005,
  SEC_ENVELOPE = 0x4008,
  SEC_MODAL_INCOMPLETE = 0x4100,
};

// ---- Building and writing requests ----------------------------------------

// The request message for a load request, or null (no URL, no memory).
HttpMessage* http_build_request(const LoadRequest* req);
// Rebuilds the request line and host text of m for url (method kept).
// 0, or -1 when memory runs out (m is then unchanged).
int http_aim_request(HttpMessage* m, const char* url, bool proxied, int32_t proxy_kind);
// The message as sent, in a new malloc'd text (its length in *length), or
// null when memory runs out or the header part would pass HTTP_HEADER_MAX.
// CR, LF and other control bytes in any header text are never written:
// a value can end its own line but not start another.
char* http_format(const HttpMessage* m, size_t* length);

// ---- Reading replies ------------------------------------------------------

// Parses header lines (after the status line) up to the first empty line or
// the end of the text into a new message's fields. Null when memory runs out.
HttpMessage* http_read_header(const char* text, size_t length);
// Splits a field's value into its main value and parameters: a new field
// with the same name, or null (no value, or out of memory).
HttpField* http_parse_value(const HttpField* field);
// The three date forms of HTTP/1.0, as local time; 0 when the text is not one.
time_t http_parse_date(const char* text);
// True when the first bytes of a reply are an HTTP status line; *code gets
// its number.
bool http_status_line(const char* bytes, size_t length, long* code);
// The outcome of a status code (HTTP_SHOW_BODY, LOAD_DONE, LOAD_REDIRECTED,
// HTTP_AUTH_REQUIRED, HTTP_PAYMENT_REQUIRED); reports the code's message
// with url where the table says so. *redirected is set for 3xx.
int32_t http_status_outcome(WindowContext* w, long code, const char* url, bool* redirected);
// Applies the reply's fields to the request: keep-alive, type, charset,
// boundary, length, dates, encoding. A Location field is resolved against
// base and returned as a new malloc'd text in *location (null when none).
// 0, or -1 when memory runs out.
int http_apply_fields(LoadRequest* req, const HttpMessage* reply, const char* base, bool proxied,
                      char** location);

// ---- The access method ----------------------------------------------------

int32_t http_fn(WindowContext* w, int32_t state, void** data);
// Puts http_fn in the "http" row of the access-method table (start-up).
void http_register();
// Closes the window's kept connection when it is an HTTP one.
void http_close_kept(KeptConnection* kept);

// ---- Hooks for later subsystems -------------------------------------------

// The disk cache. Empty slots mean "not cached": nothing is served from a
// copy and nothing is written.
struct HttpCacheHooks {
  // The reply's Last-Modified against the copy: true when the copy is
  // current (marked verified and touched); an older copy is discarded.
  bool (*copy_is_current)(const char* url, time_t last_modified);
  // Serves the request from the cache: a machine with a LoadFrame.
  StateFn reader;
  // Wraps chain in the cache writer for a new copy of url. Returns the new
  // first stream, or chain itself when no copy is made. Owns chain either way.
  Stream* (*wrap_writer)(WindowContext* w, LoadRequest* req, const char* url, Stream* chain);
};
extern HttpCacheHooks g_http_cache_hooks;

// The security modules. Empty slots: no module takes part. A module handle
// is opaque here.
struct HttpSecurityHooks {
  // ListAbilities then CheckRequest (interactive = 1 first, 0 in a modal step).
  // Returns the action; *module the deciding module; *replacement a new
  // request message (owned by the caller from here on) for SEC_NEW_REQUEST.
  int32_t (*check_request)(WindowContext* w, LoadRequest* req, HttpMessage* request, int interactive,
                           HttpMessage** replacement, void** module);
  // The module handling one of the reply's fields (and that field), or null.
  void* (*find_handler)(const HttpMessage* reply, HttpField** field);
  int32_t (*check_200)(WindowContext* w, LoadRequest* req, void* module, HttpField* field,
                       HttpMessage* request, HttpMessage* reply);
  int32_t (*check_401)(WindowContext* w, LoadRequest* req, void* module, HttpField* field,
                       HttpMessage* request, HttpMessage* reply, HttpMessage** replacement,
                       int interactive);
  const char* (*module_name)(void* module);
};
extern HttpSecurityHooks g_http_security_hooks;
