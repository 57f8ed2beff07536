#include "config/ini_store.h"

#include <cstdlib>
#include <cstring>

// A name with a line end, or one that the reader would take for something
// else, would write a line that reads back differently.
static bool has_line_end(const char* s) { return strchr(s, '\r') || strchr(s, '\n'); }

static const char* skip_blanks(const char* s) {
  while (*s == ' ' || *s == '\t') s++;
  return s;
}

bool ini_section_name_ok(const char* section) {
  return section && !has_line_end(section) && !strchr(section, ']');
}

bool ini_key_name_ok(const char* key) {
  if (!key || has_line_end(key) || strchr(key, '=')) return false;
  const char* k = skip_blanks(key);
  return *k && *k != '[' && *k != ';';
}

char* ini_clean_value(const char* value) {
  size_t n = strlen(value);
  char* copy = (char*)malloc(n + 1);
  if (!copy) return nullptr;
  for (size_t i = 0; i < n; i++) copy[i] = (value[i] == '\r' || value[i] == '\n') ? ' ' : value[i];
  copy[n] = 0;
  return copy;
}
