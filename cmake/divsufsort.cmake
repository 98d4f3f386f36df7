# libdivsufsort, the suffix sorter behind BPS patch making, as the target divsufsort::divsufsort.
# Linux: Debian's libdivsufsort-dev. Windows builds cannot link Debian's Linux library, so they
# compile the same version from Debian's source package, fetched at build time and built with
# its own CMake files by the cross-compiler (a static library).

include(${CMAKE_CURRENT_LIST_DIR}/debian_source.cmake)
if(NOT WIN32)
  romwright_installed_library(divsufsort::divsufsort divsufsort.h divsufsort)
  return()
endif()

romwright_debian_cmake_library(divsufsort::divsufsort divsufsort libdivsufsort libdivsufsort-dev
  ${CMAKE_STATIC_LIBRARY_PREFIX}divsufsort${CMAKE_STATIC_LIBRARY_SUFFIX}
  -DBUILD_EXAMPLES=OFF -DUSE_OPENMP=OFF)
