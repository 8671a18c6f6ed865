/*
 * Builds one text from masked ids and those optional parts that hold text, in fixed order.
 */
#include "link/usb_hardware_id.h"

#include <cstdio>

namespace corvane {

std::string usbHardwareId(int vid, int pid, const std::optional<std::string>& serial,
                          const std::optional<std::string>& product, const std::optional<std::string>& manufacturer) {
    // Masking to 16 bits keeps each id at four digits, so the text takes 21 characters plus its
    // NUL.
    char ids[32];
    std::snprintf(ids, sizeof ids, "USB VID:PID=%04X:%04X", static_cast<unsigned>(vid & 0xFFFF),
                  static_cast<unsigned>(pid & 0xFFFF));
    std::string hwid = ids;
    if (serial && !serial->empty()) hwid += " SER=" + *serial;
    if (product && !product->empty()) hwid += " PRODUCT=" + *product;
    if (manufacturer && !manufacturer->empty()) hwid += " MANUFACTURER=" + *manufacturer;
    return hwid;
}

}  // namespace corvane
