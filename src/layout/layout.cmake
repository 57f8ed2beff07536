# The layout engine, tables, and the portable half of fonts and measuring.
orrery_library(layout SOURCES layout.cpp tables.cpp fonts.cpp measure.cpp layout_dump.cpp DEPS core html)
orrery_test(layout_test SOURCES layout_test.cpp tables_test.cpp fonts_test.cpp layout_test_util.cpp DEPS layout)
orrery_fuzzer(layout_fuzz SOURCES layout_fuzz.cpp layout_test_util.cpp DEPS layout)
orrery_benchmark(layout_benchmark SOURCES layout_benchmark.cpp layout_test_util.cpp DEPS layout)
