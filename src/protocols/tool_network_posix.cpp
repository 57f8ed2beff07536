/*
 * Pumps the socket layer in 100 ms slices and adds up the ones that deliver nothing, so a caller
 * can loop on the wait until the patience is used up.
 */
#include "net/connection.h"
#include "net/socket_posix.h"
#include "net/socket_table.h"
#include "protocols/tool_network.h"

namespace {
long g_patience_ms = 30000;
long g_idle_ms;
}  // namespace

bool tool_network_start() {
  if (!net_sockets_bind(true)) return false;
  socket_waits_clear();
  return true;
}

bool tool_network_wait() {
  if (g_idle_ms >= g_patience_ms) return false;
  if (net_posix_pump(100) == 0) g_idle_ms += 100;
  else g_idle_ms = 0;
  return true;
}

void tool_network_set_patience(long milliseconds) { g_patience_ms = milliseconds; }
void tool_network_reset_idle() { g_idle_ms = 0; }
