# The "file:" access method and directory listings, with one file-system
# binding per build.
if(WIN32)
  orrery_library(pipeline_local SOURCES local_file.cpp DEPS pipeline net_url protocols)
  orrery_win32_library(pipeline_local_win32 SOURCES local_file_win32.cpp DEPS pipeline_local)
  # local_file.cpp asks the binding for its table; the two libraries lean on each other.
  target_link_libraries(pipeline_local PUBLIC pipeline_local_win32)
else()
  orrery_library(pipeline_local SOURCES local_file.cpp local_file_posix.cpp DEPS pipeline net_url protocols)
endif()
orrery_test(local_file_test SOURCES local_file_test.cpp DEPS pipeline_local)
orrery_fuzzer(local_path_fuzz SOURCES local_path_fuzz.cpp DEPS pipeline_local)
