#pragma once
// DEVICE as `toggle` and `forget` take it: the device's position in the
// dongle's list (0 first, as `corvanectl devices` shows it), its Bluetooth
// address (12 hexadecimal digits, colons allowed), or a name that matches one
// device (the whole name, else a part of it; either way in any case).
#include <string>
#include <variant>
#include <vector>

#include "statemachine/wren_state_machine_delegate.h"

namespace corvane::ctl {

// The device's position in `devices`, or the sentence that says why none is chosen.
std::variant<int, std::string> selectDevice(const std::string& selector, const std::vector<RecentDevice>& devices);

}  // namespace corvane::ctl
