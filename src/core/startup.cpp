/*
 * Parses the command line into an AppOptions, turns the home page setting into a URL, and keeps a
 * linked list of cleanup functions. Parsing and URL building write to the caller's buffers and
 * share no state; URL text goes through put, which drops characters once only the terminator's
 * byte is left. The cleanups hang off g_cleanups: app_add_cleanup pushes at its head and
 * app_run_cleanups pops from there, so the newest runs first.
 */
#include "core/startup.h"

#include <cstring>

static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

static bool starts_with(const char* word, size_t len, const char* sw) {
  size_t n = strlen(sw);
  return len >= n && memcmp(word, sw, n) == 0;
}

void app_parse_command_line(const char* cmdline, AppOptions* out) {
  out->network_wanted = true;
  out->grab_images = false;
  out->no_splash = false;
  out->start_url[0] = 0;
  const char* p = cmdline ? cmdline : "";
  while (*p) {
    while (is_space(*p)) p++;
    if (!*p) break;
    const char* w = p;
    while (*p && !is_space(*p)) p++;
    size_t len = static_cast<size_t>(p - w);
    if (starts_with(w, len, "-local")) {
      out->network_wanted = false;
    } else if (starts_with(w, len, "-grab")) {
      out->grab_images = true;
    } else if (starts_with(w, len, "-nosplash")) {
      out->no_splash = true;
    } else if (w[0] != '-') {
      // One byte is kept for the terminator, so a 5000-character word is stored as its first 1023.
      if (len > START_URL_SIZE - 1) len = START_URL_SIZE - 1;
      memcpy(out->start_url, w, len);
      out->start_url[len] = 0;
    }
  }
}

// Appends c to out if room remains; n counts what was written.
static void put(char* out, size_t size, size_t* n, char c) {
  if (*n + 1 < size) out[(*n)++] = c;
}

// Path characters that stay as they are in a URL path; the rest become %XX.
static bool path_safe(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // strchr also matches the terminator of its string, so the test on c keeps a zero byte from
  // passing.
  return strchr("$-_.+!*'(),/|:;@&=~", c) != nullptr && c != 0;
}

static void put_path(char* out, size_t size, size_t* n, const char* path) {
  static const char hex[] = "0123456789ABCDEF";
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(path); *p; p++) {
    unsigned char c = *p == '\\' ? '/' : *p == ':' ? '|' : *p;
    if (path_safe(c)) {
      put(out, size, n, static_cast<char>(c));
    } else if (*n + 3 < size) {
      // An escape goes in whole or not at all: the test above wants room for three characters and
      // the terminator, so a space never leaves a lone % at the cut.
      put(out, size, n, '%');
      put(out, size, n, hex[c >> 4]);
      put(out, size, n, hex[c & 15]);
    } else {
      break;
    }
  }
}

size_t app_home_page_url(const char* home, const char* program_dir, char* out, size_t size) {
  size_t n = 0;
  if (size == 0) return 0;
  if (!home) home = "";
  if (strchr(home, ':') && strchr(home, '/')) {
    for (const char* p = home; *p; p++) put(out, size, &n, *p);
  } else if (strchr(home, '\\')) {
    for (const char* p = "file:///"; *p; p++) put(out, size, &n, *p);
    put_path(out, size, &n, home);
  } else {
    for (const char* p = "file:///"; *p; p++) put(out, size, &n, *p);
    put_path(out, size, &n, program_dir ? program_dir : "");
    size_t dl = program_dir ? strlen(program_dir) : 0;
    if (dl == 0 || (program_dir[dl - 1] != '\\' && program_dir[dl - 1] != '/')) put(out, size, &n, '/');
    put_path(out, size, &n, home);
  }
  out[n] = 0;
  return n;
}

#include <cstdlib>
#include "core/app.h"

AppGlobals g_app;
void (*g_socket_event_handler)(uintptr_t, intptr_t);
void (*g_host_lookup_handler)(uintptr_t, intptr_t);

namespace {
struct Cleanup {
  void (*fn)();
  Cleanup* next;
};
Cleanup* g_cleanups;
}  // namespace

void app_add_cleanup(void (*fn)()) {
  Cleanup* c = static_cast<Cleanup*>(malloc(sizeof *c));
  if (!c) return;
  c->fn = fn;
  c->next = g_cleanups;
  g_cleanups = c;
}

void app_run_cleanups() {
  while (Cleanup* c = g_cleanups) {
    // Unlinked before the call, so a cleanup that adds or runs cleanups itself finds a consistent
    // list.
    g_cleanups = c->next;
    c->fn();
    free(c);
  }
}
