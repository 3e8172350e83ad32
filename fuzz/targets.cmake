# The fuzz targets, built two ways from one source each: with libFuzzer
# (clang, LEITMEMF_FUZZ) as fuzz/<name>, and as <name>_replay, a plain
# program that runs the same property checks over corpus files, for the
# test build.
set(LEITMEMF_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})
set(LEITMEMF_FUZZ_TARGETS fuzz_reading fuzz_keys fuzz_dialogue)

# kind: FUZZER or REPLAY.
function(leitmemf_add_fuzz_target name kind)
  set(dir ${LEITMEMF_FUZZ_DIR})
  set(sources ${dir}/${name}.cpp)
  if(name STREQUAL "fuzz_keys")
    # The key decoder and its code page: of the terminal, the linker takes
    # only these.
    set(libraries linux_terminal)
  else()
    list(APPEND sources ${dir}/child_run.cpp)
    # The harness runs the program's dos_main: the system comes after it.
    set(libraries emulated leitmemf_system printer wire pcmodel)
  endif()

  if(kind STREQUAL "FUZZER")
    set(exe ${name})
  else()
    set(exe ${name}_replay)
    list(APPEND sources ${dir}/replay_main.cpp)
  endif()
  add_executable(${exe} ${sources})
  target_include_directories(${exe} PRIVATE ${dir})
  target_link_libraries(${exe} PRIVATE ${libraries})
  set_target_properties(${exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  if(kind STREQUAL "FUZZER")
    target_compile_options(${exe} PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
                                          -fno-omit-frame-pointer)
    target_link_options(${exe} PRIVATE -fsanitize=fuzzer,address,undefined)
  endif()
endfunction()
