// The settings file through the kernel32 private-profile functions.
#pragma once
#include "config/ini_store.h"

extern const IniStore g_ini_win32;
