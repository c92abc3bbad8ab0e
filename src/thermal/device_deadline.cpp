/*
 * Turns a deadline into a wait that is clamped at zero, and picks the out-of-time text by whether
 * a first byte had gone out.
 */
#include "thermal/device_deadline.hpp"

#include <algorithm>

namespace orvix {

std::chrono::milliseconds time_left(DeviceDeadline deadline, DeviceClock::time_point now) {
    return std::max(std::chrono::ceil<std::chrono::milliseconds>(deadline - now), std::chrono::milliseconds::zero());
}

std::string out_of_time_text(std::size_t sent) {
    return std::string(sent == 0 ? kNoTimeBeforeSendText : kPartialAtDeadlineText);
}

}  // namespace orvix
