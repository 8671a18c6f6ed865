#pragma once
// corvanectl's commands carried out in the window, as the user's clicks
// would be: the widgets show the new value, the state machine sends it, and
// an ER reverts the widgets as it does for a click. What the window does not
// offer now (a disabled or hidden control) is refused with the reason.
#include "channel/remote_control.h"

namespace corvane::ui {

struct Window;

class WindowCommands : public CommandCarrier {
public:
    std::optional<std::string> carry(const RemoteCommand& command, CommandDone done) override;

private:
    static std::optional<std::string> carryInWindow(Window& w, const RemoteCommand& command);
};

}  // namespace corvane::ui
