# The layers the build holds apart, checked with each target's own compiler
# flags: each target reaches only the headers its arrow names, the system
# only its two, the PC model knows no host, and ecfsim serves its printer
# without the terminal's libraries.

include(${CMAKE_CURRENT_LIST_DIR}/layers/reach.cmake)

layers_compile_command(system_compile leitmemf_system)
add_test(NAME layers.system_reaches_only_its_headers
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/layers/system_reach.sh ${system_compile}
         COMMAND_EXPAND_LISTS)

# The program's DOS spellings (main as dos_main, far) are its target's own
# compile definitions: the model, built through the same two headers, keeps
# both names.
layers_compile_command(machine_compile pcmodel)
add_test(NAME layers.dos_spellings_are_the_programs
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/layers/dos_spellings.sh ${system_compile} -- ${machine_compile}
         COMMAND_EXPAND_LISTS)

# Files of the model that still include a host header, as <file>:<header>:
# each is to be mended, and the check fails once one no longer holds.
set(machine_host_exceptions)
add_test(NAME layers.machine_knows_no_host
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/layers/machine_host_free.sh ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}/layers
                 ${machine_host_exceptions} -- ${machine_compile}
         COMMAND_EXPAND_LISTS)

# ecfsim is the printer served through the serial part of the Linux edge:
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
  FAIL_REGULAR_EXPRESSION "linux_terminal|linux_edge|curses"
  PASS_REGULAR_EXPRESSION "linux_serial")
add_test(NAME layers.ecfsim_without_curses COMMAND ldd $<TARGET_FILE:ecfsim>)
set_tests_properties(layers.ecfsim_without_curses PROPERTIES
  FAIL_REGULAR_EXPRESSION "curses|tinfo"
  PASS_REGULAR_EXPRESSION "libc\\.so")

# Each layer, as docs/design.md draws it: a header its arrow names, which
# compiles with its flags (the control), and headers of layers it must not
# see, which are not found. The Windows edge's row is in
# tests/windows/CMakeLists.txt (the cross-build).
layers_reach(pcmodel OK platform/machine/uart.h platform/machine/line.h conio.h pc.h
                     NO main.h leitmem.h platform/host/host_line.h platform/linux/edge.h
                        platform/windows/edge.h platform/wire/device_line.h printer/fiscal_printer.h)
layers_reach(wire OK platform/wire/device_line.h platform/machine/device.h
                  NO platform/machine/machine.h platform/machine/uart.h printer/fiscal_printer.h)
layers_reach(printer OK printer/fiscal_printer.h platform/machine/device.h platform/machine/time.h
                     NO platform/machine/machine.h platform/wire/device_line.h
                        platform/linux/serial/serial_port.h platform/host/host_line.h)
layers_reach(display OK platform/display/display.h platform/machine/text_console.h
                     NO platform/linux/terminal/curses_screen.h platform/windows/screen_buffer.h)
layers_reach(emulated OK platform/emulated/harness.h platform/wire/device_line.h platform/linux/files/capture_file.h
                      NO printer/fiscal_printer.h platform/linux/edge.h main.h)
layers_reach(linux_files OK platform/linux/files/capture_file.h platform/host/capture_file.h
                         NO platform/machine/machine.h platform/host/edge.h)
layers_reach(host_cli OK platform/host/cli/options.h NO platform/machine/line.h platform/host/host_line.h)
layers_reach(host_cp850 OK platform/host/cp850.h NO platform/machine/text_console.h platform/host/edge.h
                        platform/linux/terminal/curses_screen.h platform/windows/screen_buffer.h)
layers_reach(host_line OK platform/host/host_line.h platform/machine/line.h
                       NO platform/machine/uart.h platform/linux/serial/serial_port.h
                          platform/windows/serial_port.h platform/host/cli/options.h)
layers_reach(linux_rescue OK platform/linux/rescue/rescue.h NO platform/linux/signals.h)
layers_reach(linux_shell OK platform/linux/shell/child.h platform/linux/rescue/rescue.h
                          NO platform/linux/terminal/curses_screen.h platform/machine/machine.h)
layers_reach(linux_terminal OK platform/linux/terminal/curses_screen.h platform/display/display.h
                             NO platform/linux/serial/serial_port.h platform/windows/screen_buffer.h
                                platform/linux/edge.h)
layers_reach(linux_serial OK platform/linux/serial/serial_port.h platform/host/host_line.h
                           NO platform/machine/machine.h platform/linux/terminal/curses_screen.h
                              platform/linux/edge.h platform/windows/serial_port.h)
layers_reach(linux_edge OK platform/linux/edge.h platform/linux/serial/serial_port.h
                         NO platform/windows/edge.h platform/emulated/harness.h main.h)
layers_reach(ecfsim_core OK sim_port.h platform/linux/serial/serial_port.h printer/fiscal_printer.h
                         NO platform/machine/machine.h platform/linux/terminal/curses_screen.h
                            platform/linux/edge.h)

# Nor does a file name a header of another folder by a path from its own,
# which the compiler would find before it looks in the include trees.
add_test(NAME layers.no_path_around
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/layers/no_path_around.sh ${PROJECT_SOURCE_DIR}
                 src platform printer tools fuzz bench)
