# Packages, made with cpack in a build directory: on Windows (the
# cross-build) a ZIP of leitmemf.exe and its README, and an MSI that the
# build makes; on Linux a .deb of
# leitmemf and ecfsim with their man pages.
set(CPACK_PACKAGE_NAME leitmemf)
set(CPACK_PACKAGE_VENDOR "leitmemf")
set(CPACK_PACKAGE_CONTACT "leitmemf maintainers <leitmemf@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
if(WIN32)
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
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "Reads a fiscal printer's fiscal memory over a serial line\n leitmemf reads the fiscal memory by date or reduction-counter range into\n leitmemf.txt and opens it in the editor; ecfsim simulates the printer on\n a pseudo-terminal.")
  find_program(dpkg_shlibdeps dpkg-shlibdeps)
  if(dpkg_shlibdeps)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  endif()
endif()
include(CPack)
