orrery_test(strtab_test SOURCES strtab_test.cpp DEPS core)
orrery_test(scheduler_test SOURCES scheduler_test.cpp DEPS core)
