/*
 * Picks a reader by the first two bytes of a received line and lets it build the typed message.
 * The caller has three outcomes to tell apart besides a typed message: nullptr for a line of a
 * length that is refused, WrenMsgUnknown for a header outside the table, and ParseError for bytes
 * that cannot be read. No state is kept between lines.
 */
#include "protocol/wren_parser.h"

#include "base/diag.h"
#include "protocol/messages.h"

namespace corvane {

// BE and MD have readers but no entry here, so their lines come out as WrenMsgUnknown.
const std::map<std::string, WrenParser::Reader>& WrenParser::MSG_HEADERS = *new std::map<std::string, Reader>{
    {WrenMsgOk::HEADER, &WrenMsgOk::create_valid_msg}, {WrenMsgPl::HEADER, &WrenMsgPl::create_valid_msg},
    {WrenMsgAd::HEADER, &WrenMsgAd::create_valid_msg}, {WrenMsgAm::HEADER, &WrenMsgAm::create_valid_msg},
    {WrenMsgLa::HEADER, &WrenMsgLa::create_valid_msg}, {WrenMsgSt::HEADER, &WrenMsgSt::create_valid_msg},
    {WrenMsgBm::HEADER, &WrenMsgBm::create_valid_msg}, {WrenMsgBn::HEADER, &WrenMsgBn::create_valid_msg},
    {WrenMsgFn::HEADER, &WrenMsgFn::create_valid_msg}, {WrenMsgEr::HEADER, &WrenMsgEr::create_valid_msg},
    {WrenMsgAc::HEADER, &WrenMsgAc::create_valid_msg}, {WrenMsgLf::HEADER, &WrenMsgLf::create_valid_msg},
    {WrenMsgVr::HEADER, &WrenMsgVr::create_valid_msg}, {WrenMsgFt::HEADER, &WrenMsgFt::create_valid_msg},
};

MessagePtr WrenParser::run(const Bytes& line) const { return create_valid_message(line); }

MessagePtr WrenParser::create_valid_message(const Bytes& line) const {
    if (line.size() < 2) return nullptr;
    for (int i = 0; i < 2; ++i) {
        // Where char is signed, byte 0xC3 would compare as -61 and pass without the cast.
        if (static_cast<unsigned char>(line[i]) >= 0x80) {
            throw ParseError("WrenParser: header byte at position " + std::to_string(i) + " is not ASCII");
        }
    }
    const std::string header = line.substr(0, 2);
    auto it = MSG_HEADERS.find(header);
    if (it == MSG_HEADERS.end()) return std::make_shared<WrenMsgUnknown>(false);
    diag::line("WrenParser: create a " + header + " message");
    return it->second(line);
}

}  // namespace corvane
