# What `cmake --install` lays out: the programs in bin/, the installer's desktop entry
# and icon, a man page and bash and zsh completions for each program. Two components:
# lmxq-get (the download tool alone: its program, man page and completions, with only
# libcurl, OpenSSL, jsoncpp and c-ares underneath) and lmxq-setup (everything else);
# `cmake --install BUILD --component lmxq-get` installs the first alone, and
# `cpack -G DEB` in the build folder makes a .deb of it.
include(GNUInstallDirs)

configure_file(${CMAKE_SOURCE_DIR}/tools/lmxq-publish/lmxq-publish ${CMAKE_BINARY_DIR}/lmxq-publish @ONLY)

# The man pages are written in scdoc (docs/man/NAME.1.scd) and rendered at build time.
find_program(SCDOC scdoc REQUIRED)
set(man_pages)
foreach(name lmxq-setup lmxq-get lmxq-publish)
  set(source ${CMAKE_SOURCE_DIR}/docs/man/${name}.1.scd)
  set(out ${CMAKE_BINARY_DIR}/man/${name}.1)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND sh -c "${SCDOC} < \"$1\" > \"$2\"" scdoc ${source} ${out}
    DEPENDS ${source}
    COMMENT "Man page of ${name}"
    VERBATIM)
  list(APPEND man_pages ${out})
endforeach()
add_custom_target(lmxq_man_pages ALL DEPENDS ${man_pages})

install(TARGETS lmxq-get RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT lmxq-get)
install(TARGETS lmxq-setup lmxq-check RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT lmxq-setup)
install(PROGRAMS ${CMAKE_BINARY_DIR}/lmxq-publish DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT lmxq-setup)
foreach(name lmxq-setup lmxq-get lmxq-publish)
  set(component lmxq-setup)
  if(name STREQUAL "lmxq-get")
    set(component lmxq-get)
  endif()
  install(FILES ${CMAKE_BINARY_DIR}/man/${name}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
  install(FILES ${CMAKE_SOURCE_DIR}/docs/completions/${name}.bash
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${name} COMPONENT ${component})
  install(FILES ${CMAKE_SOURCE_DIR}/docs/completions/_${name} DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/site-functions
          COMPONENT ${component})
endforeach()
install(FILES ${CMAKE_BINARY_DIR}/app/lmxq-setup.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
        COMPONENT lmxq-setup)
install(FILES ${CMAKE_SOURCE_DIR}/app/skin/icon.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/64x64/apps
        RENAME lmxq-setup.png COMPONENT lmxq-setup)

# The .deb of lmxq-get: `cpack -G DEB` in a build folder. Its dependencies are the
# libraries the program links, as dpkg-shlibdeps finds them in the packages of the
# build machine (libcurl4, libssl3, libjsoncpp25, libc-ares2 and the C/C++ runtime).
set(CPACK_PACKAGE_NAME lmxq)
set(CPACK_PACKAGE_VENDOR "lmxq")
set(CPACK_PACKAGE_CONTACT "lmxq maintainers <maintainers@lmxq.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL lmxq-get)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_LMXQ-GET_PACKAGE_NAME lmxq-get)
set(CPACK_DEBIAN_LMXQ-GET_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://lmxq.invalid/")
set(CPACK_COMPONENT_LMXQ-GET_DESCRIPTION
    "multi-source segmented HTTP download tool\n lmxq-get downloads one file from several sources at once with byte\n ranges, resumes an interrupted download, checks MD5, SHA-256 or a block\n list, and can write the file to standard output.")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
