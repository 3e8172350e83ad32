# The PC model's hardware: UART, interrupt controller, BIOS serial service,
# interrupt delivery.
file(GLOB machine_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/machine/*.cpp)
add_executable(machine_tests ${machine_tests})
target_link_libraries(machine_tests PRIVATE pcmodel GTest::gtest_main)
gtest_discover_tests(machine_tests NO_PRETTY_VALUES)
