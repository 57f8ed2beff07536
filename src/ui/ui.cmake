# The window shell: frame and document windows, toolbar, status bar,
# commands and dialogs (Win32), and the decisions behind them (portable).
orrery_library(ui_logic SOURCES ui_logic.cpp DEPS net_url)
orrery_test(ui_logic_test SOURCES ui_logic_test.cpp DEPS ui_logic)

if(WIN32)
  orrery_win32_library(ui
    SOURCES frame_win32.cpp toolbar_win32.cpp view_win32.cpp commands_win32.cpp
    DEPS ui_logic core core_win32 protocols engine history html config config_win32 pipeline
         layout layout_select layout_win32 images_inline images_win32)
  target_link_libraries(ui PUBLIC -lmsimg32 -lcomdlg32)

  # Button, arrow and globe pictures, drawn at build time for the resources.
  set(ui_gen ${CMAKE_BINARY_DIR}/generated)
  add_custom_command(
    OUTPUT ${ui_gen}/ui_bitmaps.rc
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/make_ui_art.py ${ui_gen}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/make_ui_art.py
    COMMENT "user interface artwork")
  add_custom_target(ui_art DEPENDS ${ui_gen}/ui_bitmaps.rc)
  add_dependencies(orrery_resources ui_art)
  set_property(SOURCE orrery.rc DIRECTORY ${CMAKE_SOURCE_DIR}/resources APPEND PROPERTY OBJECT_DEPENDS
    ${ui_gen}/ui_bitmaps.rc ${CMAKE_SOURCE_DIR}/resources/ui.rc)

  # The start page and its neighbours live next to gorrery.exe.
  # Their pictures are drawn at build time.
  file(GLOB ui_start_pages CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/start/*)
  set(ui_start_art orrery.gif mercury.gif venus.gif earth.gif mars.gif)
  list(TRANSFORM ui_start_art PREPEND ${CMAKE_BINARY_DIR}/)
  add_custom_command(
    OUTPUT ${ui_start_art}
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/make_start_art.py ${CMAKE_BINARY_DIR}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/make_start_art.py
    COMMENT "start page pictures")
  add_custom_target(ui_start_pages ALL
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${ui_start_pages} ${CMAKE_BINARY_DIR}
    DEPENDS ${ui_start_pages} ${ui_start_art}
    COMMENT "start pages")

  orrery_test(ui_win32_test SOURCES ui_win32_test.cpp WIN32_ONLY TIMEOUT 180 LOCK desktop)
  if(TARGET ui_win32_test)
    add_dependencies(ui_win32_test ui_start_pages)
    # What the document window draws is read off a screen: the same test
    # again with Wine's X11 driver in an Xvfb of its own, and its own prefix.
    find_program(ORRERY_XVFB_RUN xvfb-run)
    if(ORRERY_XVFB_RUN AND NOT ORRERY_FUZZ AND NOT ORRERY_BENCH)
      add_test(NAME ui_win32_pixels_test
        COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/run_x11.sh ${CMAKE_BINARY_DIR}/../wine-x11
                $<TARGET_FILE:ui_win32_test> --gtest_filter=Browser.Pictures*)
      set_tests_properties(ui_win32_pixels_test PROPERTIES TIMEOUT 180 RESOURCE_LOCK x11_prefix
        ENVIRONMENT "ORRERY_SOURCE_DIR=${CMAKE_SOURCE_DIR};ORRERY_BINARY_DIR=${CMAKE_BINARY_DIR}")
    endif()
  endif()
endif()
