# CPack pre-build script: strips the ELF files of the staged package tree, keeping the
# module's version sections.
#
# CPack's own stripping (CPACK_STRIP_FILES) runs the toolchain's strip with no options,
# and LLVM's llvm-strip removes every section that is not loaded, ZU_VERSION and
# ZU_FILE_VERSION among them (GNU strip happens to keep them). Naming them with
# --keep-section, which both understand, keeps them whichever strip the toolchain brings.
#
# CPACK_ZU_STRIP is the strip program (the build's CMAKE_STRIP; `cpack -D CPACK_ZU_STRIP=...`
# chooses another); CPACK_ZU_KEEP_SECTIONS the sections to keep. An empty CPACK_ZU_STRIP
# leaves the files as they are.

if(NOT CPACK_ZU_STRIP)
  message(STATUS "zucollector: no strip program, the package is not stripped")
  return()
endif()

set(_zu_strip_command "${CPACK_ZU_STRIP}")
foreach(_zu_section IN LISTS CPACK_ZU_KEEP_SECTIONS)
  list(APPEND _zu_strip_command "--keep-section=${_zu_section}")
endforeach()

file(GLOB_RECURSE _zu_files LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(_zu_file IN LISTS _zu_files)
  if(IS_SYMLINK "${_zu_file}")
    continue()
  endif()
  file(READ "${_zu_file}" _zu_magic LIMIT 4 HEX)
  if(NOT _zu_magic STREQUAL "7f454c46")  # "\x7fELF"
    continue()
  endif()
  execute_process(COMMAND ${_zu_strip_command} "${_zu_file}"
    RESULT_VARIABLE _zu_rc ERROR_VARIABLE _zu_error)
  if(NOT _zu_rc EQUAL 0)
    message(FATAL_ERROR "zucollector: ${CPACK_ZU_STRIP} failed on ${_zu_file}: ${_zu_error}")
  endif()
endforeach()
message(STATUS "zucollector: stripped with ${CPACK_ZU_STRIP}, keeping ${CPACK_ZU_KEEP_SECTIONS}")
