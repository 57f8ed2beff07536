// Format identifiers: one process-wide table of format names.
//
// The identifier is the entry's index plus one. Each entry's data word holds
// a private copy of the name, so format_name() stays valid for the life of
// the table even when the table's text pool grows and moves.
#include <cstdlib>
#include <cstring>
#include "pipeline/stream.h"
#include "core/strtab.h"

static StrTab* g_formats;

FormatId format_intern(const char* name) {
  if (!name) return 0;
  if (!g_formats) {
    g_formats = strtab_new();
    if (!g_formats) return 0;
  }
  int index = strtab_find(g_formats, name, nullptr, nullptr);
  if (index >= 0) return index + 1;
  size_t length = strlen(name);
  char* copy = (char*)malloc(length + 1);
  if (!copy) return 0;
  memcpy(copy, name, length + 1);
  index = strtab_add(g_formats, name, nullptr, (StrTabData)copy);
  if (index < 0) {
    free(copy);
    return 0;
  }
  return index + 1;
}

const char* format_name(FormatId id) {
  StrTabData data = 0;
  if (!g_formats || id <= 0 || strtab_get(g_formats, id - 1, nullptr, nullptr, &data) < 0) return nullptr;
  return (const char*)data;
}

void formats_free() {
  if (!g_formats) return;
  int count = strtab_count(g_formats);
  for (int i = 0; i < count; i++) {
    StrTabData data = 0;
    if (strtab_get(g_formats, i, nullptr, nullptr, &data) == 0) free((void*)data);
  }
  strtab_free(g_formats);
  g_formats = nullptr;
}
