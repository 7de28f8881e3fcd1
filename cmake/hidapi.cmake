# hidapi: on Windows the pinned 0.15.0 sources, compiled static; on Linux our own hidraw calls
# behind Debian's hidapi header.
add_library(orvane_hidapi_headers INTERFACE)
if(WIN32)
  if(NOT EXISTS "${ORVANE_HIDAPI_SOURCE_DIR}/windows/hid.c")
    message(FATAL_ERROR "ORVANE_HIDAPI_SOURCE_DIR must point at the hidapi 0.15.0 sources (scripts/setup.sh fetches them)")
  endif()
  add_library(orvane_hidapi STATIC "${ORVANE_HIDAPI_SOURCE_DIR}/windows/hid.c")
  target_include_directories(orvane_hidapi PUBLIC "${ORVANE_HIDAPI_SOURCE_DIR}/hidapi"
                                                  "${ORVANE_HIDAPI_SOURCE_DIR}/windows")
  target_compile_definitions(orvane_hidapi PUBLIC HID_API_NO_EXPORT_DEFINE)
  # Third-party code: its warnings are not ours to fix.
  target_compile_options(orvane_hidapi PRIVATE -w)
  target_include_directories(orvane_hidapi_headers INTERFACE "${ORVANE_HIDAPI_SOURCE_DIR}/hidapi")
  target_compile_definitions(orvane_hidapi_headers INTERFACE HID_API_NO_EXPORT_DEFINE)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(HIDAPI_HIDRAW REQUIRED hidapi-hidraw)
  target_include_directories(orvane_hidapi_headers INTERFACE ${HIDAPI_HIDRAW_INCLUDE_DIRS})
  # The calls the driver makes, over hidraw (platform/hidraw_device_posix.cpp says why); Debian's
  # hidapi gives only its header. The sysfs lookup it uses is in the platform library.
  add_library(orvane_hidapi STATIC "${CMAKE_SOURCE_DIR}/platform/hidraw_device_posix.cpp")
  target_include_directories(orvane_hidapi PRIVATE "${CMAKE_SOURCE_DIR}")
  target_link_libraries(orvane_hidapi PUBLIC orvane_hidapi_headers PRIVATE orvane_platform)
endif()
