# End-to-end: the real leitmemf in a tmux pane against ecfsim on a
# pseudo-terminal or the built-in printer. Each case is a bash script and
# its arguments, with its own time limits and tmux server; it exits 77
# (skipped) where tmux is missing.
function(e2e_case name script)
  add_test(NAME e2e.${name} COMMAND bash ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/e2e/${script} ${ARGN})
  set_tests_properties(e2e.${name} PROPERTIES
    ENVIRONMENT "LEITMEMF=$<TARGET_FILE:leitmemf>;ECFSIM=$<TARGET_FILE:ecfsim>"
    TIMEOUT 120
    SKIP_RETURN_CODE 77
    LABELS e2e)
endfunction()

foreach(case detect_and_read silent_printer nak large_reading sigterm keys command_line quiet_wait
             detection_window)
  e2e_case(${case} ${case}.sh)
endforeach()
foreach(case menu resize)
  e2e_case(screen.${case} screen.sh ${case})
endforeach()
foreach(case handoff fallback ctrl-c)
  e2e_case(editor.${case} editor.sh ${case})
endforeach()
foreach(case readings statuses pause_longer pause_shorter truncated kept_sending endless progress_tty progress_pipe two_readings)
  e2e_case(unattended.${case} unattended.sh ${case})
endforeach()
foreach(case signals write_fails disk_full all_status nohup closed_fds kill9 line_died committed)
  e2e_case(read_ends.${case} read_ends.sh ${case})
endforeach()
foreach(case closed no-device dumb)
  e2e_case(ends.${case} ends.sh ${case})
endforeach()
# 8 MiB through the whole program, slower still under the sanitizers.
set_tests_properties(e2e.large_reading PROPERTIES TIMEOUT 400)
