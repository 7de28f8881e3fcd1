# Adds this platform's side of a seam: platform/<name>_win32.cpp or platform/<name>_posix.cpp.
function(orvane_platform_sources)
  foreach(name IN LISTS ARGN)
    target_sources(orvane_core PRIVATE ${CMAKE_SOURCE_DIR}/platform/${name}_${ORVANE_PLATFORM}.cpp)
  endforeach()
endfunction()

# A loadable driver library: the entry point, the driver's code and a hidapi implementation.
# Exports HmdDriverFactory and nothing else; named without the "lib" prefix, as the host expects.
function(orvane_add_driver_library name hid_library)
  add_library(${name} SHARED ${CMAKE_SOURCE_DIR}/driver/driver_entry.cpp)
  target_link_libraries(${name} PRIVATE orvane_core ${hid_library})
  set_target_properties(${name} PROPERTIES PREFIX "")
  if(NOT WIN32)
    target_link_options(${name} PRIVATE
      "-Wl,--version-script=${CMAKE_SOURCE_DIR}/driver/driver_exports.map" "-Wl,--exclude-libs,ALL")
    if(NOT ORVANE_SANITIZE)
      # The sanitizer runtimes resolve from the executable, so only plain builds can insist on this.
      target_link_options(${name} PRIVATE "-Wl,--no-undefined")
    endif()
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${CMAKE_SOURCE_DIR}/driver/driver_exports.map)
  endif()
  orvane_static_runtime(${name})
endfunction()

# Links the C++ runtime into a shipped binary, so that it runs beside (or inside) a process with
# another libstdc++. Windows builds do this in the toolchain file; the sanitizer runtimes need the
# shared one. Dropping the runtime's unused sections also drops what they would ask of glibc
# (arc4random, 2.36), which keeps the oldest glibc we need at 2.35.
function(orvane_static_runtime name)
  if(NOT WIN32 AND NOT ORVANE_SANITIZE)
    target_link_options(${name} PRIVATE -static-libstdc++ -static-libgcc -Wl,--gc-sections)
  endif()
endfunction()
