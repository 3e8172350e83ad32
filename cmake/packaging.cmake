# Packages, made with cpack in a build directory: on Windows (the
# cross-build) a ZIP of leitmemf.exe and its README, and an MSI that the
# build makes; on Linux a .deb of
# leitmemf and ecfsim with their man pages.
#
# cpack builds what it packages and nothing more: installing does not build
# everything first (the tests, above all), and cpack builds the programs
# (and the compressed man pages) before it installs them.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CPACK_PACKAGE_NAME leitmemf)
set(CPACK_PACKAGE_VENDOR "leitmemf developers")
set(CPACK_PACKAGE_CONTACT "leitmemf developers <leitmemf@users.noreply.github.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(packaged_targets leitmemf)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  # Beside the ZIP, an MSI built with wixl (Debian's wixl) as part of the
  # build: leitmemf.exe stripped as in the ZIP, the README with CRLF line
  # ends (platform/windows makes it), platform/windows/leitmemf.wxs.in.
  find_program(LEITMEMF_WIXL wixl)
  if(LEITMEMF_WIXL)
    # wixl takes its files by relative names only: all in one directory.
    set(msi_dir ${CMAKE_BINARY_DIR}/msi)
    set(msi_readme ${CMAKE_BINARY_DIR}/platform/windows/README.txt)
    set(msi_icon ${PROJECT_SOURCE_DIR}/platform/windows/leitmemf.ico)
    set(LEITMEMF_MSI ${CMAKE_BINARY_DIR}/${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-${CPACK_SYSTEM_NAME}.msi)
    configure_file(${PROJECT_SOURCE_DIR}/platform/windows/leitmemf.wxs.in ${msi_dir}/leitmemf.wxs @ONLY)
    add_custom_command(OUTPUT ${LEITMEMF_MSI}
      COMMAND ${CMAKE_STRIP} -o leitmemf.exe $<TARGET_FILE:leitmemf>
      COMMAND ${CMAKE_COMMAND} -E copy ${msi_readme} ${msi_icon} .
      COMMAND ${LEITMEMF_WIXL} -a x64 -o ${LEITMEMF_MSI} leitmemf.wxs
      DEPENDS leitmemf ${msi_dir}/leitmemf.wxs ${msi_readme} ${msi_icon}
      WORKING_DIRECTORY ${msi_dir}
      COMMENT "Building the MSI with wixl"
      VERBATIM)
    add_custom_target(msi ALL DEPENDS ${LEITMEMF_MSI})
  else()
    message(STATUS "No wixl (Debian's wixl): the MSI is not built")
  endif()
else()
  set(packaged_targets leitmemf ecfsim man_pages)
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  # Below the summary, the long description; CPack indents each line.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "leitmemf reads a fiscal printer's fiscal memory over a serial line, by\ndate or reduction-counter range, into leitmemf.txt and opens it in the\neditor; ecfsim simulates the printer on a pseudo-terminal.")
  find_program(dpkg_shlibdeps dpkg-shlibdeps)
  if(dpkg_shlibdeps)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  endif()

  # The man pages go in compressed, as Debian has them: gzip -9, without the
  # name and time of the source, so that the same page gives the same bytes.
  set(man_pages)
  foreach(page leitmemf.1 ecfsim.1)
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/${page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/docs/man/${page} > ${CMAKE_BINARY_DIR}/man/${page}.gz
      DEPENDS ${PROJECT_SOURCE_DIR}/docs/man/${page}
      VERBATIM)
    list(APPEND man_pages ${CMAKE_BINARY_DIR}/man/${page}.gz)
  endforeach()
  add_custom_target(man_pages ALL DEPENDS ${man_pages})
  install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

  # The package's own documents: its copyright in Debian's machine-readable
  # format and its changelog, whose latest entry must be this version.
  file(STRINGS ${PROJECT_SOURCE_DIR}/docs/debian/changelog changelog_head LIMIT_COUNT 1)
  if(NOT changelog_head MATCHES "^leitmemf \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "docs/debian/changelog has no entry for version ${PROJECT_VERSION} at its top")
  endif()
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/changelog.gz
    COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/docs/debian/changelog > ${CMAKE_BINARY_DIR}/changelog.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/docs/debian/changelog
    VERBATIM)
  add_custom_target(package_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/changelog.gz)
  add_dependencies(man_pages package_changelog)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/debian/copyright ${CMAKE_BINARY_DIR}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
string(JOIN " " packaged_targets ${packaged_targets})
set(CPACK_INSTALL_COMMANDS "${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target ${packaged_targets}")
include(CPack)
