# Read by cpack for each generator: which install components go into which package.
#   Unspecified    the driver folder and orvanectl (what `cmake --install` lays out, with the next)
#   daemon_config  the companion daemon's configuration beside it
#   archive        README.txt at the top of a release archive or of the installer's folder
#   completion     bash completion for orvanectl under the prefix (the archive; the package has its own)
#   deb            what only the Debian package holds: udev rules, docs, /usr/bin/orvanectl
if(CPACK_GENERATOR STREQUAL "DEB")
  # The daemon's configuration lies beside it as in every layout, a real file: SteamVR's container
  # replaces /etc, so a link into it would lead nowhere there. A user's own copy outranks it.
  set(extra deb daemon_config)
  # The driver folder and orvanectl under /usr/lib/orvane-proximity; /usr/bin/orvanectl links there,
  # so that orvanectl finds the folder beside itself as in every other layout.
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr/lib/orvane-proximity)
else()
  set(extra daemon_config archive completion)
endif()
set(CPACK_INSTALL_CMAKE_PROJECTS "${CPACK_ORVANE_BUILD_DIR};OrvaneProximity;Unspecified;/")
foreach(component IN LISTS extra)
  list(APPEND CPACK_INSTALL_CMAKE_PROJECTS "${CPACK_ORVANE_BUILD_DIR};OrvaneProximity;${component};/")
endforeach()
if(CPACK_GENERATOR STREQUAL "NSIS")
  set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_FILE_NAME}-setup")
  # A 64-bit installer where this NSIS has the stubs for one: CMake's installer script with the
  # target chosen after its first line (a comment).
  find_program(makensis makensis)
  if(makensis)
    get_filename_component(prefix "${makensis}" DIRECTORY)
    file(GLOB amd64_stubs "${prefix}/../share/nsis/Stubs/*-amd64-unicode")
    if(amd64_stubs)
      file(READ "${CMAKE_ROOT}/Modules/Internal/CPack/NSIS.template.in" template)
      string(FIND "${template}" "\n" first_line_end)
      math(EXPR rest "${first_line_end} + 1")
      string(SUBSTRING "${template}" 0 ${rest} first_line)
      string(SUBSTRING "${template}" ${rest} -1 template)
      file(WRITE "${CPACK_ORVANE_BUILD_DIR}/nsis/NSIS.template.in" "${first_line}Target amd64-unicode\n${template}")
      list(PREPEND CMAKE_MODULE_PATH "${CPACK_ORVANE_BUILD_DIR}/nsis")
    endif()
  endif()
endif()
