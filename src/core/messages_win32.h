#pragma once
#include <windows.h>

// Points the message texts at the program's string resources, the fallback
// report at a message box and system errors at GetLastError.
void messages_win32_init(HINSTANCE instance);
