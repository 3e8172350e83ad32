# One version: the manual pages name the project's, which --version shows.
add_test(NAME hosted.man_pages_version
         COMMAND ${CMAKE_COMMAND} -DVERSION=${PROJECT_VERSION}
                 "-DPAGES=${PROJECT_SOURCE_DIR}/docs/man/leitmemf.1;${PROJECT_SOURCE_DIR}/docs/man/ecfsim.1"
                 -P ${CMAKE_CURRENT_LIST_DIR}/docs/man_version.cmake)
