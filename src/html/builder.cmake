# The document builder, the "text/html" sink, the window document cache and
# the document as plain text.
orrery_library(html SOURCES document.cpp builder.cpp html_sink.cpp doc_cache.cpp
  plaintext_render.cpp document_dump.cpp later_hooks.cpp DEPS core html_sgml net_url)
orrery_test(builder_test SOURCES builder_test.cpp DEPS html)
orrery_fuzzer(builder_fuzz SOURCES builder_fuzz.cpp DEPS html)
if(TARGET builder_test)
  target_compile_definitions(builder_test PRIVATE ORRERY_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()

if(ORRERY_BENCH AND NOT WIN32)
  find_package(benchmark REQUIRED)
  orrery_benchmark(builder_bench SOURCES builder_bench.cpp DEPS html benchmark::benchmark)
endif()
