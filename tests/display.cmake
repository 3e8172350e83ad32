# The display diff between the PC's screen and a terminal or console: what
# is drawn, held back and caught up.
add_executable(display_tests ${CMAKE_CURRENT_LIST_DIR}/display/display_test.cpp)
target_link_libraries(display_tests PRIVATE display GTest::gtest_main)
gtest_discover_tests(display_tests NO_PRETTY_VALUES)
