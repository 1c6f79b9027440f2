# CPack pre-build step: gives the staged files of the Debian package the layout Debian expects.
# `cmake --install` keeps the plain files; only the package gets the gzip-compressed manual page
# and /usr/share/doc/vexa/copyright.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

file(GLOB_RECURSE pages "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/man/man1/*.1")
foreach(page IN LISTS pages)
  # -n leaves out the name and time stamp, so equal inputs give equal packages.
  execute_process(COMMAND gzip -9nf "${page}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${page} failed: ${status}")
  endif()
endforeach()

file(GLOB_RECURSE docs LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/doc/${CPACK_PACKAGE_NAME}")
foreach(doc IN LISTS docs)
  if(IS_DIRECTORY "${doc}")
    configure_file("${CPACK_RESOURCE_FILE_LICENSE}" "${doc}/copyright" COPYONLY)
  endif()
endforeach()
