# The module signed as it is built, where a signing key is given; unsigned without one.
#
#   cmake -S . -B build -DZU_SIGNING_KEY=/path/to/release.key     (release.pub beside it)
#
# After every link of the module, zusign appends its signing block (docs/module-signature.md)
# and checks it against the public key, which goes into the build tree's trusted keys
# (build/share/zucollector/keys/) and is installed into share/zucollector/keys/, where the
# installed zucollect finds it. No key is ever built in. Install without --strip: stripping
# rewrites the module and drops the block (a package strips first and signs afterwards, as
# debian/rules does). In a cross build zusign runs under the build's emulator.
set(ZU_SIGNING_KEY "" CACHE FILEPATH "Private key (PREFIX.key of zusign keygen) that signs the module; empty: unsigned")

# zu_sign_module(TARGET): signs the module file that TARGET builds, when ZU_SIGNING_KEY is set.
function(zu_sign_module target)
  if(NOT ZU_SIGNING_KEY)
    return()
  endif()
  if(NOT ZU_SIGNING_KEY MATCHES "\\.key$")
    message(FATAL_ERROR "ZU_SIGNING_KEY must name a private key file PREFIX.key: ${ZU_SIGNING_KEY}")
  endif()
  string(REGEX REPLACE "\\.key$" ".pub" public "${ZU_SIGNING_KEY}")
  foreach(file ${ZU_SIGNING_KEY} ${public})
    if(NOT EXISTS ${file})
      message(FATAL_ERROR "ZU_SIGNING_KEY: ${file} does not exist (zusign keygen PREFIX makes both)")
    endif()
  endforeach()
  get_filename_component(name ${public} NAME)
  set(keys ${CMAKE_BINARY_DIR}/share/zucollector/keys)
  add_dependencies(${target} zusign)
  # Another key signs the module anew.
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${ZU_SIGNING_KEY} ${public})
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND zusign sign ${ZU_SIGNING_KEY} $<TARGET_FILE:${target}>
    COMMAND zusign verify ${public} $<TARGET_FILE:${target}>
    COMMAND ${CMAKE_COMMAND} -E make_directory ${keys}
    COMMAND ${CMAKE_COMMAND} -E copy ${public} ${keys}/${name}
    COMMENT "Signing ${target} with ${ZU_SIGNING_KEY}"
    VERBATIM)
  install(FILES ${public} DESTINATION ${ZU_INSTALL_DATADIR}/keys)
endfunction()
