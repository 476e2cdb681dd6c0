# Run by cpack before it makes the Debian package (CPACK_PRE_BUILD_SCRIPTS): the package's
# Depends, computed by dpkg-shlibdeps from the staged ELF files, as CPack's own
# shlibdeps step does, but without that step's ldconfig maintainer scripts.
#
# In: CPACK_TEMPORARY_DIRECTORY (the staged tree), CPACK_ZU_DPKG_SHLIBDEPS,
# CPACK_ZU_PRIVATE_LIBDIR (where the package's own libraries are, below the stage).
# Out: CPACK_DEBIAN_PACKAGE_DEPENDS.

# The ELF files of the stage, found by their magic number.
file(GLOB_RECURSE _zu_staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
set(_zu_elf_files)
foreach(_zu_file IN LISTS _zu_staged)
  if(NOT IS_SYMLINK "${_zu_file}")
    file(READ "${_zu_file}" _zu_magic LIMIT 4 HEX)
    if(_zu_magic STREQUAL "7f454c46")
      list(APPEND _zu_elf_files "${_zu_file}")
    endif()
  endif()
endforeach()
if(NOT _zu_elf_files)
  message(FATAL_ERROR "DebianDepends: no ELF file in ${CPACK_TEMPORARY_DIRECTORY}")
endif()

# dpkg-shlibdeps wants a debian/control in its working directory; it reads nothing from
# it here. The package's own libraries are found in the stage (-l); they belong to no
# installed package, so their missing package information is no error.
set(_zu_work "${CPACK_TOPLEVEL_DIRECTORY}/zu-shlibdeps")
file(REMOVE_RECURSE "${_zu_work}")
file(WRITE "${_zu_work}/debian/control" "")
execute_process(
  COMMAND "${CPACK_ZU_DPKG_SHLIBDEPS}" -O --ignore-missing-info
          "-l${CPACK_TEMPORARY_DIRECTORY}${CPACK_ZU_PRIVATE_LIBDIR}"
          ${_zu_elf_files}
  WORKING_DIRECTORY "${_zu_work}"
  RESULT_VARIABLE _zu_result
  OUTPUT_VARIABLE _zu_output
  ERROR_VARIABLE _zu_errors)
file(REMOVE_RECURSE "${_zu_work}")
if(NOT _zu_result EQUAL 0)
  message(FATAL_ERROR "DebianDepends: dpkg-shlibdeps failed:\n${_zu_errors}")
endif()
if(NOT _zu_output MATCHES "shlibs:Depends=([^\n]*)")
  message(FATAL_ERROR "DebianDepends: dpkg-shlibdeps gave no dependencies: ${_zu_output}")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
message(STATUS "DebianDepends: ${CPACK_DEBIAN_PACKAGE_DEPENDS}")
