# The third-party libraries of the Windows build, as imported targets with
# the names the Linux build gets from pkg-config and find_package:
#   korvel_json, korvel_asio (header-only: Debian's own headers),
#   korvel_icu, korvel_brotli, korvel_curl (static, from scripts/windows-deps.sh).

# The header-only libraries are the same source for every target: Debian's
# headers are used through a folder of links made here, so that the cross
# compiler sees those headers and nothing else of the build machine's /usr/include.
set(KORVEL_HOST_HEADERS "${CMAKE_BINARY_DIR}/host-headers")
file(MAKE_DIRECTORY "${KORVEL_HOST_HEADERS}")
foreach(entry asio.hpp asio nlohmann)
  if(NOT EXISTS "/usr/include/${entry}")
    message(FATAL_ERROR "/usr/include/${entry} is missing: scripts/setup.sh installs it")
  endif()
  if(NOT EXISTS "${KORVEL_HOST_HEADERS}/${entry}")
    file(CREATE_LINK "/usr/include/${entry}" "${KORVEL_HOST_HEADERS}/${entry}" SYMBOLIC)
  endif()
endforeach()
add_library(korvel_json INTERFACE)
target_include_directories(korvel_json SYSTEM INTERFACE "${KORVEL_HOST_HEADERS}")
add_library(korvel_asio INTERFACE)
target_include_directories(korvel_asio SYSTEM INTERFACE "${KORVEL_HOST_HEADERS}")
target_link_libraries(korvel_asio INTERFACE ws2_32 mswsock)

# The cross-built libraries: where scripts/windows-deps.sh put them.
if(DEFINED ENV{KORVEL_WINDOWS_DEPS})
  set(_deps_default "$ENV{KORVEL_WINDOWS_DEPS}")
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(_deps_default "$ENV{XDG_CACHE_HOME}/korvel/windows-deps")
else()
  set(_deps_default "$ENV{HOME}/.cache/korvel/windows-deps")
endif()
set(KORVEL_WINDOWS_DEPS "${_deps_default}" CACHE PATH "the cache of scripts/windows-deps.sh")
if(NOT EXISTS "${KORVEL_WINDOWS_DEPS}/deps.cmake")
  message(FATAL_ERROR "The Windows libraries are not built: run scripts/windows-deps.sh "
    "(looked in ${KORVEL_WINDOWS_DEPS})")
endif()
include("${KORVEL_WINDOWS_DEPS}/deps.cmake")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${KORVEL_WINDOWS_DEPS}/deps.cmake")

function(korvel_static_library target prefix)
  add_library(${target} INTERFACE)
  target_include_directories(${target} SYSTEM INTERFACE "${prefix}/include")
  foreach(name ${ARGN})
    if(NOT EXISTS "${prefix}/lib/${name}")
      message(FATAL_ERROR "${prefix}/lib/${name} is missing: run scripts/windows-deps.sh")
    endif()
    target_link_libraries(${target} INTERFACE "${prefix}/lib/${name}")
  endforeach()
endfunction()

# ICU: static libraries and their data; its headers then declare nothing as
# imported from a DLL.
korvel_static_library(korvel_icu "${KORVEL_WINDOWS_ICU_PREFIX}" libsicuin.a libsicuuc.a libsicudt.a)
target_compile_definitions(korvel_icu INTERFACE U_STATIC_IMPLEMENTATION)
target_link_libraries(korvel_icu INTERFACE advapi32)

korvel_static_library(korvel_brotli "${KORVEL_WINDOWS_BROTLI_PREFIX}"
  libbrotlienc-static.a libbrotlidec-static.a libbrotlicommon-static.a)

# libcurl with Schannel: the system's TLS and certificate store.
korvel_static_library(korvel_curl "${KORVEL_WINDOWS_CURL_PREFIX}" libcurl.a)
target_compile_definitions(korvel_curl INTERFACE CURL_STATICLIB)
target_link_libraries(korvel_curl INTERFACE ws2_32 crypt32 secur32 bcrypt advapi32 iphlpapi)
