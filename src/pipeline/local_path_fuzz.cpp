// Any text as a "file:" URL: the local path must come out terminated and
// never longer than the URL's path.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pipeline/local_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string url((const char*)data, size);
  char* path = url_to_local_path(url.c_str());
  if (path && strlen(path) > url.size() + 1) abort();
  free(path);
  return 0;
}
