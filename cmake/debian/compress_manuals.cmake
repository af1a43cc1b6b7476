# SPDX-License-Identifier: Apache-2.0
# Run by cpack on its staging tree before it packs: Debian ships manual pages compressed with
# gzip -9n (no name or time stamp, so the package is the same from build to build), while an
# install into a prefix keeps them plain.
file(GLOB_RECURSE pages "${CPACK_TEMPORARY_DIRECTORY}/*.[1-9]")
list(FILTER pages INCLUDE REGEX "/share/man/man[1-9]/[^/]+$")
foreach(page IN LISTS pages)
  execute_process(COMMAND gzip -9nf "${page}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip failed on ${page}")
  endif()
endforeach()
