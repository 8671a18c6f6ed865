#include "protocol/msg_ac.h"

#include "protocol/encoding.h"

namespace corvane {
namespace {

// aptX Adaptive (A2DP) and aptX Adaptive Lossless carry signal strength and bit rate.
bool carriesLinkQuality(int codec) { return codec == 0x06 || codec == 0x0A; }

std::optional<Bytes> encode(std::optional<int> codec, int rssi, int rate) {
    if (!codec) return std::nullopt;
    if (!carriesLinkQuality(*codec)) return encoding::hex2(*codec);
    return encoding::hex2(*codec) + "," + encoding::hex2(rssi) + "," + encoding::hex4(rate);
}

}  // namespace

WrenMsgAc::WrenMsgAc(bool send, std::optional<int> c, int r, int rt)
    : WrenMessage(send, HEADER, encode(c, r, rt)), codec(c), rssi(r), rate(rt) {}

// Thirteen bytes: codec, rssi and rate. Any other length: the codec from
// positions 3-4 as far as the line reaches; a line without them raises.
MessagePtr WrenMsgAc::create_valid_msg(const Bytes& line) {
    const int c = encoding::readHex(line, 3, 2, "WrenMsgAc codec");
    if (line.size() != 13) return std::make_shared<WrenMsgAc>(false, c);
    const int r = encoding::readHex(line, 6, 2, "WrenMsgAc rssi");
    const int rt = encoding::readHex(line, 9, 4, "WrenMsgAc rate");
    return std::make_shared<WrenMsgAc>(false, c, r, rt);
}

}  // namespace corvane
