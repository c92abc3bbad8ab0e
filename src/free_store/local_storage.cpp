/*
 * Keeps a picture that occurs several times in a workspace only once. Encoding counts the pictures
 * first and, if one repeats, moves them into a table keyed by hash, leaves null in their places
 * and lists where each belongs; the result is used only when it is shorter than the text received.
 * Decoding tells an envelope from a plain workspace by its format member, checks the envelope's
 * structure, hashes and references, and fills the nulls again. Decoding and checking go through
 * the same function, so both apply the same rules. No state is kept between calls.
 */
#include "free_store/local_storage.hpp"

#include <map>
#include <set>
#include <unordered_set>
#include <vector>

#include "framework/core/fast_json.hpp"
#include "handover/handover_helpers.hpp"

namespace orvix {
namespace {

using framework::Json;
// Objects written with their members in key order.
using SortedJson = nlohmann::json;

// The prefix is itself 11 bytes long, so a bare "data:image/" counts as a picture and "data:image"
// does not.
constexpr std::string_view kImageUrlPrefix = "data:image/";
constexpr std::size_t kMinImageUrlBytes = 11;  // longer than 10 bytes
constexpr std::uint64_t kEnvelopeVersion = 1;
constexpr std::uint64_t kMaxEnvelopeVersion = 255;
constexpr std::array<std::string_view, 5> kEnvelopeMembers = {"format", "version", "data", "images", "references"};

std::unexpected<std::string> damaged() { return std::unexpected(std::string(kLocalStorageDamagedText)); }

// A template because the counting pass walks the parsed type and the extraction walks the sorted
// one.
template <typename AnyJson>
bool is_image_url(const AnyJson& value) {
    if (!value.is_string()) return false;
    const auto& text = value.template get_ref<const std::string&>();
    return text.size() >= kMinImageUrlBytes && text.starts_with(kImageUrlPrefix);
}

bool is_image_member(std::string_view key) { return key == "logo" || key == "image"; }

// Works character by character, so the tilde of an escape just written is not escaped again:
// "a/b~c" becomes "a~1b~0c".
std::string escape_pointer_segment(std::string_view key) {
    std::string escaped;
    escaped.reserve(key.size());
    for (const char c : key) {
        if (c == '~') {
            escaped += "~0";
        } else if (c == '/') {
            escaped += "~1";
        } else {
            escaped += c;
        }
    }
    return escaped;
}

struct Reference {
    std::string path;
    std::string hash;
};

struct Extraction {
    std::map<std::string, std::string> images;  // hash -> data URL, in key order
    // One entry for each place a picture stood, in walk order; several entries may share a hash.
    std::vector<Reference> references;
};

// Nesting is bounded by the parse that produced the value.
void extract_images(SortedJson& value, std::string& pointer, Extraction& found) {
    // One buffer serves the whole walk. Each child appends its segment and the buffer is cut back
    // to this length, so siblings start from the same parent path.
    const auto length = pointer.size();
    if (value.is_array()) {
        for (std::size_t i = 0; i < value.size(); ++i) {
            pointer += '/';
            pointer += std::to_string(i);
            extract_images(value[i], pointer, found);
            pointer.resize(length);
        }
    } else if (value.is_object()) {
        for (auto& [key, member] : value.items()) {
            pointer += '/';
            pointer += escape_pointer_segment(key);
            if (is_image_member(key) && is_image_url(member)) {
                // This refers to the string inside the member, so the hash and the stored copy
                // must be taken before the member is set to null.
                const auto& url = member.get_ref<const std::string&>();
                auto hash = sha256_base64url(url);
                // Does nothing when the hash is already present, which is how repeats collapse
                // into one picture.
                found.images.try_emplace(hash, url);
                found.references.push_back({pointer, std::move(hash)});
                // Opening an envelope demands null at each referenced path. A null that the
                // workspace had from the start stays one, because no reference names it.
                member = nullptr;
            } else {
                // A logo or image member that holds something else, such as an object, may still
                // contain pictures further down.
                extract_images(member, pointer, found);
            }
            pointer.resize(length);
        }
    }
}

// Counts picture occurrences and distinct pictures without copying, so a
// workspace with no repeated picture is never copied or hashed.
void count_images(const Json& value, std::unordered_set<std::string_view>& distinct, std::size_t& occurrences) {
    if (value.is_array()) {
        for (const auto& element : value) count_images(element, distinct, occurrences);
    } else if (value.is_object()) {
        for (const auto& [key, member] : value.items()) {
            if (is_image_member(key) && is_image_url(member)) {
                // The set holds views into the parsed value, so that value must stay alive and
                // unchanged while the set is in use.
                distinct.insert(member.get_ref<const std::string&>());
                ++occurrences;
            } else {
                count_images(member, distinct, occurrences);
            }
        }
    }
}

// Quotes and escapes the text; the dump throws when it is not valid UTF-8, which the encoder turns
// into the damage message.
std::string json_text(std::string_view text) { return SortedJson(std::string(text)).dump(); }

// Builds the text by hand so that the format member comes first; dumping a sorted object would put
// data in front.
std::string write_envelope(const SortedJson& data, const Extraction& found) {
    std::string envelope = "{\"format\":" + json_text(kLocalStorageFormat) + ",\"version\":1,\"data\":" + data.dump() +
                           ",\"images\":{";
    bool first = true;
    for (const auto& [hash, url] : found.images) {
        if (!first) envelope += ',';
        first = false;
        envelope += json_text(hash) + ':' + json_text(url);
    }
    envelope += "},\"references\":[";
    first = true;
    for (const auto& reference : found.references) {
        if (!first) envelope += ',';
        first = false;
        envelope += "{\"path\":" + json_text(reference.path) + ",\"hash\":" + json_text(reference.hash) + '}';
    }
    envelope += "]}";
    return envelope;
}

// Whether any object of the text writes a member twice (the parser keeps the
// last one silently). The text is already known to be JSON of bounded depth.
class RepeatedMembers : public nlohmann::json_sax<Json> {
public:
    bool found = false;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override {
        // Each open object has its own set of names, so {"a":{"a":1}} is fine while {"a":1,"a":2}
        // is a repeat.
        open_.emplace_back();
        return true;
    }
    bool key(string_t& name) override {
        if (!open_.back().insert(name).second) found = true;
        // Returning false ends the parse at the first repeat.
        return !found;
    }
    bool end_object() override {
        open_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    std::vector<std::set<std::string>> open_;
};

bool has_repeated_members(std::string_view text) {
    RepeatedMembers watch;
    // The result is ignored because it is false for a repeat and for a syntax error alike; only
    // the flag tells them apart.
    Json::sax_parse(text.begin(), text.end(), &watch);
    return watch.found;
}

// An RFC 6901 pointer resolved inside `data`; null when it names nothing.
SortedJson* resolve_pointer(SortedJson& data, std::string_view path) {
    // An empty pointer would name the whole workspace, which can't be a picture's place, so it is
    // refused.
    if (path.empty() || path.front() != '/') return nullptr;
    SortedJson* at = &data;
    std::size_t start = 1;
    while (true) {
        const auto end = path.find('/', start);
        // A trailing slash leaves an empty last segment, which is looked up as an empty key; a
        // start equal to the path's length is still valid here.
        const auto raw = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        std::string segment;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] != '~') {
                segment += raw[i];
                continue;
            }
            // A tilde must be followed by 0 or 1, so each key has a single spelling.
            if (i + 1 >= raw.size() || (raw[i + 1] != '0' && raw[i + 1] != '1')) return nullptr;
            segment += raw[i + 1] == '0' ? '~' : '/';
            ++i;
        }
        if (at->is_object()) {
            const auto found = at->find(segment);
            if (found == at->end()) return nullptr;
            at = &*found;
        } else if (at->is_array()) {
            // Index "0" is accepted but "00" is not, so an element can't be named in two ways and
            // slip past the repeated-path check. At most 19 digits always fit 64 unsigned bits, so
            // the conversion below can't overflow.
            if (segment.empty() || (segment.size() > 1 && segment.front() == '0') ||
                !std::ranges::all_of(segment, [](char c) { return c >= '0' && c <= '9'; }) || segment.size() > 19) {
                return nullptr;
            }
            const auto index = std::stoull(segment);
            if (index >= at->size()) return nullptr;
            at = &(*at)[index];
        } else {
            return nullptr;
        }
        if (end == std::string_view::npos) return at;
        start = end + 1;
    }
}

bool is_text_member(const SortedJson& object, std::string_view key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string();
}

}  // namespace

std::expected<std::string, std::string> encode_local_storage(std::string_view text, const Json& parsed) {
    std::unordered_set<std::string_view> distinct;
    std::size_t occurrences = 0;
    count_images(parsed, distinct, occurrences);
    // Three uses of one picture give 3 against 1 and go on; two different pictures give 2 against
    // 2, and the text is returned byte for byte.
    if (occurrences <= distinct.size()) return std::string(text);
    try {
        // Extraction nulls members, so it works on a copy and the caller's value stays intact.
        SortedJson data = parsed;
        Extraction found;
        std::string pointer;
        extract_images(data, pointer, found);
        if (found.references.size() <= found.images.size()) return std::string(text);
        auto envelope = write_envelope(data, found);
        // Compared with the text as received, white space included; on equal length the original
        // is kept.
        if (envelope.size() < text.size()) return envelope;
        return std::string(text);
    } catch (const nlohmann::json::exception&) {
        // A text that cannot be written as UTF-8 JSON.
        return damaged();
    }
}

namespace {

// With left_out, the checks still run and the referenced places stay null.
enum class Pictures { put_back, left_out };

// The envelope's workspace, its pictures put back when asked; nothing for a
// plain workspace.
std::expected<std::optional<SortedJson>, std::string> open_envelope(std::string_view stored, Pictures pictures) {
    auto parsed = framework::parse_json(stored, kMaxWorkspaceDepth);
    if (!parsed) return damaged();
    const auto format = parsed->find("format");
    // Any other JSON, arrays and numbers included, is taken for a plain workspace and is not an
    // error.
    if (!parsed->is_object() || format == parsed->end() || !format->is_string() ||
        format->get_ref<const std::string&>() != kLocalStorageFormat) {
        return std::optional<SortedJson>{};
    }
    // Done on the raw text, since the parsed value no longer shows that a member was written
    // twice. Plain workspaces are not held to this.
    if (has_repeated_members(stored)) return damaged();
    try {
        SortedJson envelope = std::move(*parsed);
        // Exactly five members, each of the known names present, leaves no room for an unknown
        // one.
        if (envelope.size() != kEnvelopeMembers.size()) return damaged();
        for (const auto name : kEnvelopeMembers) {
            if (!envelope.contains(name)) return damaged();
        }
        const auto& version = envelope["version"];
        // 1.0 is refused as a float. An unsigned value above the signed range turns negative in
        // the conversion and is refused as well.
        if (!version.is_number_integer() || version.get<std::int64_t>() < 0 ||
            version.get<std::int64_t>() > static_cast<std::int64_t>(kMaxEnvelopeVersion)) {
            return damaged();
        }
        const auto& images = envelope["images"];
        const auto& references = envelope["references"];
        if (!images.is_object() || !references.is_array()) return damaged();
        for (const auto& [hash, url] : images.items()) {
            // Hashing the picture again catches a changed picture as well as a changed key.
            if (!is_image_url(url) || sha256_base64url(url.get_ref<const std::string&>()) != hash) return damaged();
        }
        for (const auto& reference : references) {
            if (!reference.is_object() || reference.size() != 2 || !is_text_member(reference, "path") ||
                !is_text_member(reference, "hash")) {
                return damaged();
            }
        }
        auto& data = envelope["data"];
        const auto mode = data.is_object() ? data.find("mode") : data.end();
        // Versions 2 to 255 pass the range check above and are refused here with the same message.
        if (version.get<std::uint64_t>() != kEnvelopeVersion || !data.is_object() || mode == data.end() ||
            *mode != "local") {
            return damaged();
        }
        std::set<std::string, std::less<>> paths;
        for (const auto& reference : references) {
            const auto& path = reference["path"].get_ref<const std::string&>();
            const auto image = images.find(reference["hash"].get_ref<const std::string&>());
            // When pictures are left out, the target stays null after its first reference, so only
            // this set notices a path listed twice.
            if (!paths.insert(path).second || image == images.end()) return damaged();
            auto* target = resolve_pointer(data, path);
            // A value other than null would be overwritten by the picture, so it counts as damage.
            if (target == nullptr || !target->is_null()) return damaged();
            if (pictures == Pictures::put_back) *target = *image;
        }
        return std::optional<SortedJson>(std::move(data));
    } catch (const nlohmann::json::exception&) {
        return damaged();
    }
}

}  // namespace

std::expected<std::string, std::string> decode_local_storage(std::string_view stored) {
    auto opened = open_envelope(stored, Pictures::put_back);
    if (!opened) return std::unexpected(std::move(opened.error()));
    // There are two layers: the outer one is an error, the inner one is empty for a plain
    // workspace, which is returned with its spacing and member order untouched.
    if (!*opened) return std::string(stored);
    try {
        return (*opened)->dump();
    } catch (const nlohmann::json::exception&) {
        return damaged();
    }
}

std::expected<void, std::string> check_local_storage(std::string_view stored) {
    // Every reference is still checked; its picture is not copied in.
    auto opened = open_envelope(stored, Pictures::left_out);
    // A plain workspace passes too, as long as it parses within the depth limit.
    if (!opened) return std::unexpected(std::move(opened.error()));
    return {};
}

}  // namespace orvix
