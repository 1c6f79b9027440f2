# CPack pre-build step: gives the staged files of the Debian package the layout Debian expects.
# `cmake --install` keeps the plain files; only the package gets the gzip-compressed manual page
# and /usr/share/doc/vexa/copyright.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

file(GLOB_RECURSE staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")

set(pages ${staged})
list(FILTER pages INCLUDE REGEX "/share/man/man[1-9]/[^/]+\\.[1-9]$")
foreach(page IN LISTS pages)
  # -n leaves out the name and time stamp, so equal inputs give equal packages.
  execute_process(COMMAND gzip -9nf "${page}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${page} failed: ${status}")
  endif()
endforeach()

set(docs ${staged})
list(FILTER docs INCLUDE REGEX "/share/doc/${CPACK_PACKAGE_NAME}$")
foreach(doc IN LISTS docs)
  configure_file("${CPACK_RESOURCE_FILE_LICENSE}" "${doc}/copyright" COPYONLY)
endforeach()
if(NOT pages OR NOT docs)
  message(FATAL_ERROR "deb_layout: no manual page or documentation folder under ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
