#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvix::testing {

// A ticket of `size` bytes that passes the ticket rule (ESC @ first) and
// whose later bytes vary, so a lost or reordered byte shows.
inline std::vector<std::uint8_t> make_ticket(std::size_t size) {
    std::vector<std::uint8_t> ticket{0x1B, 0x40};
    for (std::size_t i = 2; i < size; ++i) ticket.push_back(static_cast<std::uint8_t>(i * 7 + 3));
    ticket.resize(size);
    return ticket;
}

}  // namespace orvix::testing
