// The Win32 side of the preferences: system colours and screen size for the
// defaults and the position check, and the window-geometry save.
#pragma once
#include <windows.h>

#include "config/preferences.h"

// Points g_prefs_platform at the system's colours and screen size. Start-up
// calls it before prefs_set_defaults.
void prefs_platform_win32_install();

// Start-up's preferences step: the system's colours and screen size, the
// kernel32 store as the program's store (g_ini), defaults, then the settings
// file at settings_path, into g_prefs.
void prefs_load_win32(const char* settings_path);
// Shutdown's step: releases what g_prefs holds.
void prefs_free_win32();

// Unless the frame is minimised, stores its outer rectangle as the size and
// position of new frames, in g_prefs and in the settings file prefs_read used.
void SaveWindowGeometry(HWND frame);
