// The per-window session history.
#include "history/session_history.h"

#include <cstdlib>
#include <cstring>

#include "core/window_context.h"
#include "html/document.h"
#include "protocols/load_request.h"

// Keeps an array of shown documents for each window, newest first, with the current position in
// w->history_index. session_add cuts off the entries newer than the current one and puts the new
// document at [0]. The moves change only the index and start a load through g_session_load with
// recording off, so going back does not itself add an entry. The first add creates the array and
// session_free releases it.
int (*g_session_load)(WindowContext*, const char*, bool, bool, bool, bool, char*,
                      const char*) = load_url;

static char* dup_text(const char* s) {
  if (!s) return nullptr;
  size_t n = strlen(s) + 1;
  char* d = (char*)malloc(n);
  if (d) memcpy(d, s, n);
  return d;
}

static void entry_free(SessionEntry* e) {
  free(e->url);
  free(e->post_data);
}

static void drop_first(SessionHistory* h) {
  entry_free(&h->entries[0]);
  memmove(&h->entries[0], &h->entries[1], (size_t)(h->count - 1) * sizeof(SessionEntry));
  h->count--;
}

// An entry without post data never matches new post data.
static bool same_document(const SessionEntry* e, const char* url, bool is_form, const char* post) {
  if (strcmp(e->url, url) != 0 || e->is_form != is_form) return false;
  // A null post skips this test, so it matches an entry whatever post data that entry holds.
  if (post && (!e->post_data || strcmp(e->post_data, post) != 0)) return false;
  return true;
}

int session_add(WindowContext* w, const char* url, bool is_form, const char* post_data) {
  if (!w || !url) return -1;
  SessionHistory* h = w->history;
  if (!h) {
    h = (SessionHistory*)calloc(1, sizeof(SessionHistory));
    if (!h) return -1;
    w->history = h;
  }
  // With C, B, A stored and the index at 2, C and B are dropped and A becomes [0]. drop_first
  // leaves history_index alone, so the loop bound holds and the reset has to come afterwards.
  for (int i = 0; i < w->history_index && h->count > 0; i++) drop_first(h);
  w->history_index = 0;
  if (h->count > 0 && same_document(&h->entries[0], url, is_form, post_data)) return 0;
  if (h->count == h->capacity) {
    int cap = h->capacity ? h->capacity * 2 : 16;
    SessionEntry* grown = (SessionEntry*)realloc(h->entries, (size_t)cap * sizeof(SessionEntry));
    // A failed realloc leaves the old array valid, so entries is replaced only after this check.
    if (!grown) return -1;
    h->entries = grown;
    h->capacity = cap;
  }
  SessionEntry e{dup_text(url), is_form, dup_text(post_data)};
  if (!e.url || (post_data && !e.post_data)) {
    entry_free(&e);
    return -1;
  }
  memmove(&h->entries[1], &h->entries[0], (size_t)h->count * sizeof(SessionEntry));
  h->entries[0] = e;
  h->count++;
  return 0;
}

static int load_entry(WindowContext* w, bool reload) {
  const SessionEntry* e = session_entry(w, w->history_index);
  if (!e) return -1;
  char* post = dup_text(e->post_data);
  if (e->post_data && !post) return -1;
  // Copy the URL: the load may free the document the referer belongs to.
  char* url = dup_text(e->url);
  const char* referer = w->doc && w->doc->url ? w->doc->url : nullptr;
  char* ref = dup_text(referer);
  int rc = url ? g_session_load(w, url, false, e->is_form, reload, reload, post, ref) : -1;
  // The load takes over post, so it is freed here only when no load was made; url and ref remain
  // ours either way.
  if (!url) free(post);
  free(url);
  free(ref);
  return rc;
}

int session_back(WindowContext* w) {
  if (!session_can_back(w)) return -1;
  // Moved before the load, because load_entry picks the entry at history_index. It stays moved
  // even if the load reports a failure.
  w->history_index++;
  return load_entry(w, false);
}

int session_forward(WindowContext* w) {
  if (!session_can_forward(w)) return -1;
  w->history_index--;
  return load_entry(w, false);
}

int session_reload(WindowContext* w) {
  if (!w || !session_entry(w, w->history_index)) return -1;
  return load_entry(w, true);
}

bool session_can_back(const WindowContext* w) {
  return w && w->history && w->history_index + 1 < w->history->count;
}

bool session_can_forward(const WindowContext* w) {
  return w && w->history && w->history_index > 0;
}

int session_count(const WindowContext* w) { return w && w->history ? w->history->count : 0; }

const SessionEntry* session_entry(const WindowContext* w, int index) {
  if (!w || !w->history || index < 0 || index >= w->history->count) return nullptr;
  return &w->history->entries[index];
}

void session_free(WindowContext* w) {
  if (!w || !w->history) return;
  for (int i = 0; i < w->history->count; i++) entry_free(&w->history->entries[i]);
  free(w->history->entries);
  free(w->history);
  w->history = nullptr;
  w->history_index = 0;
}
