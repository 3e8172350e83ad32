# The fuzz targets' property checks, replayed over their seed corpora on
# every test run (without libFuzzer): one test per seed file.
include(${PROJECT_SOURCE_DIR}/fuzz/targets.cmake)
foreach(target ${LEITMEMF_FUZZ_TARGETS})
  leitmemf_add_fuzz_target(${target} REPLAY)
  file(GLOB seeds CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/fuzz/corpus/${target}/*)
  foreach(seed ${seeds})
    get_filename_component(seed_name ${seed} NAME)
    add_test(NAME fuzz_corpus.${target}.${seed_name} COMMAND ${target}_replay ${seed})
    set_tests_properties(fuzz_corpus.${target}.${seed_name} PROPERTIES LABELS fuzz TIMEOUT 300)
  endforeach()
endforeach()
