#pragma once
// What the simulated dongle knows about itself.
#include <string>
#include <vector>

namespace corvane::sim {

// One entry of the list of most recently used devices.
struct SimDevice {
    std::string address;  // 12 characters, sent as they are
    std::string name;     // empty: the entry is sent without a name

    bool operator==(const SimDevice&) const = default;
};

struct DongleState {
    std::string version = "2.1.5b";      // VR; "AS..." plays the A2DP-sink variant
    std::string address = "00025BA1B2C3";  // AD
    int audioMode = 0;                   // AM: 0 high quality, 1 gaming, 2 broadcast
    int sourceState = 4;                 // ST: 4 connected
    int leAudioState = 0;                // LA
    int preferLea = 0;                   // LF
    int broadcastMode = 5;               // BM bits: 1 encrypted, 2 public, 4 high-quality music
    std::string broadcastName = "Brisco Broadcast";  // BN
    std::string broadcastKey;            // set by BE; the BE query answers 01 when it is not empty
    int discoverable = 0;                // MD
    int feature = 5;                     // FT bits: 1 LED, 2 aptX Lossless, 4 GATT client
    int codec = 6;                       // AC
    int rssi = 0xC4;
    int rate = 420;
    std::vector<SimDevice> devices{{"A0B1C2D3E4F5", "Kestrel Headphones"}, {"1C52D6E7F809", "Living Room"}};

    bool isSink() const { return version.rfind("AS", 0) == 0; }
    bool operator==(const DongleState&) const = default;
};

}  // namespace corvane::sim
