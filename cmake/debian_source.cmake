# Libraries compiled from Debian's source packages, fetched at build time by
# scripts/fetch-debian-source.sh (apt with private lists; our own patches from
# scripts/debian-source-patches/ applied after Debian's).

set(ROMWRIGHT_FETCH_DEBIAN_SOURCE ${CMAKE_SOURCE_DIR}/scripts/fetch-debian-source.sh)

# The version of the source package that the installed binary package PACKAGE was built
# from: a Windows build compiles what the Linux build links, so both behave alike.
function(romwright_installed_source_version out package)
  execute_process(COMMAND dpkg-query -W -f=\${source:Version} ${package}
    OUTPUT_VARIABLE version RESULT_VARIABLE failed ERROR_QUIET)
  if(failed OR version STREQUAL "")
    message(FATAL_ERROR "${package} is not installed: run scripts/deps.sh test")
  endif()
  set(${out} ${version} PARENT_SCOPE)
endfunction()

# romwright_fetch_debian_source(NAME PACKAGE VERSION FILES FILE... [DEPENDS FILE...]): the
# target NAME_source, which fetches Debian's source package PACKAGE at VERSION into
# ${CMAKE_BINARY_DIR}/NAME/source the first time the build needs it (again when a DEPENDS
# file changes). FILES are the fetched files the build uses, relative to that directory.
# Sets <NAME>_SOURCE_DIR, and <NAME>_STAMP, the file that says the fetch is done (NAME in
# capitals).
function(romwright_fetch_debian_source name package version)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "" "FILES;DEPENDS")
  set(dir ${CMAKE_BINARY_DIR}/${name}/source)
  set(stamp ${CMAKE_BINARY_DIR}/${name}/fetched.stamp)
  list(TRANSFORM arg_FILES PREPEND ${dir}/ OUTPUT_VARIABLE byproducts)
  add_custom_command(
    OUTPUT ${stamp}
    BYPRODUCTS ${byproducts}
    COMMAND ${ROMWRIGHT_FETCH_DEBIAN_SOURCE} ${package} ${version} ${dir}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${ROMWRIGHT_FETCH_DEBIAN_SOURCE} ${arg_DEPENDS}
    COMMENT "Fetching Debian's ${package} ${version} source"
    VERBATIM)
  add_custom_target(${name}_source DEPENDS ${stamp})
  string(TOUPPER ${name} upper)
  set(${upper}_SOURCE_DIR ${dir} PARENT_SCOPE)
  set(${upper}_STAMP ${stamp} PARENT_SCOPE)
endfunction()

# romwright_installed_library(TARGET HEADER NAME): the imported library TARGET from the
# system's own copy (Linux: the Debian -dev package), found by its HEADER and library NAME.
function(romwright_installed_library target header name)
  string(MAKE_C_IDENTIFIER ${name} id)
  find_path(${id}_include_dir ${header} REQUIRED)
  find_library(${id}_library ${name} REQUIRED)
  add_library(${target} UNKNOWN IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION ${${id}_library}
    INTERFACE_INCLUDE_DIRECTORIES ${${id}_include_dir})
endfunction()

# romwright_debian_cmake_library(TARGET NAME PACKAGE DEV_PACKAGE LIBRARY_FILE [CMAKE_ARG...]):
# the imported static library TARGET, built (for the Windows builds) by the cross-compiler
# from Debian's source package PACKAGE at the version of the installed DEV_PACKAGE, with the
# package's own CMake files and the given arguments, under ${CMAKE_BINARY_DIR}/NAME. Sets
# <NAME>_SOURCE_DIR and <NAME>_LIBRARY (NAME in capitals) for the packaging, which ships the
# sources' notices.
function(romwright_debian_cmake_library target name package dev_package library_file)
  include(ExternalProject)
  romwright_installed_source_version(version ${dev_package})
  set(prefix ${CMAKE_BINARY_DIR}/${name})
  set(library ${prefix}/install/lib/${library_file})
  ExternalProject_Add(${name}_source
    PREFIX ${prefix}
    SOURCE_DIR ${prefix}/src/${package}
    INSTALL_DIR ${prefix}/install
    DOWNLOAD_COMMAND ${ROMWRIGHT_FETCH_DEBIAN_SOURCE} ${package} ${version} <SOURCE_DIR>
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}
      -DCMAKE_BUILD_TYPE=Release
      -DCMAKE_INSTALL_PREFIX=<INSTALL_DIR>
      -DCMAKE_INSTALL_LIBDIR=lib
      -DBUILD_SHARED_LIBS=OFF
      -Wno-dev
      ${ARGN}
    BUILD_BYPRODUCTS ${library})
  # The include directory must exist when the build is generated, before the first build
  # fills it.
  file(MAKE_DIRECTORY ${prefix}/install/include)
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION ${library}
    INTERFACE_INCLUDE_DIRECTORIES ${prefix}/install/include)
  add_dependencies(${target} ${name}_source)
  string(TOUPPER ${name} upper)
  set(${upper}_SOURCE_DIR ${prefix}/src/${package} PARENT_SCOPE)
  set(${upper}_LIBRARY ${library} PARENT_SCOPE)
endfunction()
