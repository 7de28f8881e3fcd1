# `cmake --install` lays out the SteamVR driver folder OrvaneProximity/.
if(WIN32)
  set(ORVANE_BIN_SUBDIR win64)
else()
  set(ORVANE_BIN_SUBDIR linux64)
endif()
install(FILES ${CMAKE_SOURCE_DIR}/packaging/driver.vrdrivermanifest DESTINATION OrvaneProximity)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/default.vrsettings DESTINATION OrvaneProximity/resources/settings)
install(TARGETS driver_OrvaneProximity
        LIBRARY DESTINATION OrvaneProximity/bin/${ORVANE_BIN_SUBDIR}
        RUNTIME DESTINATION OrvaneProximity/bin/${ORVANE_BIN_SUBDIR})
# The companion daemon the driver starts, next to the library, with its configuration.
install(TARGETS orvane_halolight_ctl RUNTIME DESTINATION OrvaneProximity/bin/${ORVANE_BIN_SUBDIR})
install(FILES ${CMAKE_SOURCE_DIR}/tools/halolight_ctl/orvane_halolight_ctl.conf
        DESTINATION OrvaneProximity/bin/${ORVANE_BIN_SUBDIR})
if(NOT WIN32)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/60-orvane-proximity.rules DESTINATION OrvaneProximity/resources/udev)
endif()
# The command-line client goes beside the driver folder, in bin/.
install(TARGETS orvanectl RUNTIME DESTINATION bin)
if(NOT WIN32)
  # Where bash-completion looks under the prefix (/usr/share/... for a package).
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/orvanectl.bash-completion DESTINATION share/bash-completion/completions
          RENAME orvanectl)
endif()

# `cpack` makes the release archive of this platform: OrvaneProximity-<version>-win64.zip or
# -linux64.tar.gz, holding the driver folder and bin/orvanectl.
set(CPACK_PACKAGE_NAME OrvaneProximity)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Orvane")
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "OrvaneProximity-${PROJECT_VERSION}-win64")
else()
  set(CPACK_GENERATOR TGZ)
  set(CPACK_PACKAGE_FILE_NAME "OrvaneProximity-${PROJECT_VERSION}-linux64")
endif()
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES OFF)
include(CPack)
