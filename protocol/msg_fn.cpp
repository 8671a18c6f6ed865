#include "protocol/msg_fn.h"

#include "protocol/encoding.h"

namespace corvane {
namespace {

constexpr const char* noName = "No Name";

// An entry (with an address) always has a name; the end of the list has none.
std::optional<std::string> entryName(bool send, const std::optional<std::string>& btAddress,
                                     std::optional<std::string> name) {
    if (send || !btAddress) return std::nullopt;
    return name ? std::move(name) : std::string(noName);
}

// The query carries nothing. A received end of list is the index alone; an
// entry is index, address and name.
std::optional<Bytes> encode(bool send, std::optional<int> index, const std::optional<std::string>& btAddress,
                            const std::optional<std::string>& name) {
    if (send) return std::nullopt;
    if (!btAddress) return encoding::hex2(index);
    return (index ? encoding::hex2(*index) : Bytes()) + "," + *btAddress + "," + *name;
}

}  // namespace

WrenMsgFn::WrenMsgFn(bool send, std::optional<int> i, std::optional<std::string> a, std::optional<std::string> n)
    : WrenMessage(send, HEADER, encode(send, i, a, entryName(send, a, n))),
      index(send ? std::nullopt : i),
      btAddress(send ? std::nullopt : a),
      name(entryName(send, a, std::move(n))) {}

// Five bytes: end of list. Eighteen: an entry without a name. Twenty or more:
// an entry whose name runs from position 19 to the end. Other lengths, and
// nineteen (an empty name), are refused.
MessagePtr WrenMsgFn::create_valid_msg(const Bytes& line) {
    const std::size_t n = line.size();
    if (n != 5 && n != 18 && n < 20) return nullptr;
    const int i = encoding::readHex(line, 3, 2, "WrenMsgFn index");
    if (n == 5) return std::make_shared<WrenMsgFn>(false, i);
    std::string address = encoding::readUtf8Strict(line, 6, 18, "WrenMsgFn btAddress");
    if (n == 18) return std::make_shared<WrenMsgFn>(false, i, std::move(address));
    return std::make_shared<WrenMsgFn>(false, i, std::move(address),
                                       encoding::readUtf8Lenient(line, 19, encoding::toEnd));
}

}  // namespace corvane
