# The whole browser (gorrery.exe) against the nginx that tests/servers.sh
# starts outside (ORRERY_NGINX_PORT); skipped when it is not running.
if(TARGET gorrery)
  orrery_test(browser_win32_test SOURCES browser_win32_test.cpp WIN32_ONLY TIMEOUT 300 LOCK desktop)
endif()
if(TARGET browser_win32_test)
  add_dependencies(browser_win32_test gorrery)
  target_link_libraries(browser_win32_test PRIVATE -lws2_32)
  # What is drawn is read off a screen: the pixel tests again with Wine's
  # X11 driver in an Xvfb of their own, in the X11 prefix (one run at a
  # time, as each run ends that prefix's wine server).
  find_program(ORRERY_XVFB_RUN xvfb-run)
  if(ORRERY_XVFB_RUN)
    add_test(NAME browser_win32_pixels_test
      COMMAND ${CMAKE_SOURCE_DIR}/src/ui/run_x11.sh ${CMAKE_BINARY_DIR}/../wine-x11
              $<TARGET_FILE:browser_win32_test> --gtest_filter=Nginx.Pictures*:Nginx.Visited*)
    set_tests_properties(browser_win32_pixels_test PROPERTIES TIMEOUT 300 RESOURCE_LOCK x11_prefix
      ENVIRONMENT "ORRERY_SOURCE_DIR=${CMAKE_SOURCE_DIR};ORRERY_BINARY_DIR=${CMAKE_BINARY_DIR}")
  endif()
endif()
