#pragma once
// Who a Windows process runs as: the user's SID, as both ends of the per-user
// channel check it of each other.
#include <windows.h>

#include <string>
#include <vector>

namespace corvane {

// The user a process runs as: its token's user SID, copied; empty when it cannot be told.
std::vector<unsigned char> userSidOf(HANDLE process);

// Whether process `pid` runs as this process's user.
bool sameUser(DWORD pid);

// This process's user SID as text ("S-1-5-21-..."); empty when it cannot be had.
std::wstring userSidText();

}  // namespace corvane
