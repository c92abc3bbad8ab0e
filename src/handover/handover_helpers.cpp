/*
 * Holds the hand-over's stateless helpers: clock readings in seconds, base64 in two alphabets,
 * SHA-256 digests as text, and the check of image data URLs. Receipt-style base64url and image
 * payloads are decoded by the same strict routine, which takes the whole text or nothing. Input
 * that cannot be used gives an empty optional, false or an error text.
 */
#include "handover/handover_helpers.hpp"

#include <openssl/evp.h>
#include <sodium.h>

#include <array>
#include <chrono>

namespace orvix {
namespace {

constexpr std::string_view kImagePrefix = "data:image/";
constexpr std::string_view kBase64Marker = ";base64,";
// The length of kImagePrefix itself.
constexpr std::size_t kMinimumDataUrlBytes = 11;
// The padded base64 length of kMaxImageBytes: 2,097,152 bytes make 699,051 groups of 4 characters.
constexpr std::size_t kMaxImagePayloadCharacters = 2'796'204;
constexpr std::size_t kMaxImageBytes = 2'097'152;

std::optional<std::vector<unsigned char>> decode_base64(std::string_view text, int variant) {
    // Three bytes for each full group of 4 characters and 3 more for a partial one: 10 characters
    // get 9 bytes of room and need 7.
    std::vector<unsigned char> bytes(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    // Given an end pointer, libsodium stops at the first character outside the alphabet and still
    // reports success. Comparing that pointer with the end of the text is what refuses trailing
    // characters.
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end, variant) != 0 ||
        end != text.data() + text.size()) {
        sodium_memzero(bytes.data(), bytes.size());  // a seed may have been half decoded
        return std::nullopt;
    }
    bytes.resize(length);
    return bytes;
}

bool begins_with(const std::vector<unsigned char>& bytes, std::initializer_list<unsigned char> signature) {
    // The size is compared first, because std::equal would otherwise read past the end of a short
    // file.
    return bytes.size() >= signature.size() && std::equal(signature.begin(), signature.end(), bytes.begin());
}

bool has_type_signature(std::string_view subtype, const std::vector<unsigned char>& bytes) {
    if (subtype == "png") return begins_with(bytes, {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A});
    if (subtype == "jpeg") return begins_with(bytes, {0xFF, 0xD8, 0xFF});
    const auto at = [&](std::size_t offset, std::string_view tag) {
        return std::string_view(reinterpret_cast<const char*>(bytes.data()) + offset, tag.size()) == tag;
    };
    // The size test must come before the calls to at, which read without a check: "WEBP" takes up
    // bytes 8 to 11. Bytes 4 to 7 hold the RIFF length and are not examined.
    return subtype == "webp" && bytes.size() >= 12 && at(0, "RIFF") && at(8, "WEBP");
}

}  // namespace

std::expected<std::uint64_t, std::string> unix_time_seconds_from_ticks(std::uint64_t ticks) {
    // Without this test the unsigned subtraction would wrap round to a huge time. Fractions are
    // dropped: 25,000,000 ticks after the epoch give 2 seconds.
    if (ticks < kUnixEpochTicks) return std::unexpected(std::string(kClockBeforeEpochText));
    return (ticks - kUnixEpochTicks) / kTicksPerSecond;
}

std::expected<std::uint64_t, std::string> unix_time_seconds() {
    using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, kTicksPerSecond>>;
    const auto since_epoch = std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch());
    const auto epoch = static_cast<std::int64_t>(kUnixEpochTicks);
    // A clock before 1601 would give a negative sum, which the cast below would turn into a date
    // far in the future. Readings from 1601 up to 1970 are refused by
    // unix_time_seconds_from_ticks.
    if (since_epoch.count() < -epoch) return std::unexpected(std::string(kClockBeforeEpochText));
    return unix_time_seconds_from_ticks(static_cast<std::uint64_t>(since_epoch.count() + epoch));
}

std::string base64url_text(std::span<const unsigned char> bytes) {
    // The size includes the terminating zero that libsodium writes, which is cut off afterwards:
    // 32 bytes give a size of 44 and a text of 43 characters.
    const std::size_t size = sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    std::string text(size, '\0');
    sodium_bin2base64(text.data(), size, bytes.data(), bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    text.resize(size - 1);
    return text;
}

std::string base64_text(std::string_view bytes) {
    const std::size_t size = sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    std::string text(size, '\0');
    sodium_bin2base64(text.data(), size, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.resize(size - 1);
    return text;
}

std::optional<std::vector<unsigned char>> decode_base64url(std::string_view text) {
    return decode_base64(text, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

std::string sha256_base64url(std::string_view bytes) {
    // The archive (up to 25 MiB) is hashed again on every chunk read: OpenSSL's
    // digest uses the processor's SHA instructions, several times faster than
    // libsodium's portable one.
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    unsigned int length = 0;
    // If OpenSSL fails, libsodium computes the same digest, so callers have no failure to handle.
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length != digest.size()) {
        crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    }
    return base64url_text(digest);
}

bool is_portable_image_data_url(std::string_view text) {
    if (text.size() < kMinimumDataUrlBytes || !text.starts_with(kImagePrefix)) return false;
    const std::string_view rest = text.substr(kImagePrefix.size());
    const std::size_t marker = rest.find(kBase64Marker);
    if (marker == std::string_view::npos) return false;
    const std::string_view subtype = rest.substr(0, marker);
    // The comparison is exact, so "PNG", "jpg" or a subtype followed by parameters is refused.
    if (subtype != "png" && subtype != "jpeg" && subtype != "webp") return false;
    const std::string_view payload = rest.substr(marker + kBase64Marker.size());
    // The length is limited before decoding, which also bounds the buffer that decode_base64
    // allocates.
    if (payload.empty() || payload.size() > kMaxImagePayloadCharacters) return false;
    // The fill is optional: decode the unpadded form, with at most two "=" taken off.
    std::string_view unpadded = payload;
    for (int fill = 0; fill < 2 && unpadded.ends_with('='); ++fill) unpadded.remove_suffix(1);
    // Fill must complete a group of 4: "QQ" and "QQ==" pass, "QQ=" does not. A third "=" stays in
    // the text and makes the decoding fail.
    if (payload.size() != unpadded.size() && payload.size() % 4 != 0) return false;
    const auto bytes = decode_base64(unpadded, sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
    // The bytes are counted again because 2,796,204 characters without fill decode to 2,097,153
    // bytes, one more than allowed.
    return bytes && bytes->size() <= kMaxImageBytes && has_type_signature(subtype, *bytes);
}

}  // namespace orvix
