# libbz2, which decompresses the three blocks of a BDF (bsdiff) patch, as the target
# bzip2::bzip2. Linux: Debian's libbz2-dev. Windows builds cannot link Debian's Linux
# library, so they compile the same version from Debian's bzip2 source package, fetched at
# build time: the library's own seven files (the source has no CMake files to build it).

include(${CMAKE_CURRENT_LIST_DIR}/debian_source.cmake)
if(NOT WIN32)
  romwright_installed_library(bzip2::bzip2 bzlib.h bz2)
  return()
endif()

romwright_installed_source_version(BZIP2_VERSION libbz2-dev)
set(files blocksort.c huffman.c crctable.c randtable.c compress.c decompress.c bzlib.c)
romwright_fetch_debian_source(bzip2 bzip2 ${BZIP2_VERSION} FILES ${files} bzlib.h)
list(TRANSFORM files PREPEND ${BZIP2_SOURCE_DIR}/ OUTPUT_VARIABLE sources)

add_library(bzip2 STATIC ${sources})
add_library(bzip2::bzip2 ALIAS bzip2)
add_dependencies(bzip2 bzip2_source)
# Without BZ_EXPORT, bzlib.h declares its functions on Windows as pointers to be loaded from
# a DLL at run time; linked statically they are plain functions.
target_compile_definitions(bzip2 PUBLIC BZ_EXPORT)
target_compile_options(bzip2 PRIVATE -w)

# Users reach bzlib.h alone, as a system header.
set(BZIP2_INCLUDE_ROOT ${CMAKE_BINARY_DIR}/include/bzip2)
file(MAKE_DIRECTORY ${BZIP2_INCLUDE_ROOT})
file(CREATE_LINK ${BZIP2_SOURCE_DIR}/bzlib.h ${BZIP2_INCLUDE_ROOT}/bzlib.h SYMBOLIC)
target_include_directories(bzip2 SYSTEM INTERFACE ${BZIP2_INCLUDE_ROOT})
