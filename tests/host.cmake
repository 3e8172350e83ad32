# The host core over fake OS parts: the host line's policy over a fake port,
# the start over a fake OS half, the edge's shared half over a fake screen;
# and the CP850 table both halves draw and type with.
# The same files are cross-built and run under wine
# (tests/windows/CMakeLists.txt).
include(${CMAKE_CURRENT_LIST_DIR}/host/sources.cmake)
add_executable(host_core_tests ${host_core_test_sources})
target_link_libraries(host_core_tests PRIVATE host_line host_start host_edge host_cp850 GTest::gtest_main)
gtest_discover_tests(host_core_tests NO_PRETTY_VALUES)

# The unattended reading: its command line, the operator on the screens of
# the whole program on the emulated PC, and what standard error is told.
add_executable(unattended_tests ${CMAKE_CURRENT_SOURCE_DIR}/host/unattended_test.cpp)
target_link_libraries(unattended_tests PRIVATE host_unattended emulated leitmemf_system printer wire pcmodel linux_files
                                               GTest::gtest_main)
gtest_discover_tests(unattended_tests NO_PRETTY_VALUES DISCOVERY_TIMEOUT 30)
