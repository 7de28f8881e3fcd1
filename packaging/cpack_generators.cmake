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
  # CMake's installer script, made a per-user install (see packaging/windows/windows.cmake): no
  # elevation, the current user's shell folders and HKCU for every key, whatever groups the user
  # is in, and the default folder under LOCALAPPDATA for every user. An earlier install whose
  # uninstaller is gone or fails never stops this one: its entry is replaced, and the install says
  # so (ORVANE_EARLIER, declared first, holds what it says; ORVANE_ALL_USERS what it says of an earlier install for all users). A 64-bit installer where this NSIS has the stubs for one: the target after the first line
  # (a comment).
  file(READ "${CMAKE_ROOT}/Modules/Internal/CPack/NSIS.template.in" template)
  string(FIND "${template}" "\n" first_line_end)
  math(EXPR rest "${first_line_end} + 1")
  string(SUBSTRING "${template}" 0 ${rest} first_line)
  string(SUBSTRING "${template}" ${rest} -1 template)
  set(target "")
  find_program(makensis makensis)
  if(makensis)
    get_filename_component(prefix "${makensis}" DIRECTORY)
    file(GLOB amd64_stubs "${prefix}/../share/nsis/Stubs/*-amd64-unicode")
    if(amd64_stubs)
      set(target "Target amd64-unicode\n")
    endif()
  endif()
  # The template's own @VARIABLES@, which this script's arguments would expand otherwise.
  set(at "@")
  set(edits
    "RequestExecutionLevel admin" "RequestExecutionLevel user"
    "SetShellVarContext all" "SetShellVarContext current"
    "HKLM \"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\${at}CPACK_PACKAGE_INSTALL_REGISTRY_KEY${at}"
    "HKCU \"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\${at}CPACK_PACKAGE_INSTALL_REGISTRY_KEY${at}"
    "StrCpy $INSTDIR \"$DOCUMENTS\\${at}CPACK_PACKAGE_INSTALL_DIRECTORY${at}\""
    "StrCpy $INSTDIR \"${at}CPACK_NSIS_INSTALL_ROOT${at}\\${at}CPACK_PACKAGE_INSTALL_DIRECTORY${at}\""
    "  ExecWait '\"$0\" /S _?=$3'"
    "  IfFileExists \"$0\" +3\n  StrCpy $ORVANE_EARLIER \"The earlier install in $3 is gone, and this install replaces its entry.\"\n  Goto inst\n  ExecWait '\"$0\" /S _?=$3' $1\n  IntCmp $1 0 inst\n  StrCpy $ORVANE_EARLIER \"The earlier install in $3 could not be removed (its uninstaller ended with $1), and this install replaces its entry.\"\n  Goto inst"
    "  MessageBox MB_OK|MB_ICONSTOP \"Uninstall failed.\"\n  Abort"
    "  StrCpy $ORVANE_EARLIER \"The earlier install in $3 could not be removed, and this install replaces its entry.\"\n  Goto inst"
    )
  list(LENGTH edits count)
  math(EXPR last "${count} - 1")
  foreach(at RANGE 0 ${last} 2)
    math(EXPR with "${at} + 1")
    list(GET edits ${at} from)
    list(GET edits ${with} to)
    string(FIND "${template}" "${from}" found)
    if(found EQUAL -1)
      message(FATAL_ERROR "CMake's NSIS template has no '${from}': the per-user installer needs it")
    endif()
    string(REPLACE "${from}" "${to}" template "${template}")
  endforeach()
  file(WRITE "${CPACK_ORVANE_BUILD_DIR}/nsis/NSIS.template.in" "${first_line}${target}Var ORVANE_EARLIER\nVar ORVANE_ALL_USERS\nVar ORVANE_SCAN\nVar ORVANE_AT\nVar ORVANE_CHAR\n${template}")
  list(PREPEND CMAKE_MODULE_PATH "${CPACK_ORVANE_BUILD_DIR}/nsis")
endif()
