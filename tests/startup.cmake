if(TARGET gorrery)
  orrery_test(startup_win32_test SOURCES startup_win32_test.cpp WIN32_ONLY TIMEOUT 120 LOCK desktop)
  add_dependencies(startup_win32_test gorrery)
endif()

