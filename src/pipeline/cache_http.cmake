# The disk cache together with the real HTTP client, against nginx and
# scripted peers on 127.0.0.1.
orrery_test(cache_http_test SOURCES cache_http_test.cpp DEPS pipeline_cache http net_posix NATIVE_ONLY TIMEOUT 120)
