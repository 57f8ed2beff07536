// URL texts: scanning into parts, resolution, simplification, escaping.
// The resolution rules are the older relative-URL ones (no special meaning
// for ';', a '?' only bounds where a base path is cut), so results follow
// what documents of this program's time expect.
#include "net/url.h"

#include <cstdlib>
#include <cstring>

static bool no_cache_entry(const char*) { return false; }

UrlHooks g_url_hooks = {no_cache_entry};

static int lower(int c) {
  return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

static bool same_ci(const char* a, const char* b) {
  return text_case_diff(a, b) == 0;
}

// ---------------------------------------------------------------------------
// Scanner

// Pointers into one working copy; null when the part is absent.
struct UrlParts {
  char* scheme;
  char* host;
  char* abs_path;   // without its leading '/'
  char* rel_path;
  char* fragment;
};

static void url_scan(char* s, UrlParts* u) {
  memset(u, 0, sizeof *u);
  char* rest = s;
  for (char* p = s; *p && *p != '/' && *p != '#'; p++) {
    if (*p == ':') {
      *p = 0;
      u->scheme = s;
      rest = p + 1;
      break;
    }
  }
  // Backwards, so that the fragment ends up between the first and second '#'.
  for (char* p = rest + strlen(rest); p > rest;) {
    --p;
    if (*p == '#') {
      *p = 0;
      u->fragment = p + 1;
    }
  }
  if (rest[0] == '/' && rest[1] == '/') {
    u->host = rest + 2;
    char* slash = strchr(u->host, '/');
    if (slash) {
      *slash = 0;
      u->abs_path = slash + 1;
    }
  } else if (rest[0] == '/') {
    u->abs_path = rest + 1;
  } else if (rest[0]) {
    u->rel_path = rest;
  }
}

// Cuts a port that only repeats the scheme's default.
static void strip_default_port(char* host, const char* scheme) {
  if (!host || !scheme) return;
  const char* port = nullptr;
  if (same_ci(scheme, "http")) port = ":80";
  else if (same_ci(scheme, "gopher")) port = ":70";
  if (!port) return;
  size_t n = strlen(host);
  if (n >= 3 && strcmp(host + n - 3, port) == 0) host[n - 3] = 0;
}

static void simplify_from(char* path, char* p);

// Output text sized in advance for the longest possible result.
struct Out {
  char* buf;
  size_t len;
};

static void put(Out* o, const char* s) {
  size_t n = strlen(s);
  memcpy(o->buf + o->len, s, n + 1);
  o->len += n;
}

char* url_parse(const char* name, const char* related, int wanted) {
  if (!name) name = "";
  if (!related) related = "";
  size_t nlen = strlen(name), rlen = strlen(related);
  // One block: the two working copies, then the result. The result is made
  // of parts of the copies plus a few punctuation characters.
  char* block = static_cast<char*>(malloc(2 * (nlen + rlen) + 16));
  if (!block) return nullptr;
  char* nbuf = block;
  char* rbuf = block + nlen + 1;
  memcpy(nbuf, name, nlen + 1);
  memcpy(rbuf, related, rlen + 1);
  Out out = {rbuf + rlen + 1, 0};
  out.buf[0] = 0;

  UrlParts n, r;
  url_scan(nbuf, &n);
  url_scan(rbuf, &r);
  const bool punct = (wanted & URL_PUNCT) != 0;

  const char* scheme = n.scheme ? n.scheme : r.scheme;
  if (n.scheme && r.scheme && !same_ci(n.scheme, r.scheme))
    r.host = r.abs_path = r.rel_path = r.fragment = nullptr;
  if ((wanted & URL_SCHEME) && scheme) {
    put(&out, scheme);
    if (punct) put(&out, ":");
  }

  strip_default_port(n.host, scheme);
  strip_default_port(r.host, scheme);
  const char* host = n.host ? n.host : r.host;
  bool host_written = false;
  if ((wanted & URL_HOST) && host) {
    if (punct) put(&out, "//");
    put(&out, host);
    host_written = true;
  }
  if (n.host && r.host && !same_ci(n.host, r.host))
    r.abs_path = r.rel_path = r.fragment = nullptr;

  if (wanted & URL_PATH) {
    if (n.abs_path) {
      if (punct) put(&out, "/");
      put(&out, n.abs_path);
    } else if (r.abs_path) {
      size_t mark = out.len;
      put(&out, "/");
      put(&out, r.abs_path);
      if (n.rel_path) {
        // Keep the base up to its last '/' before any query.
        char* path = out.buf + mark;
        size_t end = strcspn(path, "?");
        while (end > 0 && path[end - 1] != '/') end--;
        out.len = mark + end;  // end >= 1: the path starts with '/'
        out.buf[out.len] = 0;
        put(&out, n.rel_path);
        // Only the path: the scheme and host are never climbed over, and the
        // path's own leading "/./" is simplified too.
        simplify_from(out.buf + mark, out.buf + mark);
        out.len = strlen(out.buf);
      }
    } else if (n.rel_path) {
      if (host_written && punct && out.len > 0 && out.buf[out.len - 1] != '/')
        put(&out, "/");
      put(&out, n.rel_path);
    } else if (r.rel_path) {
      put(&out, r.rel_path);
    }
  }

  if (wanted & URL_FRAGMENT) {
    // The base's fragment belongs to the base document: it carries over
    // only to a reference that names no document of its own.
    const char* frag = n.fragment;
    if (!frag && !n.host && !n.abs_path && !n.rel_path) frag = r.fragment;
    if (frag) {
      if (punct) put(&out, "#");
      put(&out, frag);
    }
  }

  char* result = static_cast<char*>(malloc(out.len + 1));
  if (result) memcpy(result, out.buf, out.len + 1);
  free(block);
  return result;
}

// ---------------------------------------------------------------------------
// Simplification

// Removes text [from, to) of the string, moving its tail (with terminator).
static void cut(char* from, char* to) {
  memmove(from, to, strlen(to) + 1);
}

// Simplifies path from p on; segments before p may still be climbed over.
static void simplify_from(char* path, char* p) {
  char* end = path + strcspn(path, "?#");
  while (p < end) {
    if (*p != '/') {
      p++;
      continue;
    }
    if (p[1] == '.' && (p + 2 == end || p[2] == '/')) {
      // "/./" becomes "/"; a final "/." goes.
      if (p + 2 == end) cut(p, p + 2);
      else cut(p + 1, p + 3);
      end -= 2;
      continue;
    }
    if (p[1] == '.' && p[2] == '.' && (p + 3 == end || p[3] == '/')) {
      char* q = p - 1;
      while (q >= path && *q != '/') q--;
      size_t seg = static_cast<size_t>(p - q - 1);
      // A ".." with nothing to climb over stays: no segment before it, an
      // empty one, another "..", or the host after "//".
      bool keep = q < path || seg == 0 || (seg == 2 && q[1] == '.' && q[2] == '.') ||
                  (q > path && q[-1] == '/');
      if (!keep) {
        cut(q, p + 3);
        end -= p + 3 - q;
        p = q;
        if (q == path && end == path) {
          // The whole path went: it is the root.
          memmove(path + 1, path, strlen(path) + 1);
          path[0] = '/';
          end++;
        }
        continue;
      }
    }
    p++;
  }
}

char* url_simplify(char* path) {
  char* p = path;
  while (*p == '/' || *p == '.') p++;
  simplify_from(path, p);
  return path;
}

// ---------------------------------------------------------------------------
// Escaping

// Class masks of the characters 32..127.
static const unsigned char kEscapeClass[96] = {
  // SP !  "  #  $  %  &  '  (  )  *  +  ,  -  .  /
     0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 6, 0, 7, 7, 4,
  // 0  1  2  3  4  5  6  7  8  9  :  ;  <  =  >  ?
     7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 0, 0, 0, 0, 0, 0,
  // @  A  B  C  D  E  F  G  H  I  J  K  L  M  N  O
     7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
  // P  Q  R  S  T  U  V  W  X  Y  Z  [  \  ]  ^  _
     7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 0, 0, 0, 0, 7,
  // `  a  b  c  d  e  f  g  h  i  j  k  l  m  n  o
     0, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
  // p  q  r  s  t  u  v  w  x  y  z  {  |  }  ~  DEL
     7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 0, 0, 0, 0, 0,
};

static bool allowed(unsigned char c, int mask) {
  return c >= 32 && c < 128 && (kEscapeClass[c - 32] & mask) != 0;
}

char* url_escape(const char* text, int mask, char keep) {
  static const char hex[] = "0123456789ABCDEF";
  if (!text) text = "";
  size_t n = strlen(text);
  char* out = static_cast<char*>(malloc(3 * n + 1));
  if (!out) return nullptr;
  char* o = out;
  for (const unsigned char* s = reinterpret_cast<const unsigned char*>(text); *s; s++) {
    if ((keep && *s == static_cast<unsigned char>(keep)) || allowed(*s, mask)) {
      *o++ = static_cast<char>(*s);
    } else {
      *o++ = '%';
      *o++ = hex[*s >> 4];
      *o++ = hex[*s & 15];
    }
  }
  *o = 0;
  return out;
}

static int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char* url_unescape(char* text) {
  if (!text) return text;
  char* o = text;
  for (const char* s = text; *s;) {
    if (*s == '%') {
      int hi = hex_value(s[1]);
      int lo = hi < 0 ? -1 : hex_value(s[2]);
      // "%00" would cut the text short and smuggle a different name past
      // whoever checked the whole of it; it stays escaped.
      if (lo >= 0 && (hi | lo) != 0) {
        *o++ = static_cast<char>(hi * 16 + lo);
        s += 3;
        continue;
      }
    }
    *o++ = *s++;
  }
  *o = 0;
  return text;
}

char* path_to_url(const char* path) {
  if (!path) path = "";
  char* copy = strdup(path);
  if (!copy) return nullptr;
  for (char* p = copy; *p; p++) {
    if (*p == ':') *p = '|';
    else if (*p == '\\') *p = '/';
  }
  char* url = url_escape(copy, ESC_PATH, '|');
  free(copy);
  return url;
}

// ---------------------------------------------------------------------------
// Typed text, canonical form, abbreviation

static bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

int url_normalize_typed(char* text, size_t capacity) {
  if (!text || capacity == 0) return -1;
  char* s = text;
  while (is_space(*s)) s++;
  size_t n = strlen(s);
  while (n > 0 && is_space(s[n - 1])) n--;
  memmove(text, s, n);
  text[n] = 0;
  if (n == 0) return 0;

  const char* colon = strchr(text, ':');
  const char* dot = strchr(text, '.');
  if (colon && (!dot || dot > colon)) return 0;
  if (g_url_hooks.cache_has_local && g_url_hooks.cache_has_local(text)) return 0;

  const char* scheme = strstr(text, "ftp") ? "ftp://"
                       : strstr(text, "gopher") ? "gopher://"
                                                : "http://";
  size_t k = strlen(scheme);
  if (n + k + 1 > capacity) return -1;
  memmove(text + k, text, n + 1);
  memcpy(text, scheme, k);
  return 0;
}

int url_canonical(char* text, size_t capacity) {
  if (!text) return -1;
  char* colon = strchr(text, ':');
  if (colon)
    for (char* p = text; p < colon; p++) *p = static_cast<char>(lower(static_cast<unsigned char>(*p)));
  if (strncmp(text, "http://", 7) == 0 && !strchr(text + 7, '/')) {
    size_t n = strlen(text);
    if (n + 2 > capacity) return -1;
    text[n] = '/';
    text[n + 1] = 0;
  }
  return 0;
}

enum { ABBREV_MAX = 48 };

const char* url_abbreviate(const char* url) {
  static char shown[ABBREV_MAX + 1];
  if (!url) url = "";
  size_t n = strlen(url);
  if (n <= ABBREV_MAX) {
    memcpy(shown, url, n + 1);
    return shown;
  }
  bool done = false;
  char* site = url_parse(url, "", URL_SCHEME | URL_HOST | URL_PUNCT);
  char* path = url_parse(url, "", URL_PATH);
  if (site && path) {
    size_t slen = strlen(site);
    if (slen < ABBREV_MAX) {
      for (const char* p = strchr(path, '/'); p; p = strchr(p + 1, '/')) {
        size_t tail = strlen(p);
        if (slen + tail + 4 <= ABBREV_MAX) {
          memcpy(shown, site, slen);
          memcpy(shown + slen, "/...", 4);
          memcpy(shown + slen + 4, p, tail + 1);
          done = true;
          break;
        }
      }
    }
  }
  free(site);
  free(path);
  if (!done) {
    memcpy(shown, "...", 3);
    memcpy(shown + 3, url + n - (ABBREV_MAX - 3), ABBREV_MAX - 3 + 1);
  }
  return shown;
}

// ---------------------------------------------------------------------------
// Text helpers for protocol parsers

int text_case_diff_n(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; i++) {
    int ca = lower(static_cast<unsigned char>(a[i]));
    int cb = lower(static_cast<unsigned char>(b[i]));
    if (ca != cb || ca == 0) return ca - cb;
  }
  return 0;
}

int text_case_diff(const char* a, const char* b) {
  return text_case_diff_n(a, b, static_cast<size_t>(-1));
}

static int sign(int d) { return (d > 0) - (d < 0); }

int text_case_compare(const char* a, const char* b) { return sign(text_case_diff(a, b)); }

int text_case_compare_n(const char* a, const char* b, size_t n) {
  return sign(text_case_diff_n(a, b, n));
}

bool text_is_true(const char* value) {
  return value && (same_ci(value, "yes") || same_ci(value, "true"));
}

char* next_field(char** cursor) {
  if (!cursor || !*cursor) return nullptr;
  unsigned char* p = reinterpret_cast<unsigned char*>(*cursor);
  while (*p && *p <= ' ') p++;
  if (!*p) {
    *cursor = reinterpret_cast<char*>(p);
    return nullptr;
  }
  unsigned char* field;
  if (*p == '"') {
    field = ++p;
    while (*p && *p != '"') {
      if (*p == '\\' && p[1]) p++;
      p++;
    }
  } else {
    field = p;
    while (*p > ' ') p++;
  }
  if (*p) *p++ = 0;  // at the end of the text the terminator is already there
  *cursor = reinterpret_cast<char*>(p);
  return reinterpret_cast<char*>(field);
}
