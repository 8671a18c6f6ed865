#include "app/stderr_capture.h"

// A Windows GUI program has no standard error of its own worth holding back.
namespace corvane {

StandardErrorCapture::StandardErrorCapture() = default;
StandardErrorCapture::~StandardErrorCapture() = default;
std::string StandardErrorCapture::take() { return {}; }
void StandardErrorCapture::release() {}

}  // namespace corvane
