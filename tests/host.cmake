# The host line's policy over a fake port; the same file is cross-built and
# run under wine (tests/windows/CMakeLists.txt).
add_executable(host_line_tests ${CMAKE_CURRENT_SOURCE_DIR}/host/host_line_test.cpp)
target_link_libraries(host_line_tests PRIVATE host_line pcmodel GTest::gtest_main)
gtest_discover_tests(host_line_tests NO_PRETTY_VALUES)

# The unattended reading: its command line, the operator on the screens of
# the whole program on the emulated PC, and what standard error is told.
add_executable(unattended_tests ${CMAKE_CURRENT_SOURCE_DIR}/host/unattended_test.cpp)
target_link_libraries(unattended_tests PRIVATE host_unattended emulated leitmemf_system printer wire pcmodel
                                               GTest::gtest_main)
gtest_discover_tests(unattended_tests NO_PRETTY_VALUES DISCOVERY_TIMEOUT 30)
