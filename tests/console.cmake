# The text console of the PC model.
add_executable(console_tests
  ${CMAKE_CURRENT_LIST_DIR}/console/console_test.cpp)
target_link_libraries(console_tests PRIVATE pcmodel GTest::gtest_main)
gtest_discover_tests(console_tests NO_PRETTY_VALUES)
