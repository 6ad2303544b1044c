# Run by CPack on its staging tree before it makes the package: strips the
# programs listed in CPACK_CORVANE_STRIPPED_PROGRAMS the way Debian's own
# tools do. The window is never listed: it verifies its own file at start.
foreach(program IN LISTS CPACK_CORVANE_STRIPPED_PROGRAMS)
  execute_process(
    COMMAND "${CPACK_CORVANE_STRIP}" --remove-section=.comment --remove-section=.note
            "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/${program}"
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()
