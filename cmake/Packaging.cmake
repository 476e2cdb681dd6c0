# The Debian package of the installed tree: the module and the framework libraries in
# ${ZU_INSTALL_LIBDIR}, zucollect in bin, the catalog in ${ZU_INSTALL_DATADIR}.
#
#   cmake --build build && (cd build && cpack -G DEB)   # zucollector_4.3.4125_<arch>.deb
#
# The package's architecture is the target's, so that a cross build for aarch64 gives an
# arm64 package. Its dependencies are computed by dpkg-shlibdeps where it can read the
# target's libraries (a native build on Debian); a cross build lists them instead.
#
# The package keeps Debian's rules as lintian checks them: a maintainer with a real mail
# address (ZU_PACKAGE_MAINTAINER), a machine-readable copyright file, a changelog, the
# manual page, and no ldconfig call (the libraries are private, in lib/zucollector).

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zucollector)
set(CPACK_PACKAGE_VERSION
  "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}")
set(CPACK_PACKAGE_VENDOR "zucollector")
set(ZU_PACKAGE_MAINTAINER "zucollector maintainers <zucollector@example.org>" CACHE STRING
  "The package's maintainer: a name and a mail address that reaches them")
set(CPACK_PACKAGE_CONTACT "${ZU_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZU_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "diagnostic collector module of an endpoint-inspection framework")
# CPack puts the summary before this as the synopsis; this is the extended description,
# which must not repeat it, in lines of at most 80 columns.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "libzucollector.so.4 answers the framework's diagnostic collection request\n\
(method 60005) with a JSON report of the machine: the framework's\n\
configuration, the device identity, user, virtualization and operating system,\n\
and the detected security products. The package carries the module, the\n\
framework libraries it runs on, the product catalog, the report's JSON Schema,\n\
and zucollect, a host program that loads the module and prints its report.")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The libraries are private to the package (lib/zucollector, found through run paths), so
# the package has no shlibs file. The package is stripped by cmake/PackageStrip.cmake
# rather than by CPack, which would run the toolchain's strip without options: llvm-strip
# then removes the module's version sections, which are not loaded.
set(CPACK_STRIP_FILES OFF)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/PackageStrip.cmake)
set(CPACK_ZU_STRIP "${CMAKE_STRIP}")
set(CPACK_ZU_KEEP_SECTIONS ZU_VERSION ZU_FILE_VERSION)

# Debian's names of the target processors.
function(zu_debian_architecture out)
  if(NOT CMAKE_CROSSCOMPILING)
    find_program(ZU_DPKG dpkg)
    if(ZU_DPKG)
      execute_process(COMMAND ${ZU_DPKG} --print-architecture
        OUTPUT_VARIABLE arch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
      if(rc EQUAL 0 AND arch)
        set(${out} ${arch} PARENT_SCOPE)
        return()
      endif()
    endif()
  endif()
  string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" processor)
  set(names
    "x86_64=amd64" "amd64=amd64" "aarch64=arm64" "arm64=arm64" "i386=i386" "i686=i386"
    "armv7l=armhf" "armv7-a=armhf" "ppc64le=ppc64el" "riscv64=riscv64" "s390x=s390x")
  foreach(entry IN LISTS names)
    string(REPLACE "=" ";" pair "${entry}")
    list(GET pair 0 name)
    list(GET pair 1 arch)
    if(processor STREQUAL name)
      set(${out} ${arch} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "No Debian architecture known for processor ${CMAKE_SYSTEM_PROCESSOR}")
endfunction()
zu_debian_architecture(CPACK_DEBIAN_PACKAGE_ARCHITECTURE)

# CPack's own dpkg-shlibdeps step also adds maintainer scripts that call ldconfig for any
# library below usr/lib, which a private library directory must not have; so the
# dependencies are computed by a script of ours that runs before the package is made.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
find_program(ZU_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(NOT CMAKE_CROSSCOMPILING AND ZU_DPKG_SHLIBDEPS)
  set(CPACK_ZU_DPKG_SHLIBDEPS "${ZU_DPKG_SHLIBDEPS}")
  set(CPACK_ZU_PRIVATE_LIBDIR "${CPACK_PACKAGING_INSTALL_PREFIX}/${ZU_INSTALL_LIBDIR}")
  list(APPEND CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/DebianDepends.cmake")
else()
  # libnettle8: the live readers' HMAC (framework/zulive).
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1, libnettle8")
endif()

# The rpm reader loads librpm and libsqlite3 only when it meets an rpm database, so
# dpkg-shlibdeps does not see them: the package recommends the packages that hold them.
find_program(ZU_DPKG_QUERY dpkg-query)
if(ZU_LIVE_HAVE_RPM AND ZU_DPKG_QUERY)
  set(_zu_recommends)
  foreach(_zu_library IN ITEMS "${pkgcfg_lib_ZU_RPM_rpm}" "${pkgcfg_lib_ZU_RPM_sqlite3}")
    get_filename_component(_zu_library "${_zu_library}" REALPATH)
    execute_process(COMMAND "${ZU_DPKG_QUERY}" -S "${_zu_library}" OUTPUT_VARIABLE _zu_owner
                    RESULT_VARIABLE _zu_failed ERROR_QUIET)
    if(NOT _zu_failed AND _zu_owner MATCHES "^([^:, ]+)")
      list(APPEND _zu_recommends "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  list(JOIN _zu_recommends ", " CPACK_DEBIAN_PACKAGE_RECOMMENDS)
  unset(_zu_recommends)
endif()

# The documents Debian asks of every package, in usr/share/doc/zucollector: the copyright
# file and, for a native package, changelog.gz, compressed without a time stamp (-9n).
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in
  ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
zu_gzip(${CMAKE_BINARY_DIR}/packaging/changelog ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  zu_changelog)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
unset(_zu_libs)
unset(_zu_target)

include(CPack)
