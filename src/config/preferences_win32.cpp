/*
 * Connects the preferences to Windows by supplying colours, screen size and the kernel32 store.
 * Loading installs the hooks first, because the defaults draw on them, and then reads the file
 * over those defaults. The geometry save reuses the store and path of that read.
 */
#include "config/preferences_win32.h"

#include "config/ini_store_win32.h"

namespace {

PrefsColor sys_window_text() { return (PrefsColor)GetSysColor(COLOR_WINDOWTEXT); }
PrefsColor sys_window() { return (PrefsColor)GetSysColor(COLOR_WINDOW); }
void sys_screen_size(int* width, int* height) {
  *width = GetSystemMetrics(SM_CXSCREEN);
  *height = GetSystemMetrics(SM_CYSCREEN);
}

}  // namespace

void prefs_platform_win32_install() {
  g_prefs_platform.window_text_color = sys_window_text;
  g_prefs_platform.window_color = sys_window;
  g_prefs_platform.screen_size = sys_screen_size;
}

void prefs_load_win32(const char* settings_path) {
  prefs_platform_win32_install();
  g_ini = &g_ini_win32;
  prefs_set_defaults(&g_prefs);
  prefs_read(&g_prefs, g_ini, settings_path);
}

void prefs_free_win32() { prefs_free(&g_prefs); }

void SaveWindowGeometry(HWND frame) {
  RECT r;
  if (!frame || IsIconic(frame) || !GetWindowRect(frame, &r)) return;
  const IniStore* store = prefs_store();
  if (!store) return;
  // RECT holds edges, so left 50 and right 350 give a width of 300.
  prefs_write_geometry(&g_prefs, store, prefs_path(), r.left, r.top, r.right - r.left, r.bottom - r.top);
}
