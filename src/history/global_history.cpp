// The global history: the table, the visited test, the file writer and the
// "HTMLToGlobalHistory" reader with its loading task.
#include "history/global_history.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/preferences.h"
#include "core/messages.h"
#include "core/scheduler.h"
#include "core/strtab.h"
#include "html/html_tables.h"
#include "html/sgml.h"
#include "net/url.h"
#include "pipeline/conversion.h"
#include "pipeline/local_file.h"
#include "protocols/load_request.h"

// Keeps one process-wide table of visited URLs, answers whether a link target was visited
// recently, and moves the table to and from an HTML file. New visits and anchors read from the
// file both end in record, which holds one entry per URL. Loading runs as a task: the fetched file
// passes through the tokenizer into a HistoryReader, which records an entry at each closing anchor
// tag. history_load also remembers the path, so it has to come before history_save. While
// g_loading is set, saving is refused, because a half-read table would replace the full file.
static time_t system_now() { return time(nullptr); }
time_t (*g_history_now)() = system_now;
void (*g_history_changed)();

namespace {

StrTab* g_table;        // URL -> title, data: time of the last visit
bool g_loading;
char* g_path;           // the file read at start-up, written at exit

char* dup_text(const char* s) {
  if (!s) return nullptr;
  size_t n = strlen(s) + 1;
  char* d = (char*)malloc(n);
  if (d) memcpy(d, s, n);
  return d;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The rule shared by visits and the file's lines.
void record(const char* url, const char* title, time_t when) {
  if (!url || !*url) return;
  if (!g_table) g_table = strtab_new();
  if (!g_table) return;
  while (title && is_blank(*title)) title++;
  if (!title || !*title) title = url;
  // The old entry goes first, so that the new one lands at the end: adding a, b, then a again
  // leaves b, a.
  int old = strtab_find(g_table, url, nullptr, nullptr);
  if (old >= 0) strtab_delete(g_table, old);
  // The time is kept as 32 unsigned bits; code that reads it back must cast through uint32_t as
  // well, or late times could turn negative.
  if (strtab_add_ok(g_table, url, title, (StrTabData)(uint32_t)when) < 0)
    report_message(nullptr, MSG_NO_MEMORY, nullptr, nullptr);
}

// Text with the characters that mean something in HTML written as
// references, so a title holding "</a>" or a URL holding '"' stays data;
// control characters too, so an entry never spans lines of the file.
char* html_escape(const char* text) {
  size_t n = 0;
  for (const char* p = text; *p; p++) {
    // Without the unsigned cast, bytes from 0x80 up would be negative where char is signed and be
    // taken for control characters.
    unsigned char c = (unsigned char)*p;
    // These sizes must cover what the second loop writes. A control character takes at most five
    // bytes ("&#31;"), and "a<b" needs 1 + 4 + 1 = 6.
    n += c < 0x20 || c == '&' ? 5 : c == '"' ? 6 : c == '<' || c == '>' ? 4 : 1;
  }
  char* out = (char*)malloc(n + 1);
  if (!out) return nullptr;
  char* o = out;
  for (const char* p = text; *p; p++) {
    unsigned char c = (unsigned char)*p;
    const char* r = nullptr;
    switch (c) {
      case '&': r = "&amp;"; break;
      case '<': r = "&lt;"; break;
      case '>': r = "&gt;"; break;
      case '"': r = "&quot;"; break;
    }
    if (r) {
      size_t rn = strlen(r);
      memcpy(o, r, rn);
      o += rn;
    } else if (c < 0x20) {
      // The terminating null that sprintf adds fits even after the last character, because the
      // buffer has one byte beyond n.
      o += sprintf(o, "&#%u;", c);
    } else {
      *o++ = (char)c;
    }
  }
  *o = 0;
  return out;
}


// ------------------------------------------------------------ the reader

struct HistoryReader {
  // Must stay the first field: the reader is handed out as an ElementSink pointer and cast back in
  // the callbacks.
  const ElementSinkClass* cls;
  bool in_anchor;
  bool have_target;
  char target[HISTORY_TARGET_MAX + 1];
  char title[HISTORY_TITLE_MAX + 1];
  int title_length;
  char base[HISTORY_TARGET_MAX + 1];
  time_t when;
};

// Text outside an anchor is dropped, and a title stops growing at HISTORY_TITLE_MAX bytes. The
// title is terminated after each byte, so it can be used at any moment.
void reader_put(HistoryReader* r, unsigned char c) {
  if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  if (r->in_anchor && r->title_length < HISTORY_TITLE_MAX) {
    r->title[r->title_length++] = (char)c;
    r->title[r->title_length] = 0;
  }
}

int reader_write_char(ElementSink* s, int ch) {
  reader_put((HistoryReader*)s, (unsigned char)ch);
  return 1;
}

int reader_write_block(ElementSink* s, const char* bytes, size_t n) {
  for (size_t i = 0; i < n; i++) reader_put((HistoryReader*)s, (unsigned char)bytes[i]);
  return 1;
}

int reader_write_string(ElementSink* s, const char* text) {
  return reader_write_block(s, text, strlen(text));
}

// Entities in titles are decoded: the writer escapes '<' and '&'.
void reader_write_entity(ElementSink* s, int entity) {
  HistoryReader* r = (HistoryReader*)s;
  // The index comes from the tokenizer and is checked before it reaches the table of texts.
  if (entity < 0 || entity >= g_html_tables.entity_count) return;
  for (const char* p = g_html_tables.entity_texts[entity]; *p; p++) reader_put(r, (unsigned char)*p);
}

// Starts a fresh entry. If the previous anchor was never closed, its target and title are
// overwritten here and it is not recorded.
void reader_open(ElementSink* s, int element, const bool* present, const char* const* values) {
  HistoryReader* r = (HistoryReader*)s;
  if (element != HTML_A) return;
  // Each anchor stands alone: one without HREF records nothing.
  r->have_target = present[HTML_A_HREF] && values[HTML_A_HREF];
  r->target[0] = 0;
  if (r->have_target) {
    // A longer HREF is cut to HISTORY_TARGET_MAX characters.
    snprintf(r->target, sizeof r->target, "%s", values[HTML_A_HREF]);
  }
  // Without NAME the visit time is 0: the entry expires at the next save.
  r->when = present[HTML_A_NAME] && values[HTML_A_NAME]
                ? (time_t)strtoul(values[HTML_A_NAME], nullptr, 10)
                : 0;
  r->title[0] = 0;
  r->title_length = 0;
  r->in_anchor = true;
}

// One pass of the target rule: trimmed, "." and ".." removed, resolved
// against the base, fragment and trailing blanks cut. New text or null.
char* resolve_target(const char* target, const char* base) {
  while (is_blank(*target)) target++;
  size_t n = strlen(target);
  while (n && is_blank(target[n - 1])) n--;
  if (!n) return nullptr;
  char* t = (char*)malloc(n + 1);
  if (!t) return nullptr;
  memcpy(t, target, n);
  t[n] = 0;
  url_simplify(t);
  char* url = url_parse(t, base && *base ? base : nullptr, URL_ALL);
  free(t);
  if (!url) return nullptr;
  size_t un = strcspn(url, "#");
  while (un && is_blank(url[un - 1])) un--;
  url[un] = 0;
  return url;
}

void reader_close(ElementSink* s, int element) {
  HistoryReader* r = (HistoryReader*)s;
  // A closing tag without an open anchor is ignored, so an entry is recorded at most once.
  if (element != HTML_A || !r->in_anchor) return;
  r->in_anchor = false;
  if (!r->have_target) return;
  r->have_target = false;
  char* url = resolve_target(r->target, r->base);
  // The URL is written back as it is stored and read again by this rule:
  // keep the form the rule leaves alone, so a save and a load change nothing.
  for (int i = 0; url && i < 4; i++) {
    // Stops at the first pass that returns its own input. After four passes the latest result is
    // used as it is; a pass that yields null ends the loop and drops the entry.
    char* again = resolve_target(url, r->base);
    if (again && strcmp(again, url) == 0) {
      free(again);
      break;
    }
    free(url);
    url = again;
  }
  if (url && *url) record(url, r->title, r->when);
  free(url);
}

// The reader frees itself at the end or on cancel, so its creator must not touch it afterwards. An
// anchor still open is lost.
void reader_end(ElementSink* s) { free(s); }
void reader_cancel(ElementSink* s, int) { free(s); }

const ElementSinkClass kReaderClass = {
    "HTMLToGlobalHistory", reader_end,    reader_cancel, reader_write_char, reader_write_string,
    reader_write_block,    reader_open,   reader_close,  reader_write_entity, nullptr,
    nullptr,
};

// ------------------------------------------------------------ the loading task

struct LoadTask {
  LoadRequest* request;
  Anchor* anchor;
  // The fetch frame gets this field's address, so the task must outlive the fetch.
  int32_t status;
};

enum { HL_FETCHED = 1 };

void load_task_free(LoadTask* t) {
  if (!t) return;
  // The request only borrows the anchor. Detaching it first leaves the task as the one that frees
  // it.
  if (t->request) t->request->anchor = nullptr;
  request_free(t->request);
  anchor_free(t->anchor);
  free(t);
}

// Runs in two steps: the start state pushes the fetch and asks to be resumed in HL_FETCHED; any
// other state, or a failed start, falls through to the cleanup.
int32_t history_load_fn(WindowContext* w, int32_t state, void** data) {
  LoadTask* t = (LoadTask*)*data;
  if (state == STATE_START && t) {
    LoadFrame* f = (LoadFrame*)calloc(1, sizeof(LoadFrame));
    if (f) {
      f->request = t->request;
      f->status = &t->status;
      t->status = LOAD_FAILED;
      // Once pushed, the frame is no longer freed here; only a failed push leaves it to this
      // function.
      if (task_push(fetch_fn, f) == 0) return HL_FETCHED;
      free(f);
    }
  }
  // Fetched, aborted or failed to start: the table has what was read.
  load_task_free(t);
  *data = nullptr;
  // Cleared before the callback, so a window refreshing itself already sees the load as finished.
  g_loading = false;
  if (g_history_changed) g_history_changed();
  return STATE_DONE;
}

}  // namespace

// ------------------------------------------------------------ table

void history_add(const char* url, const char* title, time_t when) {
  // record itself does not notify, so reading a long file causes one refresh at its end instead of
  // one per line.
  record(url, title, when);
  if (g_history_changed) g_history_changed();
}

bool history_target_visited(const char* target, uint32_t flags, int horizon, time_t now) {
  // Tested before the "#" rule: with a horizon of 0 even "#anywhere" counts as not visited.
  if (horizon <= 0 || !target) return false;
  if (flags & (0x8 | 0x10)) return false;
  if (target[0] == '#') return true;
  const char* hash = strrchr(target, '#');
  size_t n = hash ? (size_t)(hash - target) : strlen(target);
  char stack[1024];
  // Keys of up to 1023 characters stay on the stack; the heap copy is freed right after the
  // lookup.
  char* key = n < sizeof stack ? stack : (char*)malloc(n + 1);
  if (!key) return false;
  memcpy(key, target, n);
  key[n] = 0;
  StrTabData when = 0;
  bool found = g_table && strtab_find(g_table, key, nullptr, &when) >= 0;
  if (key != stack) free(key);
  if (!found) return false;
  // Whole days, rounded towards zero. With a horizon of 1, a visit 23 hours ago has age 0 and
  // passes, while one 25 hours ago has age 1 and fails.
  int64_t age = ((int64_t)now - (int64_t)(uint32_t)when) / 86400;
  return age <= horizon - 1;
}

bool history_is_visited(const char* target, uint32_t flags) {
  return history_target_visited(target, flags, g_prefs.anchor_visitation_horizon, g_history_now());
}

void history_sort() {
  if (g_table) strtab_sort_by_data(g_table);
}

// Later entries move down, so indexes obtained earlier must be fetched again.
void history_delete(int index) {
  if (g_table) strtab_delete(g_table, index);
  if (g_history_changed) g_history_changed();
}

int history_count() { return g_table ? strtab_count(g_table) : 0; }

bool history_get(int i, const char** url, const char** title, time_t* when) {
  StrTabData d = 0;
  if (!g_table || strtab_get(g_table, i, url, title, &d) < 0) return false;
  if (when) *when = (time_t)(uint32_t)d;
  return true;
}

void history_free() {
  strtab_free(g_table);
  g_table = nullptr;
  free(g_path);
  g_path = nullptr;
  g_loading = false;
}

// ------------------------------------------------------------ the file

int history_write(const char* path, int days) {
  if (!path || !local_fs()->create || !local_fs()->rename) return HISTORY_ERR_IO;
  // This reorders the live table, not a copy, so entry indexes held by callers change with a save.
  history_sort();
  size_t pn = strlen(path);
  // Five extra bytes hold ".new" and its null, which the second memcpy copies along.
  char* temp = (char*)malloc(pn + 5);
  if (!temp) return HISTORY_ERR_IO;
  memcpy(temp, path, pn);
  memcpy(temp + pn, ".new", 5);
  void* f = local_fs()->create(temp);
  bool ok = f && local_fs_write_text(f, load_text(MSG_HISTORY_TITLE)) &&
            local_fs_write_text(f, load_text(MSG_HISTORY_HEADING));
  time_t now = g_history_now();
  // With days at 0 the loop is skipped and the file holds just its title and heading.
  for (int i = 0; ok && days != 0 && i < history_count(); i++) {
    const char* url = nullptr;
    const char* title = nullptr;
    time_t when = 0;
    history_get(i, &url, &title, &when);
    // With a limit of 60, an entry 60 days and 100 seconds old has age 60 and stays; at 61 days it
    // is left out.
    if (days > 0 && ((int64_t)now - (int64_t)when) / 86400 > days) continue;
    char* u = html_escape(url);
    char* t = html_escape(title ? title : url);
    // The fixed markup takes 27 bytes, the time at most 10 digits and the null 1, so 64 is enough.
    size_t n = (u ? strlen(u) : 0) + (t ? strlen(t) : 0) + 64;
    char* line = u && t ? (char*)malloc(n) : nullptr;
    if (line) {
      snprintf(line, n, "<a href=\"%s\" name=\"%lu\">%s</a><p>\n", u, (unsigned long)(uint32_t)when, t);
      ok = local_fs_write_text(f, line);
    } else {
      ok = false;  // out of memory: better the old file than a shorter one
    }
    free(line);
    free(u);
    free(t);
  }
  // The file is closed even after a failed write, and a failing close counts as a failed write.
  // The rename must wait for this, or an incomplete file could replace the old one.
  if (f && local_fs()->close_written(f) < 0) ok = false;
  if (ok) ok = local_fs()->rename(temp, path) == 0;
  if (!ok && f) local_fs()->remove(temp);
  free(temp);
  return ok ? HISTORY_OK : HISTORY_ERR_IO;
}

int history_save() {
  if (g_loading) return HISTORY_ERR_LOADING;
  // Without a load there is no path, and having nothing to write counts as success.
  if (!g_path) return HISTORY_OK;
  return history_write(g_path, g_prefs.history_expire_days);
}

bool history_loading() { return g_loading; }

ElementSink* history_reader_new(const char* base_url) {
  HistoryReader* r = (HistoryReader*)calloc(1, sizeof(HistoryReader));
  if (!r) return nullptr;
  r->cls = &kReaderClass;
  if (base_url) snprintf(r->base, sizeof r->base, "%s", base_url);
  return (ElementSink*)r;
}

Stream* history_reader_stream(WindowContext* w, LoadRequest* req, void* param, FormatId input,
                              FormatId output, Stream* sink) {
  const char* base = req && req->anchor ? req->anchor->current_url : nullptr;
  ElementSink* r = history_reader_new(base);
  if (!r) {
    report_message(w, MSG_NO_MEMORY, nullptr, nullptr);
    return nullptr;
  }
  Stream* s = new_sgml_parser(nullptr, &g_html_tables, r, 0, 0);
  // No parser took over the reader, so it is cancelled here, which frees it.
  if (!s) r->cls->cancel(r, STREAM_CANCEL_FAILED);
  return s;
}

void history_load(const char* path) {
  if (!g_table) g_table = strtab_new();
  if (!path || !*path) return;
  free(g_path);
  // Stored before the probe, so that a first run without a file still has a place to save to.
  g_path = dup_text(path);
  // A missing file (the first run) is an empty history, not an error.
  void* probe = local_fs()->open(path);
  if (!probe) return;
  local_fs()->close(probe);
  char* tail = path_to_url(path);
  if (!tail) return;
  const char* t = tail[0] == '/' ? tail + 1 : tail;
  size_t n = strlen(t) + 9;
  char* url = (char*)malloc(n);
  if (url) snprintf(url, n, "file:///%s", t);
  free(tail);
  LoadTask* task = (LoadTask*)calloc(1, sizeof(LoadTask));
  if (task && url) {
    task->request = request_new_for(format_intern("www/global_history"));
    task->anchor = anchor_new(url);
  }
  free(url);
  if (!task || !task->request || !task->anchor) {
    load_task_free(task);
    report_message(nullptr, MSG_NO_MEMORY, nullptr, nullptr);
    return;
  }
  task->request->anchor = task->anchor;
  // Set before the spawn, so no save can slip in ahead of the first step; undone if the spawn
  // fails.
  g_loading = true;
  if (!task_spawn(history_load_fn, task, nullptr)) {
    g_loading = false;
    load_task_free(task);
  }
}

void global_history_load(const char* path) { history_load(path); }
void global_history_free() { history_free(); }
