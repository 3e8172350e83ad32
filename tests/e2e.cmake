# End-to-end: the real leitmemf in a tmux pane against ecfsim on a
# pseudo-terminal. Each case is a bash script with its own time limits; it
# exits 77 (skipped) where tmux is missing.
set(e2e_cases detect_and_read silent_printer nak large_reading sigterm)
foreach(case ${e2e_cases})
  add_test(NAME e2e.${case} COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/e2e/${case}.sh)
  set_tests_properties(e2e.${case} PROPERTIES
    ENVIRONMENT "LEITMEMF=$<TARGET_FILE:leitmemf>;ECFSIM=$<TARGET_FILE:ecfsim>"
    TIMEOUT 120
    SKIP_RETURN_CODE 77
    LABELS e2e)
endforeach()
# 8 MiB through the whole program, slower still under the sanitizers.
set_tests_properties(e2e.large_reading PROPERTIES TIMEOUT 400)
