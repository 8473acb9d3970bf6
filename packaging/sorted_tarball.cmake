# Run by CPack after each generator has made its package (CPACK_POST_BUILD_SCRIPTS), before
# sha256sums.cmake: makes the .tar.gz again with GNU tar, its entries in the order of their names,
# owned by root, with the time of the packages' files (SOURCE_DATE_EPOCH) and no time in the gzip
# header. CPack's own archive takes the files in the order the file system lists them, which
# differs from one file system to another, and so would the tarball. Where there is no GNU tar,
# CPack's archive stays.
if(NOT CPACK_GENERATOR STREQUAL "TGZ")
  return()
endif()
find_program(EGRESS_GNU_TAR NAMES gtar tar)
find_program(EGRESS_GZIP gzip)
if(EGRESS_GNU_TAR AND EGRESS_GZIP)
  execute_process(COMMAND "${EGRESS_GNU_TAR}" --version OUTPUT_VARIABLE tar_version ERROR_QUIET)
endif()
if(NOT tar_version MATCHES "GNU tar")
  message(STATUS "No GNU tar: the .tar.gz keeps the file system's order of its files")
  return()
endif()
get_filename_component(stage_parent "${CPACK_TEMPORARY_DIRECTORY}" DIRECTORY)
get_filename_component(stage_name "${CPACK_TEMPORARY_DIRECTORY}" NAME)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  execute_process(
    COMMAND "${EGRESS_GNU_TAR}" --sort=name --format=gnu --owner=0 --group=0 --numeric-owner
            "--mtime=@$ENV{SOURCE_DATE_EPOCH}" -C "${stage_parent}" -cf - "${stage_name}"
    COMMAND "${EGRESS_GZIP}" -9n
    OUTPUT_FILE "${package}.sorted" RESULT_VARIABLE results)
  if(NOT results MATCHES "^0(;0)*$")
    message(FATAL_ERROR "GNU tar could not make ${package} again: ${results}")
  endif()
  file(RENAME "${package}.sorted" "${package}")
endforeach()
