# What `cmake --install` puts where, and the packages CPack makes of it: a
# .deb from a Linux build, vorndal-<version>-win64.zip from a Windows one.
if(WIN32)
  # The zip is unpacked where its user wants it: everything side by side.
  install(TARGETS vorndal RUNTIME DESTINATION .)
  install(FILES README.md LICENSE DESTINATION .)
else()
  install(TARGETS vorndal RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # Debian wants manual pages compressed; elsewhere the plain page does.
  find_program(VORNDAL_GZIP gzip)
  set(page ${PROJECT_SOURCE_DIR}/docs/vorndal.1)
  if(VORNDAL_GZIP)
    add_custom_command(OUTPUT vorndal.1.gz
      COMMAND ${VORNDAL_GZIP} -9 -n -c ${page} > vorndal.1.gz
      DEPENDS ${page}
      VERBATIM)
    add_custom_target(manpage ALL DEPENDS vorndal.1.gz)
    set(page ${PROJECT_BINARY_DIR}/vorndal.1.gz)
  endif()
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # The licence beside the README; in the Debian package under the name
  # Debian gives a package's licence. The changelog is a native package's
  # (CHANGELOG is already in Debian's format).
  option(VORNDAL_DEB "Lay the documents out as the Debian package has them" OFF)
  if(VORNDAL_DEB)
    install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)
  else()
    install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
  endif()
  if(VORNDAL_GZIP)
    add_custom_command(OUTPUT changelog.gz
      COMMAND ${VORNDAL_GZIP} -9 -n -c ${PROJECT_SOURCE_DIR}/CHANGELOG > changelog.gz
      DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG
      VERBATIM)
    add_custom_target(changelog ALL DEPENDS changelog.gz)
    install(FILES ${PROJECT_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
    # The README, which the manual page and --help point to for the rest.
    add_custom_command(OUTPUT README.md.gz
      COMMAND ${VORNDAL_GZIP} -9 -n -c ${PROJECT_SOURCE_DIR}/README.md > README.md.gz
      DEPENDS ${PROJECT_SOURCE_DIR}/README.md
      VERBATIM)
    add_custom_target(readme ALL DEPENDS README.md.gz)
    install(FILES ${PROJECT_BINARY_DIR}/README.md.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
  endif()
  # A stripped install (the package's, or cmake --install --strip) also
  # drops the sections Debian's own strip does: the compilers' notes.
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP AND NOT \"${CMAKE_STRIP}\" STREQUAL \"\")
      execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment
                      --remove-section=.note --strip-unneeded
                      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/vorndal\")
    endif()")
endif()

set(CPACK_PACKAGE_NAME vorndal)
set(CPACK_PACKAGE_VENDOR "Quillfen Software")
set(CPACK_PACKAGE_CONTACT "Quillfen Software <vorndal@quillfen.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME vorndal-${PROJECT_VERSION}-win64)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "vorndal reads the message file MESSAGES.DAT of a QWK offline-mail
packet, in the packet's zip itself or unpacked in a directory, and makes
its index files: one record per message in the index file of its
conference (000.NDX and up), and PERSONAL.NDX for the letters to the
packet's user named in CONTROL.DAT. A plain run makes missing index files
and never adds to one that already holds records; --fresh rebuilds every
index file from scratch and replaces the old ones only once the whole scan
has succeeded, durably; --check says which index files differ from a
rebuild's, writing nothing. Every failure has its line, its reason and its
exit status. It never writes through a link or to anything but a regular
file.
License: ${VORNDAL_LICENSE}.")
endif()
include(CPack)
