# `cmake --install` lays out the SteamVR driver folder OrvaneProximity/.
if(WIN32)
  set(ORVANE_BIN_SUBDIR win64)
else()
  set(ORVANE_BIN_SUBDIR linux64)
endif()
install(FILES ${CMAKE_SOURCE_DIR}/packaging/driver.vrdrivermanifest DESTINATION OrvaneProximity)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/default.vrsettings DESTINATION OrvaneProximity/resources/settings)
# The library is loaded, never run: no execute bit.
install(TARGETS driver_OrvaneProximity
        LIBRARY DESTINATION OrvaneProximity/bin/${ORVANE_BIN_SUBDIR}
                PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
        RUNTIME DESTINATION OrvaneProximity/bin/${ORVANE_BIN_SUBDIR})
# The companion daemon the driver starts, next to the library, with its configuration.
install(TARGETS orvane_halolight_ctl RUNTIME DESTINATION OrvaneProximity/bin/${ORVANE_BIN_SUBDIR})
# Its own component, so that each package generator says where it goes.
install(FILES ${CMAKE_SOURCE_DIR}/tools/halolight_ctl/orvane_halolight_ctl.conf
        DESTINATION OrvaneProximity/bin/${ORVANE_BIN_SUBDIR} COMPONENT daemon_config)
if(NOT WIN32)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/60-orvane-proximity.rules DESTINATION OrvaneProximity/resources/udev)
endif()
# The command-line client goes beside the driver folder, in bin/.
install(TARGETS orvanectl RUNTIME DESTINATION bin)
if(NOT WIN32)
  # Where bash-completion looks under the prefix; the Debian package puts it in /usr/share itself.
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/orvanectl.bash-completion DESTINATION share/bash-completion/completions
          RENAME orvanectl COMPONENT completion)
endif()

if(WIN32)
  set(ORVANE_PACKAGE_BASENAME "OrvaneProximity-${PROJECT_VERSION}-win64")
else()
  set(ORVANE_PACKAGE_BASENAME "OrvaneProximity-${PROJECT_VERSION}-linux64")
endif()

# The programs we ship (and the devhost) answer --version with the project's version; the shipped
# ones carry their C++ runtime, as the driver library does.
foreach(program orvanectl orvane_halolight_ctl orvane-devhost)
  target_compile_definitions(${program} PRIVATE ORVANE_VERSION="${PROJECT_VERSION}")
endforeach()
orvane_static_runtime(orvanectl)
orvane_static_runtime(orvane_halolight_ctl)

# What we ship is stripped; the debug information stays in the build tree, in the layout of the
# release, and cpack packs it as the debug archive beside the release archive (<name>-debug),
# whose files unpack next to the binaries they belong to.
set(ORVANE_DEBUG_DIR "${CMAKE_BINARY_DIR}/debug/${ORVANE_PACKAGE_BASENAME}")
install(CODE "
  set(ORVANE_OBJCOPY \"${CMAKE_OBJCOPY}\")
  set(ORVANE_DEBUG_DIR \"${ORVANE_DEBUG_DIR}\")
  set(ORVANE_SHIPPED_LIBRARIES \"OrvaneProximity/bin/${ORVANE_BIN_SUBDIR}/$<TARGET_FILE_NAME:driver_OrvaneProximity>\")
  set(ORVANE_SHIPPED_PROGRAMS \"OrvaneProximity/bin/${ORVANE_BIN_SUBDIR}/$<TARGET_FILE_NAME:orvane_halolight_ctl>;bin/$<TARGET_FILE_NAME:orvanectl>\")
  include(\"${CMAKE_SOURCE_DIR}/cmake/split_debug.cmake\")")

# The README of a release archive and of the installer, at its top. Only cpack installs it.
if(WIN32)
  set(ORVANE_ARCHIVE_README ${CMAKE_SOURCE_DIR}/packaging/README.windows.txt)
else()
  set(ORVANE_ARCHIVE_README ${CMAKE_SOURCE_DIR}/packaging/README.linux.txt)
endif()
install(FILES ${ORVANE_ARCHIVE_README} DESTINATION . RENAME README.txt COMPONENT archive EXCLUDE_FROM_ALL)

# `cpack` makes the release archive of this platform: OrvaneProximity-<version>-win64.zip or
# -linux64.tar.gz, holding README.txt, the driver folder and bin/orvanectl, and beside it the debug
# archive <name>-debug. `cpack -G DEB` (Linux) makes the Debian package, `cpack -G NSIS` (Windows)
# the installer; packaging/cpack_generators.cmake says what each one holds.
set(CPACK_PACKAGE_NAME OrvaneProximity)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Orvane")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "SteamVR driver for the Orvane Proximity headset sensor and Halolight")
if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR TGZ)
endif()
set(CPACK_PACKAGE_FILE_NAME "${ORVANE_PACKAGE_BASENAME}")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES OFF)
set(CPACK_ORVANE_DEBUG_DIR "${ORVANE_DEBUG_DIR}")
set(CPACK_ORVANE_BUILD_DIR "${CMAKE_BINARY_DIR}")
set(CPACK_POST_BUILD_SCRIPTS "${CMAKE_SOURCE_DIR}/cmake/debug_archive.cmake")
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_SOURCE_DIR}/packaging/cpack_generators.cmake")

if(NOT WIN32)
  include(${CMAKE_SOURCE_DIR}/packaging/debian/debian.cmake)
else()
  include(${CMAKE_SOURCE_DIR}/packaging/windows/windows.cmake)
endif()
include(CPack)
