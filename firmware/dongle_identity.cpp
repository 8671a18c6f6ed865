/*
 * Splits a dongle's version text into its parts, fetches the published version text through an
 * HttpsClient, compares the two and builds page and archive addresses. The a2dpSink flag from
 * identityFromVersion picks the address that fetchLatestVersion asks for, and firmwareOutcome then
 * judges the text that came back. A failed fetch travels between them as the text "Unable", not as
 * an exception.
 */
#include "firmware/dongle_identity.h"

#include <cstddef>
#include <exception>
#include <ostream>

#include "base/diag.h"

namespace corvane {
namespace {

// Both the failure result of fetchLatestVersion and the text firmwareOutcome tests for, so the two
// must keep sharing it.
constexpr const char* kUnable = "Unable";

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

bool isTrailingSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isUtf8(const std::string& text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        if (b0 < 0x80) {
            ++i;
            continue;
        }
        // The first byte fixes the length and the range allowed for the second byte, where the
        // strict rules apply: after E0 it starts at A0, so E0 80 80 (overlong) fails; after ED it
        // ends at 9F, so ED A0 80 (U+D800) fails; after F4 it ends at 8F, as F4 90 80 80 would be
        // U+110000.
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            length = 2;
        } else if (b0 == 0xE0) {
            length = 3;
            low = 0xA0;
        } else if (b0 >= 0xE1 && b0 <= 0xEC) {
            length = 3;
        } else if (b0 == 0xED) {
            length = 3;
            high = 0x9F;
        } else if (b0 >= 0xEE && b0 <= 0xEF) {
            length = 3;
        } else if (b0 == 0xF0) {
            length = 4;
            low = 0x90;
        } else if (b0 >= 0xF1 && b0 <= 0xF3) {
            length = 4;
        } else if (b0 == 0xF4) {
            length = 4;
            high = 0x8F;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text fails here, before its missing bytes are read.
        if (n - i < length) return false;
        const auto b1 = static_cast<unsigned char>(text[i + 1]);
        if (b1 < low || b1 > high) return false;
        for (std::size_t k = 2; k < length; ++k) {
            const auto b = static_cast<unsigned char>(text[i + k]);
            if (b < 0x80 || b > 0xBF) return false;
        }
        i += length;
    }
    return true;
}

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

std::string percentEncode(const std::string& text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (char ch : text) {
        // Unsigned first, since a negative char would give a negative index into kHex. For example
        // '/' is 0x2F and becomes %2F.
        const auto c = static_cast<unsigned char>(ch);
        if (isUnreserved(c)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

}  // namespace

// Only the last byte can become the variant, and the "AS" prefix stays in firmwareVersion:
// "AS1.20B" gives a2dpSink, variant "B" and firmwareVersion "AS1.20".
DongleIdentity identityFromVersion(const std::string& version) {
    DongleIdentity identity;
    identity.a2dpSink = version.rfind("AS", 0) == 0;
    if (!version.empty() && !isAsciiDigit(version.back())) {
        identity.variant = version.substr(version.size() - 1);
        identity.firmwareVersion = version.substr(0, version.size() - 1);
    } else {
        identity.firmwareVersion = version;
    }
    return identity;
}

std::string fetchLatestVersion(HttpsClient& client, const std::string& siteUrl, bool a2dpSink) {
    const std::string url = siteUrl + (a2dpSink ? "/Dongle/QTX748/latest_as" : "/Dongle/QTX748/latest");
    std::string body;
    try {
        body = client.get(url);
    } catch (...) {
        diag::line("Cann't get the latest version");
        return kUnable;
    }
    if (!isUtf8(body)) {
        diag::line("Cann't get the latest version");
        return kUnable;
    }
    // A body of white space alone ends up empty, which firmwareOutcome reads as Current, since
    // nothing sorts before an empty text.
    std::size_t end = body.size();
    while (end > 0 && isTrailingSpace(body[end - 1])) --end;
    body.resize(end);
    return body;
}

std::ostream& operator<<(std::ostream& out, FirmwareOutcome outcome) {
    switch (outcome) {
        case FirmwareOutcome::Unable: return out << "Unable";
        case FirmwareOutcome::Newer: return out << "Newer";
        case FirmwareOutcome::Current: return out << "Current";
    }
    return out << "FirmwareOutcome " << static_cast<int>(outcome);
}

FirmwareOutcome firmwareOutcome(const std::string& firmwareVersion, const std::string& latest) {
    // Tested before the comparison: 'U' sorts after the digits, so "Unable" against "1.20" would
    // otherwise read as Newer.
    if (latest == kUnable) return FirmwareOutcome::Unable;
    // Plain text order, byte by byte as unsigned values: no version arithmetic.
    if (firmwareVersion < latest) return FirmwareOutcome::Newer;
    return FirmwareOutcome::Current;
}

std::string supportPageUrl(const std::string& siteUrl) { return siteUrl + "/Dongle/QTX748.html"; }

std::string licencesPageUrl(const std::string& siteUrl) { return siteUrl + "/support/third_lic.html"; }

std::string firmwareArchiveUrl(const std::string& siteUrl, const std::string& version) {
    // The version comes from the network: encoded, it can only ever change the file name.
    return siteUrl + "/support/QTX748_" + percentEncode(version) + ".zip";
}

}  // namespace corvane
