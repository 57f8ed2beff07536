#include "protocols/engine.h"

#include <cstring>

#include "config/preferences.h"
#include "core/scheduler.h"
#include "html/builder.h"
#include "html/doc_cache.h"
#include "html/html_sink.h"
#include "html/later_hooks.h"
#include "pipeline/local_file.h"
#include "pipeline/mime.h"
#include "pipeline/plaintext.h"
#include "pipeline/present.h"
#include "protocols/load_request.h"

namespace {

void request_info(LoadRequest* req, DocRequestInfo* out) {
  *out = DocRequestInfo{};
  out->url = "";
  if (!req) return;
  if (req->anchor) {
    out->url = req->anchor->current_url ? req->anchor->current_url : req->anchor->url ? req->anchor->url : "";
    out->fragment = anchor_fragment(req->anchor);
  }
  out->method = req->method;
  out->post_data = req->post_data;
  out->flags = req->flags;
  out->content_length = req->content_length > 0 ? req->content_length : 0;
}

void cache_discard(WindowContext* w, Document* doc, bool /*images*/) {
  cache_drop_document(w, doc);
}

ElementSink* listing_sink(WindowContext* w, LoadRequest* req) {
  HtmlSink* s = new_html_sink(w, req, nullptr);
  return s ? &s->sink : nullptr;
}

}  // namespace

void engine_init() {
  g_prefs_viewers = PrefsViewerHooks{mime_init, mime_load_ini, mime_save_ini, mime_free_all};
  g_html_hooks.request_info = request_info;
  g_present_hooks.html = new_html_presenter;
  g_plain_text_sink = g_builder_plain_text_sink;
  g_listing_sink_new = listing_sink;
  g_load_hooks.cache_find = cache_find_document;
  g_load_hooks.cache_discard = cache_discard;
  g_load_hooks.cache_show = cache_show_document;
  local_file_register();
}

void engine_release() {
  formats_free();
}

bool engine_run_tasks(long max_steps, bool (*idle)()) {
  for (long i = 0; i < max_steps; i++) {
    if (!tasks_any()) return true;
    if (!task_step() && !(idle && idle())) return !tasks_any();
  }
  return !tasks_any();
}
