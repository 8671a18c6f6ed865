// Feeds arbitrary bytes to the channel's request reader (what any program of
// the user may send the running Corvane) and checks what comes back: a
// request whose every value is one the reader admits, or a refusal; never an
// exception or a crash. A request is written again and read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "channel/channel_request.h"
#include "protocol/broadcast_text.h"

namespace corvane {
namespace {

void require(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz_channel_request: broken invariant: %s\n", what);
    std::abort();
}

void check(std::string_view line) {
    auto parsed = parseChannelRequest(line);
    if (const auto* why = std::get_if<std::string>(&parsed)) {
        require(!why->empty(), "a refusal says why");
        return;
    }
    require(line.size() <= MAX_REQUEST_BYTES, "a request is within its bound");
    const ChannelRequest& request = std::get<ChannelRequest>(parsed);
    if (request.op == ChannelRequest::Op::Command) {
        const RemoteCommand& c = request.command;
        if (c.kind == RemoteCommand::Kind::Setting) {
            const RemoteSetting* setting = findRemoteSetting(c.setting);
            require(setting != nullptr, "a known setting");
            if (setting->choices > 0) {
                require(c.number >= 0 && c.number < setting->choices, "a number in range");
            } else {
                require(validBroadcastText(c.text, setting->textLimit), "a text the dongle can take");
            }
        }
        require(c.index >= 0, "a device position");
    }
    const std::string again = channelRequestLine(request);
    auto back = parseChannelRequest(std::string_view(again).substr(0, again.size() - 1));
    require(std::holds_alternative<ChannelRequest>(back) && std::get<ChannelRequest>(back) == request,
            "a request read back as written");
}

}  // namespace
}  // namespace corvane

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    corvane::check(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
