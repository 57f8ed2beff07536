// Message texts by number, and the one way errors and notices are reported.
#include "core/messages.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/message_table.h"
#include "core/scheduler.h"
#include "core/window_context.h"

MessageHooks g_message_hooks;

namespace {

char g_text[256];
char g_text_alt[256];
char* g_held;  // reports made while no document window existed

const MessageText* table_lookup(int id) {
  int lo = 0, hi = g_message_text_count - 1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    int v = g_message_texts[mid].id;
    if (v == id) return &g_message_texts[mid];
    if (v < id) lo = mid + 1; else hi = mid - 1;
  }
  return nullptr;
}

// Loads string id into buf (size bytes, size >= 1); returns the bytes copied.
int load_string(int id, char* buf, int size) {
  if (g_message_hooks.load_string) return g_message_hooks.load_string(id, buf, size);
  const MessageText* m = table_lookup(id);
  if (!m) { buf[0] = 0; return 0; }
  int n = m->length < size - 1 ? m->length : size - 1;
  memcpy(buf, m->text, n);
  buf[n] = 0;
  return n;
}

// Appends text + "\n" to a malloc'd held-back buffer.
void hold_line(char** held, const char* line) {
  size_t old = *held ? strlen(*held) : 0, add = strlen(line);
  char* p = static_cast<char*>(realloc(*held, old + add + 2));
  if (!p) return;
  memcpy(p + old, line, add);
  p[old + add] = '\n';
  p[old + add + 1] = 0;
  *held = p;
}

// Formats fmt with up to two string arguments without ever trusting fmt's
// conversions to match: only %s (and %%) are filled; anything else is copied.
size_t format_texts(char* out, size_t size, const char* fmt, const char* a, const char* b) {
  size_t n = 0;
  const char* args[2] = {a, b};
  int next = 0;
  if (size == 0) return 0;
  for (const char* p = fmt; *p && n + 1 < size; p++) {
    if (p[0] == '%' && p[1] == '%') { out[n++] = '%'; p++; continue; }
    if (p[0] == '%' && p[1] == 's') {
      const char* s = next < 2 ? args[next] : nullptr;
      next++;
      if (!s) s = "";
      while (*s && n + 1 < size) out[n++] = *s++;
      p++;
      continue;
    }
    out[n++] = *p;
  }
  out[n] = 0;
  return n;
}

}  // namespace

const MessageText* message_table_find(int id) { return table_lookup(id); }

const char* load_text(int id) {
  load_string(id, g_text, sizeof g_text);
  return g_text;
}

const char* load_text_alt(int id) {
  load_string(id, g_text_alt, sizeof g_text_alt);
  return g_text_alt;
}

char* load_text_into(int id, char* buffer, size_t size) {
  if (!buffer || size == 0) return buffer;
  memset(buffer, 0, size);
  char tmp[257];
  int n = load_string(id, tmp, sizeof tmp);
  size_t copy = static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size;
  if (copy > 256) copy = 256;
  memcpy(buffer, tmp, copy);
  if (copy == size) buffer[size - 1] = 0;
  return buffer;
}

int message_length(int id) {
  char tmp[257];
  return load_string(id, tmp, sizeof tmp);
}

int message_result_code(int id) {
  switch (id) {
    case 20056: case 20061: case 20069: return -3;
    case 20074: return -4;
    default: return -16;
  }
}

size_t format_message(char* out, size_t size, int id, const char* text1, const char* text2) {
  char fmt[257];
  load_string(id, fmt, sizeof fmt);
  if (id == MSG_JOIN) {
    if (!text1) text1 = "";
    if (!text2) text2 = "";
  }
  // With only the second text given it takes the first place.
  if (!text1 && text2) { text1 = text2; text2 = nullptr; }
  return format_texts(out, size, fmt, text1, text2);
}

static void show_line(WindowContext* w, const char* line) {
  if (!w) w = task_window(task_current());
  if (!w && g_message_hooks.last_active) w = g_message_hooks.last_active();
  if (!w) w = g_window_list;
  if (!w) { hold_line(&g_held, line); return; }
  int suspended = g_message_hooks.urlbar_suspend ? g_message_hooks.urlbar_suspend(w) : 0;
  bool shown = g_message_hooks.errors_append && g_message_hooks.errors_append(w, line);
  if (!shown) {
    if (g_message_hooks.errors_append || g_message_hooks.message_box) {
      char caption[256];
      snprintf(caption, sizeof caption, "%s", load_text(74));
      if (g_message_hooks.message_box) g_message_hooks.message_box(w, line, caption);
    } else {
      hold_line(&w->pending_errors, line);  // no user interface yet: keep it for the window
    }
  }
  if (g_message_hooks.urlbar_restore) g_message_hooks.urlbar_restore(w, suspended);
}

// Decides the window first (the given one, else the current task's), then
// whether that window is driven by another program.
static WindowContext* report_window(WindowContext* w) {
  return w ? w : task_window(task_current());
}

static bool externally_driven(WindowContext* w, int id) {
  if (!w || (w->wintype != WT_EXTERNAL && w->transaction == 0)) return false;
  w->transaction_result = message_result_code(id);
  return true;
}

void report_message(WindowContext* w, int id, const char* text1, const char* text2) {
  w = report_window(w);
  if (externally_driven(w, id)) return;
  static char line[4096];
  format_message(line, sizeof line, id, text1, text2);
  show_line(w, line);
}

void report_message_number(WindowContext* w, int id, long number) {
  w = report_window(w);
  if (externally_driven(w, id)) return;
  char fmt[257], line[4096];
  load_string(id, fmt, sizeof fmt);
  // Fill the first numeric conversion with the number, copy the rest.
  size_t n = 0;
  bool done = false;
  for (const char* p = fmt; *p && n + 32 < sizeof line; p++) {
    if (*p == '%' && p[1] == '%') { line[n++] = '%'; p++; continue; }
    if (*p == '%' && !done) {
      const char* q = p + 1;
      while (*q == 'l' || *q == 'h') q++;
      if (*q == 'd' || *q == 'i' || *q == 'u' || *q == 'x' || *q == 'X') {
        n += snprintf(line + n, sizeof line - n, *q == 'x' ? "%lx" : *q == 'X' ? "%lX" : *q == 'u' ? "%lu" : "%ld", number);
        p = q;
        done = true;
        continue;
      }
    }
    line[n++] = *p;
  }
  line[n] = 0;
  show_line(w, line);
}

void report_system_error(int id, const char* text1, const char* text2) {
  char prefix[1024], body[1024];
  if (id == MSG_JOIN) {
    report_message(nullptr, MSG_JOIN, text1, text2);
    return;
  }
  unsigned long code = g_message_hooks.last_error ? g_message_hooks.last_error() : 0;
  char fmt[257];
  load_string(143, fmt, sizeof fmt);
  snprintf(prefix, sizeof prefix, "ERROR 0x%08lx - ", code);
  if (fmt[0]) {
    // The prefix text comes from the table; only its number is ours to fill.
    char* pct = strstr(fmt, "%08lx");
    if (pct) {
      *pct = 0;
      snprintf(prefix, sizeof prefix, "%s%08lx%s", fmt, code, pct + 5);
    }
  }
  format_message(body, sizeof body, id, text1, text2);
  report_message(nullptr, MSG_JOIN, prefix, body);
}

char* messages_take_held() {
  char* h = g_held;
  g_held = nullptr;
  return h;
}
