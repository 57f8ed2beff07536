// The per-window document cache and attaching documents to windows.
#include "html/doc_cache.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/strtab.h"
#include "core/window_context.h"
#include "html/later_hooks.h"

char* doc_cache_key(const char* url, bool is_post, const char* post_data) {
  // The URL comes last, after the counted post data, so that no URL and body
  // can be chosen to spell another pair's key.
  const char* method = is_post ? "POST" : "GET";
  const char* post = is_post && post_data ? post_data : "";
  size_t post_length = strlen(post);
  size_t size = strlen(method) + 24 + post_length + strlen(url ? url : "") + 4;
  char* key = static_cast<char*>(malloc(size));
  if (!key) return nullptr;
  snprintf(key, size, "%s:%zu:%s:%s", method, post_length, post, url ? url : "");
  return key;
}

namespace {

Document* entry_document(const StrTab* t, int index) {
  StrTabData data = 0;
  if (strtab_get(t, index, nullptr, nullptr, &data) < 0) return nullptr;
  return reinterpret_cast<Document*>(data);
}

int entry_of(const StrTab* t, const Document* doc) {
  if (!t || !doc) return -1;
  return strtab_find_by_data(t, reinterpret_cast<StrTabData>(doc), nullptr, nullptr);
}

void evict_oldest_undisplayed(StrTab* t) {
  int n = strtab_count(t);
  for (int i = 0; i < n; i++) {
    Document* doc = entry_document(t, i);
    if (doc && doc->display_count == 0) {
      strtab_delete(t, i);
      document_free(doc);
      return;
    }
  }
}

}  // namespace

int cache_add_document(WindowContext* w, Document* doc, const char* url, bool is_post,
                       const char* post_data) {
  if (!w) return -1;
  if (!w->doc_cache) {
    w->doc_cache = strtab_new();
    if (!w->doc_cache) return -1;
  }
  StrTab* t = w->doc_cache;
  char* key = doc_cache_key(url, is_post, post_data);
  if (!key) return -1;
  // A reload replaces the earlier copy of the same page.
  int old = strtab_find(t, key, nullptr, nullptr);
  if (old >= 0) {
    Document* previous = entry_document(t, old);
    strtab_delete(t, old);
    if (previous && previous->display_count == 0) document_free(previous);
    // A copy still displayed is freed when it is detached (it is no longer cached).
  }
  int limit = g_html_hooks.settings()->document_cache_limit;
  if (limit < 1) limit = 1;
  if (strtab_count(t) >= limit) evict_oldest_undisplayed(t);
  int added = strtab_add(t, key, nullptr, reinterpret_cast<StrTabData>(doc));
  free(key);
  return added >= 0 ? 0 : -1;
}

Document* cache_find_document(WindowContext* w, const char* url, bool is_post, const char* post_data) {
  if (!w || !w->doc_cache) return nullptr;
  char* key = doc_cache_key(url, is_post, post_data);
  if (!key) return nullptr;
  StrTabData data = 0;
  int i = strtab_find(w->doc_cache, key, nullptr, &data);
  free(key);
  return i >= 0 ? reinterpret_cast<Document*>(data) : nullptr;
}

void cache_touch_document(WindowContext* w, Document* doc) {
  if (!w) return;
  int i = entry_of(w->doc_cache, doc);
  if (i < 0) return;
  const char* key = nullptr;
  strtab_get(w->doc_cache, i, &key, nullptr, nullptr);
  // The key lives in the table's pool, which outlives the deletion.
  char* copy = static_cast<char*>(malloc(strlen(key) + 1));
  if (!copy) return;
  strcpy(copy, key);
  strtab_delete(w->doc_cache, i);
  if (strtab_add(w->doc_cache, copy, nullptr, reinterpret_cast<StrTabData>(doc)) < 0 &&
      doc->display_count == 0)
    document_free(doc);  // could not be kept: nothing else refers to it
  free(copy);
}

void cache_drop_document(WindowContext* w, Document* doc) {
  if (!doc) return;
  int i = w ? entry_of(w->doc_cache, doc) : -1;
  if (i >= 0) strtab_delete(w->doc_cache, i);
  if (w && w->doc == doc) w->doc = nullptr;
  document_free(doc);
}

void cache_free_all(WindowContext* w) {
  if (!w) return;
  Document* current = w->doc;
  bool current_cached = false;
  if (w->doc_cache) {
    int n = strtab_count(w->doc_cache);
    for (int i = 0; i < n; i++) {
      Document* doc = entry_document(w->doc_cache, i);
      if (doc == current) current_cached = true;
      document_free(doc);
    }
    strtab_free(w->doc_cache);
    w->doc_cache = nullptr;
  }
  if (current && !current_cached) document_free(current);
  w->doc = nullptr;
}

void document_attach(WindowContext* w, Document* doc) {
  if (!w || !doc || w->doc == doc) return;
  w->doc = doc;
  doc->display_count++;
  w->scroll_x = doc->saved_scroll_x;
  w->scroll_y = doc->saved_scroll_y;
  g_html_hooks.window_document_changed(w);
  g_html_hooks.form_controls_show(doc, true);
}

void document_detach(WindowContext* w) {
  if (!w || !w->doc) return;
  Document* doc = w->doc;
  if (w->hwnd_doc) g_html_hooks.form_controls_show(doc, false);
  doc->saved_scroll_x = w->scroll_x;
  doc->saved_scroll_y = w->scroll_y;
  if (doc->display_count > 0) doc->display_count--;
  w->doc = nullptr;
  int i = entry_of(w->doc_cache, doc);
  if (!doc->complete || i < 0) {
    // An interrupted load, or a copy the cache no longer holds.
    if (i >= 0) strtab_delete(w->doc_cache, i);
    if (doc->display_count == 0) document_free(doc);
  }
}

void cache_show_document(WindowContext* w, Document* doc, const char* fragment) {
  if (!w || !doc) return;
  if (w->doc != doc) {
    // Hold it while the current one is let go, in case they share nothing but the cache.
    doc->display_count++;
    document_detach(w);
    doc->display_count--;
  }
  cache_touch_document(w, doc);
  document_attach(w, doc);
  if (fragment && *fragment) {
    int32_t at = find_named_element(doc, fragment);
    if (at >= 0) g_html_hooks.scroll_to_element(w, at);
  }
}
