// The status stack of a window: texts, busy levels and gauge shares.
#include "core/status.h"

#include <cstdlib>
#include <cstring>

StatusHooks g_status_hooks;
WindowContext* g_window_list;

// Hooks run synchronously, so callers finish linking or freeing entries first. Both pointers start
// out null, and a change is then stored without notifying anyone.
static void changed(WindowContext* w) {
  if (g_status_hooks.changed) g_status_hooks.changed(w);
  if (g_status_hooks.progress) g_status_hooks.progress(w, status_gauge_percent(w));
}

// Status texts are copied with a bound: callers pass URLs of any length.
static char* copy_text(const char* text) {
  if (!text) text = "";
  size_t n = strnlen(text, 1023);
  char* p = static_cast<char*>(malloc(n + 1));
  if (!p) return nullptr;
  memcpy(p, text, n);
  p[n] = 0;
  return p;
}

StatusEntry* status_push(WindowContext* w, const char* text, int level) {
  if (!w) return nullptr;
  StatusEntry* e = static_cast<StatusEntry*>(calloc(1, sizeof *e));
  if (!e) return nullptr;
  e->text = copy_text(text);
  e->level = level;
  e->total = 1;
  // A new entry inherits the gauge position of the one below it.
  if (StatusEntry* below = w->status_stack) {
    // Read before e is linked, while the old entry is still on top. With both ends at p, the gauge
    // holds there until progress_range gives the entry its own share.
    int p = status_gauge_percent(w);
    e->range_lo = p;
    e->range_hi = p;
    (void)below;
  }
  e->next = w->status_stack;
  w->status_stack = e;
  if (w->transaction || w->progress_client[0]) w->progress_depth++;
  changed(w);
  return e;
}

void status_set_text(WindowContext* w, const char* text) {
  if (!w || !w->status_stack) return;
  // Copy first, free second: text may point at the current text, and a failed copy leaves the old
  // one in place.
  char* p = copy_text(text);
  if (!p) return;
  free(w->status_stack->text);
  w->status_stack->text = p;
  changed(w);
}

void status_set_levels(WindowContext* w, int level) {
  if (!w) return;
  for (StatusEntry* e = w->status_stack; e; e = e->next) e->level = level;
  changed(w);
}

void status_pop(WindowContext* w) {
  if (!w || !w->status_stack) return;
  StatusEntry* e = w->status_stack;
  w->status_stack = e->next;
  free(e->text);
  free(e);
  if (w->progress_depth > 0) w->progress_depth--;
  changed(w);
}

int status_level(const WindowContext* w) {
  return w && w->status_stack ? w->status_stack->level : 0;
}

// An entry whose text could not be allocated also reads as an empty string.
const char* status_text(const WindowContext* w) {
  return w && w->status_stack && w->status_stack->text ? w->status_stack->text : "";
}

void progress_range(WindowContext* w, int lo, int hi, int total) {
  if (!w || !w->status_stack) return;
  StatusEntry* e = w->status_stack;
  // The clamps give lo in 0..99, hi in lo..100 and at least one unit: -5, 150 and 0 become 0, 100
  // and 1.
  if (lo < 0) lo = 0;
  if (lo > 99) lo = 99;
  if (hi < lo) hi = lo;
  if (hi > 100) hi = 100;
  e->range_lo = lo;
  e->range_hi = hi;
  e->total = total < 1 ? 1 : total;
  e->done = 0;
  changed(w);
}

void progress_update(WindowContext* w, int done) {
  if (!w || !w->status_stack) return;
  StatusEntry* e = w->status_stack;
  // done is an absolute count, not an increment; holding it to 0..total keeps the gauge inside the
  // entry's range.
  if (done < 0) done = 0;
  if (done > e->total) done = e->total;
  e->done = done;
  changed(w);
}

// Maps done into the range, rounding down: range 20 to 60 with 50 of 200 units gives 50 * 40 / 200
// + 20 = 30.
int status_gauge_percent(const WindowContext* w) {
  if (!w || !w->status_stack) return 0;
  const StatusEntry* e = w->status_stack;
  // 64-bit: unit counts are byte counts, and u * range overflows 32 bits past 21 MB.
  int64_t p = static_cast<int64_t>(e->done) * (e->range_hi - e->range_lo) / (e->total < 1 ? 1 : e->total) + e->range_lo;
  return static_cast<int>(p);
}

// Calls no hooks, unlike a series of status_pop calls.
void status_free_all(WindowContext* w) {
  while (w && w->status_stack) {
    StatusEntry* e = w->status_stack;
    w->status_stack = e->next;
    free(e->text);
    free(e);
  }
}
