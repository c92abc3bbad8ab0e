/*
 * Creates the terminal's identity, writes it as a JSON record and reads such a record back. New
 * identities draw their id and secret from the system's random source, and the secret is held as
 * unpadded base64url text. Reading is strict: a record with any deviation in its members, version,
 * id or secret gives nothing instead of a partly filled credential. Temporary buffers that held
 * the secret are wiped after use, while the credential handed to the caller keeps its own copy.
 */
#include "orvix_device/credential.hpp"

#include <sodium.h>
#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <set>

#include "framework/core/json.hpp"
#include "lib/uuid_text.hpp"

namespace orvix {
namespace {

// The length is compared first; 43 characters carry 258 bits, two more than 32 bytes need, and the
// decoder rejects a text whose two spare bits are not zero.
bool is_secret_text(std::string_view text) {
    if (text.size() != kOrvixSecretLength) return false;
    std::array<unsigned char, kOrvixSecretBytes + 1> bytes{};
    std::size_t length = 0;
    const char* end = nullptr;
    // With an end pointer given, the decoder stops at a foreign character without reporting an
    // error, so the result must also be checked for having reached the end of the text.
    const int decoded = sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                                          &end, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    // Only the verdict is needed, so the decoded secret is wiped before returning.
    sodium_memzero(bytes.data(), bytes.size());
    return decoded == 0 && end == text.data() + text.size() && length == kOrvixSecretBytes;
}

// The system's random source; when it fails, the older random device once.
bool random_bytes(unsigned char* out, std::size_t size) {
    // A failure and a short count both fall through to the device, which fills the whole buffer
    // again from its start.
    if (getrandom(out, size, 0) == static_cast<ssize_t>(size)) return true;
    std::ifstream device("/dev/urandom", std::ios::binary);
    // A device that does not open or delivers too few bytes leaves the stream failed, which
    // becomes false here.
    return static_cast<bool>(device.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(size)));
}

}  // namespace

std::optional<OrvixCredential> parse_orvix_credential(std::string_view text) {
    // The parser keeps the last of repeated members; count them as they go by.
    std::set<std::string> members;
    bool repeated = false;
    const auto watch = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        // Members of the outermost object are reported at depth 1; names inside nested values are
        // not counted.
        if (event == nlohmann::json::parse_event_t::key && depth == 1) {
            repeated = repeated || !members.insert(parsed.get<std::string>()).second;
        }
        return true;
    };
    // Exceptions are switched off, so malformed text yields a discarded value, which the object
    // test below turns away.
    const auto value = nlohmann::json::parse(text, watch, false);
    // Exactly three members, together with the three lookups below, rules out an extra name.
    if (repeated || !value.is_object() || value.size() != 3) return std::nullopt;
    const auto version = value.find("version");
    const auto installation_id = value.find("installationId");
    const auto secret = value.find("secret");
    if (version == value.end() || installation_id == value.end() || secret == value.end()) return std::nullopt;
    // The number must be written as an integer: 1.0 and "1" are both refused.
    if (!version->is_number_integer() || version->get<std::int64_t>() != 1) return std::nullopt;
    if (!installation_id->is_string() || !is_uuid_text(installation_id->get_ref<const std::string&>())) {
        return std::nullopt;
    }
    if (!secret->is_string() || !is_secret_text(secret->get_ref<const std::string&>())) return std::nullopt;
    return OrvixCredential{1, installation_id->get<std::string>(), secret->get<std::string>()};
}

std::expected<std::string, std::string> serialize_orvix_credential(const OrvixCredential& credential) {
    try {
        framework::Json record = framework::Json::object();
        record["version"] = credential.version;
        record["installationId"] = credential.installation_id;
        record["secret"] = credential.secret;
        // Writing throws on text that is not UTF-8, which is why the record is built inside the
        // try block.
        return record.dump();
    } catch (const std::exception&) {
        return std::unexpected(std::string(kIdentityNotPreparedText));
    }
}

std::expected<OrvixCredential, std::string> new_orvix_credential() {
    std::array<unsigned char, kOrvixSecretBytes> secret{};
    std::array<unsigned char, 16> id{};
    // Both buffers must be filled before anything is built, so a failure never yields half an
    // identity.
    if (!random_bytes(secret.data(), secret.size()) || !random_bytes(id.data(), id.size())) {
        return std::unexpected(std::string(kIdentityNotCreatedText));
    }
    // The encoder also writes a terminating zero, so the buffer holds 44 characters, of which the
    // credential takes the first 43.
    std::array<char, kOrvixSecretLength + 1> encoded{};
    sodium_bin2base64(encoded.data(), encoded.size(), secret.data(), secret.size(),
                      sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    sodium_memzero(secret.data(), secret.size());
    OrvixCredential credential{1, uuid_v4_text(id), std::string(encoded.data(), kOrvixSecretLength)};
    sodium_memzero(encoded.data(), encoded.size());
    return credential;
}

}  // namespace orvix
