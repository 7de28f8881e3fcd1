# Windows: version resources of the shipped binaries and the installer, `cpack -G NSIS`:
# OrvaneProximity-<version>-win64-setup.exe.
enable_language(RC)

# Product, file version and description, seen in the file's properties and by installers.
function(orvane_version_resource target description)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
    set(ORVANE_RC_FILETYPE VFT_DLL)
    set(ORVANE_RC_FILENAME ${target}.dll)
  else()
    set(ORVANE_RC_FILETYPE VFT_APP)
    set(ORVANE_RC_FILENAME ${target}.exe)
  endif()
  set(ORVANE_RC_NAME ${target})
  set(ORVANE_RC_DESCRIPTION "${description}")
  set(rc ${CMAKE_BINARY_DIR}/version_resources/${target}.rc)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
orvane_version_resource(driver_OrvaneProximity "Orvane Proximity SteamVR driver")
orvane_version_resource(orvanectl "Orvane Proximity control client")
orvane_version_resource(orvane_halolight_ctl "Orvane Proximity Halolight companion daemon")
orvane_version_resource(orvane-devhost "Orvane Proximity development host")

# The installer: NSIS's own /D= and /S, an uninstaller and an entry in the installed programs.
set(CPACK_NSIS_PACKAGE_NAME "Orvane Proximity")
set(CPACK_NSIS_DISPLAY_NAME "Orvane Proximity for SteamVR")
set(CPACK_PACKAGE_INSTALL_DIRECTORY OrvaneProximity)
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY OrvaneProximity)
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_UNINSTALL_NAME Uninstall)
set(CPACK_NSIS_MODIFY_PATH OFF)
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_NSIS_INSTALLED_ICON_NAME "bin\\orvanectl.exe")
# packaging/cpack_generators.cmake makes it a 64-bit installer where NSIS has the stubs for one;
# the 32-bit one keeps to the 64-bit registry view.
set(ORVANE_NSIS_UNINSTALL_KEY "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\OrvaneProximity")
set(CPACK_NSIS_EXTRA_PREINSTALL_COMMANDS "SetRegView 64")
# Registration belongs to the user who runs the installer: orvanectl writes that user's registry.
set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS "
  DetailPrint \"Registering the driver with SteamVR\"
  nsExec::ExecToLog '\"$INSTDIR\\bin\\orvanectl.exe\" register'
  Pop $0
  StrCmp $0 \"0\" +2
    MessageBox MB_OK|MB_ICONINFORMATION \"The driver is installed but not registered with SteamVR. Start SteamVR once, then run:$\\r$\\n$\\\"$INSTDIR\\bin\\orvanectl.exe$\\\" register\" /SD IDOK
")
# The uninstaller reads what the installer wrote in the same view, unregisters, and then removes
# the files it installed; SteamVR's settings are not ours to touch. CPack's uninstaller would leave
# the vendor's key above ours; it goes once empty, as another product of ours may use it.
set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS "
  SetRegView 64
  ReadRegStr $START_MENU SHCTX \"${ORVANE_NSIS_UNINSTALL_KEY}\" \"StartMenu\"
  ReadRegStr $INSTALL_DESKTOP SHCTX \"${ORVANE_NSIS_UNINSTALL_KEY}\" \"InstallToDesktop\"
  DetailPrint \"Unregistering the driver from SteamVR\"
  nsExec::ExecToLog '\"$INSTDIR\\bin\\orvanectl.exe\" unregister'
  Pop $0
  DeleteRegKey SHCTX \"Software\\${CPACK_PACKAGE_VENDOR}\\${CPACK_PACKAGE_INSTALL_REGISTRY_KEY}\"
  DeleteRegKey /ifempty SHCTX \"Software\\${CPACK_PACKAGE_VENDOR}\"
")
set(CPACK_VERBATIM_VARIABLES ON)
