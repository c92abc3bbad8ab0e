/*
 * Makes a key by drawing 32 random bytes and spelling them as 64 hex digits, and compares
 * candidates with it.
 */
#include "framework/core/invoke_key.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace framework {

std::expected<InvokeKey, std::string> InvokeKey::generate() {
    std::array<unsigned char, kBytes> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        // May return fewer bytes than asked, so each pass asks for what is still unfilled.
        const auto got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected("cannot read the system random generator: " + std::string(std::strerror(errno)));
        }
        filled += static_cast<std::size_t>(got);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (const auto byte : bytes) {
        text += kHex[byte >> 4];
        text += kHex[byte & 0xF];
    }
    return InvokeKey(std::move(text));
}

bool InvokeKey::matches(std::string_view candidate) const {
    if (candidate.size() != text_.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < text_.size(); ++i) {
        // Gathers every differing bit without leaving early, so the time taken does not show where
        // the first mismatch is.
        difference |= static_cast<unsigned char>(text_[i] ^ candidate[i]);
    }
    return difference == 0;
}

}  // namespace framework
