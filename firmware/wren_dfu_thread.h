#pragma once
// The firmware upgrade worker: drives HidDfu on a thread of its own and posts
// each report (0..100 progress, 101 done, above 101 failure) to the GUI thread.
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/post.h"
#include "firmware/hid_dfu.h"

namespace corvane {

struct DfuTimings {
    std::chrono::milliseconds progressPause{500};
    std::chrono::milliseconds disconnectPause{2000};
};

class WrenDfuThread {
public:
    static constexpr int DFU_STATE_DONE = 101;

    // cmd: {application directory, image path}
    WrenDfuThread(std::vector<std::string> cmd, std::function<void(int)> stateCallback, PostFacility& poster,
                  HidDfuFactory& factory, DfuTimings timings = {});
    ~WrenDfuThread();  // joins

    void start();
    void join();
    bool running() const;
    void run();

private:
    std::vector<std::string> cmd_;
    std::function<void(int)> stateCallback_;
    PostFacility& poster_;
    HidDfuFactory& factory_;
    DfuTimings timings_;
    std::thread thread_;
};

}  // namespace corvane
