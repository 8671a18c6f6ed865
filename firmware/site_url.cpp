/*
 * Hands out the site address compiled in through CORVANE_SITE_URL.
 */
#include "firmware/site_url.h"

#ifndef CORVANE_SITE_URL
#error "CORVANE_SITE_URL must be defined by the build"
#endif

namespace corvane {

const char* defaultSiteUrl() { return CORVANE_SITE_URL; }

}  // namespace corvane
