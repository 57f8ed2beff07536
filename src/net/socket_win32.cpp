// Binds the socket table to a Windows Sockets 1.1 library loaded at run
// time, and gives the connection layer its timers on the hidden window.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cstring>
#include "core/app.h"
#include "net/connection.h"
#include "resource.h"

namespace {

HMODULE g_main_library;
HMODULE g_socks_library;

// Never from the current directory: a planted DLL there would run as us.
HMODULE load_from(const char* dir, const char* name) {
  if (!dir || !*dir) return nullptr;
  char path[MAX_PATH];
  size_t n = strlen(dir);
  snprintf(path, sizeof path, "%s%s%s", dir, (n && dir[n - 1] == '\\') ? "" : "\\", name);
  HMODULE h = LoadLibraryA(path);
  return reinterpret_cast<uintptr_t>(h) > 32 ? h : nullptr;
}

HMODULE load_system(const char* name) {
  char dir[MAX_PATH];
  UINT n = GetSystemDirectoryA(dir, sizeof dir);
  return n && n < sizeof dir ? load_from(dir, name) : nullptr;
}

// Libraries that come with the browser or its add-ons: the program's own
// folder first, then the system folder.
HMODULE load_optional(const char* name) {
  HMODULE h = load_from(g_app.program_dir, name);
  return h ? h : load_system(name);
}

void* lookup(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

// Win32s runs Winsock through the 16-bit library: without it there is no network.
bool winsock16_present() {
  HMODULE h = load_system("winsock.dll");
  if (!h) {
    char dir[MAX_PATH];
    UINT n = GetWindowsDirectoryA(dir, sizeof dir);
    if (n && n < sizeof dir) h = load_from(dir, "winsock.dll");
  }
  if (!h) return false;
  FreeLibrary(h);
  return true;
}

// The TCP/IP stack's configuration (named by KSTACK) may ask for SOCKS.
bool socks_wanted() {
  char* block = GetEnvironmentStringsA();
  char path[MAX_PATH];
  bool found = block && environment_value(block, "KSTACK", path, sizeof path) && path[0];
  if (block) FreeEnvironmentStringsA(block);
  if (!found) return false;
  char value[6];
  GetPrivateProfileStringA("kstack socks", "use-socks", "", value, sizeof value, path);
  return socks_switch_on(value);
}

void free_libraries() {
  if (g_socks_library) FreeLibrary(g_socks_library);
  if (g_main_library) FreeLibrary(g_main_library);
  g_socks_library = g_main_library = nullptr;
  g_net.socks = false;
}

// Connect time-outs: timers on the hidden window with the socket as id.
void CALLBACK timer_proc(HWND hwnd, UINT, UINT_PTR id, DWORD) {
  KillTimer(hwnd, id);  // one-shot
  connect_timeout_tick(static_cast<NetSocket>(id));
}

bool timer_start(NetSocket socket, int32_t ms) {
  HWND hidden = static_cast<HWND>(g_app.hidden_window);
  return hidden && SetTimer(hidden, static_cast<UINT_PTR>(socket), static_cast<UINT>(ms), timer_proc) != 0;
}

void timer_stop(NetSocket socket) {
  if (HWND hidden = static_cast<HWND>(g_app.hidden_window)) KillTimer(hidden, static_cast<UINT_PTR>(socket));
}

// Takes the queued socket messages of one socket out of the hidden window's
// queue; the others go back in their order.
void notifications_purge(NetSocket socket) {
  HWND hidden = static_cast<HWND>(g_app.hidden_window);
  if (!hidden) return;
  enum { KEEP_MAX = 256 };
  MSG kept[KEEP_MAX];
  int n = 0;
  MSG m;
  while (n < KEEP_MAX && PeekMessageA(&m, hidden, UM_SOCKET_EVENT, UM_SOCKET_EVENT, PM_REMOVE)) {
    if (static_cast<NetSocket>(m.wParam) != socket) kept[n++] = m;
  }
  for (int i = 0; i < n; i++) PostMessageA(hidden, kept[i].message, kept[i].wParam, kept[i].lParam);
}

}  // namespace

int net_bind(bool network_wanted) {
  g_net.available = network_wanted;
  g_net.socks = false;
  if (g_net.available && !g_app.nt && g_app.windows_major < 4 && !winsock16_present()) g_net.available = false;

  if (g_net.available) {
    UINT mode = SetErrorMode(SEM_NOOPENFILEERRORBOX);
    if (g_net_settings.use_pw_seal) {
      g_main_library = load_optional("pwseal.dll");
    } else {
      g_main_library = load_system("wsock32.dll");
      if (socks_wanted()) {
        g_socks_library = load_optional("socks32.dll");
        g_net.socks = g_socks_library != nullptr;
      }
    }
    SetErrorMode(mode);
    if (!g_main_library) g_net.available = false;
  }
  if (g_net.available && !socket_table_bind(&g_sockets, lookup, g_main_library, g_socks_library))
    g_net.available = false;
  if (!g_net.available) {
    socket_table_fallback(&g_sockets);
    free_libraries();
    return 0;
  }
  g_net_platform = NetPlatform{timer_start, timer_stop, notifications_purge};
  if (net_startup() != 0) {
    socket_table_fallback(&g_sockets);
    free_libraries();
    return -1;
  }
  return 0;
}

int net_unbind() {
  int rc = 0;
  if (g_net.available) rc = g_sockets.WSACleanup();
  g_net.available = false;
  socket_table_fallback(&g_sockets);
  free_libraries();
  return rc;
}

bool net_sockets_bind(bool network_wanted) {
  net_bind(network_wanted);
  return !network_wanted || g_net.available || g_net.startup_reported;
}

void net_sockets_release() { net_unbind(); }
