# Session history, global history and their hooks into the builder and loads.
orrery_library(history
  SOURCES session_history.cpp global_history.cpp history_hooks.cpp
  DEPS protocols pipeline_local pipeline html config net_url core)
orrery_test(history_test SOURCES session_history_test.cpp global_history_test.cpp DEPS history)
orrery_fuzzer(history_fuzz SOURCES history_fuzz.cpp DEPS history)
