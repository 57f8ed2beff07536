// The network for the console tools (orrery-dump, http_bench): a hidden
// message window for Winsock's notifications on Win32, the POSIX pump
// natively. The program itself has its hidden window for this.
#pragma once

// Binds the socket layer; false when no network can be had.
bool tool_network_start();
// Waits up to 100 ms for network events and delivers them. False once
// nothing has arrived for the patience (a dead peer ends the wait).
bool tool_network_wait();
// How long without any event a wait may last, in milliseconds (30000 by default).
void tool_network_set_patience(long milliseconds);
// Starts counting the patience again (before a new fetch).
void tool_network_reset_idle();
