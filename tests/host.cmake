# The host line's policy over a fake port; the same file is cross-built and
# run under wine (tests/windows/CMakeLists.txt).
add_executable(host_line_tests ${CMAKE_CURRENT_SOURCE_DIR}/host/host_line_test.cpp)
target_link_libraries(host_line_tests PRIVATE host_line pcmodel GTest::gtest_main)
gtest_discover_tests(host_line_tests NO_PRETTY_VALUES)
