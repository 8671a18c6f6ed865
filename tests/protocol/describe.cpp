/*
 * Turns a message, or the result of reading a line, into a single text that test tables can
 * compare exactly. outcome() calls the reader and hands a message on to describe(), which gets the
 * tag and fields from render() and then appends what does not fit the type. The tag comes from the
 * object's dynamic type, not from its header, so a message with the wrong header shows up. String
 * fields pass through printable() on the way.
 */
#include "describe.h"

#include <cstdio>
#include <optional>

#include "protocol/messages.h"

namespace corvane::test {
namespace {

std::string show(const std::optional<int>& v) { return v ? std::to_string(*v) : "-"; }
std::string show(int v) { return std::to_string(v); }
std::string show(const std::optional<std::string>& v) { return v ? printable(*v) : "-"; }

template <typename T>
const T* as(const WrenMessage& m) {
    return dynamic_cast<const T*>(&m);
}

struct Rendered {
    std::string tag;
    std::string fields;
};

Rendered render(const WrenMessage& m) {
    if (auto x = as<WrenMsgAc>(m)) {
        return {"AC", " codec=" + show(x->codec) + " rssi=" + show(x->rssi) + " rate=" + show(x->rate)};
    }
    if (auto x = as<WrenMsgAd>(m)) return {"AD", " addr=" + show(x->addr)};
    if (auto x = as<WrenMsgAm>(m)) return {"AM", " mode=" + show(x->mode)};
    if (auto x = as<WrenMsgBe>(m)) return {"BE", " key=" + show(x->key)};
    if (auto x = as<WrenMsgBm>(m)) return {"BM", " mode=" + show(x->mode)};
    if (auto x = as<WrenMsgBn>(m)) return {"BN", " name=" + show(x->name)};
    if (auto x = as<WrenMsgEr>(m)) return {"ER", " error=" + show(x->error)};
    if (auto x = as<WrenMsgFn>(m)) {
        return {"FN", " index=" + show(x->index) + " btAddress=" + show(x->btAddress) + " name=" + show(x->name)};
    }
    if (auto x = as<WrenMsgFt>(m)) return {"FT", " feature=" + show(x->feature)};
    if (auto x = as<WrenMsgLa>(m)) return {"LA", " state=" + show(x->state)};
    if (auto x = as<WrenMsgLf>(m)) return {"LF", " mode=" + show(x->mode)};
    if (auto x = as<WrenMsgMd>(m)) return {"MD", " mode=" + show(x->mode)};
    if (as<WrenMsgOk>(m)) return {"OK", ""};
    if (auto x = as<WrenMsgPl>(m)) {
        return {"PL", " index=" + show(x->index) + " addr=" + show(x->addr) + " name=" + show(x->name)};
    }
    if (auto x = as<WrenMsgSt>(m)) return {"ST", " state=" + show(x->state)};
    if (auto x = as<WrenMsgVr>(m)) return {"VR", " verStr=" + show(x->verStr)};
    if (as<WrenMsgUnknown>(m)) return {"~~", ""};
    // Reached by types without a branch above, such as WrenMsgCp; a new message type shows as "?"
    // until it gets one.
    return {"?", ""};
}

}  // namespace

std::string printable(const Bytes& bytes) {
    std::string out;
    // Unsigned, because a negative char would widen to int and print as \xFFFFFFC3 instead of
    // \xC3.
    for (unsigned char c : bytes) {
        // The backslash is escaped as well, so the four characters \xFF in a text cannot be
        // confused with the byte 0xFF.
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return out;
}

std::string describe(const WrenMessage& m) {
    const Rendered r = render(m);
    std::string out = r.tag + r.fields;
    if (m.header != r.tag) out += " [header " + printable(m.header) + "]";
    if (m.isSend) out += " [isSend]";
    return out;
}

std::string outcome(MessagePtr (*read)(const Bytes&), const Bytes& line) {
    try {
        MessagePtr m = read(line);
        return m ? describe(*m) : "none";
    } catch (const ParseError&) {
        return "ParseError";
    }
}

}  // namespace corvane::test
