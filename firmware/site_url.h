#pragma once
// The maker's web site, fixed at build time (CMake setting CORVANE_SITE_URL):
// scheme, host and optional port, without a trailing slash.

namespace corvane {

const char* defaultSiteUrl();

}  // namespace corvane
