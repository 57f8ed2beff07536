// Messages, errors and progress reporting.
//
// Every user-visible text is a resource string fetched by number. Reports go
// to the Errors window of the document window concerned, or become a result
// code when the window is driven by another program.
#pragma once
#include <cstddef>

struct WindowContext;

enum {
  MSG_JOIN = 20054,          // "%s%s"
  MSG_NO_MEMORY = 20055,
  MSG_NOT_FOUND = 20056,
  MSG_NO_NETWORK = 20060,
  MSG_NO_ADDRESS = 20061,
  MSG_LOAD_FAILED = 20062,
  MSG_NO_URL = 20063,
  MSG_BAD_RESPONSE = 20064,
  MSG_PARSE_NO_MEMORY = 20070,
  MSG_IMAGE_NO_MEMORY = 20071,
  MSG_NET_NO_MEMORY = 20072,
  MSG_IMAGES_NO_MEMORY = 20073,
  MSG_SAVE_FAILED = 20074,
  MSG_NO_PROTOCOL = 20088,
};

const char* load_text(int id);       // shared 256-byte buffer, valid until the next call
const char* load_text_alt(int id);   // the second buffer
char* load_text_into(int id, char* buffer, size_t size);  // keeps embedded zero bytes
// Length in bytes of message id (embedded zeros included), 0 when missing.
int message_length(int id);

void report_message(WindowContext* w, int id, const char* text1, const char* text2);
// For messages whose argument is a number ("%d", "%lu" ...).
void report_message_number(WindowContext* w, int id, long number);
void report_system_error(int id, const char* text1, const char* text2);

// Formats message id with up to two text arguments as report_message would,
// into out (always terminated). Returns the length written.
size_t format_message(char* out, size_t size, int id, const char* text1, const char* text2);

// Result code for an externally driven window that a report would set.
int message_result_code(int id);

// Platform seams, filled at start-up by the Win32 layer (natively by tests).
struct MessageHooks {
  // Load string id into buffer (size bytes); returns bytes copied (embedded zeros kept).
  int (*load_string)(int id, char* buffer, int size);
  // Append a line to w's Errors window, opening it; false when it cannot be created.
  bool (*errors_append)(WindowContext* w, const char* line);
  // Warning message box on w (null: no owner) with caption.
  void (*message_box)(WindowContext* w, const char* text, const char* caption);
  // The system's last-error code.
  unsigned long (*last_error)();
  // The last active document window, else null.
  WindowContext* (*last_active)();
  // Suspend and restore the URL bar while a report is handed over.
  int (*urlbar_suspend)(WindowContext* w);
  void (*urlbar_restore)(WindowContext* w, int previous);
};

extern MessageHooks g_message_hooks;

// Reports held back while no document window exists; the next Errors window
// starts with them. Returned text is owned by the caller (null when none).
char* messages_take_held();
