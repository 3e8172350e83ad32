# The fiscal printer model and the wire it sits on.
add_executable(printer_tests
  ${CMAKE_CURRENT_LIST_DIR}/printer/frame_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/printer/reading_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/printer/faults_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/printer/flow_test.cpp)
target_link_libraries(printer_tests PRIVATE printer wire emulated pcmodel GTest::gtest_main)
gtest_discover_tests(printer_tests NO_PRETTY_VALUES)
