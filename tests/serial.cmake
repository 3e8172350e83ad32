# The host serial line against pseudo-terminals, whose a device is, and the
# printer simulator served on one.
add_executable(serial_tests
  ${CMAKE_CURRENT_LIST_DIR}/serial/serial_line_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/serial/read_schedule_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/serial/device_owner_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/serial/ecfsim_test.cpp)
target_link_libraries(serial_tests PRIVATE hosted_serial hosted_edge ecfsim_core pcmodel GTest::gtest_main)
target_compile_definitions(serial_tests PRIVATE ECFSIM_PATH="$<TARGET_FILE:ecfsim>")
add_dependencies(serial_tests ecfsim)
gtest_discover_tests(serial_tests NO_PRETTY_VALUES DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 60 LABELS serial)
