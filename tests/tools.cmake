# The printer simulator: its options, and the printer served on a
# pseudo-terminal.
add_executable(ecfsim_tests ${CMAKE_CURRENT_LIST_DIR}/tools/ecfsim_test.cpp)
target_link_libraries(ecfsim_tests PRIVATE ecfsim_core linux_serial linux_edge pcmodel GTest::gtest_main)
target_compile_definitions(ecfsim_tests PRIVATE ECFSIM_PATH="$<TARGET_FILE:ecfsim>")
add_dependencies(ecfsim_tests ecfsim)
gtest_discover_tests(ecfsim_tests NO_PRETTY_VALUES DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 60 LABELS serial)
