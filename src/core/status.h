// A window's status stack: status texts, busy levels and the progress gauge.
// The stack is portable; drawing it (status bar, gauge, Stop button, globe)
// is the user interface's, reached through g_status_hooks.
#pragma once
#include "core/window_context.h"

StatusEntry* status_push(WindowContext* w, const char* text, int level);
void status_set_text(WindowContext* w, const char* text);
void status_set_levels(WindowContext* w, int level);   // lowers/raises every entry to level
void status_pop(WindowContext* w);
int status_level(const WindowContext* w);              // busy level: top entry's, 0 when empty
const char* status_text(const WindowContext* w);       // top entry's text, "" when empty
// Gives the top entry the share [lo, hi] of the gauge, made of total units.
void progress_range(WindowContext* w, int lo, int hi, int total);
void progress_update(WindowContext* w, int done);
// Gauge percentage of the top entry (64-bit arithmetic), 0 when empty.
int status_gauge_percent(const WindowContext* w);
void status_free_all(WindowContext* w);

struct StatusHooks {
  void (*changed)(WindowContext* w);   // redraw text, gauge, Stop button and globe
  void (*progress)(WindowContext* w, int percent);  // external progress listeners
};
extern StatusHooks g_status_hooks;
