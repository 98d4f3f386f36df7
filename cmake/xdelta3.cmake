# xdelta3's library (VCDIFF with xdelta3's secondary compressors DJW, FGK and LZMA; decoder
# and encoder) as the static library xdelta3::xdelta3, on every platform compiled from one
# version of Debian's xdelta3 source package (Debian ships the program, not the library),
# fetched at build time. Our patches in scripts/debian-source-patches/ add
# xd3_config.lzma_memlimit, the memory each LZMA decoder may use, and a null check.
#
# xdelta3.c is the whole library and defines short macros, so it is compiled alone, with
# its own flags and no warnings. Its header xdelta3.h is C without extern "C", defines
# macros of its own too (feature macros and, on Windows, WINVER before <windows.h>), and
# its structures depend on the definitions below, which users get with the target: include
# it in one source file that wraps it, as extern "C" { #include <xdelta3.h> }.

include(${CMAKE_CURRENT_LIST_DIR}/debian_source.cmake)
include(CheckTypeSize)

set(XDELTA3_VERSION 3.0.11-dfsg-1.2)
file(GLOB XDELTA3_PATCHES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/scripts/debian-source-patches/xdelta3-*.patch)
romwright_fetch_debian_source(xdelta3 xdelta3 ${XDELTA3_VERSION}
  FILES xdelta3.c xdelta3.h DEPENDS ${XDELTA3_PATCHES})

check_type_size("size_t" XDELTA3_SIZEOF_SIZE_T LANGUAGE C)
check_type_size("unsigned int" XDELTA3_SIZEOF_UNSIGNED_INT LANGUAGE C)
check_type_size("unsigned long" XDELTA3_SIZEOF_UNSIGNED_LONG LANGUAGE C)
check_type_size("unsigned long long" XDELTA3_SIZEOF_UNSIGNED_LONG_LONG LANGUAGE C)

add_library(xdelta3 STATIC ${XDELTA3_SOURCE_DIR}/xdelta3.c)
add_library(xdelta3::xdelta3 ALIAS xdelta3)
add_dependencies(xdelta3 xdelta3_source)
target_compile_definitions(xdelta3
  PUBLIC
    # What the structures in xdelta3.h depend on: the same for the library and its users.
    SIZEOF_SIZE_T=${XDELTA3_SIZEOF_SIZE_T}
    SIZEOF_UNSIGNED_INT=${XDELTA3_SIZEOF_UNSIGNED_INT}
    SIZEOF_UNSIGNED_LONG=${XDELTA3_SIZEOF_UNSIGNED_LONG}
    SIZEOF_UNSIGNED_LONG_LONG=${XDELTA3_SIZEOF_UNSIGNED_LONG_LONG}
    XD3_USE_LARGEFILE64=1  # 64-bit file offsets (xoff_t) everywhere, 32-bit Windows included
    XD3_ENCODER=1
    XD3_DEBUG=0
  PRIVATE
    SECONDARY_DJW=1
    SECONDARY_FGK=1
    SECONDARY_LZMA=1
    # Otherwise the encoder compares bytes an int at a time through misaligned pointers,
    # which C leaves undefined (UndefinedBehaviorSanitizer stops on it).
    UNALIGNED_OK=0
    # The library alone: no command-line program, no self-tests.
    XD3_MAIN=0
    REGRESSION_TEST=0)
set_target_properties(xdelta3 PROPERTIES C_STANDARD 99 C_EXTENSIONS OFF)
target_compile_options(xdelta3 PRIVATE -w)
# It reads patches from anywhere: checked by the sanitizers like our own code, and
# instrumented for the fuzzer in the fuzzing build.
if(ROMWRIGHT_SANITIZE)
  target_compile_options(xdelta3 PRIVATE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(xdelta3 INTERFACE -fsanitize=address,undefined)
endif()
if(ROMWRIGHT_FUZZ)
  target_compile_options(xdelta3 PRIVATE
    -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
endif()
target_link_libraries(xdelta3 PRIVATE lzma::lzma)

# Users reach xdelta3.h alone, as a system header: its own warnings stay out of their builds.
set(XDELTA3_INCLUDE_ROOT ${CMAKE_BINARY_DIR}/include/xdelta3)
file(MAKE_DIRECTORY ${XDELTA3_INCLUDE_ROOT})
file(CREATE_LINK ${XDELTA3_SOURCE_DIR}/xdelta3.h ${XDELTA3_INCLUDE_ROOT}/xdelta3.h SYMBOLIC)
target_include_directories(xdelta3 SYSTEM INTERFACE ${XDELTA3_INCLUDE_ROOT})
