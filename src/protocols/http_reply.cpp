// Reading replies: the status line, header fields, field values, dates,
// the status table and applying the fields to the load request.
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "config/preferences.h"
#include "core/messages.h"
#include "net/url.h"
#include "pipeline/mime.h"
#include "protocols/http.h"
#include "protocols/http_internal.h"
#include "protocols/load_request.h"

// Turns the bytes of a server's reply into values the load request can use. The status code is
// read first and mapped to an outcome; the header is split into a linked list of fields, which are
// then applied to the request one by one, a content type being cut further into a value and its
// parameters. Fields and messages are built whole: if memory runs out, the half-built pieces are
// freed and the result is null. Raw reply text is bounded by its length, copied field text by its
// NUL.
static bool is_blank(char c) { return c == ' ' || c == '\t'; }
static bool is_trim(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool http_status_line(const char* bytes, size_t length, long* code) {
  if (code) *code = 0;
  // The bytes need not end in a NUL, so each step below tests i against length. On a false return
  // *code is already 0.
  if (!bytes || length < 5 || text_case_compare_n(bytes, "HTTP/", 5) != 0) return false;
  // A version word of at most 20 characters, then the number.
  size_t i = 0;
  while (i < length && !isspace((unsigned char)bytes[i])) i++;
  if (i > 20) return false;
  while (i < length && is_blank(bytes[i])) i++;
  if (i >= length || !isdigit((unsigned char)bytes[i])) return false;
  long n = 0;
  // Nine digits at most keep n within a 32-bit long. For "HTTP/1.0 200 OK" i stands at 9 here and
  // n ends as 200.
  for (int digits = 0; i < length && isdigit((unsigned char)bytes[i]) && digits < 9; i++, digits++)
    n = n * 10 + (bytes[i] - '0');
  if (code) *code = n;
  return true;
}

// Fields keep the order they came in, duplicates included. Input without fields gives an empty
// message; null means that memory ran out. The caller frees the result with http_message_free.
HttpMessage* http_read_header(const char* text, size_t length) {
  HttpMessage* m = http_message_new();
  if (!m) return nullptr;
  size_t pos = 0;
  while (pos < length) {
    size_t start = pos;
    while (pos < length && text[pos] != '\n') pos++;
    size_t end = pos;
    if (pos < length) pos++;  // past the LF
    while (end > start && text[end - 1] == '\r') end--;
    // Trailing CRs were cut just above, so a bare LF ends the header as well as CR LF does.
    if (end == start) break;  // the empty line ends the header
    const char* colon = (const char*)memchr(text + start, ':', end - start);
    // A line without a colon is skipped, not refused, so a status line like "HTTP/1.0 200 OK" may
    // stand in front of the fields.
    if (!colon) continue;
    size_t ns = start, ne = (size_t)(colon - text);
    size_t vs = ne + 1, ve = end;
    while (ns < ne && is_trim(text[ns])) ns++;
    while (ne > ns && is_trim(text[ne - 1])) ne--;
    while (vs < ve && is_trim(text[vs])) vs++;
    while (ve > vs && is_trim(text[ve - 1])) ve--;
    // A field with an empty name or value is dropped. Only the ends were trimmed: a CR in the
    // middle of a value stays in it.
    if (ns == ne || vs == ve) continue;
    HttpField* f = (HttpField*)http_alloc_zero(sizeof(HttpField));
    if (f) {
      f->name = http_strdup(text + ns, (int)(ne - ns));
      f->value = http_strdup(text + vs, (int)(ve - vs));
    }
    if (!f || !f->name || !f->value) {
      http_field_free(f);
      http_message_free(m);
      return nullptr;
    }
    if (m->last) m->last->next = f;
    else m->first = f;
    m->last = f;
  }
  return m;
}

// ---- Values ---------------------------------------------------------------

static const char* skip_blanks(const char* p) {
  while (is_blank(*p)) p++;
  return p;
}

static const char* token_end(const char* p, const char* stops) {
  while (*p && !strchr(stops, *p)) p++;
  return p;
}

// Splits "text/html; charset=utf-8" into the value "text/html" and a parameter with separator ";",
// name "charset" and value "utf-8". The result is a separate copy for the caller to free.
HttpField* http_parse_value(const HttpField* field) {
  if (!field || !field->value) return nullptr;
  HttpField* out = (HttpField*)http_alloc_zero(sizeof(HttpField));
  if (!out) return nullptr;
  bool ok = true;
  if (field->name) ok = (out->name = http_strdup(field->name, -1)) != nullptr;
  const char* p = skip_blanks(field->value);
  const char* e = token_end(p, ",; \t=");
  // A first word that runs straight into '=' is a parameter name, not a value: p stays put, the
  // loop below reads "a=1" as a parameter and out->value stays null.
  if (*e != '=') {
    if (e > p) ok = ok && (out->value = http_strdup(p, (int)(e - p))) != nullptr;
    p = e;
  }
  // Parameters: [sep] name [= value], sep one of ',' ';'.
  while (ok) {
    char sep[2] = {0, 0};
    for (;;) {
      p = skip_blanks(p);
      if (*p != ',' && *p != ';') break;
      // In a run of separators the last one is kept. Where there is none, as before realm in
      // "Basic realm=...", sep stays the empty text.
      sep[0] = *p++;
    }
    if (!*p) break;
    const char* ns = p;
    const char* ne = token_end(p, "=,; \t");
    p = skip_blanks(ne);
    const char* vs = nullptr;
    const char* ve = nullptr;
    if (*p == '=') {
      p = skip_blanks(p + 1);
      if (*p == '"') {
        vs = ++p;
        ve = strchr(p, '"');
        if (!ve) ve = p + strlen(p);  // an open quote runs to the end
        p = *ve ? ve + 1 : ve;
      } else {
        vs = p;
        ve = token_end(p, ",; \t");
        p = ve;
      }
    }
    HttpParam* prm = (HttpParam*)http_alloc_zero(sizeof(HttpParam));
    if (!prm) {
      ok = false;
      break;
    }
    prm->separator = http_strdup(sep, -1);
    prm->name = http_strdup(ns, (int)(ne - ns));
    if (vs) prm->value = http_strdup(vs, (int)(ve - vs));
    if (!prm->separator || !prm->name || (vs && !prm->value)) {
      // prm is not linked into out yet, so freeing out would miss it.
      http_params_free(prm);
      ok = false;
      break;
    }
    if (out->last_param) out->last_param->next = prm;
    else out->first_param = prm;
    out->last_param = prm;
  }
  if (!ok) {
    http_field_free(out);
    return nullptr;
  }
  return out;
}

// The first parameter of that name that has a value wins. The text belongs to parsed, so it must
// be used or interned before parsed is freed.
static const char* param_value(const HttpField* parsed, const char* name) {
  for (const HttpParam* p = parsed ? parsed->first_param : nullptr; p; p = p->next)
    if (p->name && p->value && text_case_compare(p->name, name) == 0) return p->value;
  return nullptr;
}

// ---- Dates ----------------------------------------------------------------

static int month_of(const char* p) {
  static const char* const kMonths[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                          "jul", "aug", "sep", "oct", "nov", "dec"};
  for (int i = 0; i < 12; i++)
    if (text_case_compare_n(p, kMonths[i], 3) == 0) return i;
  return -1;
}

static const char* to_digit(const char* p) {
  while (*p && !isdigit((unsigned char)*p)) p++;
  return p;
}
static const char* to_alpha(const char* p) {
  while (*p && !isalpha((unsigned char)*p)) p++;
  return p;
}
static const char* past_digits(const char* p) {
  while (isdigit((unsigned char)*p)) p++;
  return p;
}
static const char* past_alpha(const char* p) {
  while (isalpha((unsigned char)*p)) p++;
  return p;
}
// A bounded atoi: a run of more than six digits reads as too large.
static int number_at(const char* p) {
  long n = 0;
  for (int i = 0; isdigit((unsigned char)p[i]); i++) {
    // 999999 lies above each limit that http_parse_date checks, so an overlong number is refused
    // there and n cannot overflow.
    if (i >= 6) return 999999;
    n = n * 10 + (p[i] - '0');
  }
  return (int)n;
}

// Reads "hh:mm:ss" from p; false when the text runs out.
static bool read_clock(const char*& p, struct tm* t) {
  // p moves along with the reading and ends just past the seconds. On a false return it may be
  // null, so callers give up without using it.
  p = to_digit(p);
  if (!*p) return false;
  t->tm_hour = number_at(p);
  p = strchr(p, ':');
  if (!p || !isdigit((unsigned char)p[1])) return false;
  t->tm_min = number_at(++p);
  p = strchr(p, ':');
  if (!p || !isdigit((unsigned char)p[1])) return false;
  t->tm_sec = number_at(++p);
  p = past_digits(p);
  return true;
}

time_t http_parse_date(const char* text) {
  if (!text) return 0;
  struct tm t;
  memset(&t, 0, sizeof t);
  int year;
  const char* p = to_digit(text);
  if (!*p) return 0;
  // Letters after the first number mean that the day comes before the month, as in "06 Nov". In
  // "Nov  6 08:49:37 1994" no letters follow the 6.
  if (*to_alpha(past_digits(p))) {
    // "Sun, 06 Nov 1994 08:49:37 GMT" and "Sunday, 06-Nov-94 08:49:37 GMT".
    t.tm_mday = number_at(p);
    p = to_alpha(past_digits(p));
    t.tm_mon = month_of(p);
    p = to_digit(past_alpha(p));
    if (!*p) return 0;
    year = number_at(p);
    // Leaves the year behind; otherwise read_clock would take "1994" as the hour.
    p = strchr(p, ' ');
    if (!p || !read_clock(p, &t)) return 0;
  } else {
    // "Sun Nov  6 08:49:37 1994".
    p = strchr(text, ' ');
    if (!p) return 0;
    p = to_alpha(p);
    t.tm_mon = month_of(p);
    p = to_digit(p);
    if (!*p) return 0;
    t.tm_mday = number_at(p);
    p = past_digits(p);
    if (!read_clock(p, &t)) return 0;
    p = strchr(p, ' ');
    if (!p || !*(p = to_digit(p))) return 0;
    year = number_at(p);
  }
  // month_of's -1 and number_at's 999999 are both caught here. Seconds up to 61 leave room for
  // leap seconds.
  if (year > 9999 || t.tm_mon < 0 || t.tm_mday < 1 || t.tm_mday > 31 || t.tm_hour > 23 || t.tm_min > 59 ||
      t.tm_sec > 61)
    return 0;
  // Two-digit years: 70-99 are 1970-1999, 00-69 are 2000-2069.
  if (year < 70) year += 2000;
  else if (year < 100) year += 1900;
  // tm counts years from 1900: "94" became 1994 and is stored as 94, "26" became 2026 and is
  // stored as 126.
  t.tm_year = year - 1900;
  t.tm_isdst = -1;
  time_t result = mktime(&t);
  return result == (time_t)-1 ? 0 : result;
}

// ---- Status table -----------------------------------------------------------

int32_t http_status_outcome(WindowContext* w, long code, const char* url, bool* redirected) {
  if (redirected) *redirected = false;
  int message;
  if (code == 204) return g_prefs.show_server_errors ? (int32_t)HTTP_SHOW_BODY : (int32_t)LOAD_DONE;
  if (code >= 200 && code < 300) return HTTP_SHOW_BODY;
  if (code >= 300 && code < 400) {
    if (redirected) *redirected = true;
    return LOAD_REDIRECTED;
  }
  if (code == 401) return HTTP_AUTH_REQUIRED;
  if (code == 402) return HTTP_PAYMENT_REQUIRED;
  if (code == 400) message = MSG_HTTP_BAD_REQUEST;
  else if (code == 403) message = MSG_HTTP_FORBIDDEN;
  else if (code == 404) message = MSG_HTTP_NOT_FOUND;
  else if (code >= 500 && code < 600) message = MSG_HTTP_SERVER_ERROR;
  else message = MSG_BAD_RESPONSE;
  // Asked after the returns for 401 and 402, so the preference does not change those. With it on,
  // the server's own error page is shown and no message is reported.
  if (g_prefs.show_server_errors) return HTTP_SHOW_BODY;
  report_message(w, message, url ? url : "", nullptr);
  return LOAD_DONE;
}

// ---- Applying the fields ------------------------------------------------------

FormatId http_guess_type(const char* url) {
  char* path = url_parse(url, "", URL_PATH | URL_PUNCT);
  if (!path) return guess_type(url, nullptr);
  // Drops the query, so "/a.gif?x=1.txt" is judged by ".gif". Without a '?' this just rewrites the
  // final NUL.
  path[strcspn(path, "?")] = 0;
  FormatId t = guess_type(path, nullptr);
  free(path);
  return t;
}

static bool is_vague_type(FormatId t) {
  const char* name = format_name(t);
  return name && (strcmp(name, "text/plain") == 0 || strcmp(name, "application/octet-stream") == 0);
}

static int apply_content_type(LoadRequest* req, const HttpField* f) {
  HttpField* parsed = http_parse_value(f);
  if (!parsed) return -1;
  if (parsed->value) {
    // Lower case makes "Text/Plain" intern as "text/plain", which the exact strcmp in
    // is_vague_type needs. Only the parsed copy is changed.
    for (char* c = parsed->value; *c; c++) *c = (char)tolower((unsigned char)*c);
    req->content_type = format_intern(parsed->value);
  }
  const char* charset = param_value(parsed, "charset");
  if (!charset) charset = g_prefs.default_character_set[0] ? g_prefs.default_character_set : "iso-8859-1";
  req->charset = format_intern(charset);
  const char* boundary = param_value(parsed, "boundary");
  if (boundary) req->boundary = format_intern(boundary);
  http_field_free(parsed);
  return 0;
}

static int32_t decimal_length(const char* text) {
  const char* p = text;
  while (is_blank(*p)) p++;
  if (!isdigit((unsigned char)*p)) return 0;
  long long n = 0;
  for (; isdigit((unsigned char)*p); p++) {
    n = n * 10 + (*p - '0');
    // Tested after each digit, so n cannot overflow: "99999999999" gives INT32_MAX.
    if (n > INT32_MAX) return INT32_MAX;
  }
  return (int32_t)n;
}

// A field that fails sets rc to -1, but the rest are still applied. Of repeated length or date
// fields the last wins; of Location fields the first that resolves is kept. *location is new text
// for the caller to free.
int http_apply_fields(LoadRequest* req, const HttpMessage* reply, const char* base, bool proxied,
                      char** location) {
  if (location) *location = nullptr;
  if (!req || !reply) return 0;
  int rc = 0;
  for (const HttpField* f = reply->first; f; f = f->next) {
    const char* n = f->name;
    if (text_case_compare(n, "Connection") == 0) {
      if (text_case_compare(f->value, "Keep-Alive") == 0) req->keep_alive = 1;
    } else if (text_case_compare(n, "Content-Type") == 0) {
      if (apply_content_type(req, f) != 0) rc = -1;
    } else if (text_case_compare(n, "Content-Length") == 0) {
      req->content_length = decimal_length(f->value);
    } else if (text_case_compare(n, "Last-Modified") == 0) {
      req->last_modified = http_parse_date(f->value);
    } else if (text_case_compare(n, "Expires") == 0) {
      req->expires = http_parse_date(f->value);
    } else if (text_case_compare(n, "Content-Transfer-Encoding") == 0) {
      req->content_encoding = format_intern(f->value);
    } else if (text_case_compare(n, "Location") == 0 && location && !*location) {
      // Relative locations are common; the next request is built from the
      // resolved URL, whose target is escaped when it is written.
      *location = url_parse(f->value, base ? base : "", URL_ALL);
      if (!*location) rc = -1;
    }
  }
  // Behind a proxy a vague type gives way to the one guessed from the URL, provided that guess is
  // more definite. A direct server's text/plain stands.
  if (proxied && is_vague_type(req->content_type)) {
    FormatId guess = http_guess_type(base);
    if (!is_vague_type(guess)) req->content_type = guess;
  }
  if (!req->content_type) req->content_type = http_guess_type(base);
  return rc;
}
