// The program's entry point and life cycle: machine checks, the settings
// file, the command line, bringing the subsystems up in a fixed order, the one
// message loop that also drives the tasks, and shutdown in a fixed order.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "core/app.h"
#include "core/messages.h"
#include "core/messages_win32.h"
#include "core/scheduler.h"
#include "core/startup.h"
#include "core/window_context.h"
#include "resource.h"
#include "config/preferences.h"
#include "config/preferences_win32.h"
#include "history/global_history.h"
#include "images/colour_win32.h"
#include "images/inline_images.h"
#include "net/connection.h"
#include "net/socket_table.h"
#include "pipeline/disk_cache.h"
#include "protocols/engine.h"
#include "ui/ui_win32.h"

// The first name prefixes window classes, the second titles windows and message boxes, and the
// third names the settings file.
static const char kProgramName[] = "Orrery";
static const char kProductName[] = "Grand Orrery";
static const char kSettingsStem[] = "gorrery";

// One slot per subsystem step of start-up and shutdown. A null slot is a
// subsystem not built yet and is skipped; a start-up slot that answers false
// sends start-up straight to shutdown. Every release slot must be safe after
// a partial start-up.
struct StartupSlots {
  // Preferences: defaults, then the settings file at the given path.
  void (*prefs_load)(const char* settings_path);
  // Called right after prefs_load, before the start page is chosen.
  void (*secmod_load)();
  // One-time set-up, in this order; each must succeed.
  bool (*statusbar_font)();
  bool (*register_frame_class)();
  bool (*register_gwc_class)();
  bool (*urlbar_label_width)();
  bool (*buttonbar_positions)();
  bool (*register_toolbar_classes)();
  bool (*register_html_class)();
  bool (*register_button_classes)();
  bool (*dde_init)();
  bool (*disk_cache_init)();  // only when the disk cache is enabled
  // Initialisation after the hidden window exists.
  bool (*sockets_bind)(bool network_wanted);  // false: no socket library
  void (*socket_waits_clear)();
  // Both list loaders get a finished path from load_list_file, and are not called when their
  // setting is empty.
  void (*global_history_load)(const char* path);
  void (*hotlist_load)(const char* path);
  const char* (*global_history_setting)();
  const char* (*hotlist_setting)();
  const char* (*home_page_setting)();
  bool (*styles_init)();
  bool (*tempfiles_init)();
  bool (*palette_init)();
  // The first document window on the start URL.
  bool (*open_first_window)(const char* url);
  // Close handling: tell programs registered for the exit, close every frame
  // (saving what the exit saves).
  void (*dde_exit_notify)();
  void (*close_all_windows)();
};

// shutdown() copies these slots into its own list, so a slot added here does nothing until it is
// added there as well.
struct ShutdownSlots {
  void (*viewers_destroy)();
  void (*sound_windows_destroy)();
  void (*dde_release)();
  void (*disk_cache_close)();
  void (*secmod_unload)();
  void (*image_store_free)();
  void (*hotlist_free)();
  void (*global_history_free)();
  void (*styles_free)();
  void (*formats_free)();
  void (*access_methods_free)();
  void (*palette_free)();
  void (*tempfiles_delete)();  // deletes when the setting asks for it
  void (*help_quit)();
  // Must come after every slot that still reads a setting, such as tempfiles_delete.
  void (*prefs_free)();
  void (*sockets_release)();
};

// A function rather than a stored pointer, so the setting is read when the list is loaded, after
// the preferences.
static const char* global_history_setting() { return g_prefs.globhist_file; }

// Slots not named here are null, which the callers test for. C++ wants the designators in the
// order the members are declared.
static StartupSlots g_startup = {
    .prefs_load = ui_prefs_load,
    .statusbar_font = ui_statusbar_font,
    .register_frame_class = ui_register_frame_class,
    .register_gwc_class = ui_register_gwc_class,
    .urlbar_label_width = ui_urlbar_metrics,
    .buttonbar_positions = ui_buttonbar_positions,
    .register_toolbar_classes = ui_register_toolbar_classes,
    .register_html_class = ui_register_html_class,
    .register_button_classes = ui_register_button_classes,
    .disk_cache_init = disk_cache_init,
    .sockets_bind = net_sockets_bind,
    .socket_waits_clear = socket_waits_clear,
    .global_history_load = global_history_load,
    .global_history_setting = global_history_setting,
    .home_page_setting = ui_home_page_setting,
    .styles_init = ui_styles_init,
    .palette_init = palette_init,
    .open_first_window = ui_open_first_window,
    .close_all_windows = ui_close_all_windows,
};
static ShutdownSlots g_shutdown = {
    .disk_cache_close = disk_cache_close,
    .image_store_free = image_store_free,
    .global_history_free = global_history_free,
    .formats_free = engine_release,
    .palette_free = palette_free,
    .prefs_free = prefs_free_win32,
    .sockets_release = net_sockets_release,
};

// Made in bring_up and deleted by a registered cleanup, so it is also released when start-up stops
// halfway.
static HBRUSH g_button_face_brush;
static HWND g_splash;
static HBITMAP g_splash_bitmap;
static const UINT_PTR kSplashTimer = 1;

// The suffix "Splash" gives "Orrery_Splash". Registering, creating, finding and unregistering a
// window class all go by this text, so each must build it here.
static void class_name(char* out, size_t size, const char* suffix) {
  snprintf(out, size, "%s_%s", kProgramName, suffix);
}

// ---------------------------------------------------------------- splash

static LRESULT CALLBACK splash_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_PAINT: {
      // BeginPaint is needed even without a bitmap: it validates the window, and otherwise
      // WM_PAINT would keep coming.
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      if (g_splash_bitmap) {
        HDC mem = CreateCompatibleDC(dc);
        HGDIOBJ old = SelectObject(mem, g_splash_bitmap);
        BITMAP bm;
        GetObject(g_splash_bitmap, sizeof bm, &bm);
        BitBlt(dc, 0, 0, bm.bmWidth, bm.bmHeight, mem, 0, 0, SRCCOPY);
        // The original bitmap goes back first, because a bitmap still selected into a device
        // context cannot be deleted when the timer fires.
        SelectObject(mem, old);
        DeleteDC(mem);
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_TIMER:
      if (wp == kSplashTimer) {
        char cls[64];
        // Windows timers repeat, so the first tick stops it. The window then goes before its
        // bitmap and its class, since a class cannot be unregistered while one of its windows
        // exists.
        KillTimer(hwnd, kSplashTimer);
        DestroyWindow(hwnd);
        g_splash = nullptr;
        if (g_splash_bitmap) DeleteObject(g_splash_bitmap);
        g_splash_bitmap = nullptr;
        class_name(cls, sizeof cls, "Splash");
        UnregisterClassA(cls, static_cast<HINSTANCE>(g_app.instance));
      }
      return 0;
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}

// The splash is decoration: any failure here is silent.
static void splash_show() {
  HINSTANCE inst = static_cast<HINSTANCE>(g_app.instance);
  g_splash_bitmap = static_cast<HBITMAP>(LoadImageA(inst, MAKEINTRESOURCEA(IDB_SPLASH), IMAGE_BITMAP, 0, 0, 0));
  if (!g_splash_bitmap) return;
  char cls[64];
  class_name(cls, sizeof cls, "Splash");
  WNDCLASSA wc = {};
  wc.style = CS_OWNDC;
  wc.lpfnWndProc = splash_proc;
  wc.hInstance = inst;
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  wc.lpszClassName = cls;
  if (!RegisterClassA(&wc)) return;
  BITMAP bm;
  GetObject(g_splash_bitmap, sizeof bm, &bm);
  // WS_BORDER takes a pixel on each side: a 400 by 300 picture needs a 402 by 302 window. On a
  // screen 1024 wide that window starts at (1024 - 402) / 2 = 311.
  int w = bm.bmWidth + 2, h = bm.bmHeight + 2;
  int x = (GetSystemMetrics(SM_CXSCREEN) - w) / 2, y = (GetSystemMetrics(SM_CYSCREEN) - h) / 2;
  g_splash = CreateWindowExA(WS_EX_TOPMOST, cls, kProductName, WS_POPUP | WS_BORDER | WS_VISIBLE,
                             x, y, w, h, nullptr, nullptr, inst, nullptr);
  if (!g_splash) return;
  // Paints at once; the message loop that would otherwise deliver WM_PAINT starts only after
  // bring_up.
  UpdateWindow(g_splash);
  // WM_TIMER arrives only when messages are pumped, so a slow start-up keeps the splash up for
  // longer than three seconds.
  SetTimer(g_splash, kSplashTimer, 3000, nullptr);
}

// ---------------------------------------------------------------- hidden window

static BOOL CALLBACK enable_one(HWND hwnd, LPARAM enable) {
  // Disabling reaches each top-level window of the thread; enabling passes over the hidden window.
  // Returning TRUE keeps the enumeration going.
  if (hwnd != g_app.hidden_window || !enable) EnableWindow(hwnd, static_cast<BOOL>(enable));
  return TRUE;
}

static void enable_all_windows(bool enable) {
  EnumThreadWindows(GetCurrentThreadId(), enable_one, enable);
}

// Closing the hidden window ends the program by the same road as closing the
// last frame, so the exit sequence saves everything it saves there.
static bool confirm_and_close_all(HWND hwnd) {
  // The question is asked only while tasks exist; otherwise closing goes ahead without it.
  if (tasks_any()) {
    char question[256];
    snprintf(question, sizeof question, "%s", load_text(111));
    // A message box disables only its owner, and its own loop would still deliver input to the
    // other frames, so they are all disabled while it is open.
    enable_all_windows(false);
    int answer = MessageBoxA(hwnd, question, kProductName, MB_YESNO | MB_ICONQUESTION);
    enable_all_windows(true);
    if (answer != IDYES) return false;
  }
  if (g_startup.dde_exit_notify) g_startup.dde_exit_notify();
  if (g_startup.close_all_windows) g_startup.close_all_windows();
  return true;
}

static LRESULT CALLBACK hidden_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_CLOSE:
      // Closing the frames runs other code that may destroy this window first, so the handle is
      // tested again.
      if (confirm_and_close_all(hwnd) && IsWindow(hwnd)) DestroyWindow(hwnd);
      return 0;
    case WM_QUERYENDSESSION:
      // FALSE vetoes the end of the Windows session, so answering No keeps both the program and
      // the session running.
      return confirm_and_close_all(hwnd) ? TRUE : FALSE;
    case WM_DESTROY:
      // Clearing the handle stops shutdown() from destroying the window a second time and makes
      // post_modal_call refuse new calls. The quit message then ends message_loop.
      g_app.hidden_window = nullptr;
      PostQuitMessage(0);
      return 0;
    // Sent to the owner while a dialog or menu waits in its own loop. message_loop is not running
    // then, so tasks get their turns from here.
    case WM_ENTERIDLE:
      app_pump_while_idle();
      return 0;
    // Socket and host lookup notices reach the program as messages to this window; with no handler
    // installed they are dropped.
    case UM_SOCKET_EVENT:
      if (g_socket_event_handler) g_socket_event_handler(wp, lp);
      return 0;
    case UM_HOST_LOOKUP:
      if (g_host_lookup_handler) g_host_lookup_handler(wp, lp);
      return 0;
    case UM_MODAL_CALL: {
      ModalCall* call = reinterpret_cast<ModalCall*>(lp);
      if (!call) return 0;
      // Read before modal_call_run, which may free the record; call must not be touched after it.
      bool run = !call->cancelled;
      if (run) enable_all_windows(false);
      modal_call_run(call);  // frees a cancelled record without running it
      if (run) enable_all_windows(true);
      return 0;
    }
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}

// Posting returns at once, so the record must stay valid until hidden_proc receives its address.
// The answer is false when the window does not exist or the message cannot be queued.
static bool post_modal_call(ModalCall* call) {
  return g_app.hidden_window &&
         PostMessageA(static_cast<HWND>(g_app.hidden_window), UM_MODAL_CALL, 0, reinterpret_cast<LPARAM>(call));
}

static bool register_hidden_class() {
  char cls[64];
  class_name(cls, sizeof cls, "Hidden");
  WNDCLASSA wc = {};
  wc.lpfnWndProc = hidden_proc;
  wc.hInstance = static_cast<HINSTANCE>(g_app.instance);
  wc.hIcon = LoadIconA(wc.hInstance, MAKEINTRESOURCEA(IDI_APP));
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  // Win32 wants a system colour index plus one here, so that index 0 is not mistaken for a null
  // brush.
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOWTEXT + 1);
  wc.lpszClassName = cls;
  if (RegisterClassA(&wc)) return true;
  report_system_error(145, cls, nullptr);
  return false;
}

static bool create_hidden_window() {
  char cls[64];
  class_name(cls, sizeof cls, "Hidden");
  HWND hwnd = CreateWindowA(cls, kProductName, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                            CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                            static_cast<HINSTANCE>(g_app.instance), nullptr);
  if (!hwnd) {
    report_system_error(146, cls, nullptr);
    return false;
  }
  // Set before the window is shown, so code run by the resulting messages already finds the
  // handle.
  g_app.hidden_window = hwnd;
  // Despite its name the window is shown, minimised and without taking the focus.
  ShowWindow(hwnd, SW_SHOWMINNOACTIVE);
  return true;
}

// ---------------------------------------------------------------- loop

void app_pump_while_idle() {
  MSG msg;
  // Runs task steps until a message is waiting or no task has work. PM_NOREMOVE leaves that
  // message in the queue for the modal loop that is really in charge.
  while (!PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE) && task_step()) {
  }
}

// Messages come first: a task gets one step only when the queue is empty, so input never waits for
// more than one step. The loop ends with the exit code carried by WM_QUIT.
static int message_loop() {
  MSG msg;
  for (;;) {
    if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) return static_cast<int>(msg.wParam);
      HWND dlg = static_cast<HWND>(g_app.active_dialog);
      HACCEL acc = static_cast<HACCEL>(g_app.accelerators);
      // A message the dialog accepts has been processed and must not be dispatched again; the
      // accelerator table is still offered it.
      if (dlg && IsWindow(dlg) && IsDialogMessageA(dlg, &msg)) {
        if (acc) TranslateAcceleratorA(dlg, acc, &msg);
        continue;
      }
      // Messages posted to the thread have no window, so there is nothing to send an accelerator
      // command to.
      if (acc && msg.hwnd && TranslateAcceleratorA(msg.hwnd, acc, &msg)) continue;
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
      continue;
    }
    // With no message and no task work the thread sleeps. Socket and lookup notices are messages,
    // so they wake it.
    if (!task_step()) WaitMessage();
  }
}

// ---------------------------------------------------------------- start-up helpers

// The memory check asks the system how much memory is installed (reading the
// PC's configuration memory through I/O ports faults on NT kernels).
static bool enough_memory() {
  MEMORYSTATUSEX ms = {};
  // The call fails unless the structure's size is filled in first.
  ms.dwLength = sizeof ms;
  // When the amount cannot be found out, start-up goes on as if there were enough.
  if (!GlobalMemoryStatusEx(&ms)) return true;
  // The limit is 8192 KB, or 8 MB. Division drops the remainder, so one byte less gives 8191 and
  // fails.
  return ms.ullTotalPhys / 1024 >= 8192;
}

static bool file_readable(const char* path) {
  // Sharing both reading and writing lets a file that another program has open for writing still
  // count as readable, if that program shares it too.
  HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

// Copies name from the program directory to path when path cannot be read.
// With create_empty an empty file is made when the copy fails.
static void ensure_copied(const char* path, const char* name, bool create_empty) {
  if (file_readable(path)) return;
  char from[MAX_PATH + 64];
  snprintf(from, sizeof from, "%s\\%s", g_app.program_dir, name);
  // TRUE makes the copy fail when the target exists, so a file that is there but cannot be read is
  // not overwritten. CREATE_NEW below keeps to the same rule.
  if (CopyFileA(from, path, TRUE)) {
    SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL);  // installation media leave it read-only
    return;
  }
  if (create_empty) {
    HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
}

// A setting that names a path: used as it stands when it holds ':' or a
// backslash, else taken relative to the Windows directory.
static void settings_relative_path(const char* setting, char* out, size_t size) {
  // "D:\lists\h.dat" is kept, while "h.dat" becomes "C:\WINDOWS\h.dat". windows_dir already ends
  // in a backslash, so none is added.
  if (strchr(setting, ':') || strchr(setting, '\\'))
    snprintf(out, size, "%s", setting);
  else
    snprintf(out, size, "%s%s", g_app.windows_dir, setting);
}

// Does nothing unless both slots are filled and the setting is not empty.
static void load_list_file(const char* (*setting)(), void (*load)(const char*)) {
  if (!setting || !load) return;
  const char* name = setting();
  if (!name || !*name) return;
  char path[MAX_PATH + 64];
  settings_relative_path(name, path, sizeof path);
  // The copy in the program directory is looked up by file name alone: for "D:\lists\h.dat" that
  // is "h.dat".
  const char* base = strrchr(name, '\\');
  base = base ? base + 1 : name;
  ensure_copied(path, base, true);
  load(path);
}

static void find_settings_file() {
  char dir[MAX_PATH];
  UINT n = GetWindowsDirectoryA(dir, sizeof dir);
  // Needs room for one more backslash and the terminator. With 260 bytes the longest accepted
  // length is 258, which puts the backslash at 258 and the zero at 259.
  if (n == 0 || n >= sizeof dir - 1) {
    // Falls back to the program directory, so program_dir must be set before this function is
    // called.
    snprintf(g_app.windows_dir, sizeof g_app.windows_dir, "%s\\", g_app.program_dir);
  } else {
    // A root such as "C:\" already ends in a backslash.
    if (dir[n - 1] != '\\') { dir[n++] = '\\'; dir[n] = 0; }
    snprintf(g_app.windows_dir, sizeof g_app.windows_dir, "%s", dir);
  }
  snprintf(g_app.settings_path, sizeof g_app.settings_path, "%s%s.ini", g_app.windows_dir, kSettingsStem);
  char name[64];
  snprintf(name, sizeof name, "%s.ini", kSettingsStem);
  ensure_copied(g_app.settings_path, name, false);
}

// A null slot counts as success, so start-up passes over it.
static bool run(bool (*slot)()) { return !slot || slot(); }

// Also called when bring_up stopped early, so these functions may run for subsystems that never
// started.
static void shutdown() {
  ShutdownSlots& s = g_shutdown;
  void (*order[])() = {s.viewers_destroy, s.sound_windows_destroy, s.dde_release, s.disk_cache_close,
                       s.secmod_unload, s.image_store_free, s.hotlist_free, s.global_history_free,
                       s.styles_free, s.formats_free, s.access_methods_free, s.palette_free,
                       s.tempfiles_delete, s.help_quit, s.prefs_free, s.sockets_release};
  for (auto fn : order)
    if (fn) fn();
  // After a normal exit the handle is already null; it is still set when start-up failed after
  // creating the window.
  if (g_app.hidden_window) DestroyWindow(static_cast<HWND>(g_app.hidden_window));
  app_run_cleanups();
}

// Resetting the handle makes a second call harmless.
static void release_button_face_brush() {
  if (g_button_face_brush) DeleteObject(g_button_face_brush);
  g_button_face_brush = nullptr;
}

// Start-up steps 12 and 13: set-up and initialisation, stopping at the first failure.
static bool bring_up() {
  StartupSlots& s = g_startup;
  if (!run(s.statusbar_font)) return false;
  g_button_face_brush = CreateSolidBrush(GetSysColor(COLOR_BTNFACE));
  if (!g_button_face_brush) return false;
  // Registered as soon as the brush exists, so a failure in any later step still releases it.
  app_add_cleanup(release_button_face_brush);
  // The || chain runs the steps from left to right and stops at the first that fails, so the order
  // written here is the order of set-up.
  if (!run(s.register_frame_class) || !register_hidden_class() || !run(s.register_gwc_class) ||
      !run(s.urlbar_label_width) || !run(s.buttonbar_positions) || !run(s.register_toolbar_classes) ||
      !run(s.register_html_class) || !run(s.register_button_classes) || !run(s.dde_init) ||
      !run(s.disk_cache_init))
    return false;

  // Has to exist before the sockets are bound, because socket events are delivered to it as
  // messages.
  if (!create_hidden_window()) return false;
  // Here a null slot counts as failure, unlike in run(). Failure does not stop start-up: the
  // program goes on without a network, and the user is told further down only if a network was
  // wanted.
  bool bound = s.sockets_bind ? s.sockets_bind(g_app.options.network_wanted) : false;
  if (s.socket_waits_clear) s.socket_waits_clear();
  scheduler_reset();
  load_list_file(s.global_history_setting, s.global_history_load);
  load_list_file(s.hotlist_setting, s.hotlist_load);
  if (!run(s.styles_init) || !run(s.tempfiles_init) || !run(s.palette_init)) return false;

  if (!bound && g_app.options.network_wanted) report_message(nullptr, MSG_NO_NETWORK, nullptr, nullptr);
  if (s.open_first_window) s.open_first_window(g_app.start_url);
  return true;
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR cmdline, int show) {
  DWORD version = GetVersion();
  // GetVersion leaves the top bit clear on NT systems; the lowest byte is the major version.
  g_app.nt = (version & 0x80000000u) == 0;
  g_app.windows_major = version & 0xff;
  g_app.instance = instance;
  // Comes before the checks below, which already load message texts.
  messages_win32_init(instance);

  if (!g_app.nt) {
    if (!enough_memory()) {
      char text[256];
      snprintf(text, sizeof text, "%s", load_text(25014));
      MessageBoxA(nullptr, text, load_text(25013), MB_OK | MB_ICONERROR);
      return 0;
    }
    char frame_class[64];
    class_name(frame_class, sizeof frame_class, "Frame");
    // An earlier copy is recognised by its frame class. It gets WM_USER and this copy leaves,
    // before anything has been set up that shutdown() would have to release.
    if (HWND other = FindWindowA(frame_class, nullptr)) {
      SendMessageA(other, WM_USER, 0, 0);
      return 0;
    }
  }

  g_app.accelerators = LoadAcceleratorsA(instance, MAKEINTRESOURCEA(IDR_ACCELERATORS));
  g_modal_semaphore = ModalSemaphore{};
  // Until the hidden window exists, post_modal_call answers false.
  g_post_modal_call = post_modal_call;

  char module[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, module, sizeof module);
  // A path that fills the buffer returns the full size, which would put the terminator one past
  // the end. On failure n is 0 and the directory becomes empty.
  if (n >= sizeof module) n = sizeof module - 1;
  module[n] = 0;
  // "C:\Apps\x.exe" becomes "C:\Apps" with no trailing backslash, so whoever uses program_dir adds
  // one.
  if (char* slash = strrchr(module, '\\')) *slash = 0;
  snprintf(g_app.program_dir, sizeof g_app.program_dir, "%s", module);
  find_settings_file();

  g_app.border_height = GetSystemMetrics(SM_CYBORDER);
  // A width of exactly 800 still counts as small.
  g_app.small_screen = GetSystemMetrics(SM_CXFULLSCREEN) <= 800;
  if (previous) report_system_error(144, nullptr, nullptr);

  // The options and then the settings must be read before the start page is chosen, since either
  // can supply it.
  app_parse_command_line(cmdline, &g_app.options);
  if (g_startup.prefs_load) g_startup.prefs_load(g_app.settings_path);
  if (g_startup.secmod_load) g_startup.secmod_load();

  // An address on the command line wins over the home page setting.
  if (g_app.options.start_url[0]) {
    snprintf(g_app.start_url, sizeof g_app.start_url, "%s", g_app.options.start_url);
  } else {
    const char* home = g_startup.home_page_setting ? g_startup.home_page_setting() : "";
    char dir[MAX_PATH + 1];
    snprintf(dir, sizeof dir, "%s\\", g_app.program_dir);
    app_home_page_url(home, dir, g_app.start_url, sizeof g_app.start_url);
  }

  if (!g_app.options.no_splash) splash_show();

  int code = 0;
  // If start-up fails the loop is skipped and the exit code stays 0, but shutdown() still runs.
  if (bring_up()) code = message_loop();
  shutdown();
  (void)show;
  return code;
}
