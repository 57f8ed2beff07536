// The session history: each document window's list of the documents it
// showed in this run, newest first, with the index of the one shown now.
// Kept in memory only; the window context owns it (w->history).
#pragma once
#include <cstdint>

struct WindowContext;

struct SessionEntry {
  char* url;        // owned
  bool is_form;     // the result of a form sent as a POST
  char* post_data;  // owned, or null
};

struct SessionHistory {
  SessionEntry* entries;  // [0] is the newest
  int count;
  int capacity;
};

// Records a document: drops what lies ahead of the current entry, then adds
// the document at the front unless it is the same as the entry there. The
// current index becomes 0. 0, or -1 when memory runs out (nothing added).
int session_add(WindowContext* w, const char* url, bool is_form, const char* post_data);
// Back, Forward and Reload: load_url with the entry, without recording.
// 0 when a load was started, -1 when there was nothing to move to.
int session_back(WindowContext* w);
int session_forward(WindowContext* w);
int session_reload(WindowContext* w);
bool session_can_back(const WindowContext* w);
bool session_can_forward(const WindowContext* w);
int session_count(const WindowContext* w);
const SessionEntry* session_entry(const WindowContext* w, int index);
void session_free(WindowContext* w);

// The load entry point the moves use; tests may replace it.
extern int (*g_session_load)(WindowContext* w, const char* url, bool record_history, bool is_form,
                             bool reload, bool reload_images, char* post_data, const char* referer);
