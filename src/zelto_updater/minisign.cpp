/*
 * Reads minisign public keys and signatures wrapped in base64 and verifies messages against them
 * with libsodium. Both parsers undo the outer base64, split the text into lines, decode the key or
 * signature line a second time, and copy fields from fixed offsets. A document of the wrong shape
 * yields nothing instead of a partial result. Verification then takes the parsed pair and needs
 * matching key ids, a valid signature over the message or its digest, and a valid global signature
 * over the trusted comment.
 */
#include "zelto_updater/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace orvix {
namespace {

constexpr std::size_t kAlgorithmBytes = 2;
constexpr std::string_view kLegacyAlgorithm = "Ed";
constexpr std::string_view kPrehashedAlgorithm = "ED";
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// 2 + 8 + 32 = 42 bytes for a key line, and 2 + 8 + 64 = 74 for a signature line.
constexpr std::size_t kPublicKeyLineBytes = kAlgorithmBytes + kMinisignKeyIdBytes + kMinisignPublicKeyBytes;
constexpr std::size_t kSignatureLineBytes = kAlgorithmBytes + kMinisignKeyIdBytes + kMinisignSignatureBytes;
constexpr std::size_t kPrehashBytes = crypto_generichash_BYTES_MAX;

std::optional<std::vector<unsigned char>> decode_base64(std::string_view text) {
    // The extra 3 bytes cover an incomplete last group and keep the buffer from being empty: 56
    // characters give 45 bytes of room for at most 42.
    std::vector<unsigned char> bytes(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    // When given an end pointer, libsodium reports success even if it stopped at a foreign
    // character. Comparing that pointer with the end of the text is what refuses trailing junk.
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    bytes.resize(length);
    return bytes;
}

// The document's lines without their ends; a final line end is optional.
std::vector<std::string> document_lines(std::string_view base64_document) {
    const auto bytes = decode_base64(base64_document);
    // No lines at all signals failed decoding; the callers' line counts then refuse it.
    if (!bytes) return {};
    std::string text(bytes->begin(), bytes->end());
    // Just one line end is dropped. Without this, "a\nb\n" would split into three lines, the last
    // one empty, and fail the exact counts.
    if (text.ends_with('\n')) text.pop_back();
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        const auto end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (line.ends_with('\r')) line.pop_back();
        lines.push_back(std::move(line));
        if (end == std::string::npos) return lines;
        start = end + 1;
    }
}

// A line of fixed decoded size that starts with an algorithm name.
std::optional<std::vector<unsigned char>> key_line(std::string_view line, std::size_t bytes) {
    auto decoded = decode_base64(line);
    // The exact size is what makes the fixed-offset copies in the parsers stay in range. The
    // global signature passes through here too, though its 64 bytes hold no algorithm name.
    if (!decoded || decoded->size() != bytes) return std::nullopt;
    return decoded;
}

// The view points into the vector, so it must not outlive it.
std::string_view algorithm_of(const std::vector<unsigned char>& line) {
    return {reinterpret_cast<const char*>(line.data()), kAlgorithmBytes};
}

}  // namespace

std::optional<MinisignPublicKey> parse_minisign_public_key(std::string_view base64_document) {
    const auto lines = document_lines(base64_document);
    if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) return std::nullopt;
    const auto line = key_line(lines[1], kPublicKeyLineBytes);
    // Keys carry "Ed" even when their signatures are prehashed; only signature lines may say "ED".
    if (!line || algorithm_of(*line) != kLegacyAlgorithm) return std::nullopt;
    MinisignPublicKey key;
    // Bytes 2 to 9 are the key id and bytes 10 to 41 the key.
    std::copy_n(line->begin() + kAlgorithmBytes, kMinisignKeyIdBytes, key.key_id.begin());
    std::copy_n(line->begin() + kAlgorithmBytes + kMinisignKeyIdBytes, kMinisignPublicKeyBytes, key.key.begin());
    return key;
}

std::optional<MinisignSignature> parse_minisign_signature(std::string_view base64_document) {
    const auto lines = document_lines(base64_document);
    if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) {
        return std::nullopt;
    }
    const auto line = key_line(lines[1], kSignatureLineBytes);
    const auto global = key_line(lines[3], kMinisignSignatureBytes);
    if (!line || !global) return std::nullopt;
    const auto algorithm = algorithm_of(*line);
    if (algorithm != kLegacyAlgorithm && algorithm != kPrehashedAlgorithm) return std::nullopt;
    MinisignSignature signature;
    signature.prehashed = algorithm == kPrehashedAlgorithm;
    std::copy_n(line->begin() + kAlgorithmBytes, kMinisignKeyIdBytes, signature.key_id.begin());
    std::copy_n(line->begin() + kAlgorithmBytes + kMinisignKeyIdBytes, kMinisignSignatureBytes,
                signature.signature.begin());
    // The prefix is cut off because the global signature covers only the text after it.
    signature.trusted_comment = lines[2].substr(kTrustedPrefix.size());
    std::ranges::copy(*global, signature.global_signature.begin());
    return signature;
}

bool verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                     std::span<const unsigned char> message) {
    // sodium_init returns 1 when the library is already set up, so only a negative result is a
    // failure.
    if (sodium_init() < 0 || key.key_id != signature.key_id) return false;
    // Declared outside the branch because signed_bytes may point at it until the check below.
    std::array<unsigned char, kPrehashBytes> digest{};
    std::span<const unsigned char> signed_bytes = message;
    if (signature.prehashed) {
        crypto_generichash(digest.data(), digest.size(), message.data(), message.size(), nullptr, 0);
        signed_bytes = digest;
    }
    if (crypto_sign_verify_detached(signature.signature.data(), signed_bytes.data(), signed_bytes.size(),
                                    key.key.data()) != 0) {
        return false;
    }
    // The signed data is the 64 signature bytes followed by the comment, so "version:0.4.4" makes
    // 77 bytes. This ties the comment to this one signature.
    std::vector<unsigned char> global(signature.signature.begin(), signature.signature.end());
    global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    return crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                       key.key.data()) == 0;
}

}  // namespace orvix
