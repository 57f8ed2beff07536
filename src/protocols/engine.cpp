/*
 * Fills the hook tables through which loading, presentation, layout and history call one another,
 * using small adapters where a hook needs extra work or another signature. Preferences travel two
 * ways: the builder's settings are recomputed whenever their hook is called, while font and
 * network settings are copies that change only when engine_settings_changed runs. The task loop at
 * the end drives the scheduler those loads run on.
 */
#include "protocols/engine.h"

#include <cstdio>
#include <cstring>

#include "config/preferences.h"
#include "core/scheduler.h"
#include "history/history_hooks.h"
#include "html/builder.h"
#include "html/doc_cache.h"
#include "html/html_sink.h"
#include "html/later_hooks.h"
#include "images/inline_images.h"
#include "layout/draw.h"
#include "layout/fonts.h"
#include "layout/layout.h"
#include "pipeline/disk_cache.h"
#include "pipeline/local_file.h"
#include "pipeline/mime.h"
#include "pipeline/plaintext.h"
#include "pipeline/present.h"
#include "net/socket_table.h"
#include "protocols/http.h"
#include "protocols/load_request.h"

namespace {

void request_info(LoadRequest* req, DocRequestInfo* out) {
  *out = DocRequestInfo{};
  // Set before the null check, so a null request or one without an anchor still yields an empty
  // string.
  out->url = "";
  if (!req) return;
  if (req->anchor) {
    // The HTTP task loads from current_url too, so it wins here; url is the fallback.
    out->url = req->anchor->current_url ? req->anchor->current_url : req->anchor->url ? req->anchor->url : "";
    out->fragment = anchor_fragment(req->anchor);
  }
  out->method = req->method;
  out->post_data = req->post_data;
  out->flags = req->flags;
  // A negative length is reported as 0; 500 stays 500.
  out->content_length = req->content_length > 0 ? req->content_length : 0;
}

// A document shown again from the window's memory: links visited since it
// was made are drawn as visited.
void cache_show(WindowContext* w, Document* doc, const char* fragment) {
  mark_visited_links(doc);
  cache_show_document(w, doc, fragment);
}

void cache_discard(WindowContext* w, Document* doc, bool /*images*/) {
  cache_drop_document(w, doc);
}

// The builder's settings, from the preferences as they stand now.
HtmlSettings g_settings;
// Returns the one shared object, so the next call overwrites what earlier callers still point to.
const HtmlSettings* settings_from_prefs() {
  const Preferences& p = g_prefs;
  HtmlSettings& s = g_settings;
  // Restarting from the defaults lets an emptied character set preference fall back instead of
  // keeping the previous value.
  s = g_default_html_settings;
  s.reformat_handling = p.reformat_handling;
  s.document_cache_limit = p.document_cache_number;
  s.text_size_base = text_size_base(p.display_text_size);
  if (p.default_character_set[0]) s.charset = p.default_character_set;
  // Colours as palette-relative values, as the drawing code selects them.
  s.text_colour = 0x02000000u | p.text_color;
  s.link_colour = 0x02000000u | p.anchor_color;
  s.alink_colour = s.link_colour;
  s.vlink_colour = 0x02000000u | p.anchor_color_visited;
  s.background_colour = 0x02000000u | p.background_color;
  s.strict_html = p.strict_html;
  return &s;
}

// Copies the font settings the layout reads out of the preferences.
void font_settings_from_prefs() {
  FontSettings& f = g_font_settings;
  font_set_face(f.main_face, g_prefs.font_main);
  font_set_face(f.header_face, g_prefs.font_header);
  font_set_face(f.mono_face, g_prefs.font_monospace);
  f.anchor_underline = g_prefs.anchor_underline;
  f.display_text_size = g_prefs.display_text_size;
  // The precision leaves room for the terminator: a 32-byte field takes at most 31 characters.
  snprintf(f.default_charset, sizeof f.default_charset, "%.*s", (int)sizeof f.default_charset - 1,
           g_prefs.default_character_set);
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
  g_load_hooks.cache_show = cache_show;
  layout_install_hooks();
  g_html_hooks.settings = settings_from_prefs;
  g_html_hooks.document_freed = draw_forget_document;
  local_file_register();
  // Fills the close_kept_connection hook only if it is still empty, so one set earlier stays.
  http_register();
  disk_cache_install_hooks();
  history_install_hooks();
  inline_images_install_hooks();
}

void engine_settings_changed() {
  font_settings_from_prefs();
  // Initialised by position: the order must match the fields of NetSettings.
  g_net_settings = NetSettings{g_prefs.socket_connect_timeout, g_prefs.use_async_dns, g_prefs.use_pw_seal};
}

void engine_release() {
  formats_free();
}

bool engine_run_tasks(long max_steps, bool (*idle)()) {
  for (long i = 0; i < max_steps; i++) {
    if (!tasks_any()) return true;
    // An idle call that returns true also uses up one of max_steps. With idle null or returning
    // false, tasks still waiting make the result false.
    if (!task_step() && !(idle && idle())) return !tasks_any();
  }
  // The last permitted step may have finished the last task, so the queue is checked again.
  return !tasks_any();
}
