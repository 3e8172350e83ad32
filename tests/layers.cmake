# The layers the build holds apart, checked with each target's own compiler
# flags: the system reaches only its two headers, the PC model knows no
# host, and ecfsim serves its printer without the terminal's libraries.

# The compiler command a target's own files are compiled with, up to the
# source: the build type's flags, the target's include directories,
# definitions, options and standard (generator expressions: run the test
# with COMMAND_EXPAND_LISTS).
function(layers_compile_command out target)
  string(TOUPPER "${CMAKE_BUILD_TYPE}" config)
  separate_arguments(flags UNIX_COMMAND "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${config}}")
  set(dirs "$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>")
  set(defs "$<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>")
  set(${out} ${CMAKE_CXX_COMPILER} ${flags}
             "$<$<BOOL:${dirs}>:-I$<JOIN:${dirs},$<SEMICOLON>-I>>"
             "$<$<BOOL:${defs}>:-D$<JOIN:${defs},$<SEMICOLON>-D>>"
             "$<TARGET_PROPERTY:${target},COMPILE_OPTIONS>"
             "-std=c++$<TARGET_PROPERTY:${target},CXX_STANDARD>"
             PARENT_SCOPE)
endfunction()

layers_compile_command(system_compile leitmemf_system)
add_test(NAME layers.system_reaches_only_its_headers
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/layers/system_reach.sh ${system_compile}
         COMMAND_EXPAND_LISTS)

# Files of the model that still include a host header, as <file>:<header>:
# each is to be mended, and the check fails once one no longer holds.
set(machine_host_exceptions)
layers_compile_command(machine_compile pcmodel)
add_test(NAME layers.machine_knows_no_host
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/layers/machine_host_free.sh ${PROJECT_SOURCE_DIR}
                 ${machine_host_exceptions} -- ${machine_compile}
         COMMAND_EXPAND_LISTS)

# ecfsim is the printer served through the serial part of the hosted edge:
# none of the terminal is linked into it, so no curses is loaded with it.
# ldd sees only what the linker kept (it drops an unused library), so the
# libraries ecfsim is linked with are looked at too.
function(layers_linked_libraries out target)
  set(seen ${${out}})
  get_target_property(libraries ${target} LINK_LIBRARIES)
  get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
  foreach(library IN LISTS libraries interface)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" library "${library}")
    if(library AND NOT library IN_LIST seen)
      list(APPEND seen ${library})
      if(TARGET ${library})
        layers_linked_libraries(seen ${library})
      endif()
    endif()
  endforeach()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()
set(ecfsim_libraries "")
layers_linked_libraries(ecfsim_libraries ecfsim)
string(JOIN " " ecfsim_libraries ${ecfsim_libraries})
add_test(NAME layers.ecfsim_links_no_terminal COMMAND ${CMAKE_COMMAND} -E echo "ecfsim links: ${ecfsim_libraries}")
set_tests_properties(layers.ecfsim_links_no_terminal PROPERTIES
  FAIL_REGULAR_EXPRESSION "hosted_terminal|hosted_edge|curses"
  PASS_REGULAR_EXPRESSION "hosted_serial")
add_test(NAME layers.ecfsim_without_curses COMMAND ldd $<TARGET_FILE:ecfsim>)
set_tests_properties(layers.ecfsim_without_curses PROPERTIES
  FAIL_REGULAR_EXPRESSION "curses|tinfo"
  PASS_REGULAR_EXPRESSION "libc\\.so")
