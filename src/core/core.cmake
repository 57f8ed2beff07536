orrery_library(core SOURCES strtab.cpp scheduler.cpp messages.cpp status.cpp startup.cpp DEPS orrery_strings)
orrery_win32_library(core_win32 SOURCES messages_win32.cpp DEPS core)
orrery_test(core_startup_test SOURCES startup_test.cpp messages_test.cpp DEPS core)
orrery_test(core_messages_win32_test SOURCES messages_win32_test.cpp DEPS core_win32 WIN32_ONLY)
