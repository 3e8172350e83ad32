# The wire a device model sits on: the line the UART sees, paced as the
# device's bytes would come.
add_executable(wire_tests ${CMAKE_CURRENT_LIST_DIR}/wire/device_line_test.cpp)
target_link_libraries(wire_tests PRIVATE printer wire emulated pcmodel GTest::gtest_main)
gtest_discover_tests(wire_tests NO_PRETTY_VALUES)
