/*
 * Checks how a version text is split into firmware, variant and sink flag, how firmware is ranked
 * against the latest version, how site addresses are built, and what a fetch of the latest version
 * returns. The table tests name the current row with SCOPED_TRACE, so a failure shows which input
 * caused it. The fetch tests replace the network with a scripted client. Where the trace matters,
 * a diag::Recorder is created before the fetch, and both the returned text and the recorded lines
 * are compared.
 */
#include "firmware/dongle_identity.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "base/diag.h"
#include "firmware/site_url.h"

namespace corvane {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Failed fetches must record exactly this text: ElementsAre compares the whole line, so the
// spelling has to stay equal to what the fetch code emits.
const char* const kTrace = "Cann't get the latest version";

TEST(DongleIdentityTest, IdentityFromVersionText) {
    struct Case {
        std::string version, firmware, variant;
        bool sink;
    };
    // A last character that is not a digit becomes the variant and is cut from the firmware:
    // "2.1.5c" gives "2.1.5" and "c". The sink flag depends on a leading "AS" in the uncut text,
    // in capitals, so "AS" is still a sink although its S ends up as the variant.
    const Case cases[] = {
        {"2.1.5", "2.1.5", "", false},
        {"2.1.5c", "2.1.5", "c", false},
        {"c", "", "c", false},
        {"AS2.1.5", "AS2.1.5", "", true},
        {"AS2.1.5b", "AS2.1.5", "b", true},
        {"AS", "A", "S", true},
        {"As2.1", "As2.1", "", false},
        {"2.1.5-", "2.1.5", "-", false},
        {"", "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        const DongleIdentity id = identityFromVersion(c.version);
        EXPECT_EQ(id.firmwareVersion, c.firmware);
        EXPECT_EQ(id.variant, c.variant);
        EXPECT_EQ(id.a2dpSink, c.sink);
    }
}

TEST(DongleIdentityTest, OutcomeIsPlainTextOrder) {
    struct Case {
        std::string firmware, latest;
        FirmwareOutcome outcome;
    };
    // In "1.9" against "1.10" the third characters decide: '9' is greater than '1', so the
    // firmware counts as current. "Unable" has to be recognised before any comparison: "Z" sorts
    // after it and would otherwise come out as Current, and "2.1.5" sorts before it and would come
    // out as Newer.
    const Case cases[] = {
        {"2.1.5", "2.1.6", FirmwareOutcome::Newer},
        {"2.1.6", "2.1.6", FirmwareOutcome::Current},
        {"2.1.7", "2.1.6", FirmwareOutcome::Current},
        {"1.9", "1.10", FirmwareOutcome::Current},  // no version arithmetic
        {"2.1", "2.1.0", FirmwareOutcome::Newer},   // a proper beginning is smaller
        {"2.1.5", "", FirmwareOutcome::Current},
        {"", "0", FirmwareOutcome::Newer},  // single-letter version: empty firmware
        {"2.1.5", " 9.9", FirmwareOutcome::Current},  // a blank sorts before any digit
        {"2.1.5", "2.1.5\xC3\xA9", FirmwareOutcome::Newer},  // bytes compare unsigned
        {"2.1.5", "Unable", FirmwareOutcome::Unable},
        {"", "Unable", FirmwareOutcome::Unable},
        {"Z", "Unable", FirmwareOutcome::Unable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.firmware + " vs " + c.latest);
        EXPECT_EQ(firmwareOutcome(c.firmware, c.latest), c.outcome);
    }
}

TEST(DongleIdentityTest, SiteAddresses) {
    const std::string site = "https://www.brisco.example";
    EXPECT_EQ(supportPageUrl(site), site + "/Dongle/QTX748.html");
    EXPECT_EQ(licencesPageUrl(site), site + "/support/third_lic.html");

    struct Case {
        std::string version, url;
    };
    // Letters, digits, '-', '.', '_' and '~' stay as they are, and other bytes are percent-encoded
    // one by one. The slashes in "../../evil" become %2F, which keeps the version inside a single
    // path segment.
    const Case cases[] = {
        {"2.1.6", site + "/support/QTX748_2.1.6.zip"},
        {"AS3.0-rc_1~b", site + "/support/QTX748_AS3.0-rc_1~b.zip"},
        {"../../evil?x=1#y", site + "/support/QTX748_..%2F..%2Fevil%3Fx%3D1%23y.zip"},
        {"2.1 6/\\%", site + "/support/QTX748_2.1%206%2F%5C%25.zip"},
        {"\xC3\xA9@:", site + "/support/QTX748_%C3%A9%40%3A.zip"},
        {"", site + "/support/QTX748_.zip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        EXPECT_EQ(firmwareArchiveUrl(site, c.version), c.url);
    }
}

TEST(DongleIdentityTest, DefaultSiteIsTheBuildSetting) { EXPECT_STREQ(defaultSiteUrl(), CORVANE_SITE_URL); }

// Answers every GET with one body, or raises.
class FakeHttpsClient : public HttpsClient {
public:
    std::string body;
    bool fail = false;
    bool failWithOtherError = false;
    std::vector<std::string> urls;

    std::string get(const std::string& url) override {
        // The address is stored before either throw, so failed requests are listed too.
        urls.push_back(url);
        if (fail) throw HttpsError("connection refused");
        // This is not an HttpsError, so a handler for that type alone would let it escape from the
        // fetch.
        if (failWithOtherError) throw std::runtime_error("out of sockets");
        return body;
    }
};

TEST(DongleIdentityTest, LatestVersionAddressFollowsTheKindOfDongle) {
    FakeHttpsClient client;
    client.body = "2.1.6";
    fetchLatestVersion(client, "https://site.example", false);
    fetchLatestVersion(client, "https://site.example", true);
    // The order follows the two calls above: only the last path segment changes with the sink
    // flag. A second request in either call would fail the match.
    EXPECT_THAT(client.urls, ElementsAre("https://site.example/Dongle/QTX748/latest",
                                         "https://site.example/Dongle/QTX748/latest_as"));
}

TEST(DongleIdentityTest, LatestVersionFromBody) {
    struct Case {
        const char* name;
        std::string body;
        std::string latest;
        // The only thing that tells a rejected body from a site that answers "Unable" itself,
        // since both return the same text.
        bool traced;
    };
    // The NUL row passes a length of 5 because a string built from the bare pointer would end at
    // the NUL. Its literal is split so that the 6 is not read as part of the octal escape. In the
    // truncated row, E2 announces three bytes but only two are there.
    const Case cases[] = {
        {"line end removed", "2.1.6\n", "2.1.6", false},
        {"trailing white space removed", "2.1.6 \t\r\n\v\f", "2.1.6", false},
        {"leading blank kept", " 2.1.6\n", " 2.1.6", false},
        {"inner blank kept", "2.1 6\n", "2.1 6", false},
        {"empty", "", "", false},
        {"white space only", " \r\n", "", false},
        {"site says Unable", "Unable", "Unable", false},
        {"UTF-8 accepted", "2.1.6\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\n", "2.1.6\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
         false},
        {"NUL is valid UTF-8", std::string("2.1\0" "6", 5), std::string("2.1\0" "6", 5), false},
        {"invalid byte", "\xff\xfe", "Unable", true},
        {"lone continuation byte", "2.1.6\x80", "Unable", true},
        {"overlong slash", "\xC0\xAF", "Unable", true},
        {"overlong three bytes", "\xE0\x80\xAF", "Unable", true},
        {"surrogate", "\xED\xA0\x80", "Unable", true},
        {"above U+10FFFF", "\xF4\x90\x80\x80", "Unable", true},
        {"truncated sequence", "2.1.6\xE2\x82", "Unable", true},
        {"Latin-1", "2.1.6\xE9", "Unable", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHttpsClient client;
        client.body = c.body;
        // A new recorder for each row keeps the trace of an earlier row out of this row's count.
        diag::Recorder recorder;
        EXPECT_EQ(fetchLatestVersion(client, "https://site.example", false), c.latest);
        if (c.traced) {
            EXPECT_THAT(recorder.lines(), ElementsAre(kTrace));
        } else {
            EXPECT_THAT(recorder.lines(), IsEmpty());
        }
    }
}

TEST(DongleIdentityTest, AnyFetchFailureGivesUnableWithOneTrace) {
    for (bool https : {true, false}) {
        FakeHttpsClient client;
        client.fail = https;
        // Each pass sets one kind of failure: first HttpsError, then the unrelated exception type.
        client.failWithOtherError = !https;
        diag::Recorder recorder;
        EXPECT_EQ(fetchLatestVersion(client, "https://site.example", true), "Unable");
        EXPECT_THAT(recorder.lines(), ElementsAre(kTrace));
    }
}

}  // namespace
}  // namespace corvane
