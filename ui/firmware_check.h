#pragma once
// The version panel's share of a detection: the dongle's identity and the
// outcome of the latest-firmware check.
#include <string>

#include "firmware/dongle_identity.h"

namespace corvane::ui {

// GUI thread, posted by the detection. Stores the identity; unless an upgrade
// is under way, shows the firmware version, a link to newer firmware, or, when
// the check failed, a link to the support page.
void firmware_check_step(const DongleIdentity& identity, const std::string& latest);

}  // namespace corvane::ui
