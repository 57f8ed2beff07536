# The wiring between the portable subsystems, and orrery-dump, the engine's
# command-line face: a URL or path through the real load pipeline.
orrery_library(engine SOURCES engine.cpp DEPS protocols pipeline_local pipeline html layout config)
if(NOT ORRERY_FUZZ)
  add_executable(orrery-dump dump_main.cpp)
  target_link_libraries(orrery-dump PRIVATE orrery_flags engine)
  if(WIN32)
    target_link_libraries(orrery-dump PRIVATE $<TARGET_OBJECTS:orrery_resources>)
  endif()
  orrery_test(dump_test SOURCES dump_test.cpp DEPS engine)
  if(TARGET dump_test)
    add_dependencies(dump_test orrery-dump)
  endif()
endif()
