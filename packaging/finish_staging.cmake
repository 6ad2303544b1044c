# Run by CPack on its staging tree before it makes the package, doing what
# Debian's own packaging tools would do to the installed files:
# - strips the programs listed in CPACK_CORVANE_STRIPPED_PROGRAMS (never the
#   window: it verifies its own file at start);
# - compresses manual pages with gzip -9n (no name or time stamp in the header),
#   and points links to manual pages at the compressed files.
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")

foreach(program IN LISTS CPACK_CORVANE_STRIPPED_PROGRAMS)
  execute_process(
    COMMAND "${CPACK_CORVANE_STRIP}" --remove-section=.comment --remove-section=.note "${root}/${program}"
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()

file(GLOB_RECURSE pages LIST_DIRECTORIES false "${root}/share/man/*")
foreach(page IN LISTS pages)
  if(page MATCHES "\\.gz$")
    continue()
  endif()
  if(IS_SYMLINK "${page}")
    file(READ_SYMLINK "${page}" target)
    file(REMOVE "${page}")
    file(CREATE_LINK "${target}.gz" "${page}.gz" SYMBOLIC)
  else()
    execute_process(COMMAND gzip -9n "${page}" COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
