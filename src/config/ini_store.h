// The settings file, reached through a small table of functions.
//
// Every subsystem that keeps keys in the settings file (preferences, MIME
// registry, disk cache, window positions, security modules) goes through an
// IniStore, so the same code runs on the Win32 private-profile functions and,
// natively, on our own reader and writer that behave like them:
//   - section and key names compare without regard to case, trimmed;
//   - a value is trimmed, and one pair of matching surrounding quotes
//     (' or ") is stripped;
//   - the first occurrence of a section, and of a key in it, wins;
//   - lines beginning with ';' are comments; a line without '=' is no value.
#pragma once
#include <cstddef>

enum {
  INI_OK = 0,
  INI_ERR_BAD_NAME = -2,  // a section or key name that would corrupt the file
  INI_ERR_IO = -1,        // the file could not be written
};

struct IniStore {
  // Copies the value of key in section into out (size bytes, always
  // terminated, truncated to size - 1), or def (null: empty) when the key or
  // the file is missing. Returns the length copied.
  int (*get_string)(const char* section, const char* key, const char* def, char* out, int size,
                    const char* path);
  // Leading digits of the value with an optional sign (decimal, or after a
  // 0x, 0o or 0b prefix); def when the key is missing or its value empty; 0
  // when the value has no digits.
  int (*get_int)(const char* section, const char* key, int def, const char* path);
  // Sets key=value, creating section and file as needed. value null deletes
  // the key; key null deletes the section. CR and LF in a value are written
  // as spaces. Returns INI_OK or a negative INI_ERR_ code.
  int (*put_string)(const char* section, const char* key, const char* value, const char* path);
};

// Our own implementation over plain files (portable; both builds).
extern const IniStore g_ini_native;

// The store the program uses; start-up points it at the Win32 one. Defaults to
// g_ini_native.
extern const IniStore* g_ini;

// Shared rules for what may be written, so both stores refuse the same names.
bool ini_section_name_ok(const char* section);
bool ini_key_name_ok(const char* key);
// A heap copy of value with CR and LF turned into spaces, so a value can never
// start a line of its own. The caller frees it; null when out of memory.
char* ini_clean_value(const char* value);
