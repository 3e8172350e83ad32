# The host core over fake OS parts: the host line's policy over a fake port,
# and the start over a fake OS half. The same files are cross-built and run
# under wine (tests/windows/CMakeLists.txt).
add_executable(host_line_tests ${CMAKE_CURRENT_SOURCE_DIR}/host/host_line_test.cpp)
target_link_libraries(host_line_tests PRIVATE host_line pcmodel GTest::gtest_main)
gtest_discover_tests(host_line_tests NO_PRETTY_VALUES)

add_executable(host_start_tests ${CMAKE_CURRENT_SOURCE_DIR}/host/start_test.cpp)
target_link_libraries(host_start_tests PRIVATE host_start GTest::gtest_main)
gtest_discover_tests(host_start_tests NO_PRETTY_VALUES)

add_executable(host_edge_tests ${CMAKE_CURRENT_SOURCE_DIR}/host/edge_test.cpp)
target_link_libraries(host_edge_tests PRIVATE host_edge GTest::gtest_main)
gtest_discover_tests(host_edge_tests NO_PRETTY_VALUES)
