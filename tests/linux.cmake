# The Linux edge, each part linked alone: the terminal's keys and text; the
# child programs; the serial lines against pseudo-terminals and whose a
# device is; and the edge that ties them (the setup from the command line,
# the waits on serial lines), tested without a terminal. The real program
# end to end is in e2e.cmake.
add_executable(terminal_tests
  ${CMAKE_CURRENT_LIST_DIR}/linux/terminal/key_decoder_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/terminal/terminal_text_test.cpp)
target_link_libraries(terminal_tests PRIVATE linux_terminal GTest::gtest_main)
gtest_discover_tests(terminal_tests NO_PRETTY_VALUES)

add_executable(shell_tests ${CMAKE_CURRENT_LIST_DIR}/linux/shell/shell_test.cpp)
target_link_libraries(shell_tests PRIVATE linux_shell GTest::gtest_main)
gtest_discover_tests(shell_tests NO_PRETTY_VALUES)

add_executable(serial_tests
  ${CMAKE_CURRENT_LIST_DIR}/linux/serial/serial_port_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/serial/device_owner_test.cpp)
target_link_libraries(serial_tests PRIVATE linux_serial linux_edge ecfsim_core pcmodel GTest::gtest_main)
gtest_discover_tests(serial_tests NO_PRETTY_VALUES DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 60 LABELS serial)

add_executable(linux_tests
  ${CMAKE_CURRENT_LIST_DIR}/linux/setup_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/signals_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/wait_set_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/waiting_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/edge_test.cpp)
target_link_libraries(linux_tests PRIVATE linux_edge GTest::gtest_main)
gtest_discover_tests(linux_tests NO_PRETTY_VALUES)
