# The window shell: frame and document windows, toolbar, status bar,
# commands and dialogs (Win32), and the decisions behind them (portable).
orrery_library(ui_logic SOURCES ui_logic.cpp DEPS net_url)
orrery_test(ui_logic_test SOURCES ui_logic_test.cpp DEPS ui_logic)

if(WIN32)
  orrery_win32_library(ui
    SOURCES frame_win32.cpp toolbar_win32.cpp view_win32.cpp commands_win32.cpp
    DEPS ui_logic core core_win32 protocols engine history html config config_win32 pipeline)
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
  file(GLOB ui_start_pages CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/start/*)
  add_custom_target(ui_start_pages ALL
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${ui_start_pages} ${CMAKE_BINARY_DIR}
    DEPENDS ${ui_start_pages}
    COMMENT "start pages")

  orrery_test(ui_win32_test SOURCES ui_win32_test.cpp WIN32_ONLY TIMEOUT 180)
  if(TARGET ui_win32_test)
    add_dependencies(ui_win32_test ui_start_pages)
  endif()
endif()
