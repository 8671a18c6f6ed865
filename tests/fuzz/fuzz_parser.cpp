// Feeds arbitrary bytes to the parser as one received line and checks what
// comes back: a well-formed message, no message, or a ParseError; nothing else.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "base/diag.h"
#include "protocol/encoding.h"
#include "protocol/messages.h"
#include "protocol/wren_parser.h"

namespace corvane {
namespace {

// Ends the process instead of throwing or returning, which the fuzzer records as a crash on the
// current input. Unlike assert(), it also checks in builds that define NDEBUG.
void require(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz_parser: broken invariant: %s\n", what);
    std::abort();
}

// Diagnostics are recorded per input instead of going to standard output.
std::vector<std::string>& diagLines() {
    // The sink is installed once, on the first call. The list is never freed, so the pointer the
    // sink holds stays valid until the process ends.
    static auto* lines = [] {
        auto* l = new std::vector<std::string>;
        // The text is copied into a string of its own, because a view need not outlive the call
        // that passes it.
        diag::setSink([l](std::string_view text) { l->emplace_back(text); });
        return l;
    }();
    return *lines;
}

// An absent value passes, so the callers that need one test for it first, as in `x->mode &&
// byteFits(x->mode)`.
bool byteFits(const std::optional<int>& v) { return !v || (*v >= 0 && *v <= 0xFF); }

// Tabs and line breaks are refused along with bytes from 0x7F up, which keeps the text on one
// line. Empty text passes.
bool printableAscii(std::string_view text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c >= 0x7F) return false;
    }
    return true;
}

// Field values are what their encodings can hold, and decoded text is UTF-8.
void checkFields(const WrenMessage& m) {
    using encoding::isValidUtf8;
    if (auto x = dynamic_cast<const WrenMsgAc*>(&m)) {
        require(x->codec && byteFits(x->codec) && x->rssi >= 0 && x->rssi <= 0xFF && x->rate >= 0 &&
                    x->rate <= 0xFFFF,
                "AC fields out of range");
    } else if (auto x = dynamic_cast<const WrenMsgAd*>(&m)) {
        require(x->addr && x->addr->size() == 12, "AD address is not 12 bytes");
    } else if (auto x = dynamic_cast<const WrenMsgAm*>(&m)) {
        require(x->mode && byteFits(x->mode), "AM mode");
    } else if (auto x = dynamic_cast<const WrenMsgBm*>(&m)) {
        require(x->mode && byteFits(x->mode), "BM mode");
    } else if (auto x = dynamic_cast<const WrenMsgLf*>(&m)) {
        require(x->mode && byteFits(x->mode), "LF mode");
    } else if (auto x = dynamic_cast<const WrenMsgLa*>(&m)) {
        require(x->state && byteFits(x->state), "LA state");
    } else if (auto x = dynamic_cast<const WrenMsgSt*>(&m)) {
        require(x->state && byteFits(x->state), "ST state");
    } else if (auto x = dynamic_cast<const WrenMsgFt*>(&m)) {
        require(x->feature && byteFits(x->feature), "FT feature");
    } else if (auto x = dynamic_cast<const WrenMsgEr*>(&m)) {
        require(x->error >= 0 && x->error <= 99, "ER error");
    } else if (auto x = dynamic_cast<const WrenMsgBn*>(&m)) {
        require(x->name && x->name->size() >= 1 && isValidUtf8(*x->name), "BN name");
    } else if (auto x = dynamic_cast<const WrenMsgVr*>(&m)) {
        require(x->verStr && x->verStr->size() >= 1 && isValidUtf8(*x->verStr), "VR verStr");
    } else if (auto x = dynamic_cast<const WrenMsgFn*>(&m)) {
        require(x->index && byteFits(x->index), "FN index");
        // Address and name come together or not at all; an FN with only an index is accepted. This
        // also makes it valid to read the name below once the address is known to be there.
        require(x->btAddress.has_value() == x->name.has_value(), "FN name without address or address without name");
        if (x->btAddress) {
            require(x->btAddress->size() == 12 && isValidUtf8(*x->btAddress), "FN btAddress");
            require(isValidUtf8(*x->name), "FN name is not UTF-8");
        }
    } else if (auto x = dynamic_cast<const WrenMsgPl*>(&m)) {
        require(x->index && byteFits(x->index) && x->addr && x->addr->size() == 12 && x->name && !x->name->empty(),
                "PL fields");
    } else {
        // A message type without a branch above ends here and aborts, so a new type needs its own
        // branch.
        require(dynamic_cast<const WrenMsgOk*>(&m) || dynamic_cast<const WrenMsgUnknown*>(&m), "unexpected type");
    }
}

void checkLine(const WrenParser& parser, const Bytes& line) {
    std::vector<std::string>& diags = diagLines();
    // The list is shared by all inputs; lines left from the previous one would upset the trace
    // counts below.
    diags.clear();

    MessagePtr m;
    bool raised = false;
    try {
        m = parser.run(line);
    } catch (const ParseError& e) {
        // A null `m` alone can't tell a refusal from a line that quietly gives no message.
        raised = true;
        // The text goes to standard output: plain ASCII, naming positions, never echoing the line.
        require(printableAscii(e.what()) && std::string_view(e.what()).size() < 160, "ParseError text");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fuzz_parser: unexpected exception: %s\n", e.what());
        std::abort();
    } catch (...) {
        require(false, "unexpected exception of unknown type");
    }

    // Returning here also guards the reads of the first two bytes below.
    if (line.size() < 2) {
        require(!raised && !m && diags.empty(), "line shorter than 2 bytes must give no message");
        return;
    }
    // Plain char may be signed: 0xC3 would then be -61 and pass as less than 0x80 without the
    // casts.
    const bool asciiHeader = static_cast<unsigned char>(line[0]) < 0x80 && static_cast<unsigned char>(line[1]) < 0x80;
    const std::string header = line.substr(0, 2);
    const bool routed = asciiHeader && WrenParser::MSG_HEADERS.count(header) > 0;
    if (!asciiHeader) require(raised && diags.empty(), "non-ASCII header must raise before any trace");
    if (routed) {
        require(!diags.empty() && diags.front() == "WrenParser: create a " + header + " message", "routing trace");
        // An OK line that gives no message leaves two traces, routing and then refusal; each other
        // routed line leaves just the routing trace, even if it raises.
        const bool okRefused = header == "OK" && !m;
        require(diags.size() == (okRefused ? 2u : 1u), "trace count");
        if (okRefused) require(diags.back() == "OK msg create failed", "OK refusal trace");
    } else {
        require(diags.empty(), "trace for an unrouted line");
    }
    if (asciiHeader && !routed) require(m && !raised, "unrouted header must give an unknown message");
    if (header == "AC" && routed) require(m || raised, "AC never gives no message");
    // A routed line other than AC may give no message without raising. A non-ASCII header has
    // raised by now, so it leaves here too, and `!routed` below can only mean an ASCII header that
    // is not in MSG_HEADERS.
    if (!m) return;

    require(!m->isSend, "received message marked as a command");
    require(m->header.size() == 2, "header length");
    // The shortest frame is two header bytes plus CR LF. The size is tested first so that `size()
    // - 2` cannot wrap around.
    require(m->bytes.size() >= 4 && m->bytes.compare(m->bytes.size() - 2, 2, "\r\n") == 0, "frame must end in CR LF");
    require(m->bytes.compare(0, 2, m->header) == 0, "frame must start with the header");
    if (!routed) {
        // The line's own header is not kept: whatever it was, the message carries "~~" and a fixed
        // four-byte frame, which meets the general frame checks above.
        require(dynamic_cast<const WrenMsgUnknown*>(m.get()) && m->header == "~~" && m->bytes == "~~\r\n",
                "unknown message");
        return;
    }
    require(m->header == header, "message header differs from the line's");
    checkFields(*m);

    // The frame built from the fields read is itself a line the parser reads
    // without error, and reading it again gives the same frame.
    const Bytes again = m->bytes.substr(0, m->bytes.size() - 2);
    MessagePtr m2;
    try {
        // `again` is the frame less its CR LF, so a frame "ST=01\r\n" would be read back as
        // "ST=01". An exception other than ParseError is not caught here and ends the process as
        // well.
        m2 = parser.run(again);
    } catch (const ParseError&) {
        require(false, "a message's own frame does not parse");
    }
    // No message is accepted on the second reading. The two frames are compared with each other,
    // not with `line`, whose spelling may differ from the frame built from its fields.
    if (m2) require(m2->bytes == m->bytes, "re-reading a message's frame changes it");
}

}  // namespace
}  // namespace corvane

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // One parser serves all inputs, so a result must not depend on the lines read before it.
    static const corvane::WrenParser parser;
    // The size is passed explicitly, so zero bytes within the input reach the parser.
    corvane::checkLine(parser, corvane::Bytes(reinterpret_cast<const char*>(data), size));
    return 0;
}
