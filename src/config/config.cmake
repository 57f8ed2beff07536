# Preferences store and the settings-file access (IniStore).
orrery_library(config SOURCES ini_store.cpp ini_text.cpp ini_store_native.cpp preferences.cpp DEPS core)
orrery_win32_library(config_win32 SOURCES ini_store_win32.cpp preferences_win32.cpp DEPS config)

orrery_test(ini_text_test SOURCES ini_text_test.cpp DEPS config)
# Built in both builds: each reads the same fixtures through its own store.
orrery_test(ini_store_test SOURCES ini_store_test.cpp DEPS config $<$<BOOL:${WIN32}>:config_win32>)
orrery_test(preferences_test SOURCES preferences_test.cpp DEPS config $<$<BOOL:${WIN32}>:config_win32>)
orrery_fuzzer(ini_text_fuzz SOURCES ini_text_fuzz.cpp DEPS config)

foreach(t ini_store_test preferences_test)
  if(TARGET ${t})
    target_compile_definitions(${t} PRIVATE CONFIG_TESTDATA="${CMAKE_CURRENT_SOURCE_DIR}/testdata")
  endif()
endforeach()
orrery_test(preferences_win32_test SOURCES preferences_win32_test.cpp DEPS config_win32 WIN32_ONLY)
