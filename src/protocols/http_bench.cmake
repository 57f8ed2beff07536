# http_bench: the HTTP client's throughput and keep-alive figures for
# scripts/bench-http.sh. Natively in the benchmark build; in the Win32 build
# only when asked for by name (run under Wine by the script).
if(TARGET engine AND (ORRERY_BENCH OR WIN32) AND NOT ORRERY_FUZZ)
  if(WIN32)
    add_executable(http_bench EXCLUDE_FROM_ALL http_bench.cpp ${ORRERY_TOOL_NETWORK})
    target_link_libraries(http_bench PRIVATE orrery_flags engine net_win32 $<TARGET_OBJECTS:orrery_resources>)
  else()
    add_executable(http_bench http_bench.cpp ${ORRERY_TOOL_NETWORK})
    target_link_libraries(http_bench PRIVATE orrery_flags engine net_posix)
  endif()
endif()
