#pragma once
// Key presses that type text at a console, as a user at its window would.
#include <windows.h>

#include <string>
#include <vector>

namespace corvane::test {

// A key down and a key up for each character of `text`; "\r" is Enter.
inline std::vector<INPUT_RECORD> keyPresses(const std::wstring& text) {
    std::vector<INPUT_RECORD> keys;
    for (wchar_t c : text) {
        for (BOOL down : {TRUE, FALSE}) {
            INPUT_RECORD key{};
            key.EventType = KEY_EVENT;
            key.Event.KeyEvent.bKeyDown = down;
            key.Event.KeyEvent.wRepeatCount = 1;
            key.Event.KeyEvent.wVirtualKeyCode = c == L'\r' ? VK_RETURN : 0;
            key.Event.KeyEvent.uChar.UnicodeChar = c;
            keys.push_back(key);
        }
    }
    return keys;
}

}  // namespace corvane::test
