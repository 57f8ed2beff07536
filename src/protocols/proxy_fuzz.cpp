// Any text split into a No_Proxy list and a URL.
#include <cstdint>
#include <string>

#include "protocols/load_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text((const char*)data, size);
  size_t cut = text.find('\n');
  std::string list = cut == std::string::npos ? text : text.substr(0, cut);
  std::string url = cut == std::string::npos ? "" : text.substr(cut + 1);
  no_proxy_matches(list.c_str(), url.c_str());
  proxy_kind_for(url.c_str());
  return 0;
}
