# liblzma, xdelta3's LZMA secondary compressor, as the target lzma::lzma.
# Linux: Debian's liblzma-dev. Windows builds cannot link Debian's Linux library, so they
# compile the same version from Debian's xz-utils source package, fetched at build time and
# built with its own CMake files by the cross-compiler: the static library alone, without
# the xz programs or their translations.

include(${CMAKE_CURRENT_LIST_DIR}/debian_source.cmake)
if(NOT WIN32)
  romwright_installed_library(lzma::lzma lzma.h lzma)
  return()
endif()

find_package(Threads REQUIRED)
romwright_debian_cmake_library(lzma::lzma lzma xz-utils liblzma-dev
  liblzma${CMAKE_STATIC_LIBRARY_SUFFIX}
  -DBUILD_TESTING=OFF
  # xz and xzdec are built only where getopt_long is found: say it is not.
  -DHAVE_GETOPT_LONG=OFF)
set_target_properties(lzma::lzma PROPERTIES
  # lzma.h declares its functions dllimport unless told the library is static.
  INTERFACE_COMPILE_DEFINITIONS LZMA_API_STATIC
  INTERFACE_LINK_LIBRARIES Threads::Threads)
