# The layers, held by the compiler: a library gives those who link it its
# own headers and nothing else of the tree, so a file that includes a header
# its target's arrow does not name fails to build ("No such file").
#
# No target has the tree's root as an include directory. Each library's
# headers are linked, under the paths from the root that the sources include
# them by ("platform/machine/line.h"), into an include tree of the library's
# own in the build directory, ${CMAKE_BINARY_DIR}/layers/<target>/, and that
# tree is the one include directory it gives (PUBLIC; INTERFACE for a
# header-only target). A file sees the trees of its own target and of what
# its target links, and a header of its own folder by its bare name.
#
# The links are symbolic, so a header edited is the header compiled; where
# the file system makes none, the header is copied and configuring again
# (on the next build after an edit) copies it anew. The headers are found
# by a glob that the build looks at again: a header added to or taken from a
# library's folder is linked or unlinked by the next build.

# layer_headers(<target> [EXCEPT <header>...])
# layer_headers(<target> HEADERS <header>...)
#
# Publishes the headers (*.h) of the calling folder, not those of its
# subfolders (each is a target of its own), as <target>'s: all of them, all
# but the EXCEPT ones, or the HEADERS named (names in this folder).
function(layer_headers target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "HEADERS;EXCEPT")
  set(folder ${CMAKE_CURRENT_SOURCE_DIR})
  if(arg_HEADERS)
    list(TRANSFORM arg_HEADERS PREPEND ${folder}/ OUTPUT_VARIABLE headers)
  else()
    file(GLOB headers CONFIGURE_DEPENDS ${folder}/*.h)
    list(TRANSFORM arg_EXCEPT PREPEND ${folder}/)
    list(REMOVE_ITEM headers ${arg_EXCEPT})
  endif()

  set(tree ${CMAKE_BINARY_DIR}/layers/${target})
  file(RELATIVE_PATH path ${PROJECT_SOURCE_DIR} ${folder})
  set(staged ${tree}/${path})
  file(MAKE_DIRECTORY ${staged})

  set(names)
  foreach(header ${headers})
    if(NOT EXISTS ${header})
      message(FATAL_ERROR "layer_headers(${target}): no header ${header}")
    endif()
    get_filename_component(name ${header} NAME)
    list(APPEND names ${name})
    set(link ${staged}/${name})
    set(current "")
    if(IS_SYMLINK ${link})
      file(READ_SYMLINK ${link} current)
    endif()
    if(NOT current STREQUAL header)
      file(CREATE_LINK ${header} ${link} SYMBOLIC COPY_ON_ERROR)
    endif()
    if(NOT IS_SYMLINK ${link})
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${header})
    endif()
  endforeach()
  # What no longer is a header of the folder goes, so it can no longer be
  # included.
  file(GLOB present LIST_DIRECTORIES false RELATIVE ${staged} ${staged}/*)
  foreach(name ${present})
    if(NOT name IN_LIST names)
      file(REMOVE ${staged}/${name})
    endif()
  endforeach()

  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${tree})
  else()
    target_include_directories(${target} PUBLIC ${tree})
  endif()
endfunction()

# The tree's root (or platform/) as an include directory would put every
# header of the tree back in a target's reach: configuring stops where a
# target has one, and says what to do instead.
function(layers_targets_of dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirectories DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory ${subdirectories})
    layers_targets_of(${subdirectory} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(layers_check_no_root)
  layers_targets_of(${PROJECT_SOURCE_DIR} targets)
  set(roots ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/platform)
  set(wrong)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    set(properties INTERFACE_INCLUDE_DIRECTORIES)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      list(APPEND properties INCLUDE_DIRECTORIES)
    endif()
    foreach(property ${properties})
      get_target_property(dirs ${target} ${property})
      foreach(dir ${dirs})
        string(REGEX REPLACE "/+$" "" dir "${dir}")
        if(dir IN_LIST roots)
          list(APPEND wrong "${target} (${dir})")
        endif()
      endforeach()
    endforeach()
  endforeach()
  if(wrong)
    list(REMOVE_DUPLICATES wrong)
    list(JOIN wrong ", " wrong)
    message(FATAL_ERROR "Every header of the tree is in the reach of: ${wrong}. A library gives its "
                        "headers with layer_headers(<target>) (cmake/layers.cmake) and links what it uses.")
  endif()
endfunction()
cmake_language(DEFER CALL layers_check_no_root)
