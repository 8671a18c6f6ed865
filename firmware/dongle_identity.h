#pragma once
// The dongle's identity, from the version text it reports, and the check of
// the latest published firmware on the maker's site.
#include <iosfwd>
#include <string>

#include "firmware/https_client.h"

namespace corvane {

struct DongleIdentity {
    std::string firmwareVersion;  // the version text without its variant letter
    std::string variant;          // empty, or the last character when it is not a digit
    bool a2dpSink = false;        // the version text begins with "AS"
};

DongleIdentity identityFromVersion(const std::string& version);

// Fetches the latest version for this kind of dongle: GET siteUrl +
// "/Dongle/QTX748/latest_as" (A2DP sink) or "/Dongle/QTX748/latest"; the body
// must be strict UTF-8 and loses its trailing ASCII white space only. Any
// failure of the fetch or the decoding writes "Cann't get the latest version"
// and gives "Unable"; a body reading "Unable" gives "Unable" without the line.
std::string fetchLatestVersion(HttpsClient& client, const std::string& siteUrl, bool a2dpSink);

// Unable when latest is "Unable"; Newer when latest sorts after the firmware
// version as plain text (so "1.10" is not newer than "1.9"); else Current.
enum class FirmwareOutcome { Unable, Newer, Current };
std::ostream& operator<<(std::ostream& out, FirmwareOutcome outcome);
FirmwareOutcome firmwareOutcome(const std::string& firmwareVersion, const std::string& latest);

// Addresses on the maker's site.
std::string supportPageUrl(const std::string& siteUrl);
std::string licencesPageUrl(const std::string& siteUrl);
// The archive of `version`. The version comes from the network: every byte
// but the RFC 3986 unreserved ones is percent-encoded, so it can only change
// the file name.
std::string firmwareArchiveUrl(const std::string& siteUrl, const std::string& version);

}  // namespace corvane
