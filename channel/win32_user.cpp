/*
 * Reads the user SID from a process token, compares two processes by it and gives this process's
 * own as text. Failure comes out as an empty result or as false, never as an exception for a
 * refused call.
 */
#include "channel/win32_user.h"

#include <sddl.h>

namespace corvane {

std::vector<unsigned char> userSidOf(HANDLE process) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return {};
    DWORD size = 0;
    // Without a buffer this call fails but writes the size needed; size stays 0 when even that
    // cannot be told.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> info(size);
    std::vector<unsigned char> sid;
    if (size > 0 && GetTokenInformation(token, TokenUser, info.data(), size, &size)) {
        const PSID user = reinterpret_cast<const TOKEN_USER*>(info.data())->User.Sid;
        if (IsValidSid(user)) {
            const DWORD length = GetLengthSid(user);
            // User.Sid points into info, which ends with this function, so the SID's bytes are
            // copied out.
            sid.resize(length);
            if (!CopySid(length, sid.data(), user)) sid.clear();
        }
    }
    CloseHandle(token);
    return sid;
}

bool sameUser(DWORD pid) {
    const std::vector<unsigned char> own = userSidOf(GetCurrentProcess());
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) return false;
    const std::vector<unsigned char> other = userSidOf(process);
    CloseHandle(process);
    // Two unreadable SIDs must not count as the same user.
    return !own.empty() && !other.empty() && EqualSid(const_cast<unsigned char*>(own.data()),
                                                      const_cast<unsigned char*>(other.data()));
}

std::wstring userSidText() {
    std::vector<unsigned char> sid = userSidOf(GetCurrentProcess());
    LPWSTR text = nullptr;
    if (sid.empty() || !ConvertSidToStringSidW(sid.data(), &text)) return {};
    std::wstring result = text;
    LocalFree(text);
    return result;
}

}  // namespace corvane
