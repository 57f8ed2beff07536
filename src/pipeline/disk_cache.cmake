# The disk cache: the index, "MAIN.NDX", eviction, "CacheWriter" and the
# cache access method, with the CD-ROM finder per build.
if(WIN32)
  orrery_library(pipeline_cache SOURCES disk_cache.cpp DEPS pipeline_local pipeline net_url protocols http config)
  orrery_win32_library(pipeline_cache_win32 SOURCES disk_cache_win32.cpp DEPS pipeline_cache)
  target_link_libraries(pipeline_cache PUBLIC pipeline_cache_win32)
else()
  orrery_library(pipeline_cache SOURCES disk_cache.cpp disk_cache_posix.cpp DEPS pipeline_local pipeline net_url protocols http config)
endif()
orrery_test(disk_cache_test SOURCES disk_cache_test.cpp DEPS pipeline_cache)
orrery_fuzzer(cache_index_fuzz SOURCES cache_index_fuzz.cpp DEPS pipeline_cache)
