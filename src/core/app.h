// Application-wide values set once at start-up and read everywhere, the
// shutdown list, and the seams by which the hidden window hands events on.
#pragma once
#include <cstdint>
#include "core/startup.h"

struct AppGlobals {
  void* instance;          // HINSTANCE
  void* accelerators;      // HACCEL, resource 32513
  void* hidden_window;     // HWND of "Orrery_Hidden"
  void* active_dialog;     // the modeless dialog that gets IsDialogMessage, or null
  char program_dir[260];   // no trailing backslash
  char settings_path[260]; // Windows directory + "gorrery.ini"
  char windows_dir[260];   // with a trailing backslash
  bool nt;                 // NT family
  int windows_major;
  bool small_screen;       // full-screen client width <= 800
  int border_height;
  AppOptions options;
  char start_url[START_URL_SIZE];
};

extern AppGlobals g_app;

// Cleanup actions run once, newest first, at the very end of shutdown.
void app_add_cleanup(void (*fn)());
void app_run_cleanups();

// The hidden window hands socket events (1424) and host look-up completions
// (1425) to the connection layer through these; null until it exists.
extern void (*g_socket_event_handler)(uintptr_t wparam, intptr_t lparam);
extern void (*g_host_lookup_handler)(uintptr_t wparam, intptr_t lparam);

// Runs scheduler steps while no window message waits (WM_ENTERIDLE of every
// modal loop's owner). Win32 only.
void app_pump_while_idle();
