// orrery-dump: loads a URL (or a local path) through the real pipeline —
// access method, streams, tokenizer, document builder — and prints the
// document as plain text, as its element list or as its source.
//
//   orrery-dump [--width N] [--text | --elements | --source | --layout WIDTH] URL-or-PATH
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/preferences.h"
#include "core/messages.h"
#include "core/scheduler.h"
#include "core/strtab.h"
#include "core/window_context.h"
#include "html/doc_cache.h"
#include "html/document_dump.h"
#include "html/plaintext_render.h"
#include "layout/layout.h"
#include "layout/measure.h"
#include "net/url.h"
#include "pipeline/stream.h"
#include "protocols/engine.h"
#include "protocols/load_request.h"

#ifdef _WIN32
#include <windows.h>
#include "core/app.h"
#include "resource.h"
#else
#include "net/socket_posix.h"
#endif
#include "net/connection.h"
#include "net/socket_table.h"

namespace {

// How long a load may wait for the network in all before the dump gives up.
const long kNetworkPatienceMs = 60000;
long g_waited_ms;

#ifdef _WIN32
// Winsock's notifications arrive as messages to a window: a hidden one here,
// as in the program, handing them to the connection layer.
LRESULT CALLBACK net_window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == UM_SOCKET_EVENT && g_socket_event_handler) g_socket_event_handler(wp, lp);
  else if (msg == UM_HOST_LOOKUP && g_host_lookup_handler) g_host_lookup_handler(wp, lp);
  else return DefWindowProcA(hwnd, msg, wp, lp);
  return 0;
}

void network_start() {
  WNDCLASSA wc = {};
  wc.lpfnWndProc = net_window_proc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "Orrery_DumpNet";
  RegisterClassA(&wc);
  g_app.hidden_window = CreateWindowA(wc.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  GetModuleFileNameA(nullptr, g_app.program_dir, sizeof g_app.program_dir);
  if (char* slash = strrchr(g_app.program_dir, '\\')) *slash = 0;
  g_app.nt = true;
  net_sockets_bind(true);
  socket_waits_clear();
}

// Waits for the next message and serves every one that is there.
bool network_wait() {
  if (g_waited_ms >= kNetworkPatienceMs) return false;
  DWORD start = GetTickCount();
  MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
  g_waited_ms += static_cast<long>(GetTickCount() - start);
  return true;
}
#else
void network_start() {
  net_sockets_bind(true);
  socket_waits_clear();
}

bool network_wait() {
  if (g_waited_ms >= kNetworkPatienceMs) return false;
  if (net_posix_pump(100) == 0) g_waited_ms += 100;
  return true;
}
#endif

enum Mode { MODE_TEXT, MODE_ELEMENTS, MODE_SOURCE, MODE_LAYOUT };

int g_reports;

int usage() {
  fprintf(stderr, "usage: orrery-dump [--width N] [--text | --elements | --source | --layout WIDTH] URL-or-PATH\n");
  return 2;
}

// Reports go to standard error, one line each, as the Errors window would show them.
bool report_to_stderr(WindowContext*, const char* line) {
  fprintf(stderr, "orrery-dump: %s\n", line);
  g_reports++;
  return true;
}

bool has_scheme(const char* s) {
  const char* p = s;
  while ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || *p == '+' ||
         *p == '-' || *p == '.')
    p++;
  // "c:\x" is a drive letter, not a scheme.
  return *p == ':' && p - s > 1;
}

// file: URL of a local path, so relative links resolve as they would when loaded.
char* file_url(const char* path) {
  char full[4096];
#ifdef _WIN32
  if (_fullpath(full, path, sizeof full)) path = full;
#else
  if (realpath(path, full)) path = full;
#endif
  char* escaped = path_to_url(path);
  if (!escaped) return nullptr;
  size_t size = strlen(escaped) + 16;
  char* url = static_cast<char*>(malloc(size));
  if (url) snprintf(url, size, "file:%s%s", escaped[0] == '/' ? "" : "/", escaped);
  free(escaped);
  return url;
}

}  // namespace

int main(int argc, char** argv) {
  Mode mode = MODE_TEXT;
  long width = TEXT_WRAP_COLUMNS;
  long layout_width = 0;
  const char* target = nullptr;
  for (int i = 1; i < argc; i++) {
    const char* a = argv[i];
    if (strcmp(a, "--text") == 0) mode = MODE_TEXT;
    else if (strcmp(a, "--elements") == 0) mode = MODE_ELEMENTS;
    else if (strcmp(a, "--source") == 0) mode = MODE_SOURCE;
    else if (strcmp(a, "--layout") == 0) {
      if (++i >= argc) return usage();
      char* end = nullptr;
      layout_width = strtol(argv[i], &end, 10);
      if (!*argv[i] || *end || layout_width < 1 || layout_width > 100000) return usage();
      mode = MODE_LAYOUT;
    }
    else if (strcmp(a, "--width") == 0) {
      if (++i >= argc) return usage();
      char* end = nullptr;
      width = strtol(argv[i], &end, 10);
      if (!*argv[i] || *end || width < 1 || width > 100000) return usage();
    } else if (a[0] == '-' && a[1]) {
      return usage();
    } else if (!target) {
      target = a;
    } else {
      return usage();
    }
  }
  if (!target) return usage();

  g_message_hooks.errors_append = report_to_stderr;
  engine_init();
  prefs_set_defaults(&g_prefs);
  engine_settings_changed();
  // Layout measures in fixed character cells here, so a dump is the same on
  // every machine and in both builds.
  measure_install_fake(7, 11, 3);
  scheduler_reset();
  network_start();

  char* url = has_scheme(target) ? strdup(target) : file_url(target);
  WindowContext w{};
  w.wintype = WT_DOCUMENT;
  w.doc_request = request_new_for(format_intern("www/present"));
  g_window_list = &w;
  int status = 0;
  if (!url || !w.doc_request) {
    report_message(&w, MSG_NO_MEMORY, nullptr, nullptr);
    status = -1;
  } else {
    load_url(&w, url, false, false, false, false, nullptr, nullptr);
    if (!engine_run_tasks(100000000L, network_wait)) status = -1;
  }

  ByteBuffer* out = bytebuffer_new();
  if (status == 0 && (!out || !w.doc)) status = -1;
  if (status == 0) {
    if (mode == MODE_LAYOUT) status = layout_dump(w.doc, static_cast<int32_t>(layout_width), stdout);
    else if (mode == MODE_TEXT) {
      // The text takes its indents from the levels the layout sets.
      Rect32 rect = {0, 0, 640, 1 << 20};
      int32_t old = 0;
      status = layout_document(w.doc, &rect, nullptr, false, &old);
      if (status >= 0) status = document_text_columns(w.doc, out, static_cast<int>(width));
    }
    else if (mode == MODE_ELEMENTS) status = document_dump(w.doc, out);
    else if (w.doc->source)
      status = bytebuffer_append(out, bytebuffer_data(w.doc->source), bytebuffer_length(w.doc->source));
    if (status < 0) report_message(&w, MSG_NO_MEMORY, nullptr, nullptr);
  }
  if (status == 0 && bytebuffer_length(out) &&
      fwrite(bytebuffer_data(out), 1, bytebuffer_length(out), stdout) != bytebuffer_length(out))
    status = -1;
  if (fflush(stdout) != 0) status = -1;
  bytebuffer_free(out);
  window_tasks_kill(&w);
  cache_free_all(&w);
  request_free(w.doc_request);
  g_window_list = nullptr;
  free(url);
  net_sockets_release();
  engine_release();
  // A load that reported a failure (a missing file, say) fails the command.
  return status < 0 || g_reports ? 1 : 0;
}
