# Read by CPack before it packs (CPACK_PROJECT_CONFIG_FILE), once for each generator: the checks of a
# package build's configure, for whatever build is being packed, and the .deb's install prefix.
include("${CPACK_EGRESS_PACKAGE_SETTINGS}")
egress_check_package_settings("${CPACK_EGRESS_BILLING_URL}" "${CPACK_EGRESS_PACKAGE_CANNOT_QUERY}"
                              "${CPACK_EGRESS_PACKAGE_CONTACT}" "${CPACK_EGRESS_DOCS_URL}")
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_PACKAGING_INSTALL_PREFIX "${CPACK_EGRESS_DEB_PREFIX}")
endif()

# The time of every file in the packages, and with it their bytes: the commit's time, unless the
# build's environment gives one; outside a git checkout, the release date.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(epoch "")
  find_program(EGRESS_GIT git)
  if(EGRESS_GIT)
    execute_process(COMMAND "${EGRESS_GIT}" -C "${CPACK_EGRESS_SOURCE_DIR}" log -1 --format=%ct
                    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(NOT epoch MATCHES "^[0-9]+$")
    set(epoch "${CPACK_EGRESS_RELEASE_EPOCH}")
  endif()
  set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
endif()

if(CPACK_GENERATOR MATCHES "^(NSIS|ZIP)$" AND NOT CPACK_EGRESS_NSIS_SIGNING)
  message(STATUS "CPack: the Windows files are unsigned (EGRESS_SIGNING_CERT and EGRESS_SIGNING_KEY sign them)")
endif()
