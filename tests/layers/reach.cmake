# What the layer tests share: the compile command of a target's own files,
# and the test that a target reaches the headers its arrow names and no
# other (tests/layers/include_reach.sh).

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

# layers_reach(<target> OK <header>... NO <header>...): with the flags of
# <target>'s own files, each OK header compiles and each NO header is not
# found (test layers.reach.<target>).
function(layers_reach target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "OK;NO")
  layers_compile_command(compile ${target})
  add_test(NAME layers.reach.${target}
           COMMAND bash ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/include_reach.sh ${target}
                   ok ${arg_OK} no ${arg_NO} -- ${compile}
           COMMAND_EXPAND_LISTS)
endfunction()
