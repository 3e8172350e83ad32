# The system on the emulated PC: whole runs and pieces of it, one fresh
# process per scenario. The harness runs the program's dos_main, so the
# system comes after it on the link line.
file(GLOB system_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/system/*.cpp)
add_executable(system_tests ${system_tests})
target_link_libraries(system_tests PRIVATE emulated leitmemf_system printer wire pcmodel GTest::gtest_main)
gtest_discover_tests(system_tests NO_PRETTY_VALUES DISCOVERY_TIMEOUT 30)
