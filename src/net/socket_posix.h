// The native binding of the socket table (tests and ports): POSIX sockets
// and a pump that plays the hidden window's part.
#pragma once
#include "net/socket_table.h"

// Waits up to timeout_ms (0: just look) for socket events, look-up answers
// and connect timers, then delivers the queued notifications to the
// connection layer. Returns the number delivered.
int net_posix_pump(int timeout_ms);
// Notifications queued for a socket and not yet delivered (tests).
int net_posix_queued(NetSocket socket);
// Drops queued notifications, pending look-ups and timers.
void net_posix_reset();
