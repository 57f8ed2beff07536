# Socket layer, host-name resolution and connections.
orrery_library(net SOURCES socket_table.cpp resolve.cpp connection.cpp DEPS core net_url)
# The native binding: POSIX sockets and a pump standing in for the hidden
# window. Test support only, never part of the product.
if(NOT WIN32)
  add_library(net_posix STATIC socket_posix.cpp)
  target_link_libraries(net_posix PUBLIC orrery_flags net)
endif()
orrery_win32_library(net_win32 SOURCES socket_win32.cpp DEPS net)

orrery_test(net_resolve_test SOURCES resolve_test.cpp socket_table_test.cpp DEPS net)
orrery_test(net_connection_test SOURCES connection_test.cpp net_test_peer.cpp DEPS net_posix NATIVE_ONLY)
orrery_test(net_socket_win32_test SOURCES socket_win32_test.cpp DEPS net_win32 WIN32_ONLY)
orrery_fuzzer(net_reply_fuzz SOURCES reply_fuzz.cpp DEPS net)
