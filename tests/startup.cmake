if(TARGET gorrery)
  orrery_test(startup_win32_test SOURCES startup_win32_test.cpp WIN32_ONLY TIMEOUT 120)
  add_dependencies(startup_win32_test gorrery)
endif()

# Tests that start gorrery.exe or drive real windows share the desktop, the
# focus and the settings file in the Windows directory: one at a time.
foreach(t startup_win32_test ui_win32_test pointer_win32_test browser_win32_test draw_win32_test colour_win32_test)
  if(TEST ${t})
    set_tests_properties(${t} PROPERTIES RESOURCE_LOCK desktop)
  endif()
endforeach()

# The runs under Xvfb share the X11 prefix, whose server each run ends.
foreach(t ui_win32_pixels_test browser_win32_pixels_test)
  if(TEST ${t})
    set_tests_properties(${t} PROPERTIES RESOURCE_LOCK x11_prefix)
  endif()
endforeach()
