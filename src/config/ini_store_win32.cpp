/*
 * Carries out settings reads and writes by calling the kernel32 private-profile functions, behind
 * the same function table as the native store. Null arguments are handled before a read reaches
 * kernel32, and names and values go through the shared checks before a write. The module keeps no
 * state of its own.
 */
#include "config/ini_store_win32.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "config/ini_text.h"

namespace {

int win32_get_string(const char* section, const char* key, const char* def, char* out, int size,
                     const char* path) {
  if (!out || size <= 0) return 0;
  // A null section or key would ask kernel32 for a list of names instead.
  if (!section || !key || !path) {
    const char* d = def ? def : "";
    return ini_copy_value(d, strlen(d), out, size);
  }
  return (int)GetPrivateProfileStringA(section, key, def ? def : "", out, (DWORD)size, path);
}

int win32_get_int(const char* section, const char* key, int def, const char* path) {
  if (!section || !key || !path) return def;
  // The API returns an unsigned number; the cast brings negative values back.
  return (int)GetPrivateProfileIntA(section, key, def, path);
}

int win32_put_string(const char* section, const char* key, const char* value, const char* path) {
  if (!path || !ini_section_name_ok(section) || (key && !ini_key_name_ok(key))) return INI_ERR_BAD_NAME;
  char* clean = nullptr;
  if (key && value) {
    clean = ini_clean_value(value);
    if (!clean) return INI_ERR_IO;
  }
  // clean is still null when key or value is null, which asks kernel32 to delete the section or
  // the key.
  BOOL ok = WritePrivateProfileStringA(section, key, clean, path);
  free(clean);
  return ok ? INI_OK : INI_ERR_IO;
}

}  // namespace

const IniStore g_ini_win32 = {win32_get_string, win32_get_int, win32_put_string};
