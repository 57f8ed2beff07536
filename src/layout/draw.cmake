# Drawing, selection and hit testing: the portable selection model and the
# GDI fonts and painting.
orrery_library(layout_select SOURCES selection.cpp DEPS layout)
orrery_win32_library(layout_win32 SOURCES fonts_win32.cpp draw_win32.cpp DEPS layout_select config)
orrery_test(selection_test SOURCES selection_test.cpp DEPS layout_select)
orrery_test(fonts_win32_test SOURCES fonts_win32_test.cpp DEPS layout_win32 WIN32_ONLY)
orrery_test(draw_win32_test SOURCES draw_win32_test.cpp layout_test_util.cpp DEPS layout_win32 WIN32_ONLY LOCK desktop)
orrery_test(pointer_win32_test SOURCES pointer_win32_test.cpp layout_test_util.cpp DEPS layout_win32 WIN32_ONLY LOCK desktop)
