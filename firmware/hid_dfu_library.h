#pragma once
// The production HidDfuFactory: loads the vendor's upgrade library from the
// application directory through the entry table of hiddfu_plugin.h.
//
// Each create() loads the library anew and the HidDfu it returns keeps it
// loaded until destroyed. When the library is missing, fails to load or has
// no usable entry table, the HidDfu returned fails hidDfuConnect with
// HIDDFU_ERROR_NO_LIBRARY or HIDDFU_ERROR_BAD_LIBRARY, so that the window
// shows the failure through the ordinary report path.
#include <memory>
#include <string>

#include "firmware/hid_dfu.h"

namespace corvane {

class HidDfuLibrary : public HidDfuFactory {
public:
    // "corvane_hiddfu.dll" on Windows, "libcorvane_hiddfu.so" elsewhere.
    static const char* libraryFileName();

    std::unique_ptr<HidDfu> create(const std::string& appPath) override;
};

// The mapping of the library's codes onto the scheme of hid_dfu.h.
int mapConnectCode(int code);   // 0 and codes above 101 kept, others HIDDFU_ERROR_CONNECT_BASE + |code|
int mapTransferCode(int code);  // 0 and negative codes kept, a positive code c becomes -c
int mapProgress(int value);     // above 100 reads 100; a negative value (the library has failed) is kept

}  // namespace corvane
