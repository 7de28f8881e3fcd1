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
# A per-user install: it asks for no elevation, installs into %LOCALAPPDATA%\Programs by default and
# enters itself under HKCU, so that the user who runs it is the one registered with SteamVR, never
# an administrator whose password was typed in (packaging/cpack_generators.cmake edits CMake's
# script to that end).
set(CPACK_NSIS_PACKAGE_NAME "Orvane Proximity")
set(CPACK_NSIS_DISPLAY_NAME "Orvane Proximity for SteamVR")
set(CPACK_PACKAGE_INSTALL_DIRECTORY OrvaneProximity)
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY OrvaneProximity)
set(CPACK_NSIS_INSTALL_ROOT "$LOCALAPPDATA\\Programs")
set(CPACK_NSIS_UNINSTALL_NAME Uninstall)
set(CPACK_NSIS_MODIFY_PATH OFF)
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_NSIS_INSTALLED_ICON_NAME "bin\\orvanectl.exe")
# packaging/cpack_generators.cmake makes it a 64-bit installer where NSIS has the stubs for one;
# the 32-bit one keeps to the 64-bit registry view.
set(ORVANE_NSIS_UNINSTALL_KEY "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\OrvaneProximity")
# An install for all users by an earlier installer (its entry under HKLM, or its folder under
# Program Files) stays where it is, as only an administrator may remove it; the install says so,
# and `orvanectl register` takes that copy out of the user's path registry in favour of this one.
set(CPACK_NSIS_EXTRA_PREINSTALL_COMMANDS "
  SetRegView 64
  StrCmp $ORVANE_EARLIER \"\" +2
    DetailPrint $ORVANE_EARLIER
  StrCpy $ORVANE_ALL_USERS \"\"
  ReadRegStr $ORVANE_SCAN HKLM \"${ORVANE_NSIS_UNINSTALL_KEY}\" \"UninstallString\"
  StrCmp $ORVANE_SCAN \"\" 0 orvane_all_users_entry
    IfFileExists \"$PROGRAMFILES64\\OrvaneProximity\\*.*\" 0 orvane_all_users_done
    StrCpy $ORVANE_SCAN \"$PROGRAMFILES64\\OrvaneProximity\\Uninstall.exe\"
  orvane_all_users_entry:
  ; The folder of its uninstaller, quoted or not.
  StrCpy $ORVANE_CHAR $ORVANE_SCAN 1
  StrCmp $ORVANE_CHAR '\"' 0 +2
    StrCpy $ORVANE_SCAN $ORVANE_SCAN -1 1
  StrLen $ORVANE_AT $ORVANE_SCAN
  orvane_all_users_parent:
    IntOp $ORVANE_AT $ORVANE_AT - 1
    IntCmp $ORVANE_AT 0 orvane_all_users_done orvane_all_users_done
    StrCpy $ORVANE_CHAR $ORVANE_SCAN 1 $ORVANE_AT
    StrCmp $ORVANE_CHAR \"\\\" 0 orvane_all_users_parent
  StrCpy $ORVANE_SCAN $ORVANE_SCAN $ORVANE_AT
  StrCpy $ORVANE_ALL_USERS \"An earlier install for all users is in $ORVANE_SCAN. It stays, as only an administrator may remove it (uninstall it from the installed programs as an administrator); this install is yours and takes its place in your SteamVR registration.\"
  DetailPrint $ORVANE_ALL_USERS
  MessageBox MB_OK|MB_ICONINFORMATION $ORVANE_ALL_USERS /SD IDOK
  orvane_all_users_done:
")
# Registration through orvanectl, which writes the registry of the user running it. install.log
# beside the uninstaller is UTF-8 (with a byte order mark) throughout, so that a folder named in any
# script stays whole: FileWrite would put the installer's lines in the ANSI code page, and nsExec
# reads orvanectl's output through it too, so orvanectl appends what it said itself (--log). When
# the system did not start it (nsExec tells no reason), the log says so; a silent install that
# could not register ends with exit code 3.
set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS "
  !macro ORVANE_LOG_TEXT handle text
    Push $R7
    Push $R8
    Push $R9
    StrCpy $R9 \"\${text}\"
    System::Call 'kernel32::WideCharToMultiByte(i 65001, i 0, w R9, i -1, p 0, i 0, p 0, p 0) i .R8'
    System::Alloc $R8
    Pop $R7
    System::Call 'kernel32::WideCharToMultiByte(i 65001, i 0, w R9, i -1, p R7, i R8, p 0, p 0)'
    IntOp $R8 $R8 - 1
    System::Call 'kernel32::WriteFile(p \${handle}, p R7, i R8, *i 0, p 0)'
    System::Free $R7
    Pop $R9
    Pop $R8
    Pop $R7
  !macroend
  DetailPrint \"Registering the driver with SteamVR\"
  FileOpen $2 \"$INSTDIR\\install.log\" w
  FileWriteByte $2 239
  FileWriteByte $2 187
  FileWriteByte $2 191
  StrCmp $ORVANE_EARLIER \"\" orvane_log_earlier_done
    !insertmacro ORVANE_LOG_TEXT $2 \"$ORVANE_EARLIER$\\r$\\n\"
  orvane_log_earlier_done:
  StrCmp $ORVANE_ALL_USERS \"\" orvane_log_all_users_done
    !insertmacro ORVANE_LOG_TEXT $2 \"$ORVANE_ALL_USERS$\\r$\\n\"
  orvane_log_all_users_done:
  !insertmacro ORVANE_LOG_TEXT $2 \"orvanectl register: \"
  FileClose $2
  nsExec::ExecToStack '\"$INSTDIR\\bin\\orvanectl.exe\" --log \"$INSTDIR\\install.log\" register'
  Pop $0
  Pop $1
  StrCmp $0 \"error\" 0 orvane_log_started
    StrCpy $1 \"the system did not start $INSTDIR\\bin\\orvanectl.exe$\\r$\\n\"
    FileOpen $2 \"$INSTDIR\\install.log\" a
    FileSeek $2 0 END
    !insertmacro ORVANE_LOG_TEXT $2 $1
    FileClose $2
  orvane_log_started:
  DetailPrint $1
  StrCmp $0 \"0\" registered
    MessageBox MB_OK|MB_ICONEXCLAMATION \"The driver is installed but not registered with SteamVR:$\\r$\\n$1$\\r$\\nStart SteamVR once, close it, then run:$\\r$\\n$\\\"$INSTDIR\\bin\\orvanectl.exe$\\\" register\" /SD IDOK
    IfSilent 0 registered
      SetErrorLevel 3
  registered:
")
# The uninstaller reads what the installer wrote in the same view, unregisters, and then removes
# the files it installed; SteamVR's settings are not ours to touch. An unregister that failed is
# said, and a silent uninstall then ends with exit code 3. CPack's uninstaller would leave the
# vendor's key above ours; it goes once empty, as another product of ours may use it.
set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS "
  SetRegView 64
  ReadRegStr $START_MENU SHCTX \"${ORVANE_NSIS_UNINSTALL_KEY}\" \"StartMenu\"
  ReadRegStr $INSTALL_DESKTOP SHCTX \"${ORVANE_NSIS_UNINSTALL_KEY}\" \"InstallToDesktop\"
  DetailPrint \"Unregistering the driver from SteamVR\"
  nsExec::ExecToStack '\"$INSTDIR\\bin\\orvanectl.exe\" unregister'
  Pop $0
  Pop $1
  StrCmp $0 \"error\" 0 +2
    StrCpy $1 \"the system did not start $INSTDIR\\bin\\orvanectl.exe$\\r$\\n\"
  DetailPrint $1
  StrCmp $0 \"0\" unregistered
    MessageBox MB_OK|MB_ICONEXCLAMATION \"The driver could not be unregistered from SteamVR:$\\r$\\n$1$\\r$\\nRemove its folder from external_drivers in openvrpaths.vrpath by hand.\" /SD IDOK
    SetErrorLevel 3
  unregistered:
  Delete \"$INSTDIR\\install.log\"
  DeleteRegKey SHCTX \"Software\\${CPACK_PACKAGE_VENDOR}\\${CPACK_PACKAGE_INSTALL_REGISTRY_KEY}\"
  DeleteRegKey /ifempty SHCTX \"Software\\${CPACK_PACKAGE_VENDOR}\"
")
set(CPACK_VERBATIM_VARIABLES ON)
