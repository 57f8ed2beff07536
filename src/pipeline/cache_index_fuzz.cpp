// MAIN.NDX lines and their field escaping: any bytes split without harm,
// and whatever is read formats back into one line that reads the same.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pipeline/disk_cache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > CACHE_LINE_MAX) size = CACHE_LINE_MAX;
  char line[CACHE_LINE_MAX + 1];
  memcpy(line, data, size);
  line[size] = 0;
  line[strcspn(line, "\n")] = 0;  // the index reader splits lines there
  CacheLine l;
  if (cache_parse_line(line, &l) != 'F') return 0;
  if (!*l.path) return 0;
  CacheEntry e{};
  e.size = l.size;
  e.type = format_intern(l.type);
  if (!e.type) return 0;
  e.last_modified = l.last_modified;
  char url[CACHE_LINE_MAX + 1], path[CACHE_LINE_MAX + 1];
  snprintf(url, sizeof url, "%s", l.url);
  snprintf(path, sizeof path, "%s", l.path);
  static char out[CACHE_LINE_MAX * 3 + 64];
  int n = cache_format_line(out, sizeof out, url, &e, path);
  if (n <= 0) return 0;
  if (strchr(out, '\n') != out + n - 1) abort();
  out[n - 1] = 0;
  CacheLine back;
  if (cache_parse_line(out, &back) != 'F') abort();
  if (strcmp(back.url, url) != 0 || strcmp(back.path, path) != 0 || back.size != e.size ||
      strcmp(back.type, format_name(e.type)) != 0)
    abort();
  return 0;
}
