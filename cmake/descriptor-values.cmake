# The program's identity as the descriptor's sources write it: it is written
# once, there, and read from there by the build (the version resource, the
# packages) rather than written a second time. The configure step stops if a
# value is no longer found, or if the version is not the project's own.
#
#   include(cmake/descriptor-values.cmake)
#
# Sets KORVEL_DESCRIPTOR_PRODUCT_NAME, _VERSION, _IDENTIFIER, _AUTHORS and
# _DESCRIPTION.
include_guard(GLOBAL)

function(korvel_descriptor_value file pattern out)
  file(STRINGS ${CMAKE_SOURCE_DIR}/${file} lines REGEX "${pattern}")
  # An edit of the file configures the build again.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${file})
  list(LENGTH lines count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "descriptor values: expected one line matching `${pattern}` in ${file}, found ${count}")
  endif()
  string(REGEX MATCH "${pattern}" _ "${lines}")
  set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()
korvel_descriptor_value(descriptor/descriptor.h [[std::string productName = "([^"]+)"]] KORVEL_DESCRIPTOR_PRODUCT_NAME)
korvel_descriptor_value(descriptor/descriptor.h [[std::string version = "([^"]+)"]] KORVEL_DESCRIPTOR_VERSION)
korvel_descriptor_value(descriptor/descriptor.h [[std::string identifier = "([^"]+)"]] KORVEL_DESCRIPTOR_IDENTIFIER)
korvel_descriptor_value(descriptor/descriptor.cpp [[\.authors = "([^"]+)"]] KORVEL_DESCRIPTOR_AUTHORS)
korvel_descriptor_value(descriptor/descriptor.cpp [[\.description = "([^"]+)"]] KORVEL_DESCRIPTOR_DESCRIPTION)
if(NOT KORVEL_DESCRIPTOR_VERSION MATCHES "^${PROJECT_VERSION_MAJOR}\\.${PROJECT_VERSION_MINOR}\\.${PROJECT_VERSION_PATCH}([-+]|$)")
  message(FATAL_ERROR "descriptor values: the descriptor's version ${KORVEL_DESCRIPTOR_VERSION} "
                      "is not the project's version ${PROJECT_VERSION}")
endif()
