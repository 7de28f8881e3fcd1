# The Debian package, `cpack -G DEB`: orvane-proximity_<version>_amd64.deb.
set(ORVANE_DEB_DIR ${CMAKE_SOURCE_DIR}/packaging/debian)
set(ORVANE_DEB_BUILD ${CMAKE_BINARY_DIR}/debian)

# Where udev reads rules shipped by packages.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/60-orvane-proximity.rules DESTINATION /usr/lib/udev/rules.d
        COMPONENT deb EXCLUDE_FROM_ALL)
# orvanectl on the PATH, a relative link into the package's folder.
file(MAKE_DIRECTORY ${ORVANE_DEB_BUILD})
file(CREATE_LINK ../lib/orvane-proximity/bin/orvanectl ${ORVANE_DEB_BUILD}/orvanectl SYMBOLIC)
install(FILES ${ORVANE_DEB_BUILD}/orvanectl DESTINATION /usr/bin COMPONENT deb EXCLUDE_FROM_ALL)
# Documentation: compressed as Debian does it, without names or times in the gzip header.
find_program(ORVANE_GZIP gzip REQUIRED)
configure_file(${ORVANE_DEB_DIR}/changelog ${ORVANE_DEB_BUILD}/changelog @ONLY)
configure_file(${ORVANE_DEB_DIR}/orvanectl.1 ${ORVANE_DEB_BUILD}/orvanectl.1 COPYONLY)
foreach(doc changelog orvanectl.1)
  add_custom_command(OUTPUT ${ORVANE_DEB_BUILD}/${doc}.gz
                     COMMAND ${ORVANE_GZIP} -9nc ${ORVANE_DEB_BUILD}/${doc} > ${ORVANE_DEB_BUILD}/${doc}.gz
                     DEPENDS ${ORVANE_DEB_BUILD}/${doc} VERBATIM)
endforeach()
add_custom_target(orvane_deb_docs ALL DEPENDS ${ORVANE_DEB_BUILD}/changelog.gz ${ORVANE_DEB_BUILD}/orvanectl.1.gz)
install(FILES ${ORVANE_DEB_DIR}/README ${ORVANE_DEB_DIR}/copyright ${ORVANE_DEB_BUILD}/changelog.gz
        DESTINATION /usr/share/doc/orvane-proximity COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${ORVANE_DEB_BUILD}/orvanectl.1.gz DESTINATION /usr/share/man/man1 COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/orvanectl.bash-completion DESTINATION /usr/share/bash-completion/completions
        RENAME orvanectl COMPONENT deb EXCLUDE_FROM_ALL)

set(CPACK_DEBIAN_PACKAGE_NAME orvane-proximity)
set(CPACK_DEBIAN_FILE_NAME "orvane-proximity_${PROJECT_VERSION}_amd64.deb")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Orvane <support@orvane.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends from what the binaries link (libc6), as dpkg-shlibdeps reads it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS udev)
# The synopsis is CPACK_PACKAGE_DESCRIPTION_SUMMARY; cpack indents these lines.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "A server-side SteamVR driver plug-in. It attaches to the headset that
another driver provides and gives it presence sensing from the headset's
USB proximity sensor, IPD management from the headset's lighthouse
calibration, and the Halolight, a strip of LEDs reached over USB serial
or the network.

The package holds the driver folder, the orvanectl command-line client
and udev rules that give the logged-in user access to the sensor and the
LED board. Each user registers the driver with SteamVR once, with
`orvanectl register`.")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${ORVANE_DEB_DIR}/postinst ${ORVANE_DEB_DIR}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
