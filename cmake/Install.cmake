# What `cmake --install` lays out: the programs in bin/, the installer's desktop entry
# and icon, a man page for each program and lmxq-get's shell completions.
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

install(TARGETS lmxq-setup lmxq-get lmxq-check RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(PROGRAMS ${CMAKE_BINARY_DIR}/lmxq-publish DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_BINARY_DIR}/app/lmxq-setup.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/docs/completions/lmxq-get.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME lmxq-get)
install(FILES ${CMAKE_SOURCE_DIR}/docs/completions/_lmxq-get DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)
install(FILES ${CMAKE_SOURCE_DIR}/app/skin/icon.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/64x64/apps
        RENAME lmxq-setup.png)
