// The global history: every document visited, across windows and runs, as
// one table from URL (without fragment) to title with the time of the last
// visit. Kept in an HTML file read at start-up through the ordinary
// pipeline (a "file:" load into the "HTMLToGlobalHistory" reader) and
// written back at exit. The table is process-wide; this file owns it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>

#include "pipeline/stream.h"

struct StrTab;
struct WindowContext;
struct LoadRequest;

enum {
  HISTORY_TARGET_MAX = 1024,  // characters of a link target read from the file
  HISTORY_TITLE_MAX = 512,
  MSG_HISTORY_TITLE = 20023,   // "<title>Global History</title>"
  MSG_HISTORY_HEADING = 20024, // "<h1>Global History Page</h1>"
};

enum {
  HISTORY_OK = 0,
  HISTORY_ERR_IO = -1,        // the file could not be written; the old one is kept
  HISTORY_ERR_LOADING = -2,   // not saved: the file is still being read
};

// Records a visit: a title that is empty or only blanks becomes the URL; an
// earlier entry for the URL is replaced by one at the end.
void history_add(const char* url, const char* title, time_t when);
// The visited test for a link target: "#..." is always visited, otherwise
// the target without its fragment must have been visited within horizon
// days. Image-map links (element flags 8 or 0x10) never are.
bool history_is_visited(const char* target, uint32_t element_flags);
bool history_target_visited(const char* target, uint32_t element_flags, int horizon_days, time_t now);
void history_sort();
void history_delete(int index);
int history_count();
// The i-th entry: URL, title, time; false past the end.
bool history_get(int i, const char** url, const char** title, time_t* when);
void history_free();

// Writes the file (newest first, through a temporary file renamed over the
// old one): every entry when days < 0, none when days is 0, else those at
// most days old. HISTORY_OK or HISTORY_ERR_IO.
int history_write(const char* path, int days);
// At exit: writes the file named at load time with History_Expire_Days,
// unless it is still being loaded.
int history_save();

// Starts the task that reads path (a local file path) into the table.
void history_load(const char* path);
bool history_loading();

// The "HTMLToGlobalHistory" reader for the conversion row text/html ->
// www/global_history: a tokenizer feeding the reader, with base the file's URL.
Stream* history_reader_stream(WindowContext* w, LoadRequest* req, void* param, FormatId input,
                              FormatId output, Stream* sink);
// The element sink alone, for tests and the fuzzer.
ElementSink* history_reader_new(const char* base_url);

// history_install_hooks (history/history_hooks.h) fills the conversion,
// load and document-builder hooks.
// Start-up and shutdown slots of the program.
void global_history_load(const char* path);
void global_history_free();

// The clock, and the History window's refresh (null when not open).
extern time_t (*g_history_now)();
extern void (*g_history_changed)();
