# Build-time tools: programs that run on the build machine while the project is
# built (the local-content compressor, the icon maker). A native build makes
# them as ordinary targets; a cross build compiles them with the build
# machine's own compiler, since its target compiler makes programs for Windows.
# ALL builds the tool with the project (a tool that tests run, not the build).
#
#   korvel_host_tool(NAME [ALL] SOURCES file... [LIBS -lname...] [TARGET_LIBS target...])
#
# defines ${NAME}_COMMAND (what to run in a custom command), ${NAME}_DEPENDS
# (what that command depends on) and ${NAME}_FILE (the program's path).
function(korvel_host_tool name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "ALL" "" "SOURCES;LIBS;TARGET_LIBS")
  if(NOT CMAKE_CROSSCOMPILING)
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_TARGET_LIBS} korvel_warnings)
    set(${name}_FILE $<TARGET_FILE:${name}> PARENT_SCOPE)
    set(${name}_COMMAND ${name} PARENT_SCOPE)
    set(${name}_DEPENDS ${name} PARENT_SCOPE)
    return()
  endif()
  find_program(KORVEL_HOST_CXX NAMES g++ c++ REQUIRED NO_CMAKE_FIND_ROOT_PATH)
  set(output ${CMAKE_BINARY_DIR}/host-tools/${name})
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/host-tools
    COMMAND ${KORVEL_HOST_CXX} -std=c++23 -O2 -Wall -Wextra -Werror ${ARG_SOURCES} -o ${output} ${ARG_LIBS}
    DEPENDS ${ARG_SOURCES}
    COMMENT "Building the build-time tool ${name}"
    VERBATIM)
  if(ARG_ALL)
    add_custom_target(${name}_host ALL DEPENDS ${output})
  else()
    add_custom_target(${name}_host DEPENDS ${output})
  endif()
  set(${name}_FILE ${output} PARENT_SCOPE)
  set(${name}_COMMAND ${output} PARENT_SCOPE)
  set(${name}_DEPENDS ${output} ${name}_host PARENT_SCOPE)
endfunction()
