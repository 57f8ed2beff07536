# The HTTP client: messages, request building, reply parsing and the access method.
# It asks the disk cache which replies may be stored; the cache installs its
# hooks in the client's table: the two libraries lean on each other.
orrery_library(http
  SOURCES http_message.cpp http_request.cpp http_reply.cpp http.cpp
  DEPS core net net_url pipeline protocols config pipeline_cache)
orrery_test(http_parse_test SOURCES http_parse_test.cpp DEPS http)
orrery_test(http_test SOURCES http_test.cpp DEPS http net_posix NATIVE_ONLY TIMEOUT 120)
orrery_fuzzer(http_reply_fuzz SOURCES http_reply_fuzz.cpp DEPS http)
