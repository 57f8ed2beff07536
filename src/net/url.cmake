# URL parsing, resolution and escaping: pure text functions.
orrery_library(net_url SOURCES url.cpp)
orrery_test(url_test SOURCES url_test.cpp DEPS net_url)
orrery_fuzzer(url_fuzz SOURCES url_fuzz.cpp DEPS net_url)
