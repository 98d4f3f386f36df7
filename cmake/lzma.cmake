# liblzma, xdelta3's LZMA secondary compressor, as the target lzma::lzma.
# Linux: Debian's liblzma-dev. Windows builds cannot link Debian's Linux library, so they
# compile the same version from Debian's xz-utils source package, fetched at build time and
# built with its own CMake files by the cross-compiler: the static library alone, without
# the xz programs or their translations.

if(NOT WIN32)
  find_path(LZMA_INCLUDE_DIR lzma.h REQUIRED)
  find_library(LZMA_LIBRARY lzma REQUIRED)
  add_library(lzma::lzma UNKNOWN IMPORTED GLOBAL)
  set_target_properties(lzma::lzma PROPERTIES
    IMPORTED_LOCATION ${LZMA_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${LZMA_INCLUDE_DIR})
  return()
endif()

include(ExternalProject)
include(${CMAKE_CURRENT_LIST_DIR}/debian_source.cmake)
find_package(Threads REQUIRED)
romwright_installed_source_version(LZMA_VERSION liblzma-dev)
set(LZMA_PREFIX ${CMAKE_BINARY_DIR}/lzma)
set(LZMA_SOURCE_DIR ${LZMA_PREFIX}/src/xz-utils)
set(LZMA_LIBRARY ${LZMA_PREFIX}/install/lib/liblzma${CMAKE_STATIC_LIBRARY_SUFFIX})
ExternalProject_Add(lzma_source
  PREFIX ${LZMA_PREFIX}
  SOURCE_DIR ${LZMA_SOURCE_DIR}
  INSTALL_DIR ${LZMA_PREFIX}/install
  DOWNLOAD_COMMAND ${ROMWRIGHT_FETCH_DEBIAN_SOURCE} xz-utils ${LZMA_VERSION} <SOURCE_DIR>
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}
    -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_INSTALL_PREFIX=<INSTALL_DIR>
    -DCMAKE_INSTALL_LIBDIR=lib
    -DBUILD_SHARED_LIBS=OFF
    -DBUILD_TESTING=OFF
    # xz and xzdec are built only where getopt_long is found: say it is not.
    -DHAVE_GETOPT_LONG=OFF
    -Wno-dev
  BUILD_BYPRODUCTS ${LZMA_LIBRARY})

# The include directory must exist when the build is generated, before the first build fills it.
file(MAKE_DIRECTORY ${LZMA_PREFIX}/install/include)
add_library(lzma::lzma STATIC IMPORTED GLOBAL)
set_target_properties(lzma::lzma PROPERTIES
  IMPORTED_LOCATION ${LZMA_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${LZMA_PREFIX}/install/include
  # lzma.h declares its functions dllimport unless told the library is static.
  INTERFACE_COMPILE_DEFINITIONS LZMA_API_STATIC
  INTERFACE_LINK_LIBRARIES Threads::Threads)
add_dependencies(lzma::lzma lzma_source)
