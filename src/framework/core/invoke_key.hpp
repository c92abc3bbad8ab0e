#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace framework {

// The per-start key the page's bridge sends with every call: 32 bytes from
// the system's random generator, as lower-case hex. Only documents of the
// app origin are given it.
class InvokeKey {
public:
    static constexpr std::size_t kBytes = 32;

    static std::expected<InvokeKey, std::string> generate();

    const std::string& text() const { return text_; }
    // Constant-time comparison, so the key cannot be guessed byte by byte.
    bool matches(std::string_view candidate) const;

private:
    explicit InvokeKey(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

}  // namespace framework
