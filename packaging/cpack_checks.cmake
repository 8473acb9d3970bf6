# Read by CPack before it packs (CPACK_PROJECT_CONFIG_FILE), once for each generator: the checks of a
# package build's configure, for whatever build is being packed, and the .deb's install prefix.
include("${CPACK_EGRESS_PACKAGE_SETTINGS}")
egress_check_package_settings("${CPACK_EGRESS_BILLING_URL}" "${CPACK_EGRESS_PACKAGE_CANNOT_QUERY}"
                              "${CPACK_EGRESS_PACKAGE_CONTACT}" "${CPACK_EGRESS_DOCS_URL}")
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_PACKAGING_INSTALL_PREFIX "${CPACK_EGRESS_DEB_PREFIX}")
endif()
