# The fault table: every misbehaviour of the printer, the line, the disk, the
# terminal and the operator's system, each row saying what must hold after it.
# On the emulated PC, one fresh process per run; end to end, the real
# leitmemf in tmux against ecfsim on pseudo-terminals.
add_executable(faults_tests
  ${CMAKE_CURRENT_LIST_DIR}/faults/fault_run.cpp
  ${CMAKE_CURRENT_LIST_DIR}/faults/printer_faults_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/faults/capture_file_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/faults/typeahead_test.cpp)
target_link_libraries(faults_tests PRIVATE emulated leitmemf_system printer wire pcmodel linux_files GTest::gtest_main)
gtest_discover_tests(faults_tests NO_PRETTY_VALUES TEST_PREFIX faults. DISCOVERY_TIMEOUT 30 PROPERTIES LABELS faults)

# End to end: each row a bash script and its arguments, with its own time
# limits, tmux server and simulators; 77 means skipped (no tmux, no way to
# mount here), never a fault of the program.
function(fault_row name script)
  add_test(NAME faults.e2e.${name} COMMAND bash ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/faults/${script} ${ARGN})
  set_tests_properties(faults.e2e.${name} PROPERTIES
    ENVIRONMENT "LEITMEMF=$<TARGET_FILE:leitmemf>;ECFSIM=$<TARGET_FILE:ecfsim>;E2E_LIMIT=120"
    TIMEOUT 150
    SKIP_RETURN_CODE 77
    LABELS "e2e;faults")
endfunction()

fault_row(line_returns line_returns.sh)
fault_row(line_returns_reused line_returns_reused.sh)
# It waits for the dead printer's pseudo-terminal number to come back as
# another terminal's: it runs alone, so that no other test takes it first.
set_tests_properties(faults.e2e.line_returns_reused PROPERTIES RUN_SERIAL TRUE)
fault_row(disk_full.full disk_full.sh full)
fault_row(disk_full.small disk_full.sh small)
fault_row(disk_full.limit disk_full.sh limit)
fault_row(unwritable.directory unwritable.sh directory)
fault_row(unwritable.nobody unwritable.sh nobody)
fault_row(resize_capture resize_capture.sh)
fault_row(too_small_keys too_small_keys.sh)
fault_row(second_instance second_instance.sh)
fault_row(foreign_terminal foreign_terminal.sh)
fault_row(fresh_terminal fresh_terminal.sh)
foreach(mode zero fifo ptmx twice ecfsim)
  fault_row(not_a_line.${mode} not_a_line.sh ${mode})
endforeach()
foreach(kind link hardlink devnull fifo regular)
  fault_row(capture_file.${kind} capture_file.sh ${kind})
endforeach()
fault_row(cut_short cut_short.sh)
foreach(phase menu detection status capture editor)
  foreach(signal TERM HUP)
    fault_row(signal.${phase}.${signal} signal_at.sh ${phase} ${signal})
  endforeach()
endforeach()
# The other signals that would end the program, and the crashes: where the
# device is raw and the file open, and where the editor has the terminal.
foreach(signal USR1 USR2 ALRM XCPU SEGV BUS FPE ILL ABRT)
  fault_row(signal.capture.${signal} signal_at.sh capture ${signal})
endforeach()
foreach(signal USR1 INT SEGV ABRT)
  fault_row(signal.editor.${signal} signal_at.sh editor ${signal})
endforeach()
fault_row(signal.menu.INT signal_at.sh menu INT)
fault_row(signal.menu.PIPE signal_at.sh menu PIPE)
foreach(mode wait term)
  fault_row(editor_group.${mode} editor_group.sh ${mode})
endforeach()
fault_row(editor_killed editor_killed.sh)
foreach(mode none unknown loop named)
  fault_row(editor_missing.${mode} editor_missing.sh ${mode})
endforeach()
fault_row(window_closed window_closed.sh)
fault_row(two_captures two_captures.sh)
foreach(mode sticky group reader refused record)
  fault_row(shared_folder.${mode} shared_folder.sh ${mode})
endforeach()
foreach(mode noexec colon foreign spaced planted)
  fault_row(editor_chosen.${mode} editor_chosen.sh ${mode})
endforeach()
# Around a reading: a status that is a state, nothing after the status, a
# capture stopped from the keyboard, a flood, a printer still sending when
# the program starts.
foreach(mode state silence stop flood still_sending)
  fault_row(reading.${mode} reading.sh ${mode})
endforeach()
