#pragma once

// The deadline a device worker keeps, and what it answers when the deadline
// comes before the ticket is out.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace orvix {

using DeviceClock = std::chrono::steady_clock;
using DeviceDeadline = DeviceClock::time_point;

// The texts of the print workers that run out of time.
inline constexpr std::string_view kNoTimeBeforeSendText =
    "Se agotó el plazo antes del envío. No se enviaron bytes del ticket";
inline constexpr std::string_view kPartialAtDeadlineText =
    "El plazo terminó después de un envío parcial. Revisa el papel antes de repetir; no se reintentó automáticamente";

// Whole milliseconds from `now` to `deadline`, rounded up so that a wait of
// that long never ends before the deadline; zero once it has come.
std::chrono::milliseconds time_left(DeviceDeadline deadline, DeviceClock::time_point now = DeviceClock::now());

// What a worker answers when its deadline comes after `sent` bytes.
std::string out_of_time_text(std::size_t sent);

}  // namespace orvix
