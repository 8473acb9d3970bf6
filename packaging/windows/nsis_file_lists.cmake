# Run by CPack for each generator once the package's files are in its staging folder, before it
# packs them (CPACK_PRE_BUILD_SCRIPTS); only the NSIS installer needs it. Writes
# egress-file-lists.nsh beside the staging folder with the two macros NSIS.template.in uses:
# EGRESS_INSTALL_FILES, which puts each file in place, and EGRESS_UNINSTALL_FILES, which removes
# them and then their folders. Both name the files in the order of their paths: NSIS's `File /r`
# and CPack's own lists take them in the order the file system gives, which differs from one file
# system to another, and with it would the installer.
if(NOT CPACK_GENERATOR STREQUAL "NSIS")
  return()
endif()

set(stage "${CPACK_TEMPORARY_DIRECTORY}")
file(GLOB_RECURSE files RELATIVE "${stage}" LIST_DIRECTORIES false "${stage}/*")
file(GLOB_RECURSE entries RELATIVE "${stage}" LIST_DIRECTORIES true "${stage}/*")
set(dirs)
foreach(entry IN LISTS entries)
  if(IS_DIRECTORY "${stage}/${entry}")
    list(APPEND dirs "${entry}")
  endif()
endforeach()
list(SORT files)
list(SORT dirs)

# A path as NSIS reads it inside quotes: Windows' separators, and `$` doubled.
function(nsis_path out path)
  string(REPLACE "/" "\\" path "${path}")
  string(REPLACE "$" "$$" path "${path}")
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

set(install "!macro EGRESS_INSTALL_FILES\n")
set(current_dir "-")
foreach(file IN LISTS files)
  get_filename_component(dir "${file}" DIRECTORY)
  if(NOT dir STREQUAL current_dir)
    if(dir STREQUAL "")
      string(APPEND install "  SetOutPath \"$INSTDIR\"\n")
    else()
      nsis_path(win_dir "${dir}")
      string(APPEND install "  SetOutPath \"$INSTDIR\\${win_dir}\"\n")
    endif()
    set(current_dir "${dir}")
  endif()
  nsis_path(win_file "${file}")
  string(APPEND install "  File \"\${INST_DIR}\\${win_file}\"\n")
endforeach()
string(APPEND install "  SetOutPath \"$INSTDIR\"\n!macroend\n")

set(uninstall "!macro EGRESS_UNINSTALL_FILES\n")
foreach(file IN LISTS files)
  nsis_path(win_file "${file}")
  string(APPEND uninstall "  Delete \"$INSTDIR\\${win_file}\"\n")
endforeach()
# The deepest folders first; a folder the user put files into stays.
list(REVERSE dirs)
foreach(dir IN LISTS dirs)
  nsis_path(win_dir "${dir}")
  string(APPEND uninstall "  RMDir \"$INSTDIR\\${win_dir}\"\n")
endforeach()
string(APPEND uninstall "!macroend\n")

file(WRITE "${CPACK_TOPLEVEL_DIRECTORY}/egress-file-lists.nsh" "${install}\n${uninstall}")
