# The emulated edge, the platform headers' operations and the scenario
# harness. The tests link in a small program of their own as dos_main.
file(GLOB emulated_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/emulated/*.cpp)
add_executable(harness_tests ${emulated_tests})
target_link_libraries(harness_tests PRIVATE emulated GTest::gtest_main)
gtest_discover_tests(harness_tests NO_PRETTY_VALUES)
