// The histories behind the hooks of the builder, load_url and the pipeline.
#include "history/history_hooks.h"

#include "history/global_history.h"
#include "history/session_history.h"
#include "html/later_hooks.h"
#include "pipeline/conversion.h"
#include "protocols/load_request.h"

namespace {

void builder_session_add(WindowContext* w, const char* url, int method, const char* post_data) {
  session_add(w, url, method == METHOD_POST, method == METHOD_POST ? post_data : nullptr);
}

void builder_global_add(const char* url, const char* title) { history_add(url, title, g_history_now()); }

bool builder_visited(const char* url) { return history_is_visited(url, 0); }

// A cached document shown again goes into both histories; a redirection
// leaves only its old URL in the global one.
void record_visit(WindowContext* w, const char* url, const char* title, time_t when, bool session) {
  if (session && w) session_add(w, url, false, nullptr);
  history_add(url, title, when);
}

}  // namespace

void history_install_hooks() {
  g_constructor_hooks.global_history_reader = history_reader_stream;
  g_html_hooks.session_history_add = builder_session_add;
  g_html_hooks.global_history_add = builder_global_add;
  g_html_hooks.global_history_visited = builder_visited;
  g_load_hooks.record_visit = record_visit;
}
