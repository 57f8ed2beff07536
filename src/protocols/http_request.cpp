// Building the request message from a load request and writing it out.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/preferences.h"
#include "net/url.h"
#include "pipeline/conversion.h"
#include "protocols/http.h"
#include "protocols/http_internal.h"
#include "protocols/load_request.h"

// Builds the request message for a load and writes it out as the bytes to send. http_build_request
// sets the method, lets http_aim_request choose target, connection host and version, and then adds
// the header fields; http_format turns the finished message into text. A proxied request carries
// the full URL and connects to the proxy, while its Host field still names the origin. Two
// allocators meet here: texts from url_parse are released with free, those stored in the message
// with g_http_alloc.release.
static const char kUserAgent[] = "Grand_Orrery/2.10R9 Win32 Kestrel Systems/Halyard/9";

static bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Bytes that may not appear raw in a request target: spaces (the request
// line's separators), control bytes (a CR or LF would start a new header
// line) and 8-bit bytes. Written as %XX.
static bool needs_escape(unsigned char c) { return c <= 0x20 || c >= 0x7f; }

// '%' is left alone, so escaping twice changes nothing more: "/a b" becomes "/a%20b" and stays
// that way. The caller frees the result.
char* http_escape_target(const char* text) {
  if (!text) return nullptr;
  size_t n = 0;
  // The size pass must use the same test as the writing pass: "/a b" takes 1+1+3+1 = 6 bytes, plus
  // the NUL.
  for (const unsigned char* p = (const unsigned char*)text; *p; p++) n += needs_escape(*p) ? 3 : 1;
  char* out = (char*)malloc(n + 1);
  if (!out) return nullptr;
  static const char hex[] = "0123456789ABCDEF";
  char* o = out;
  for (const unsigned char* p = (const unsigned char*)text; *p; p++) {
    if (needs_escape(*p)) {
      *o++ = '%';
      *o++ = hex[*p >> 4];
      *o++ = hex[*p & 15];
    } else {
      *o++ = (char)*p;
    }
  }
  *o = 0;
  return out;
}

// A host part without any "user:password@" in front (new text).
char* http_host_of(const char* url) {
  char* host = url_parse(url, "", URL_HOST);
  if (!host) return nullptr;
  // The last '@' counts, so a password that contains one goes too: "u:p@q@host:80" leaves
  // "host:80".
  char* at = strrchr(host, '@');
  if (at) memmove(host, at + 1, strlen(at + 1) + 1);
  return host;
}

// An installed hook decides alone, even when it gives null; the preferences are then not asked.
// The text is borrowed, not for the caller to free.
const char* http_proxy_setting(int32_t kind) {
  int which = kind == PROXY_GOPHER ? LOAD_SETTING_GOPHER_PROXY
              : kind == PROXY_FTP  ? LOAD_SETTING_FTP_PROXY
                                   : LOAD_SETTING_HTTP_PROXY;
  if (g_load_hooks.setting) return g_load_hooks.setting(which);
  if (kind == PROXY_GOPHER) return g_prefs.gopher_proxy_server;
  if (kind == PROXY_FTP) return g_prefs.ftp_proxy_server;
  return g_prefs.http_proxy_server;
}

// The proxy's host (with port) from its setting: a URL, or a bare
// "host:port" as users often type it.
static char* proxy_host(int32_t kind) {
  const char* setting = http_proxy_setting(kind);
  if (!setting || !*setting) return nullptr;
  if (strstr(setting, "//")) return http_host_of(setting);
  // Cuts "proxy:8080/" down to "proxy:8080".
  size_t n = strcspn(setting, "/ \t");
  char* host = (char*)malloc(n + 1);
  if (!host) return nullptr;
  memcpy(host, setting, n);
  host[n] = 0;
  return host;
}

// Names the machine to connect to. If the proxy setting is missing or yields an empty host, the
// origin is used instead. The caller frees the result.
char* http_connect_host(const char* url, int32_t proxy_kind) {
  if (proxy_kind != PROXY_DIRECT) {
    char* host = proxy_host(proxy_kind);
    if (host && *host) return host;
    free(host);
  }
  return http_host_of(url);
}

// The Referer value: the referring URL without any user name, password or
// fragment, escaped like a target.
static char* referer_value(const char* referer) {
  char* scheme = url_parse(referer, "", URL_SCHEME | URL_PUNCT);
  char* host = http_host_of(referer);
  char* path = url_parse(referer, "", URL_PATH | URL_PUNCT);
  char* result = nullptr;
  if (scheme && host && path) {
    size_t n = strlen(scheme) + strlen(host) + strlen(path) + 4;
    char* joined = (char*)malloc(n);
    if (joined) {
      snprintf(joined, n, "%s%s%s%s", scheme, *host ? "//" : "", host, path);
      result = http_escape_target(joined);
      free(joined);
    }
  }
  free(scheme);
  free(host);
  free(path);
  return result;
}

// Moves a malloc'ed text to the allocator that the message's texts are released with. The original
// is freed even when the copy fails, so the caller must not touch it again.
static char* http_copy_malloced(char* text) {
  char* copy = http_strdup(text, -1);
  free(text);
  return copy;
}

// Works on a new message and on one that is already aimed elsewhere. The new texts are allocated
// before the old ones are released, so a return of -1 leaves the message as it was.
int http_aim_request(HttpMessage* m, const char* url, bool proxied, int32_t proxy_kind) {
  if (!m || !url) return -1;
  char* target = nullptr;
  if (proxied) {
    target = http_escape_target(url);
  } else {
    char* path = url_parse(url, "", URL_PATH | URL_PUNCT);
    // A URL that ends after its host has an empty path, but the request line needs a target.
    if (path) target = http_escape_target(*path ? path : "/");
    free(path);
  }
  char* host_text = http_connect_host(url, proxied ? proxy_kind : PROXY_DIRECT);
  char* origin = http_host_of(url);
  char* t = http_copy_malloced(target);
  char* h = http_copy_malloced(host_text);
  char* v = http_strdup("HTTP/1.0", -1);
  if (!t || !h || !v || !origin) {
    g_http_alloc.release(t);
    g_http_alloc.release(h);
    g_http_alloc.release(v);
    free(origin);
    return -1;
  }
  // A Host field already there names the new origin from now on.
  HttpField* host_field = http_find_field(m, "Host");
  if (host_field) {
    char* o = http_strdup(origin, -1);
    if (!o) {
      g_http_alloc.release(t);
      g_http_alloc.release(h);
      g_http_alloc.release(v);
      free(origin);
      return -1;
    }
    g_http_alloc.release(host_field->value);
    host_field->value = o;
  }
  free(origin);
  g_http_alloc.release(m->target);
  g_http_alloc.release(m->host);
  g_http_alloc.release(m->version);
  m->target = t;
  m->host = h;
  m->version = v;
  m->proxied = proxied ? 1 : 0;
  return 0;
}

static bool has_control(const char* text) {
  for (const unsigned char* p = (const unsigned char*)text; *p; p++)
    if (is_control(*p)) return true;
  return false;
}

static bool add_accept_fields(HttpMessage* m, const LoadRequest* req) {
  FormatId output = req->output_format ? req->output_format : format_intern("www/present");
  if (!req->conversions) return true;
  for (const Conversion* c = req->conversions->first; c; c = c->next) {
    // Formats are interned, so equal names share one id and can be compared directly.
    if (c->output != output) continue;
    const char* type = format_name(c->input);
    if (!type) continue;
    HttpField* f = http_add_field(m, "Accept", type);
    if (!f) return false;
    // A quality of 1 is the default and is left out; 0.5 is written as "; q=0.500".
    if (c->quality != 1.0f) {
      char q[32];
      snprintf(q, sizeof q, "%.3f", (double)c->quality);
      if (!http_add_param(f, ";", "q", q)) return false;
    }
  }
  return true;
}

// Returns null when there is no URL or a step fails. Once ok is false the later steps do nothing,
// and the partly built message is freed in one place at the end.
HttpMessage* http_build_request(const LoadRequest* req) {
  if (!req || !req->anchor || !req->anchor->current_url || !*req->anchor->current_url) return nullptr;
  const char* url = req->anchor->current_url;
  bool proxied = req->anchor->proxy_kind != PROXY_DIRECT;
  HttpMessage* m = http_message_new();
  if (!m) return nullptr;
  bool ok = true;
  int32_t method = req->method == METHOD_DEFAULT ? METHOD_GET : req->method;
  m->method = http_strdup(method_name(method), -1);
  ok = m->method != nullptr && http_aim_request(m, url, proxied, req->anchor->proxy_kind) == 0;
  if (ok && method == METHOD_POST) {
    // Missing post data becomes an empty body, so the strlen for Content-length below has a text
    // to measure.
    m->body = http_strdup(req->post_data ? req->post_data : "", -1);
    ok = m->body != nullptr;
  }
  // Servers are virtual-hosted: the origin's name goes with every request,
  // also through a proxy (HTTP/1.0 servers ignore the field).
  if (ok) {
    char* origin = http_host_of(url);
    ok = origin && *origin && http_add_field(m, "Host", origin);
    free(origin);
  }
  if (ok) ok = add_accept_fields(m, req);
  if (ok) ok = http_add_field(m, "User-Agent", kUserAgent) != nullptr;
  const char* language = g_prefs.accept_language_header;
  // A preference that contains a control byte is left out without failing the request.
  if (ok && language[0] && !has_control(language))
    ok = http_add_field(m, "Accept-Language", language) != nullptr;
  if (ok && !g_prefs.disable_keepalive) ok = http_add_field(m, "Connection", "Keep-Alive") != nullptr;
  if (ok && req->referer && *req->referer) {
    char* ref = referer_value(req->referer);
    ok = ref && http_add_field(m, "Referer", ref);
    free(ref);
  }
  if (ok && proxied && (req->flags & LRF_RELOAD)) ok = http_add_field(m, "Pragma", "no-cache") != nullptr;
  if (ok && method == METHOD_POST) {
    const char* type = format_name(req->content_type);
    if (!type || !*type) type = "application/x-www-form-urlencoded";
    char length[24];
    // Counts the body alone, not the CR LF that http_format writes after it.
    snprintf(length, sizeof length, "%ld", (long)strlen(m->body));
    ok = http_add_field(m, "Content-type", type) && http_add_field(m, "Content-length", length);
  }
  if (!ok) {
    http_message_free(m);
    return nullptr;
  }
  return m;
}

// ---- Writing out ---------------------------------------------------------

namespace {

// A fixed buffer being filled. Once a byte does not fit, overflow stays set, so http_format can
// write piece after piece and ask just once at the end.
struct Out {
  char* buf;
  size_t len;
  size_t cap;
  bool overflow;
};

void put_byte(Out* o, char c) {
  // Stops at cap - 1 bytes. With cap at HTTP_HEADER_MAX + 1, a header of exactly HTTP_HEADER_MAX
  // bytes still fits.
  if (o->len + 1 >= o->cap) {
    o->overflow = true;
    return;
  }
  o->buf[o->len++] = c;
}

void put(Out* o, const char* text) {
  for (; text && *text; text++) put_byte(o, *text);
}

// Request-line parts: anything that would split the line is escaped.
void put_line_part(Out* o, const char* text) {
  static const char hex[] = "0123456789ABCDEF";
  for (const unsigned char* p = (const unsigned char*)text; p && *p; p++) {
    // A target that is already escaped passes unchanged, because '%' and the hex digits need no
    // escape.
    if (needs_escape(*p)) {
      put_byte(o, '%');
      put_byte(o, hex[*p >> 4]);
      put_byte(o, hex[*p & 15]);
    } else {
      put_byte(o, (char)*p);
    }
  }
}

// Header texts: a control byte becomes a space, so no text can begin a
// header line of its own.
void put_header_text(Out* o, const char* text) {
  for (const unsigned char* p = (const unsigned char*)text; p && *p; p++)
    put_byte(o, is_control(*p) && *p != '\t' ? ' ' : (char)*p);
}

// Gives "text/html; q=0.500" when the field has a value. Without one, the first parameter follows
// the colon directly and its separator is left out.
void put_params(Out* o, const HttpParam* p, bool has_value) {
  bool first = true;
  for (; p; p = p->next) {
    if (has_value || !first) {
      put_header_text(o, p->separator);
      put_byte(o, ' ');
    }
    put_header_text(o, p->name);
    if (p->name && p->value) put_byte(o, '=');
    put_header_text(o, p->value);
    first = false;
  }
}

}  // namespace

char* http_format(const HttpMessage* m, size_t* length) {
  if (length) *length = 0;
  if (!m) return nullptr;
  size_t body = m->body ? strlen(m->body) : 0;
  // Room for the largest header, the body, its CR LF and the NUL. The body's size does not count
  // against HTTP_HEADER_MAX.
  char* buf = (char*)malloc(HTTP_HEADER_MAX + body + 3);
  if (!buf) return nullptr;
  Out o = {buf, 0, HTTP_HEADER_MAX + 1, false};
  put_line_part(&o, m->method);
  put_byte(&o, ' ');
  put_line_part(&o, m->target);
  put_byte(&o, ' ');
  put_line_part(&o, m->version);
  put(&o, "\r\n");
  for (const HttpField* f = m->first; f; f = f->next) {
    put_header_text(&o, f->name);
    put(&o, ": ");
    put_header_text(&o, f->value);
    put_params(&o, f->first_param, f->value != nullptr);
    put(&o, "\r\n");
  }
  put(&o, "\r\n");
  // A header that is too large is refused whole, since a cut one would lack the empty line that
  // ends it. *length is still 0.
  if (o.overflow) {
    free(buf);
    return nullptr;
  }
  if (m->body) {
    memcpy(buf + o.len, m->body, body);
    o.len += body;
    buf[o.len++] = '\r';
    buf[o.len++] = '\n';
  }
  buf[o.len] = 0;
  if (length) *length = o.len;
  return buf;
}
