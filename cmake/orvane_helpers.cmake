# Adds this platform's side of a seam: platform/<name>_win32.cpp or platform/<name>_posix.cpp.
function(orvane_platform_sources)
  foreach(name IN LISTS ARGN)
    target_sources(orvane_platform PRIVATE ${CMAKE_SOURCE_DIR}/platform/${name}_${ORVANE_PLATFORM}.cpp)
  endforeach()
endfunction()

# Links the whole of a layer's library, with only what it declares it uses, into a shared library
# that may leave nothing undefined: a call into a layer above (or into one it does not name) fails
# this link. The sanitizer and fuzzer runtimes resolve from the executable, so those builds skip it.
function(orvane_layer_link_check layer)
  if(ORVANE_SANITIZE OR ORVANE_BUILD_FUZZERS)
    return()
  endif()
  add_library(${layer}_link_check SHARED ${CMAKE_SOURCE_DIR}/cmake/layer_link_check.cpp)
  target_link_libraries(${layer}_link_check PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${layer}>")
  set_target_properties(${layer}_link_check PROPERTIES ORVANE_HID_LIBRARY orvane_hidapi)
  if(NOT WIN32)
    target_link_options(${layer}_link_check PRIVATE "-Wl,--no-undefined")
  endif()
  set_target_properties(${layer}_link_check PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/link_check RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/link_check
    ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/link_check)
endfunction()

# A loadable driver library: the entry point, the driver's code and a hidapi implementation.
# Exports HmdDriverFactory and nothing else; named without the "lib" prefix, as the host expects.
function(orvane_add_driver_library name hid_library)
  add_library(${name} SHARED ${CMAKE_SOURCE_DIR}/driver/driver_entry.cpp)
  target_link_libraries(${name} PRIVATE orvane_core)
  set_target_properties(${name} PROPERTIES ORVANE_HID_LIBRARY ${hid_library})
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
