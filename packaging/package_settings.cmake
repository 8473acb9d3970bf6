# What a package must be given before it is made. Included by the configure of a build without the
# local billing service, which is a build for packages (./package configures one), and by CPack
# before it packs any build, so that no package is made without these whatever configured it.
#
# A package that can query names its maintainer and the public place of its screenshots. A package
# without a billing service address tells the end user at every query that it has none; it is only
# made when asked for by name, and may carry placeholders, as nobody is meant to install it.
function(egress_check_package_settings billing_url cannot_query contact docs_url)
  if(NOT billing_url AND NOT cannot_query)
    message(FATAL_ERROR
      "A package needs the billing service's address: set EGRESS_BILLING_URL=https://<billing service host>. "
      "(A package whose every query says that it has no address is built only with EGRESS_PACKAGE_CANNOT_QUERY=ON.)")
  endif()
  if(billing_url AND cannot_query)
    message(FATAL_ERROR "EGRESS_PACKAGE_CANNOT_QUERY=ON asks for a package without an address, yet EGRESS_BILLING_URL is set")
  endif()
  if(billing_url AND NOT contact)
    message(FATAL_ERROR "A package that can query names its maintainer: set EGRESS_PACKAGE_CONTACT=\"Name <address>\"")
  endif()
  if(contact AND NOT contact MATCHES "^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$")
    message(FATAL_ERROR "EGRESS_PACKAGE_CONTACT must read \"Name <address>\"; got: ${contact}")
  endif()
  if(billing_url AND NOT docs_url)
    message(FATAL_ERROR "A package that can query points its AppStream screenshots at the published docs/ folder: "
                        "set EGRESS_DOCS_URL=https://<where docs/ is published>")
  endif()
  if(docs_url AND NOT docs_url MATCHES "^https://[A-Za-z0-9.-]+(:[0-9]+)?(/[A-Za-z0-9._~%/-]*)?$")
    message(FATAL_ERROR "EGRESS_DOCS_URL must be an https:// address; got: ${docs_url}")
  endif()
endfunction()
