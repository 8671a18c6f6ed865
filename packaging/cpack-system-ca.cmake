# Run by CPack on the staged tree before the package is made. The installed Corvane trusts the system's CA
# bundle, which the ca-certificates package keeps current, rather than the copy the build took from it:
# a copy frozen at build time would keep trusting withdrawn CAs and miss new ones. The package depends on
# ca-certificates.
set(bundle "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/lib/corvane/cacert.pem")
if(NOT EXISTS "${bundle}")
  message(FATAL_ERROR "No staged CA bundle at ${bundle}")
endif()
file(REMOVE "${bundle}")
file(CREATE_LINK /etc/ssl/certs/ca-certificates.crt "${bundle}" SYMBOLIC)
