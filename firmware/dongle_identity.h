#pragma once
// The dongle's identity, from the version text it reports, and the check of
// the latest published firmware on the maker's site.
#include <string>

#include "firmware/https_client.h"

namespace corvane {

struct DongleIdentity {
    std::string firmwareVersion;  // the version text without its variant letter
    std::string variant;          // empty, or the last character when it is not a digit
    bool a2dpSink = false;        // the version text begins with "AS"
};

DongleIdentity identityFromVersion(const std::string& version);

// Fetches the latest version for this kind of dongle. Any failure writes
// "Cann't get the latest version" and gives "Unable".
std::string fetchLatestVersion(HttpsClient& client, const std::string& siteUrl, bool a2dpSink);

enum class FirmwareOutcome { Unable, Newer, Current };
FirmwareOutcome firmwareOutcome(const std::string& firmwareVersion, const std::string& latest);

// Addresses on the maker's site.
std::string supportPageUrl(const std::string& siteUrl);
std::string licencesPageUrl(const std::string& siteUrl);
// The archive of `version`; the version is percent-encoded.
std::string firmwareArchiveUrl(const std::string& siteUrl, const std::string& version);

}  // namespace corvane
