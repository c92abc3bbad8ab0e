#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

namespace orvix {

// The status of an answer that carries what was asked for.
inline constexpr std::uint16_t kStatusOk = 200;

// What a fetch hands its reader as the answer arrives.
class FetchReader {
public:
    virtual ~FetchReader() = default;
    // The head of a 200 answer; false stops the exchange.
    virtual bool head(std::optional<std::uint64_t> announced_length) = 0;
    // A piece of a 200 answer's body; false stops the exchange.
    virtual bool piece(std::span<const unsigned char> bytes) = 0;
};

struct FetchRequest {
    std::string url;
    std::string accept;
    std::chrono::milliseconds connect_time_limit;
    std::chrono::steady_clock::time_point deadline;  // of the whole exchange, redirects included
};

// How one exchange ended: with a status (and the next URL of a redirect),
// or where it broke off.
struct FetchAnswer {
    std::uint16_t status = 0;
    std::optional<std::string> location;  // absolute, for a 3xx with a Location
};
enum class FetchFailure {
    setup,        // the client could not be prepared
    no_answer,    // connection, TLS or time limit before a status line
    stopped,      // the reader said stop
    interrupted,  // the body broke off, the time limit included
};

// One GET, redirects not followed; only a 200 answer's body reaches the
// reader. Blocking.
std::expected<FetchAnswer, FetchFailure> fetch_once(const FetchRequest& request, FetchReader& reader);

}  // namespace orvix
