# Writes the man page OUT for PROGRAM: from the program's --help through help2man when
# the program answers --help with status 0, else the hand-written FALLBACK page.
# cmake -DPROGRAM=... -DNAME=... -DDESCRIPTION=... -DVERSION=... -DNETNS_RUN=...
#       -DFALLBACK=... -DOUT=... -P ManPage.cmake
# The program runs inside NETNS_RUN (loopback only) and without a display, so a --help
# that an older build does not know cannot open a window or reach the network.
set(env ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY --unset=QT_QPA_PLATFORM
        --unset=LMXQ_SETTINGS LMXQ_QUIET=1)
find_program(HELP2MAN help2man)
set(result 1)
if(HELP2MAN)
  execute_process(COMMAND ${env} ${NETNS_RUN} ${PROGRAM} --help
                  RESULT_VARIABLE help_status OUTPUT_VARIABLE help_text ERROR_QUIET TIMEOUT 20)
  if(help_status EQUAL 0 AND help_text MATCHES "--")
    execute_process(COMMAND ${env} ${NETNS_RUN} ${HELP2MAN} --no-info --section=1
                            "--name=${DESCRIPTION}" "--version-string=${NAME} ${VERSION}"
                            --output=${OUT}.tmp ${PROGRAM}
                    RESULT_VARIABLE result TIMEOUT 60)
  endif()
endif()
if(result EQUAL 0)
  file(RENAME ${OUT}.tmp ${OUT})
else()
  file(REMOVE ${OUT}.tmp)
  configure_file(${FALLBACK} ${OUT} COPYONLY)
endif()
