# expat, which reads the XML form of ROM databases, as the target expat::expat. Linux:
# Debian's libexpat1-dev. Windows builds cannot link Debian's Linux library, so they compile
# the same version from Debian's expat source package, fetched at build time: the library's
# three sources (the others are included by them) with a configuration header of our own,
# since the package's CMake files would also build its tools and tests.

include(${CMAKE_CURRENT_LIST_DIR}/debian_source.cmake)
if(NOT WIN32)
  romwright_installed_library(expat::expat expat.h expat)
  return()
endif()

romwright_installed_source_version(EXPAT_VERSION libexpat1-dev)
set(files xmlparse.c xmlrole.c xmltok.c)
list(TRANSFORM files PREPEND expat/lib/)
romwright_fetch_debian_source(expat expat ${EXPAT_VERSION}
  FILES ${files} expat/lib/expat.h expat/lib/expat_external.h)
list(TRANSFORM files PREPEND ${EXPAT_SOURCE_DIR}/ OUTPUT_VARIABLE sources)

add_library(expat STATIC ${sources})
add_library(expat::expat ALIAS expat)
add_dependencies(expat expat_source)
target_include_directories(expat PRIVATE ${CMAKE_CURRENT_LIST_DIR}/expat)
# A static library: no DLL imports, in expat's own headers or in ours.
target_compile_definitions(expat PUBLIC XML_STATIC)
target_compile_options(expat PRIVATE -w)

# Users reach expat.h and expat_external.h alone, as system headers.
set(EXPAT_INCLUDE_ROOT ${CMAKE_BINARY_DIR}/include/expat)
file(MAKE_DIRECTORY ${EXPAT_INCLUDE_ROOT})
foreach(header expat.h expat_external.h)
  file(CREATE_LINK ${EXPAT_SOURCE_DIR}/expat/lib/${header} ${EXPAT_INCLUDE_ROOT}/${header} SYMBOLIC)
endforeach()
target_include_directories(expat SYSTEM INTERFACE ${EXPAT_INCLUDE_ROOT})
