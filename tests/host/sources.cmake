# The host core's tests, over fake OS parts: one list for both builds.
set(host_core_test_sources
    ${CMAKE_CURRENT_LIST_DIR}/host_line_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/start_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/edge_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/read_schedule_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cp850_test.cpp)
