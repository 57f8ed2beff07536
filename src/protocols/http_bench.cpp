// http_bench: the HTTP client's speed for scripts/bench-http.sh. Fetches a
// URL as a download (raw, through the access method and the stream chain)
// into a sink that only counts, and prints what it measured.
//
//   http_bench [--repeat N] [--no-keepalive] [--present] URL
//
// --repeat N fetches N times one after the other in one window ("?i" is
// added to each URL so no cache answers); the window keeps its connection
// unless --no-keepalive. --present loads each into the window's document
// (tokenizer and builder) with load_url instead of downloading.
// Prints "bytes B seconds S MB/s M fetches N".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/preferences.h"
#include "core/messages.h"
#include "core/scheduler.h"
#include "core/window_context.h"
#include "html/doc_cache.h"
#include "html/document.h"
#include "net/connection.h"
#include "net/socket_table.h"
#include "pipeline/conversion.h"
#include "protocols/engine.h"
#include "protocols/load_request.h"

#include "protocols/tool_network.h"

namespace {

// Scheduler steps for one fetch: far more than any fetch takes (long is 32 bits on Win32).
const long kMaxSteps = 2000000000L;
int g_reports;


bool report_to_stderr(WindowContext*, const char* line) {
  fprintf(stderr, "http_bench: %s\n", line);
  g_reports++;
  return true;
}

// The sink: counts bytes and remembers how the transfer ended.
struct CountingStream {
  const StreamClass* cls;
};
long long g_bytes;
int g_finished, g_cancelled;

int count_block(Stream*, const char*, size_t length) {
  g_bytes += static_cast<long long>(length);
  return 1;
}
int count_char(Stream*, int) {
  g_bytes++;
  return 1;
}
int count_string(Stream*, const char* text) {
  g_bytes += static_cast<long long>(strlen(text));
  return 1;
}
void count_finish(Stream* s) {
  g_finished++;
  free(s);
}
void count_cancel(Stream* s, int) {
  g_cancelled++;
  free(s);
}

const StreamClass kCountingClass = {
    "Counting", nullptr, nullptr, nullptr, count_finish, count_cancel, count_char, count_string, count_block,
};

Stream* counting_writer(WindowContext*, LoadRequest*, void*, FormatId, FormatId, Stream*) {
  CountingStream* s = static_cast<CountingStream*>(calloc(1, sizeof(CountingStream)));
  if (s) s->cls = &kCountingClass;
  return reinterpret_cast<Stream*>(s);
}

int usage() {
  fprintf(stderr, "usage: http_bench [--repeat N] [--no-keepalive] [--present] URL\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  long repeat = 1;
  bool keepalive = true, present = false;
  const char* target = nullptr;
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--repeat") == 0) {
      if (++i >= argc) return usage();
      char* end = nullptr;
      repeat = strtol(argv[i], &end, 10);
      if (!*argv[i] || *end || repeat < 1 || repeat > 1000000) return usage();
    } else if (strcmp(argv[i], "--no-keepalive") == 0) {
      keepalive = false;
    } else if (strcmp(argv[i], "--present") == 0) {
      present = true;
    } else if (argv[i][0] == '-' || target) {
      return usage();
    } else {
      target = argv[i];
    }
  }
  if (!target) return usage();

  g_message_hooks.errors_append = report_to_stderr;
  engine_init();
  prefs_set_defaults(&g_prefs);
  g_prefs.disable_keepalive = !keepalive;
  engine_settings_changed();
  g_constructor_hooks.unknown_writer = counting_writer;
  scheduler_reset();
  if (!tool_network_start()) {
    fprintf(stderr, "http_bench: no network\n");
    return 1;
  }

  WindowContext w{};
  w.wintype = WT_DOCUMENT;
  w.connection.socket = -1;
  w.doc_request = request_new_for(format_intern("www/present"));
  g_window_list = &w;

  bool ok = w.doc_request != nullptr;
  long done = 0;
  auto start = std::chrono::steady_clock::now();
  for (long i = 0; ok && i < repeat; i++) {
    std::string u = target;
    if (repeat > 1) u += (strchr(target, '?') ? "&" : "?") + std::to_string(i);
    tool_network_reset_idle();
    if (present) {
      ok = load_url(&w, u.c_str(), false, false, false, false, nullptr, nullptr) == 0;
    } else {
      int before = g_finished;
      ok = download_url(&w, u.c_str(), nullptr, nullptr, 0) != nullptr;
      if (ok) ok = engine_run_tasks(kMaxSteps, tool_network_wait) && g_finished == before + 1;
    }
    if (ok && present) {
      ok = engine_run_tasks(kMaxSteps, tool_network_wait) && w.doc && w.doc->complete;
      if (ok) cache_free_all(&w);  // keeps memory flat over many pages
    }
    if (ok && g_reports == 0) done++;
    else ok = false;
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  window_tasks_kill(&w);
  kept_connection_close(&w.connection);
  cache_free_all(&w);
  request_free(w.doc_request);
  g_window_list = nullptr;
  net_sockets_release();
  engine_release();

  if (!ok) {
    fprintf(stderr, "http_bench: fetch %ld of %ld failed\n", done + 1, repeat);
    return 1;
  }
  printf("bytes %lld seconds %.6f MB/s %.1f fetches %ld\n", present ? 0LL : g_bytes, seconds,
         seconds > 0 ? (double)g_bytes / 1048576.0 / seconds : 0.0, done);
  return 0;
}
