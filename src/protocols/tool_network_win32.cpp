/*
 * Receives socket and host lookup notifications as messages to a message-only window and passes
 * them to the global handlers. The start call must come first, since it creates that window and
 * binds the socket layer; the wait then dispatches whatever is queued and keeps count of the quiet
 * time.
 */
#include <windows.h>

#include <cstring>

#include "core/app.h"
#include "net/connection.h"
#include "net/socket_table.h"
#include "protocols/tool_network.h"
#include "resource.h"

namespace {

long g_patience_ms = 30000;
long g_idle_ms;

LRESULT CALLBACK net_window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == UM_SOCKET_EVENT && g_socket_event_handler) g_socket_event_handler(wp, lp);
  else if (msg == UM_HOST_LOOKUP && g_host_lookup_handler) g_host_lookup_handler(wp, lp);
  else return DefWindowProcA(hwnd, msg, wp, lp);
  return 0;
}

}  // namespace

bool tool_network_start() {
  WNDCLASSA wc = {};
  wc.lpfnWndProc = net_window_proc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "Orrery_ToolNet";
  RegisterClassA(&wc);
  g_app.hidden_window = CreateWindowA(wc.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  GetModuleFileNameA(nullptr, g_app.program_dir, sizeof g_app.program_dir);
  // Cutting at the last backslash leaves the directory: C:\tools\dump.exe becomes C:\tools.
  if (char* slash = strrchr(g_app.program_dir, '\\')) *slash = 0;
  g_app.nt = true;
  if (!g_app.hidden_window || !net_sockets_bind(true)) return false;
  socket_waits_clear();
  return true;
}

bool tool_network_wait() {
  if (g_idle_ms >= g_patience_ms) return false;
  DWORD start = GetTickCount();
  MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
  MSG m;
  bool any = false;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    DispatchMessageA(&m);
    any = true;
  }
  // A message of whatever kind ends the quiet spell. Otherwise the measured time is added, not a
  // flat 100 ms.
  if (any) g_idle_ms = 0;
  else g_idle_ms += static_cast<long>(GetTickCount() - start);
  return true;
}

void tool_network_set_patience(long milliseconds) { g_patience_ms = milliseconds; }
void tool_network_reset_idle() { g_idle_ms = 0; }
