# Load requests, the access-method table, window loads and the telnet-style methods.
orrery_library(protocols
  SOURCES load_request.cpp dispatch.cpp proxy.cpp load_url.cpp telnet.cpp
  DEPS core net_url pipeline)
orrery_test(protocols_test
  SOURCES load_request_test.cpp load_url_test.cpp
  DEPS protocols)
orrery_fuzzer(proxy_fuzz SOURCES proxy_fuzz.cpp DEPS protocols)
