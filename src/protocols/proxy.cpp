// Which proxy, if any, a URL is fetched through.
#include <cstdlib>
#include <cstring>

#include "net/url.h"
#include "protocols/load_request.h"

// Picks the proxy kind for a URL from its scheme, unless that scheme has no proxy set or the
// no-proxy list covers the host. Settings come through a hook, and a missing one reads as empty
// text, so callers can use the result without a null check.
static const char* setting(int which) {
  const char* s = g_load_hooks.setting ? g_load_hooks.setting(which) : nullptr;
  return s ? s : "";
}

// The cast keeps bytes above 127 from turning negative and passing as blanks. The terminator
// counts as a separator too, so loops must test for it first.
static bool is_separator(char c) { return c == ',' || (unsigned char)c <= ' '; }

static bool ends_with(const char* text, size_t text_len, const char* suffix, size_t suffix_len) {
  return suffix_len <= text_len && memcmp(text + text_len - suffix_len, suffix, suffix_len) == 0;
}

bool no_proxy_matches(const char* list, const char* url) {
  if (!list || !*list || !url) return false;
  char* host = url_parse(url, nullptr, URL_HOST);
  if (!host) return false;
  char* scheme = url_parse(url, nullptr, URL_SCHEME);

  long port = 0;
  size_t host_len = strlen(host);
  if (char* colon = strchr(host, ':')) {
    port = strtol(colon + 1, nullptr, 10);
    host_len = (size_t)(colon - host);
  } else if (scheme) {
    if (strcmp(scheme, "http") == 0) port = 80;
    else if (strcmp(scheme, "gopher") == 0) port = 70;
    else if (strcmp(scheme, "ftp") == 0) port = 21;
  }
  // Other schemes and a port without digits count as 80.
  if (port == 0) port = 80;

  bool matched = false;
  const char* p = list;
  while (*p && !matched) {
    while (*p && is_separator(*p)) p++;
    const char* start = p;
    while (*p && !is_separator(*p)) p++;
    // Just separators were left. Going on would make an entry with neither name nor port, which
    // matches every URL.
    if (p == start) break;
    const char* colon = (const char*)memchr(start, ':', (size_t)(p - start));
    size_t name_len = colon ? (size_t)(colon - start) : (size_t)(p - start);
    bool port_ok = !colon || strtol(colon + 1, nullptr, 10) == port;
    bool name_ok = name_len == 0 || ends_with(host, host_len, start, name_len);
    matched = port_ok && name_ok;
  }
  free(host);
  free(scheme);
  return matched;
}

// The length test keeps memcmp inside word. "https" is longer than "http", so it fails and goes
// direct.
static bool is_prefix_of(const char* scheme, size_t n, const char* word) {
  return n <= strlen(word) && memcmp(scheme, word, n) == 0;
}

int32_t proxy_kind_for(const char* url) {
  if (!url) return PROXY_DIRECT;
  const char* colon = strchr(url, ':');
  if (!colon || colon == url) return PROXY_DIRECT;
  size_t n = (size_t)(colon - url);
  if (n >= 16) return PROXY_DIRECT;

  int32_t kind;
  int which;
  if (is_prefix_of(url, n, "ftp")) {
    kind = PROXY_FTP;
    which = LOAD_SETTING_FTP_PROXY;
  } else if (is_prefix_of(url, n, "gopher")) {
    kind = PROXY_GOPHER;
    which = LOAD_SETTING_GOPHER_PROXY;
  } else if (is_prefix_of(url, n, "http")) {
    kind = PROXY_HTTP;
    which = LOAD_SETTING_HTTP_PROXY;
  } else {
    return PROXY_DIRECT;
  }
  if (!*setting(which)) return PROXY_DIRECT;
  if (no_proxy_matches(setting(LOAD_SETTING_NO_PROXY), url)) return PROXY_DIRECT;
  return kind;
}
