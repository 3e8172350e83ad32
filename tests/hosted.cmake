# The hosted edge, each part linked alone: the terminal's keys, text,
# colours and screen diff; the child programs; and the edge that ties them
# (the setup from the command line, the waits on serial lines), tested
# without a terminal. The real program end to end is in e2e.cmake.
add_executable(terminal_tests
  ${CMAKE_CURRENT_LIST_DIR}/hosted/key_decoder_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hosted/terminal_text_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hosted/display_test.cpp)
target_link_libraries(terminal_tests PRIVATE hosted_terminal GTest::gtest_main)
gtest_discover_tests(terminal_tests NO_PRETTY_VALUES)

add_executable(shell_tests ${CMAKE_CURRENT_LIST_DIR}/hosted/shell_test.cpp)
target_link_libraries(shell_tests PRIVATE hosted_shell GTest::gtest_main)
gtest_discover_tests(shell_tests NO_PRETTY_VALUES)

add_executable(hosted_tests
  ${CMAKE_CURRENT_LIST_DIR}/hosted/setup_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hosted/signals_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hosted/poll_set_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hosted/waiting_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hosted/hosted_edge_test.cpp)
target_link_libraries(hosted_tests PRIVATE hosted_edge GTest::gtest_main)
gtest_discover_tests(hosted_tests NO_PRETTY_VALUES)

# One version: the manual pages name the project's, which --version shows.
add_test(NAME hosted.man_pages_version
         COMMAND ${CMAKE_COMMAND} -DVERSION=${PROJECT_VERSION}
                 "-DPAGES=${PROJECT_SOURCE_DIR}/docs/man/leitmemf.1;${PROJECT_SOURCE_DIR}/docs/man/ecfsim.1"
                 -P ${CMAKE_CURRENT_LIST_DIR}/hosted/man_version.cmake)
