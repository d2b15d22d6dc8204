# Installation and packages: `cpack` in a build folder makes the packages of its
# platform.
#
# Linux: one .deb per component of the installation, all from one build, each as a
# Debian reviewer expects it (lintian finds nothing to say): the programs, their
# manual pages, a machine-readable copyright file and a changelog, the Debian packages
# each needs worked out from the libraries it links. The window program's package,
# vellumite_VERSION_ARCH.deb, also carries its desktop entry, its AppStream metadata
# and its icon at every size, so that menus and software centres show it.
#
# Windows: a zip of the statically linked programs, the README and the licence.
if(NOT TARGET vellumite)
  return()
endif()

set(CPACK_PACKAGE_NAME vellumite)
set(CPACK_PACKAGE_VENDOR "Vellumite")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${VELLUMITE_MAINTAINER}")
set(CPACK_PACKAGE_HOMEPAGE_URL "${VELLUMITE_HOMEPAGE}")
set(CPACK_RESOURCE_FILE_README ${CMAKE_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")

if(WIN32)
  # Everything at the top of the zip: unpacked, vellumite.exe starts as it is. The
  # licence as .txt, which Windows opens on a double click.
  install(TARGETS vellumite vellumite-cli RUNTIME DESTINATION .)
  install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION .)
  install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_PACKAGE_FILE_NAME
    "vellumite-${PROJECT_VERSION}-windows-${CMAKE_SYSTEM_PROCESSOR}")
  include(CPack)
  return()
endif()

include(GNUInstallDirs)
find_program(VELLUMITE_GZIP gzip REQUIRED)
set(packaging_dir ${CMAKE_BINARY_DIR}/packaging)

# The files every package carries in its documentation folder. The copyright file
# takes the holder and the licence text from LICENSE (its first line "Copyright ...",
# an empty line, the licence), in the machine-readable form (DEP-5): every line
# indented by one space, an empty line written as " .".
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/LICENSE)
file(READ ${CMAKE_SOURCE_DIR}/LICENSE license)
if(NOT license MATCHES "^Copyright ([^\n]+)\n\n(.+[^\n])\n*$")
  message(FATAL_ERROR "LICENSE does not begin with a line \"Copyright ...\" and an empty line")
endif()
set(VELLUMITE_COPYRIGHT "${CMAKE_MATCH_1}")
string(REGEX REPLACE "\n(\n|$)" "\n.\\1" VELLUMITE_LICENSE_TEXT "${CMAKE_MATCH_2}")
string(REGEX REPLACE "\n(\n|$)" "\n.\\1" VELLUMITE_LICENSE_TEXT "${VELLUMITE_LICENSE_TEXT}")
string(REPLACE "\n" "\n " VELLUMITE_LICENSE_TEXT " ${VELLUMITE_LICENSE_TEXT}")
configure_file(${CMAKE_SOURCE_DIR}/resources/debian/copyright.in ${packaging_dir}/copyright @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/resources/debian/changelog.in ${packaging_dir}/changelog @ONLY)

# vellumite_gzip(FILE): FILE.gz beside FILE, made by the build, as Debian compresses
# documentation: the best compression, no name or time stamp in it, so the same input
# gives the same bytes.
function(vellumite_gzip file)
  get_filename_component(name ${file} NAME)
  add_custom_command(OUTPUT ${file}.gz
    COMMAND ${VELLUMITE_GZIP} -9 -n -k -f ${file}
    DEPENDS ${file}
    COMMENT "Compressing ${name}"
    VERBATIM)
  string(MAKE_C_IDENTIFIER "compress_${name}" target)
  add_custom_target(${target} ALL DEPENDS ${file}.gz)
endfunction()
vellumite_gzip(${packaging_dir}/changelog)

# vellumite_manual_page(PAGE COMPONENT component): installs the manual page PAGE (a
# file NAME.SECTION, written or made by the build) compressed, with a component.
function(vellumite_manual_page page)
  cmake_parse_arguments(ARG "" "COMPONENT" "" ${ARGN})
  vellumite_gzip(${page})
  string(REGEX MATCH "[0-9]$" section ${page})
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section}
    COMPONENT ${ARG_COMPONENT})
endfunction()

# vellumite_debian_package(COMPONENT PACKAGE SUMMARY DESCRIPTION): the installation's
# COMPONENT becomes the Debian package PACKAGE (PACKAGE_VERSION_ARCH.deb), with the
# one-line SUMMARY and the longer DESCRIPTION, and its copyright file and changelog.
set(CPACK_COMPONENTS_ALL "")
function(vellumite_debian_package component package summary description)
  install(FILES ${packaging_dir}/copyright ${packaging_dir}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
  string(TOUPPER ${component} key)
  set(CPACK_DEBIAN_${key}_PACKAGE_NAME ${package} PARENT_SCOPE)
  set(CPACK_DEBIAN_${key}_DESCRIPTION "${summary}\n${description}" PARENT_SCOPE)
  if(NOT package STREQUAL CPACK_PACKAGE_NAME)
    # Built from the same source as the others; the changelog is that source's.
    set(CPACK_DEBIAN_${key}_PACKAGE_SOURCE ${CPACK_PACKAGE_NAME} PARENT_SCOPE)
  endif()
  set(CPACK_COMPONENTS_ALL ${CPACK_COMPONENTS_ALL} ${component} PARENT_SCOPE)
endfunction()

# --- The window program: vellumite_VERSION_ARCH.deb
install(TARGETS vellumite RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT vellumite)
# The desktop's menu picks the entry up from share/applications; its Exec=vellumite
# and Icon=vellumite are found through PATH and the icon theme. The entry's name is
# the program's AppStream id, and the AppStream metadata names the entry.
install(FILES ${CMAKE_SOURCE_DIR}/resources/vellumite.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications RENAME ${VELLUMITE_APP_ID}.desktop
  COMPONENT vellumite)
configure_file(${CMAKE_SOURCE_DIR}/resources/vellumite.metainfo.xml.in
  ${packaging_dir}/${VELLUMITE_APP_ID}.metainfo.xml @ONLY)
install(FILES ${packaging_dir}/${VELLUMITE_APP_ID}.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT vellumite)
# The icon at every size make_art.py draws, and as SVG; 48 pixels is the program's
# own icon.png.
set(icon_theme ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
foreach(size 16 24 32 48 64 128 256)
  set(icon ${CMAKE_SOURCE_DIR}/resources/icons/vellumite-${size}.png)
  if(size EQUAL 48)
    set(icon ${CMAKE_SOURCE_DIR}/resources/icon.png)
  endif()
  install(FILES ${icon} DESTINATION ${icon_theme}/${size}x${size}/apps RENAME vellumite.png
    COMPONENT vellumite)
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/resources/icons/vellumite.svg
  DESTINATION ${icon_theme}/scalable/apps COMPONENT vellumite)
configure_file(${CMAKE_SOURCE_DIR}/resources/vellumite.1.in ${packaging_dir}/vellumite.1 @ONLY)
vellumite_manual_page(${packaging_dir}/vellumite.1 COMPONENT vellumite)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vellumite
  COMPONENT vellumite)
vellumite_debian_package(vellumite vellumite
  "fill a drive's free space with throw-away files (desktop program)"
  "Vellumite writes fill files of a chosen size and number (all 0x00, all 0xFF or
pseudo-random bytes) into a folder of your choice, one 1 MiB block at a time.
Once the drive is nearly full and the files are deleted again, its free space
has been overwritten. Vellumite never deletes the fill files itself.
.
This package holds the desktop program, with its menu entry and icons.")

# --- The command line: vellumite-cli_VERSION_ARCH.deb, for machines without a desktop;
# it links no Qt or X library, so neither is among its dependencies.
install(TARGETS vellumite-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT cli)
# The manual page that cli/ makes from --help.
vellumite_manual_page(${CMAKE_BINARY_DIR}/vellumite-cli.1 COMPONENT cli)
add_dependencies(compress_vellumite_cli_1 vellumite-cli-manual)
# Where bash-completion looks for a command's completion when it is first used.
install(FILES ${CMAKE_SOURCE_DIR}/resources/completion/vellumite-cli.bash
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME vellumite-cli
  COMPONENT cli)
# The units that wipe a volume's free space monthly, shipped and never enabled (as
# fstrim.timer runs a trim), where Debian's systemd looks for a package's units.
install(FILES "${CMAKE_SOURCE_DIR}/resources/systemd/vellumite-wipe@.service"
  "${CMAKE_SOURCE_DIR}/resources/systemd/vellumite-wipe@.timer"
  DESTINATION lib/systemd/system COMPONENT cli)
# What every --json event holds, for validators (JSON Schema 2020-12).
install(FILES ${CMAKE_SOURCE_DIR}/docs/vellumite-events.schema.json
  DESTINATION ${CMAKE_INSTALL_DATADIR}/vellumite-cli COMPONENT cli)
vellumite_debian_package(cli vellumite-cli
  "fill a drive's free space with throw-away files (command line)"
  "Vellumite writes fill files of a chosen size and number (all 0x00, all 0xFF or
pseudo-random bytes) into a directory, one 1 MiB block at a time, so that the
drive's free space is overwritten once they are deleted.
.
This package holds the command-line program vellumite-cli, for servers, virtual
machines and scripts: progress on the terminal or as JSON lines, and an exit
status that tells a script how the run ended. It needs no desktop.
Its systemd units wipe a volume's free space once a month when enabled, as
fstrim.timer trims.")

# Every install rule so far belongs to a package: cpack would leave out the files of a
# component that no package takes (an install rule without COMPONENT, for one).
get_cmake_property(installed_components COMPONENTS)
list(REMOVE_ITEM installed_components ${CPACK_COMPONENTS_ALL})
if(installed_components)
  message(FATAL_ERROR "Installed files of no package, component(s): ${installed_components}")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VELLUMITE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies (libc6, the Qt 6 runtime, ...) as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
