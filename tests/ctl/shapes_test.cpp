// What corvanectl prints: the JSON shapes (every key always there, unknown
// values null), the human text, waybar's objects, and how DEVICE is read.
#include <gtest/gtest.h>

#include "ctl/device_selector.h"
#include "ctl/exit_code.h"
#include "ctl/setting_table.h"
#include "ctl/status_shapes.h"
#include "tests/ctl/ctl_rig.h"

namespace corvane::ctl {
namespace {

using nlohmann::json;
using test::StandInDongle;

// Feeds hand-built DongleStatus values to the formatters and compares the JSON, the text and the
// waybar object with what is expected, without opening a port. connected() supplies the filled-in
// state, which the switch test alters bit by bit. The same test also runs `set` through runCtl
// against a recording dongle, to tie what is shown to what is sent. The last test gives
// selectDevice a list and checks the position or the refusal it returns.
const std::vector<std::string> STATUS_KEYS = {
    "a2dp_sink", "codec", "devices", "dongle_state", "firmware_version", "latest_firmware",
    "le_audio_state", "port", "present", "settings", "variant", "version"};
// Both lists stay in alphabetical order: they are compared as vectors with what keys() returns, so
// a key added out of place fails even when the JSON is right.
const std::vector<std::string> SETTING_KEYS = {
    "aptx_lossless", "audio_mode", "broadcast_encrypt", "broadcast_music", "broadcast_name",
    "broadcast_public", "gatt_client", "led", "prefer_le_audio"};

std::vector<std::string> keys(const json& object) {
    std::vector<std::string> out;
    for (const auto& [key, value] : object.items()) out.push_back(key);
    return out;  // nlohmann::json keeps object keys sorted
}

// Raw numbers that the shapes turn into words: sourceState 6 becomes "audio streaming", audioMode
// 1 "gaming". The two switch bytes are sums of bits. broadcastMode 5 is 4 + 1, so music and
// encrypt are on and public (2) is off; feature 5 is led (1) and gatt-client (4) on, aptx-lossless
// (2) off.
DongleStatus connected() {
    DongleStatus s;
    s.present = true;
    s.port = "ttyACM7";
    s.version = "2.1.5b";
    s.sourceState = 6;
    s.leAudioState = 0;
    // The middle number is a signed byte given as unsigned: 196 - 256 = -60, the rssi_dbm expected
    // below.
    s.codec = CodecInUse{6, 196, 420};
    s.audioMode = 1;
    s.preferLea = 0;
    s.broadcastMode = 5;
    s.broadcastName = "Living Room";
    s.feature = 5;
    s.devices = std::vector<RecentDevice>{{"Kestrel Headphones", "A0B1C2D3E4F5"}, {"Living Room", "1C52D6E7F809"}};
    return s;
}

TEST(StatusShapes, UnknownValuesAreNullAndEveryKeyIsThere) {
    const json out = statusJson(DongleStatus{});
    EXPECT_EQ(keys(out), STATUS_KEYS);
    EXPECT_EQ(out["present"], false);
    // Two keys are left out of the null check: present is known to be false, and settings is an
    // object whose own keys are checked afterwards.
    for (const auto& key : STATUS_KEYS) {
        if (key != "present" && key != "settings") {
            EXPECT_TRUE(out[key].is_null()) << key;
        }
    }
    EXPECT_EQ(keys(out["settings"]), SETTING_KEYS);
    for (const auto& key : SETTING_KEYS) EXPECT_TRUE(out["settings"][key].is_null()) << key;
}

TEST(StatusShapes, AConnectedDongleInJsonWithTheValuesSetTakes) {
    const json out = statusJson(connected());
    EXPECT_EQ(keys(out), STATUS_KEYS);
    EXPECT_EQ(out["port"], "ttyACM7");
    // The version is split at its trailing letter: "2.1.5b" gives the number here and "b" as the
    // variant.
    EXPECT_EQ(out["firmware_version"], "2.1.5");
    EXPECT_EQ(out["variant"], "b");
    EXPECT_EQ(out["a2dp_sink"], false);
    EXPECT_EQ(out["dongle_state"], "audio streaming");
    EXPECT_EQ(out["le_audio_state"], "disconnected");
    EXPECT_EQ(out["codec"], (json{{"name", "aptX Adaptive"}, {"rate_kbps", 420}, {"rssi_dbm", -60}}));
    EXPECT_EQ(out["settings"], (json{{"audio_mode", "gaming"},
                                     {"prefer_le_audio", "off"},
                                     {"broadcast_public", "off"},
                                     {"broadcast_music", "on"},
                                     {"broadcast_encrypt", "on"},
                                     {"broadcast_name", "Living Room"},
                                     {"led", "on"},
                                     {"aptx_lossless", "off"},
                                     {"gatt_client", "on"}}));
    EXPECT_EQ(out["devices"], (json::array({{{"position", 0}, {"address", "A0B1C2D3E4F5"}, {"name", "Kestrel Headphones"}},
                                            {{"position", 1}, {"address", "1C52D6E7F809"}, {"name", "Living Room"}}})));
    EXPECT_TRUE(out["latest_firmware"].is_null());
}

// A stand-in dongle whose commands are recorded where the test keeps them.
class RecordingDongle : public StandInDongle {
public:
    RecordingDongle(DongleStatus given, std::vector<DongleCommand>& into) : StandInDongle(std::move(given)), into_(into) {}
    Outcome send(const DongleCommand& command) override {
        into_.push_back(command);
        return StandInDongle::send(command);
    }

private:
    // A reference, so the vector has to outlive the dongle; the test declares it outside runCtl
    // for that reason.
    std::vector<DongleCommand>& into_;
};

// Every switch of the broadcast byte and of the feature byte is read from its
// own bit, whatever the other bits hold: in the status, and in `set`'s
// decision that the dongle has the value already (nothing sent, done).
TEST(StatusShapes, EachSwitchIsReadFromItsOwnBit) {
    const struct {
        const char* setting;
        const char* jsonKey;
        bool broadcastByte;  // else the feature byte
        int bit;
        int audioMode;  // one the window allows the switch in
    } switches[] = {
        {"broadcast-encrypt", "broadcast_encrypt", true, 1, 2}, {"broadcast-public", "broadcast_public", true, 2, 2},
        {"broadcast-music", "broadcast_music", true, 4, 2},     {"led", "led", false, 1, 0},
        {"aptx-lossless", "aptx_lossless", false, 2, 0},        {"gatt-client", "gatt_client", false, 4, 2},
    };
    // 0 to 7 is every combination of the three bits.
    for (int byte = 0; byte <= 7; ++byte) {
        for (const auto& sw : switches) {
            SCOPED_TRACE(std::string(sw.setting) + " from byte " + std::to_string(byte));
            DongleStatus s = connected();
            s.audioMode = sw.audioMode;
            (sw.broadcastByte ? s.broadcastMode : s.feature) = byte;
            (sw.broadcastByte ? s.feature : s.broadcastMode) = 7 - byte;  // the other byte the opposite way
            // With byte 5 and bit 2, 5 & 2 is 0, so the switch is off, while the other byte is 7 -
            // 5 = 2 and has that bit set. As the two bytes differ in all three bits, reading the
            // wrong one gives the wrong word in every round.
            const bool on = (byte & sw.bit) != 0;
            EXPECT_EQ(statusJson(s)["settings"][sw.jsonKey], on ? "on" : "off");
            const std::string text = statusText(s);
            // The newline in front ties the name to the start of a line, so the same word
            // elsewhere is not taken for it. The value is then whatever follows the line's last
            // space.
            const auto at = text.find("\n" + std::string(sw.setting) + ":");
            ASSERT_NE(at, std::string::npos) << text;
            const std::string line = text.substr(at + 1, text.find('\n', at + 1) - at - 1);
            EXPECT_EQ(line.substr(line.rfind(' ') + 1), on ? "on" : "off") << line;

            for (const char* value : {"on", "off"}) {
                SCOPED_TRACE(std::string("set ") + value);
                // What the dongle was sent is kept here: corvanectl ends with the dongle it made.
                std::vector<DongleCommand> sent;
                int made = 0;
                const test::Result r = test::runCtl({"set", sw.setting, value}, [&](std::chrono::milliseconds) {
                    ++made;
                    return std::make_unique<RecordingDongle>(s, sent);
                });
                EXPECT_EQ(r.exitCode, EXIT_DONE) << r.err;
                ASSERT_EQ(made, 1);
                // True when the value asked for is the one the bit holds. Rows with
                // sendsOnlyChanges then send nothing, the others send the command again, and both
                // end with EXIT_DONE.
                const bool already = (std::string(value) == "on") == on;
                const SettingRow* row = findSetting(sw.setting);
                ASSERT_NE(row, nullptr);
                EXPECT_EQ(sent.size(), already && row->sendsOnlyChanges ? 0u : 1u);
            }
        }
    }
}

TEST(StatusShapes, CodecRateAndSignalOnlyForTheCodecsThatCarryThem) {
    struct Case {
        CodecInUse codec;
        json expected;
        std::string text;
    };
    // The figures appear only when the codec carries them and the signal is not 0. Codec 6 with
    // signal 0 loses its 420 kbps as well, and codec 8 drops both figures although it has the same
    // name as 6. For codec 10 the signal is 200 - 256 = -56.
    const Case cases[] = {
        {{6, 0, 420}, {{"name", "aptX Adaptive"}, {"rate_kbps", nullptr}, {"rssi_dbm", nullptr}}, "aptX Adaptive"},
        {{10, 200, 900}, {{"name", "aptX Lossless"}, {"rate_kbps", 900}, {"rssi_dbm", -56}},
         "aptX Lossless @ 900 kbps -56 dBm"},
        {{8, 200, 900}, {{"name", "aptX Adaptive"}, {"rate_kbps", nullptr}, {"rssi_dbm", nullptr}}, "aptX Adaptive"},
        {{12, 0, 0}, {{"name", "Unknown"}, {"rate_kbps", nullptr}, {"rssi_dbm", nullptr}}, "Unknown"},
    };
    for (const auto& c : cases) {
        DongleStatus s;
        s.codec = c.codec;
        EXPECT_EQ(statusJson(s)["codec"], c.expected) << c.text;
        EXPECT_EQ(codecText(s), c.text);
    }
}

TEST(StatusShapes, TheKeyNeverHasAPlaceInAnyShape) {
    DongleStatus s = connected();
    // The search covers field names and values alike, so the texts in connected() must not contain
    // "key" themselves.
    const std::string all = statusJson(s).dump() + statusText(s) + waybarJson(s).dump();
    EXPECT_EQ(all.find("key"), std::string::npos);
}

TEST(StatusShapes, HumanTextNamesEachSettingAsSetTakesIt) {
    const std::string text = statusText(connected());
    // The spaces count: each label of a setting or state is padded to 19 characters so that the
    // values line up.
    for (const char* line : {"dongle:            present on ttyACM7\n", "codec:             aptX Adaptive @ 420 kbps -60 dBm\n",
                             "audio-mode:        gaming\n", "broadcast-name:    Living Room\n", "led:               on\n",
                             "latest-firmware:   unknown\n", "  1   1C52D6E7F809  Living Room\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\nin:\n" << text;
    }
    // rfind from position 0 can match only at the start, so this asks whether the text begins with
    // the line.
    EXPECT_EQ(statusText(DongleStatus{}).rfind("dongle:            not present\n", 0), 0u);
}

TEST(StatusShapes, WaybarObjectsForAPresentAndAnAbsentDongle) {
    const json present = waybarJson(connected());
    EXPECT_EQ(keys(present), (std::vector<std::string>{"class", "text", "tooltip"}));
    EXPECT_EQ(present["text"], "aptX Adaptive @ 420 kbps -60 dBm · gaming");
    // The state's words joined by a hyphen, since a CSS class name cannot hold a space.
    EXPECT_EQ(present["class"], "audio-streaming");
    EXPECT_NE(present["tooltip"].get<std::string>().find("Kestrel Headphones"), std::string::npos);
    const json absent = waybarJson(DongleStatus{});
    EXPECT_EQ(absent["class"], "absent");
    EXPECT_EQ(absent["text"], "no dongle");
}

TEST(DeviceSelector, PositionAddressOrANameThatMatchesOneDevice) {
    // "Living Room" is both a whole name and a part of "Living Room Sub", which separates an exact
    // match from a partial one.
    const std::vector<RecentDevice> devices = {
        {"Kestrel Headphones", "A0B1C2D3E4F5"}, {"Living Room", "1C52D6E7F809"}, {"Living Room Sub", "00025BA1B2C3"}};
    struct Case {
        std::string selector;
        std::variant<int, std::string> expected;  // a position, or a piece of the refusal
    };
    // Digits such as "2" are a position. An address matches with or without colons and in either
    // letter case. A name may be given in part, ignoring case: "Sub" fits one device, but "room"
    // fits two and is refused with both names instead of taking the first.
    const Case cases[] = {
        {"0", 0},
        {"2", 2},
        {"3", std::string("no device at position 3; the list has positions 0 to 2")},
        {"a0:b1:c2:d3:e4:f5", 0},
        {"1C52D6E7F809", 1},
        {"kestrel", 0},
        {"living room", 1},  // the whole name wins over a part of another
        {"Sub", 2},
        {"room", std::string("'room' matches 2 devices (Living Room, Living Room Sub)")},
        {"Radio", std::string("no device in the dongle's list matches 'Radio'")},
        {"A0B1C2D3E4F6", std::string("no device")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selector);
        auto got = selectDevice(c.selector, devices);
        if (auto* index = std::get_if<int>(&c.expected)) {
            // The streamed text is evaluated only on failure, when got does hold the string; on
            // success that std::get would throw.
            ASSERT_TRUE(std::holds_alternative<int>(got)) << std::get<std::string>(got);
            EXPECT_EQ(std::get<int>(got), *index);
        } else {
            ASSERT_TRUE(std::holds_alternative<std::string>(got));
            EXPECT_NE(std::get<std::string>(got).find(std::get<std::string>(c.expected)), std::string::npos)
                << std::get<std::string>(got);
        }
    }
    // An empty list has no last position to name, so it has a refusal of its own.
    EXPECT_EQ(std::get<std::string>(selectDevice("0", {})), "the dongle's device list is empty");
}

}  // namespace
}  // namespace corvane::ctl
