/*
 * Feeds check_installer_bytes() a table of small made-up programs. The accepted rows show what may
 * be left out, and each refused row breaks one rule.
 */
#include "zelto_updater/installer_check.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <vector>

namespace orvix {
namespace {

// The first two bytes are set by index, so size must be at least 2.
std::vector<unsigned char> program(std::size_t size) {
    std::vector<unsigned char> bytes(size, 0x90);
    bytes[0] = 'M';
    bytes[1] = 'Z';
    return bytes;
}

std::string digest_of(const std::vector<unsigned char>& bytes, bool upper) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, bytes.data(), bytes.size());
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    std::string text(hex);
    if (upper) {
        // The cast to unsigned char keeps the argument in the range toupper() is defined for.
        for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

TEST(InstallerCheck, SizeShapeAndDigestRules) {
    const auto good = program(1024);
    const auto lower = digest_of(good, false);
    const auto upper = digest_of(good, true);
    // The copy keeps its 1024 bytes, so only the first two bytes can cause the refusal.
    auto zip = good;
    zip[0] = 'P';
    zip[1] = 'K';
    struct Case {
        std::string name;
        std::vector<unsigned char> bytes;
        std::optional<std::uint64_t> size;
        std::optional<std::string> sha256;
        bool admitted;
    };
    // 1023 and 1024 bytes mark the lower bound from both sides. The wrong digest is a well-formed
    // one taken from other bytes, so it fails on its value and not on its form.
    const std::vector<Case> cases = {
        {"1024 bytes, nothing announced", good, std::nullopt, std::nullopt, true},
        {"the manifest's size and digest", good, 1024, lower, true},
        {"a digest in capitals", good, std::nullopt, upper, true},
        {"1023 bytes", program(1023), std::nullopt, std::nullopt, false},
        {"another size than the manifest's", good, 1025, std::nullopt, false},
        {"a zip archive", zip, std::nullopt, std::nullopt, false},
        {"another digest", good, std::nullopt, digest_of(program(1025), false), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(check_installer_bytes(c.bytes, c.size, c.sha256), c.admitted) << c.name;
    }
}

}  // namespace
}  // namespace orvix
