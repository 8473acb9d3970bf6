# What windeployqt would put beside egress-meter.exe, for a build made on another system (windeployqt
# runs only on Windows): the Qt plugins loaded at run time for the modules the program uses, then
# every DLL the exe and those plugins import, found among Qt's DLLs and the compiler's runtime by
# reading their import tables (objdump). Windows' own DLLs stay Windows'.
set(qt_bin_dir "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS}")
set(qt_plugin_dir "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_PLUGINS}")

# Qt Gui: the Windows platform (not offscreen or minimal, which only the tests use), the image
# formats and the styles. None of Qt Network's: the program asks it only for the system's proxy,
# and libcurl makes the request with Windows' own TLS, so Qt's TLS and network-information
# backends would never load.
file(GLOB egress_qt_plugins
  "${qt_plugin_dir}/platforms/qwindows.dll"
  "${qt_plugin_dir}/imageformats/*.dll"
  "${qt_plugin_dir}/styles/*.dll")
if(NOT "${qt_plugin_dir}/platforms/qwindows.dll" IN_LIST egress_qt_plugins)
  message(FATAL_ERROR "Qt's Windows platform plugin is not in ${qt_plugin_dir}/platforms")
endif()
set(installed_plugins)
foreach(plugin IN LISTS egress_qt_plugins)
  get_filename_component(plugin_type_dir "${plugin}" DIRECTORY)
  get_filename_component(plugin_type "${plugin_type_dir}" NAME)
  get_filename_component(plugin_name "${plugin}" NAME)
  install(FILES "${plugin}" DESTINATION ${CMAKE_INSTALL_BINDIR}/${plugin_type})
  list(APPEND installed_plugins "${plugin_type}/${plugin_name}")
endforeach()

# The compiler's runtime DLLs (libstdc++, libgcc, winpthread) are where the compiler finds them.
set(runtime_dirs)
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE dll_path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(IS_ABSOLUTE "${dll_path}")
    get_filename_component(dll_dir "${dll_path}" DIRECTORY)
    list(APPEND runtime_dirs "${dll_dir}")
  endif()
endforeach()
list(REMOVE_DUPLICATES runtime_dirs)

# CMake looks an import up by its name in lower case (Windows' names are case-blind), which on this
# system's file names finds libstdc++-6.dll but not Qt6Core.dll: it looks in a folder of links
# named in lower case to Qt's DLLs and the runtime's, and the real files are installed.
set(dll_links_dir "${CMAKE_CURRENT_BINARY_DIR}/deploy-dll-links")
file(REMOVE_RECURSE "${dll_links_dir}")
file(MAKE_DIRECTORY "${dll_links_dir}")
set(dll_globs "${qt_bin_dir}/*.dll")
foreach(dir IN LISTS runtime_dirs)
  list(APPEND dll_globs "${dir}/*.dll")
endforeach()
file(GLOB deployable_dlls ${dll_globs})
foreach(dll IN LISTS deployable_dlls)
  get_filename_component(name "${dll}" NAME)
  string(TOLOWER "${name}" name)
  file(CREATE_LINK "${dll}" "${dll_links_dir}/${name}" SYMBOLIC)
endforeach()

if(NOT CMAKE_OBJDUMP OR NOT CMAKE_STRIP)
  message(FATAL_ERROR "No objdump or strip for Windows binaries (CMAKE_OBJDUMP, CMAKE_STRIP): the "
                      "DLLs the program needs cannot be found")
endif()

install(CODE "
  set(bin_dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  # CMake reads objdump's lines in English: in another language it would find no DLL at all.
  set(ENV{LC_ALL} C)
  set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM windows+pe)
  set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL objdump)
  set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND \"${CMAKE_OBJDUMP}\")
  set(plugins)
  foreach(plugin ${installed_plugins})
    list(APPEND plugins \"\${bin_dir}/\${plugin}\")
  endforeach()
  file(GET_RUNTIME_DEPENDENCIES
    EXECUTABLES \"\${bin_dir}/egress-meter.exe\"
    MODULES \${plugins}
    DIRECTORIES \"${dll_links_dir}\"
    PRE_EXCLUDE_REGEXES \"^api-ms-\" \"^ext-ms-\"
    RESOLVED_DEPENDENCIES_VAR found
    UNRESOLVED_DEPENDENCIES_VAR not_found)
  # What is not found must be Windows' own: anything of Qt's or the compiler's missing here would
  # be missing on the user's machine.
  foreach(dll IN LISTS not_found)
    string(TOLOWER \"\${dll}\" dll_lower)
    if(dll_lower MATCHES \"^(qt6|lib)\")
      message(FATAL_ERROR \"\${dll}, needed by the program, is not among the DLLs in ${qt_bin_dir} or the compiler's runtime\")
    endif()
  endforeach()
  if(NOT found MATCHES \"(^|;|/)qt6core.dll(;|$)\")
    message(FATAL_ERROR \"objdump named no Qt DLL that the program needs (found: \${found})\")
  endif()
  foreach(link IN LISTS found)
    file(REAL_PATH \"\${link}\" dll)
    get_filename_component(name \"\${dll}\" NAME)
    # file(INSTALL) adds DESTDIR itself.
    file(INSTALL \"\${dll}\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    # Stripped as the program is (CPack strips): Debian's MinGW runtime carries its debugging
    # information (libstdc++-6.dll: 23 MB, 2 MB stripped).
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded \"\${bin_dir}/\${name}\" RESULT_VARIABLE result)
      if(NOT result EQUAL 0)
        message(FATAL_ERROR \"${CMAKE_STRIP} failed on \${name}\")
      endif()
    endif()
  endforeach()
")
