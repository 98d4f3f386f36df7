# libdivsufsort, the suffix sorter behind BPS patch making, as the target divsufsort::divsufsort.
# Linux: Debian's libdivsufsort-dev. Windows builds cannot link Debian's Linux library, so they
# compile the same version from Debian's source package, fetched at build time and built with
# its own CMake files by the cross-compiler (a static library).

if(NOT WIN32)
  find_path(DIVSUFSORT_INCLUDE_DIR divsufsort.h REQUIRED)
  find_library(DIVSUFSORT_LIBRARY divsufsort REQUIRED)
  add_library(divsufsort::divsufsort UNKNOWN IMPORTED GLOBAL)
  set_target_properties(divsufsort::divsufsort PROPERTIES
    IMPORTED_LOCATION ${DIVSUFSORT_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${DIVSUFSORT_INCLUDE_DIR})
  return()
endif()

include(ExternalProject)
include(${CMAKE_CURRENT_LIST_DIR}/debian_source.cmake)
romwright_installed_source_version(DIVSUFSORT_VERSION libdivsufsort-dev)
set(DIVSUFSORT_PREFIX ${CMAKE_BINARY_DIR}/divsufsort)
set(DIVSUFSORT_SOURCE_DIR ${DIVSUFSORT_PREFIX}/src/libdivsufsort)
set(DIVSUFSORT_LIBRARY ${DIVSUFSORT_PREFIX}/install/lib/${CMAKE_STATIC_LIBRARY_PREFIX}divsufsort${CMAKE_STATIC_LIBRARY_SUFFIX})
ExternalProject_Add(divsufsort_source
  PREFIX ${DIVSUFSORT_PREFIX}
  SOURCE_DIR ${DIVSUFSORT_SOURCE_DIR}
  INSTALL_DIR ${DIVSUFSORT_PREFIX}/install
  DOWNLOAD_COMMAND ${ROMWRIGHT_FETCH_DEBIAN_SOURCE} libdivsufsort ${DIVSUFSORT_VERSION} <SOURCE_DIR>
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}
    -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_INSTALL_PREFIX=<INSTALL_DIR>
    -DCMAKE_INSTALL_LIBDIR=lib
    -DBUILD_SHARED_LIBS=OFF
    -DBUILD_EXAMPLES=OFF
    -DUSE_OPENMP=OFF
    -Wno-dev
  BUILD_BYPRODUCTS ${DIVSUFSORT_LIBRARY})

# The include directory must exist when the build is generated, before the first build fills it.
file(MAKE_DIRECTORY ${DIVSUFSORT_PREFIX}/install/include)
add_library(divsufsort::divsufsort STATIC IMPORTED GLOBAL)
set_target_properties(divsufsort::divsufsort PROPERTIES
  IMPORTED_LOCATION ${DIVSUFSORT_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${DIVSUFSORT_PREFIX}/install/include)
add_dependencies(divsufsort::divsufsort divsufsort_source)
