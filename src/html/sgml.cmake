# The HTML tokenizer and the element, attribute and entity tables.
orrery_library(html_sgml SOURCES html_tables.cpp sgml.cpp DEPS core)
orrery_test(sgml_test SOURCES sgml_test.cpp DEPS html_sgml)
orrery_fuzzer(sgml_fuzz SOURCES sgml_fuzz.cpp DEPS html_sgml)
if(TARGET sgml_test)
  # Where the test finds its pages when run without ctest's environment.
  target_compile_definitions(sgml_test PRIVATE ORRERY_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()
