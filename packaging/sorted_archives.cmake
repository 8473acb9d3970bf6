# Run by CPack after each generator has made its package (CPACK_POST_BUILD_SCRIPTS), before
# sha256sums.cmake: makes the .tar.gz and the .zip again with their entries in the order of their
# names and the time of the packages' files (SOURCE_DATE_EPOCH). CPack's own archives take the
# files in the order the file system lists them, which differs from one file system to another,
# and its ZIP writes each file's time in the build's time zone: so would the packages.
#   .tar.gz  GNU tar: owned by root, no time in the gzip header;
#   .zip     Info-ZIP's zip: its files only (unpacking makes their folders), no owners and no
#            access or change times (which CMake's own archiver writes from the disk), in UTC.
# Without these tools, CPack's archives stay.
if(NOT CPACK_GENERATOR MATCHES "^(TGZ|ZIP)$")
  return()
endif()
get_filename_component(stage_parent "${CPACK_TEMPORARY_DIRECTORY}" DIRECTORY)
get_filename_component(stage_name "${CPACK_TEMPORARY_DIRECTORY}" NAME)

if(CPACK_GENERATOR STREQUAL "TGZ")
  find_program(EGRESS_GNU_TAR NAMES gtar tar)
  find_program(EGRESS_GZIP gzip)
  if(EGRESS_GNU_TAR AND EGRESS_GZIP)
    execute_process(COMMAND "${EGRESS_GNU_TAR}" --version OUTPUT_VARIABLE tar_version ERROR_QUIET)
  endif()
  if(NOT tar_version MATCHES "GNU tar")
    message(STATUS "No GNU tar: the .tar.gz keeps the file system's order of its files")
    return()
  endif()
else()
  find_program(EGRESS_ZIP zip)
  find_program(EGRESS_TOUCH touch)
  if(NOT EGRESS_ZIP OR NOT EGRESS_TOUCH)
    message(STATUS "No Info-ZIP zip: the .zip keeps the file system's order of its files and their times")
    return()
  endif()
  file(GLOB_RECURSE files RELATIVE "${stage_parent}" LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
  list(SORT files)
  list(JOIN files "\n" file_list)
  set(files_from "${stage_parent}/${stage_name}.files")
  file(WRITE "${files_from}" "${file_list}\n")
  # zip takes each file's time from the disk.
  execute_process(COMMAND "${EGRESS_TOUCH}" -d "@$ENV{SOURCE_DATE_EPOCH}" ${files} WORKING_DIRECTORY "${stage_parent}"
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "The ZIP's files could not be given the packages' time")
  endif()
endif()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(CPACK_GENERATOR STREQUAL "TGZ")
    execute_process(
      COMMAND "${EGRESS_GNU_TAR}" --sort=name --format=gnu --owner=0 --group=0 --numeric-owner
              "--mtime=@$ENV{SOURCE_DATE_EPOCH}" -C "${stage_parent}" -cf - "${stage_name}"
      COMMAND "${EGRESS_GZIP}" -9n
      OUTPUT_FILE "${package}.sorted" RESULT_VARIABLE results)
  else()
    execute_process(
      COMMAND "${CMAKE_COMMAND}" -E env TZ=UTC0 "${EGRESS_ZIP}" -X -D -9 -q "${package}.sorted" -@
      INPUT_FILE "${files_from}" WORKING_DIRECTORY "${stage_parent}" RESULT_VARIABLE results)
  endif()
  if(NOT results MATCHES "^0(;0)*$")
    message(FATAL_ERROR "${package} could not be made again: ${results}")
  endif()
  file(RENAME "${package}.sorted" "${package}")
endforeach()
