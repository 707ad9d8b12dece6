# What `cmake --install` lays out: the programs in bin/, the installer's desktop entry
# and icon, and a man page for each program.
include(GNUInstallDirs)

configure_file(${CMAKE_SOURCE_DIR}/tools/lmxq-publish/lmxq-publish ${CMAKE_BINARY_DIR}/lmxq-publish @ONLY)

set(man_pages)
# `depends` is the program's target or file, so the page follows every rebuild.
function(lmxq_man_page name program depends description)
  set(out ${CMAKE_BINARY_DIR}/man/${name}.1)
  set(fallback ${CMAKE_SOURCE_DIR}/docs/man/${name}.1)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=${program} -DNAME=${name} "-DDESCRIPTION=${description}"
            -DVERSION=${PROJECT_VERSION} -DNETNS_RUN=${CMAKE_SOURCE_DIR}/scripts/netns-run
            -DFALLBACK=${fallback} -DOUT=${out} -P ${CMAKE_SOURCE_DIR}/cmake/ManPage.cmake
    DEPENDS ${depends} ${fallback} ${CMAKE_SOURCE_DIR}/cmake/ManPage.cmake
    COMMENT "Man page of ${name}"
    VERBATIM)
  set(man_pages ${man_pages} ${out} PARENT_SCOPE)
endfunction()

lmxq_man_page(lmxq-setup $<TARGET_FILE:lmxq-setup> lmxq-setup "install a game platform's launcher for one game and start it")
lmxq_man_page(lmxq-get $<TARGET_FILE:lmxq-get> lmxq-get "download one file with lmxq's multi-source download engine")
lmxq_man_page(lmxq-publish ${CMAKE_BINARY_DIR}/lmxq-publish ${CMAKE_BINARY_DIR}/lmxq-publish "publish an installer package for lmxq-setup")
add_custom_target(lmxq_man_pages ALL DEPENDS ${man_pages})

install(TARGETS lmxq-setup lmxq-get RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(PROGRAMS ${CMAKE_BINARY_DIR}/lmxq-publish DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_BINARY_DIR}/app/lmxq-setup.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/app/skin/icon.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/64x64/apps
        RENAME lmxq-setup.png)
