# The hosted edge: the key decoder, the terminal's text and colours, the
# screen diff, the setup from the command line, the child programs, a crash
# and the waits on serial lines, tested without a terminal; and the real program,
# end to end, in tmux.
add_executable(hosted_tests
  ${CMAKE_CURRENT_LIST_DIR}/hosted/key_decoder_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hosted/terminal_text_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hosted/display_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hosted/setup_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hosted/shell_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hosted/signals_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hosted/poll_set_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hosted/waiting_test.cpp)
target_link_libraries(hosted_tests PRIVATE hosted GTest::gtest_main)
gtest_discover_tests(hosted_tests NO_PRETTY_VALUES)

add_executable(hosted_e2e_tests ${CMAKE_CURRENT_LIST_DIR}/hosted/e2e_tmux_test.cpp)
target_link_libraries(hosted_e2e_tests PRIVATE GTest::gtest_main)
target_compile_definitions(hosted_e2e_tests PRIVATE LEITMEMF_BINARY="$<TARGET_FILE:leitmemf>")
add_dependencies(hosted_e2e_tests leitmemf)
gtest_discover_tests(hosted_e2e_tests PROPERTIES LABELS e2e TIMEOUT 120)
