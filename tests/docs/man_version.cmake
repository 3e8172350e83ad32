# The manual pages carry the project's one version, the one --version
# shows: cmake -DVERSION=... -DPAGES="a.1;b.1" -P man_version.cmake
foreach(page ${PAGES})
  file(STRINGS ${page} title REGEX "^\\.TH ")
  if(NOT title MATCHES "\"leitmemf ${VERSION}\"")
    message(FATAL_ERROR "${page}: '${title}' does not name version ${VERSION}")
  endif()
endforeach()
