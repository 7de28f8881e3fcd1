# Install step: strips the shipped binaries just installed and keeps their debug information in
# ORVANE_DEBUG_DIR, in the same layout, as <file>.debug. Each stripped file names its .debug file,
# so a debugger finds it when the debug archive is unpacked over the installed files.
# Set by the caller: ORVANE_OBJCOPY, ORVANE_SHIPPED_LIBRARIES, ORVANE_SHIPPED_PROGRAMS (paths
# relative to the prefix), ORVANE_DEBUG_DIR.
foreach(kind LIBRARIES PROGRAMS)
  # Libraries keep the symbols their relocations need; programs need none.
  if(kind STREQUAL "LIBRARIES")
    set(strip --strip-unneeded)
  else()
    set(strip --strip-all)
  endif()
  foreach(rel IN LISTS ORVANE_SHIPPED_${kind})
    set(file "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${rel}")
    set(debug "${ORVANE_DEBUG_DIR}/${rel}.debug")
    get_filename_component(dir "${debug}" DIRECTORY)
    file(MAKE_DIRECTORY "${dir}")
    execute_process(COMMAND "${ORVANE_OBJCOPY}" --only-keep-debug "${file}" "${debug}" COMMAND_ERROR_IS_FATAL ANY)
    file(CHMOD "${debug}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    # The link records the debug file's name (not its folder) and checksum.
    execute_process(COMMAND "${ORVANE_OBJCOPY}" ${strip} --remove-section=.comment "--add-gnu-debuglink=${debug}" "${file}"
                    COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
endforeach()
