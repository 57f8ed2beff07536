// The settings file through plain stdio: each call reads the whole file, which
// is small, so changes made by anyone else are always seen.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/ini_store.h"
#include "config/ini_text.h"

namespace {

// Reads the whole file; null when it cannot be opened. The caller frees it.
char* read_file(const char* path, size_t* len) {
  FILE* f = fopen(path, "rb");
  if (!f) return nullptr;
  ByteBuffer b;
  if (bytebuffer_init(&b) < 0) {
    fclose(f);
    return nullptr;
  }
  char chunk[4096];
  size_t n;
  bool ok = true;
  while (ok && (n = fread(chunk, 1, sizeof chunk, f)) > 0) ok = bytebuffer_append(&b, chunk, n) >= 0;
  fclose(f);
  if (!ok) {
    bytebuffer_clear(&b);
    return nullptr;
  }
  *len = b.length;
  // Hand the bytes over; an empty file still gets a (non-null) block.
  char* data = (char*)b.data;
  if (!data) data = (char*)malloc(1);
  return data;
}

int native_get_string(const char* section, const char* key, const char* def, char* out, int size,
                      const char* path) {
  if (!out || size <= 0) return 0;
  size_t len = 0;
  char* data = path ? read_file(path, &len) : nullptr;
  const char* value = nullptr;
  size_t value_len = 0;
  bool found = data && section && key && ini_text_find(data, len, section, key, &value, &value_len);
  int n;
  if (found) {
    n = ini_copy_value(value, value_len, out, size);
  } else {
    // Like the Win32 reader, the default loses its trailing spaces and passes
    // through the same quote rule as a stored value.
    const char* d = def ? def : "";
    size_t dn = strlen(d);
    while (dn && d[dn - 1] == ' ') dn--;
    n = ini_copy_value(d, dn, out, size);
  }
  free(data);
  return n;
}

int native_get_int(const char* section, const char* key, int def, const char* path) {
  // The Win32 reader looks at no more than 29 characters of the value.
  char buf[30];
  if (native_get_string(section, key, "", buf, sizeof buf, path) == 0) return def;
  return ini_parse_int(buf, strlen(buf));
}

int write_file(const char* path, const unsigned char* data, size_t len) {
  // Write beside the file and rename over it, so a failed write never leaves
  // half a settings file behind.
  size_t plen = strlen(path);
  char* tmp = (char*)malloc(plen + 5);
  if (!tmp) return INI_ERR_IO;
  memcpy(tmp, path, plen);
  memcpy(tmp + plen, ".new", 5);
  FILE* f = fopen(tmp, "wb");
  int rc = INI_ERR_IO;
  if (f) {
    bool ok = len == 0 || fwrite(data, 1, len, f) == len;
    ok = fclose(f) == 0 && ok;
    if (ok && rename(tmp, path) != 0) {
      // Windows C libraries refuse to rename over an existing file.
      remove(path);
      ok = rename(tmp, path) == 0;
    }
    if (ok) rc = INI_OK;
    else remove(tmp);
  }
  free(tmp);
  return rc;
}

int native_put_string(const char* section, const char* key, const char* value, const char* path) {
  if (!path || !ini_section_name_ok(section) || (key && !ini_key_name_ok(key))) return INI_ERR_BAD_NAME;
  char* clean = nullptr;
  if (key && value) {
    clean = ini_clean_value(value);
    if (!clean) return INI_ERR_IO;
  }
  size_t len = 0;
  char* data = read_file(path, &len);
  ByteBuffer out;
  int rc = INI_ERR_IO;
  bool changed = false;
  if (bytebuffer_init(&out) >= 0) {
    if (ini_text_edit(data, data ? len : 0, section, key, clean, &out, &changed) == 0)
      rc = changed ? write_file(path, out.data, out.length) : INI_OK;
    bytebuffer_clear(&out);
  }
  free(data);
  free(clean);
  return rc;
}

}  // namespace

const IniStore g_ini_native = {native_get_string, native_get_int, native_put_string};
const IniStore* g_ini = &g_ini_native;
