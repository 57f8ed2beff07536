// Win32 side of the message texts: the string resources and the fallback box.
#include <windows.h>

#include "core/messages.h"
#include "core/messages_win32.h"
#include "core/window_context.h"

static HINSTANCE g_instance;

static int load_string_win32(int id, char* buffer, int size) {
  // LoadStringA stops at 255 characters and at an embedded zero in some
  // versions; filter strings (with zero separators) need the whole text, so
  // read the resource directly: string tables are blocks of 16 counted
  // UTF-16 strings.
  buffer[0] = 0;
  HRSRC res = FindResourceA(g_instance, MAKEINTRESOURCEA((id >> 4) + 1), MAKEINTRESOURCEA(6) /* RT_STRING */);
  if (!res) return 0;
  HGLOBAL h = LoadResource(g_instance, res);
  const WCHAR* p = h ? static_cast<const WCHAR*>(LockResource(h)) : nullptr;
  if (!p) return 0;
  for (int i = 0; i < (id & 15); i++) p += 1 + *p;
  int len = *p++;
  if (len > 255) len = 255;
  int n = WideCharToMultiByte(CP_ACP, 0, p, len, buffer, size - 1, nullptr, nullptr);
  if (n < 0) n = 0;
  buffer[n] = 0;
  return n;
}

static void message_box_win32(WindowContext* w, const char* text, const char* caption) {
  HWND owner = w ? static_cast<HWND>(w->hwnd_frame) : nullptr;
  MessageBoxA(owner, text, caption, MB_OK | MB_ICONWARNING);
}

static unsigned long last_error_win32() { return GetLastError(); }

void messages_win32_init(HINSTANCE instance) {
  g_instance = instance;
  g_message_hooks.load_string = load_string_win32;
  g_message_hooks.message_box = message_box_win32;
  g_message_hooks.last_error = last_error_win32;
}
