# The installers: the Windows setup program (NSIS, made by scripts/package.sh
# from the windows build's korvel.exe) and the Linux package (CPack, .deb).
# docs/install.md describes both.
#
#   include(cmake/packaging.cmake)   once, at file scope, before the programs
#
# Writes ${CMAKE_BINARY_DIR}/packaging/identity.env: the product's identity as
# shell assignments, for scripts/package.sh. The targets and install rules that
# need the programs are made at the end of the top directory, once they exist.
include_guard(GLOBAL)

# The identity, as the descriptor's sources write it.
include(${CMAKE_CURRENT_LIST_DIR}/descriptor-values.cmake)
set(KORVEL_PACKAGE_NAME "${KORVEL_DESCRIPTOR_PRODUCT_NAME}")
set(KORVEL_PACKAGE_VERSION "${KORVEL_DESCRIPTOR_VERSION}")
set(KORVEL_PACKAGE_IDENTIFIER "${KORVEL_DESCRIPTOR_IDENTIFIER}")
set(KORVEL_PACKAGE_PUBLISHER "${KORVEL_DESCRIPTOR_AUTHORS}")
set(KORVEL_PACKAGE_DESCRIPTION "${KORVEL_DESCRIPTOR_DESCRIPTION}")
foreach(value NAME VERSION IDENTIFIER PUBLISHER DESCRIPTION)
  if(KORVEL_PACKAGE_${value} MATCHES "['\"$`\\\\]")
    message(FATAL_ERROR "packaging: the ${value} `${KORVEL_PACKAGE_${value}}` holds a quote, $, ` or \\")
  endif()
endforeach()

set(KORVEL_PACKAGING_DIR ${CMAKE_BINARY_DIR}/packaging)
file(CONFIGURE OUTPUT ${KORVEL_PACKAGING_DIR}/identity.env CONTENT [[
# Written by cmake/packaging.cmake from the descriptor; read by scripts/package.sh.
product_name='@KORVEL_PACKAGE_NAME@'
product_version='@KORVEL_PACKAGE_VERSION@'
product_identifier='@KORVEL_PACKAGE_IDENTIFIER@'
product_publisher='@KORVEL_PACKAGE_PUBLISHER@'
product_description='@KORVEL_PACKAGE_DESCRIPTION@'
version_numbers='@PROJECT_VERSION_MAJOR@.@PROJECT_VERSION_MINOR@.@PROJECT_VERSION_PATCH@.0'
]] @ONLY)

function(korvel_packaging_windows)
  # The setup's helper that checks a downloaded bootstrapper's signature.
  add_executable(korvel_signature_check ${CMAKE_SOURCE_DIR}/packaging/windows/signature_check.cpp)
  target_compile_definitions(korvel_signature_check PRIVATE UNICODE _UNICODE _WIN32_WINNT=0x0A00)
  target_link_libraries(korvel_signature_check PRIVATE wintrust crypt32 version korvel_warnings)
  target_link_options(korvel_signature_check PRIVATE -s -static)
  # What goes into the setup, for scripts/package.sh.
  file(GENERATE OUTPUT ${KORVEL_PACKAGING_DIR}/windows.env CONTENT
"program='$<TARGET_FILE:korvel>'
icon='${KORVEL_WINDOWS_ICON}'
signature_check='$<TARGET_FILE:korvel_signature_check>'
")
  if(KORVEL_TESTS)
    # The setup's tests put this where Microsoft's bootstrapper would be.
    add_executable(korvel_bootstrapper_standin ${CMAKE_SOURCE_DIR}/tests/packaging/bootstrapper_standin.cpp
                   ${CMAKE_SOURCE_DIR}/tests/packaging/bootstrapper_standin.rc)
    target_link_libraries(korvel_bootstrapper_standin PRIVATE korvel_warnings)
    target_link_options(korvel_bootstrapper_standin PRIVATE -static)
    # The check with stand-ins for Microsoft's roots, for the tests only (no
    # test can make a chain under Microsoft's own roots).
    add_executable(korvel_signature_check_test_roots ${CMAKE_SOURCE_DIR}/packaging/windows/signature_check.cpp)
    target_compile_definitions(korvel_signature_check_test_roots PRIVATE UNICODE _UNICODE _WIN32_WINNT=0x0A00
                               KORVEL_SIGNATURE_CHECK_TEST_ROOTS)
    target_link_libraries(korvel_signature_check_test_roots PRIVATE wintrust crypt32 version korvel_warnings)
    target_link_options(korvel_signature_check_test_roots PRIVATE -static)
  endif()
endfunction()

function(korvel_packaging_linux)
  include(GNUInstallDirs)
  # The program only: korvel-dev, the web team's shell, has no install rule and
  # so is never in the package.
  install(TARGETS korvel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  set(linux ${CMAKE_SOURCE_DIR}/packaging/linux)
  install(FILES ${linux}/${KORVEL_PACKAGE_IDENTIFIER}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${linux}/${KORVEL_PACKAGE_IDENTIFIER}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

  # The icons: the logo on a square canvas for the scalable one, and the 48
  # pixel image of the Windows icon's maker (taken out of its icon by icotool).
  find_package(ZLIB REQUIRED)
  korvel_host_tool(korvel_icon_maker SOURCES ${CMAKE_SOURCE_DIR}/tools/icon_maker.cpp TARGET_LIBS ZLIB::ZLIB)
  set_target_properties(korvel_icon_maker PROPERTIES EXCLUDE_FROM_ALL ON)
  set(icons ${KORVEL_PACKAGING_DIR}/icons)
  set(svg ${icons}/${KORVEL_PACKAGE_IDENTIFIER}.svg)
  set(png ${icons}/${KORVEL_PACKAGE_IDENTIFIER}.png)
  add_custom_command(
    OUTPUT ${svg} ${png}
    COMMAND ${CMAKE_COMMAND} -DLOGO=${CMAKE_SOURCE_DIR}/resources/local/assets/korvel.svg -DOUTPUT=${svg}
            -P ${CMAKE_SOURCE_DIR}/packaging/linux/square_svg.cmake
    COMMAND ${korvel_icon_maker_COMMAND} ${CMAKE_SOURCE_DIR}/resources/local/assets/korvel.svg ${icons}/korvel.ico
    COMMAND icotool --extract --width=48 --height=48 --bit-depth=32 --output=${png} ${icons}/korvel.ico
    DEPENDS ${korvel_icon_maker_DEPENDS} ${CMAKE_SOURCE_DIR}/resources/local/assets/korvel.svg
            ${CMAKE_SOURCE_DIR}/packaging/linux/square_svg.cmake
    COMMENT "Rendering the package's icons"
    VERBATIM)
  add_custom_target(korvel_package_icons DEPENDS ${svg} ${png})
  install(FILES ${svg} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/48x48/apps)

  # Debian's documentation files (the copyright and the changelog) and the
  # manual page, compressed as the policy asks.
  set(changelog ${KORVEL_PACKAGING_DIR}/changelog.gz)
  set(manual ${KORVEL_PACKAGING_DIR}/korvel.1.gz)
  add_custom_command(
    OUTPUT ${changelog} ${manual}
    COMMAND sh -c "gzip -9 -n -c \"$1\" >\"$2\"" - ${linux}/changelog ${changelog}
    COMMAND sh -c "gzip -9 -n -c \"$1\" >\"$2\"" - ${linux}/korvel.1 ${manual}
    DEPENDS ${linux}/changelog ${linux}/korvel.1
    VERBATIM)
  add_custom_target(korvel_package_changelog DEPENDS ${changelog} ${manual})
  install(FILES ${linux}/copyright ${changelog} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/korvel)
  install(FILES ${manual} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME korvel)
  set(CPACK_PACKAGE_VERSION ${KORVEL_PACKAGE_VERSION})
  set(CPACK_PACKAGE_VENDOR ${KORVEL_PACKAGE_PUBLISHER})
  set(CPACK_PACKAGE_CONTACT "${KORVEL_PACKAGE_PUBLISHER} <support@${KORVEL_MAKER_APEX}>")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop client of the ${KORVEL_PACKAGE_NAME} web application")
  set(CPACK_PACKAGE_DESCRIPTION
      "${KORVEL_PACKAGE_DESCRIPTION}: the desktop client of ${KORVEL_PACKAGE_NAME}, one window that\nshows the ${KORVEL_PACKAGE_NAME} web application.")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEBIAN_PACKAGE_SECTION web)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://${KORVEL_PRODUCT_APEX}/)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # What the libraries load at run time, beyond what they link: GLib's proxy
  # resolver for the engine's own page loads (glib-networking), and libproxy's
  # readers of GNOME's proxy settings and its PAC runner for the native requests.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "glib-networking, libproxy1-plugin-gsettings, libproxy1-plugin-webkit")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_OUTPUT_FILE_PREFIX ${KORVEL_PACKAGING_DIR})
  set(CPACK_PACKAGE_DIRECTORY ${KORVEL_PACKAGING_DIR}/cpack)
  # The control files with the modes Debian's policy gives them.
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  include(CPack)
endfunction()

function(korvel_packaging_targets)
  if(KORVEL_FUZZ OR NOT TARGET korvel)
    return()
  endif()
  if(WIN32)
    korvel_packaging_windows()
  else()
    korvel_packaging_linux()
  endif()
endfunction()
cmake_language(DEFER CALL korvel_packaging_targets)
