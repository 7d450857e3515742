# The resources of the Windows program: its icon (the logo, rendered by a
# build-time tool), its application manifest and its version resource.
#
#   include(cmake/windows-resources.cmake)     at file scope (it enables RC)
#   korvel_add_windows_resources(TARGET)       for each program that carries them
#
# The version resource is filled with the descriptor's values
# (cmake/descriptor-values.cmake).
include_guard(GLOBAL)
enable_language(RC)
include(${CMAKE_CURRENT_LIST_DIR}/host-tools.cmake)

include(${CMAKE_CURRENT_LIST_DIR}/descriptor-values.cmake)

# The icon: tools/icon_maker.cpp renders the logo at 16, 32, 48 and 256 pixels.
if(CMAKE_CROSSCOMPILING)
  korvel_host_tool(korvel_icon_maker SOURCES ${CMAKE_SOURCE_DIR}/tools/icon_maker.cpp LIBS -lz)
else()
  find_package(ZLIB REQUIRED)
  korvel_host_tool(korvel_icon_maker SOURCES ${CMAKE_SOURCE_DIR}/tools/icon_maker.cpp TARGET_LIBS ZLIB::ZLIB)
endif()
set(KORVEL_LOGO_SVG ${CMAKE_SOURCE_DIR}/resources/local/assets/korvel.svg)
set(KORVEL_WINDOWS_ICON ${CMAKE_BINARY_DIR}/generated/app/windows/korvel.ico)
add_custom_command(
  OUTPUT ${KORVEL_WINDOWS_ICON}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated/app/windows
  COMMAND ${korvel_icon_maker_COMMAND} ${KORVEL_LOGO_SVG} ${KORVEL_WINDOWS_ICON}
  DEPENDS ${korvel_icon_maker_DEPENDS} ${KORVEL_LOGO_SVG}
  COMMENT "Rendering the program's icon"
  VERBATIM)
add_custom_target(korvel_windows_icon DEPENDS ${KORVEL_WINDOWS_ICON})

# A value in a resource script's quotes: a quote is written twice.
function(korvel_rc_string out value)
  string(REPLACE "\"" "\"\"" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

function(korvel_add_windows_resources target)
  korvel_rc_string(KORVEL_RC_PRODUCT_NAME "${KORVEL_DESCRIPTOR_PRODUCT_NAME}")
  korvel_rc_string(KORVEL_RC_VERSION "${KORVEL_DESCRIPTOR_VERSION}")
  korvel_rc_string(KORVEL_RC_IDENTIFIER "${KORVEL_DESCRIPTOR_IDENTIFIER}")
  korvel_rc_string(KORVEL_RC_AUTHORS "${KORVEL_DESCRIPTOR_AUTHORS}")
  korvel_rc_string(KORVEL_RC_DESCRIPTION "${KORVEL_DESCRIPTOR_DESCRIPTION}")
  set(KORVEL_RC_VERSION_NUMBERS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  set(KORVEL_RC_FILE_NAME "${name}${CMAKE_EXECUTABLE_SUFFIX}")
  set(KORVEL_RC_ICON ${KORVEL_WINDOWS_ICON})
  set(KORVEL_RC_MANIFEST ${CMAKE_SOURCE_DIR}/app/windows/korvel.exe.manifest)

  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.rc)
  configure_file(${CMAKE_SOURCE_DIR}/app/windows/korvel.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  # windres reports no dependencies: the files the script names are listed here.
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${KORVEL_WINDOWS_ICON};${KORVEL_RC_MANIFEST}")
  add_dependencies(${target} korvel_windows_icon)
endfunction()
