# HTTP loads under Wine against the nginx that tests/servers.sh starts
# outside (ORRERY_NGINX_PORT); skipped when it is not running.
if(TARGET engine AND TARGET net_win32)
  orrery_test(http_win32_test SOURCES http_win32_test.cpp DEPS engine net_win32 WIN32_ONLY TIMEOUT 120)
endif()
