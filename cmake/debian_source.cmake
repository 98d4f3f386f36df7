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
