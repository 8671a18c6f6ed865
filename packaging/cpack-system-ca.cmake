# Run by CPack on the staged tree before the package is made. The installed Corvane trusts the system's CA
# bundle, which the ca-certificates package keeps current, rather than the copy the build took from it:
# a copy frozen at build time would keep trusting withdrawn CAs and miss new ones. The package depends on
# ca-certificates.
set(app_dir "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/lib/corvane")
if(NOT IS_DIRECTORY "${app_dir}")
  message(FATAL_ERROR "No staged application directory at ${app_dir}")
endif()
file(REMOVE "${app_dir}/cacert.pem")
file(CREATE_LINK /etc/ssl/certs/ca-certificates.crt "${app_dir}/cacert.pem" SYMBOLIC)
