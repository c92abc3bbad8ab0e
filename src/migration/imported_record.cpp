#include "migration/imported_record.hpp"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <vector>

#include "lib/ascii.hpp"
#include "lib/refusal.hpp"
#include "lib/unicode_space.hpp"
#include "lib/utf8.hpp"
#include "lib/uuid_text.hpp"
#include "migration/migration_commands.hpp"
#include "platform/user_files.hpp"

namespace orvix {
namespace {

using framework::Json;
using Members = Json::object_t::Container;
using Member = Json::object_t::value_type;

// The 16 characters that end a PEM private-key marker line.
constexpr std::string_view kPrivateKeyMarker = "PRIVATE KEY-----";

// Member names, reduced to lower-case ASCII letters and digits, that carry
// a credential.
constexpr std::array<std::string_view, 14> kSecretMemberNames = {
    "cookie", "passwd", "apikey", "password", "setcookie", "mfasecret", "privatekey",
    "accesstoken", "refreshtoken", "clientsecret", "authorization", "installationkey",
    "deviceprivatekey", "signingprivatekey",
};

// Builds the value of a JSON text exactly as written: a member written twice
// stays twice, because the file keeps both and the scan must see both. Only
// levels up to `deepest` are kept; an array or object on that level is kept
// empty and the rest of it is read past without recursion (the reader is
// iterative), so any nesting costs no stack and the scan still meets that
// level in its place among the members.
class RecordBuilder : public nlohmann::json_sax<Json> {
public:
    explicit RecordBuilder(std::size_t deepest) : deepest_(deepest) {}

    Json take() { return std::move(root_); }

    bool null() override { return add(nullptr); }
    bool boolean(bool value) override { return add(value); }
    bool number_integer(number_integer_t value) override { return add(value); }
    bool number_unsigned(number_unsigned_t value) override { return add(value); }
    bool number_float(number_float_t value, const string_t&) override { return add(value); }
    bool string(string_t& value) override { return add(std::move(value)); }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open(Json::object()); }
    bool key(string_t& name) override {
        if (skipped_ == 0) key_ = std::move(name);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // Where the next value goes: the root, the open array's end or the open
    // object's end under the last key.
    Json* place(Json value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Json& parent = *open_.back();
        if (parent.is_array()) {
            auto& items = parent.get_ref<Json::array_t&>();
            items.push_back(std::move(value));
            return &items.back();
        }
        auto& members = static_cast<Members&>(parent.get_ref<Json::object_t&>());
        members.emplace_back(std::move(key_), std::move(value));
        return &members.back().second;
    }

    bool add(Json value) {
        if (skipped_ == 0) place(std::move(value));
        return true;
    }

    bool open(Json container) {
        if (skipped_ > 0) {
            ++skipped_;
        } else if (open_.size() >= deepest_) {
            place(std::move(container));
            skipped_ = 1;
        } else {
            open_.push_back(place(std::move(container)));
        }
        return true;
    }

    bool close() {
        if (skipped_ > 0) {
            --skipped_;
        } else {
            open_.pop_back();
        }
        return true;
    }

    std::size_t deepest_;
    Json root_;
    std::vector<Json*> open_;  // the arrays and objects being filled, outermost first
    std::size_t skipped_ = 0;  // arrays and objects open below the deepest kept level
    std::string key_;
};

// The JSON value of `text`, kept to `deepest` levels below its root; nothing
// when the text is not JSON. The library's reader would take a NUL byte for
// the end of the text and ignore what follows, so a text with one is no JSON.
std::optional<Json> parse_record_text(std::string_view text, std::size_t deepest) {
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    RecordBuilder builder(deepest);
    if (!Json::sax_parse(text.begin(), text.end(), &builder)) return std::nullopt;
    return builder.take();
}

bool is_secret_member_name(std::string_view name) {
    std::string reduced;
    for (const char c : name) {
        if (is_ascii_alnum(c)) reduced += to_ascii_lower(c);
    }
    return std::ranges::find(kSecretMemberNames, reduced) != kSecretMemberNames.end();
}

std::expected<void, std::string> scan_text(const std::string& text, std::size_t depth) {
    if (text.find(kPrivateKeyMarker) != std::string::npos) return refuse(kImportedRecordPrivateKeyText);
    // The text from its first character that is not Unicode white space.
    const std::string_view whole(text);
    const auto start = whole.substr(static_cast<std::size_t>(trim_unicode_space(whole).data() - whole.data()));
    if (start.empty() || (start.front() != '{' && start.front() != '[')) return {};
    // The nested value sits one level below the string; it is kept down to
    // the first level the scan refuses.
    const auto nested = parse_record_text(start, kMaxImportedRecordDepth - depth);
    if (!nested) return {};
    return scan_record_for_secrets(*nested, depth + 1);
}

std::expected<void, std::string> scan_members(const Json::object_t& object, std::size_t depth) {
    std::vector<const Member*> members;
    members.reserve(object.size());
    for (const auto& member : static_cast<const Members&>(object)) members.push_back(&member);
    std::ranges::stable_sort(members, {}, [](const Member* member) -> const std::string& { return member->first; });
    for (const Member* member : members) {
        if (is_secret_member_name(member->first)) return refuse(kImportedRecordCredentialsText);
        if (auto scanned = scan_record_for_secrets(member->second, depth + 1); !scanned) return scanned;
    }
    return {};
}

// The file stem: the first characters of the identifier with all but ASCII
// letters, digits and "_" turned into "-", outer hyphens removed.
std::string file_stem(std::string_view source_id) {
    std::string stem;
    for (std::size_t characters = 0; !source_id.empty() && characters < kImportedRecordStemCharacters; ++characters) {
        const auto decoded = decode_utf8(source_id);
        const std::size_t length = decoded ? decoded->length : 1;
        const char c = source_id.front();
        stem += length == 1 && (is_ascii_alnum(c) || c == '_') ? c : '-';
        source_id.remove_prefix(length);
    }
    const auto first = stem.find_first_not_of('-');
    if (first == std::string::npos) return {};
    return stem.substr(first, stem.find_last_not_of('-') - first + 1);
}

std::optional<std::string> usable_file_stem(std::string_view source_id) {
    if (source_id.empty() || source_id.size() > kMaxImportedRecordSourceIdBytes) return std::nullopt;
    if (source_id.find_first_of("/\\") != std::string_view::npos || has_control_character(source_id)) {
        return std::nullopt;
    }
    auto stem = file_stem(source_id);
    if (stem.empty()) return std::nullopt;
    return stem;
}

std::expected<std::string, std::string> checked_file_stem(std::string_view payload, std::string_view source_id) {
    if (payload.size() > kMaxImportedRecordBytes) return refuse(kImportedRecordTooLargeText);
    {
        const auto record = parse_record_text(payload, kMaxImportedRecordDepth + 1);
        if (!record) return refuse(kImportedRecordNotJsonText);
        if (!record->is_object()) return refuse(kImportedRecordNotObjectText);
        if (auto scanned = scan_record_for_secrets(*record, 0); !scanned) return std::unexpected(scanned.error());
    }
    auto stem = usable_file_stem(source_id);
    if (!stem) return refuse(kImportedRecordSourceIdText);
    return std::move(*stem);
}

CommandResult write_record(std::string_view payload, std::string_view source_id, const std::filesystem::path& folder) {
    std::array<unsigned char, kUuidBytes> id{};
    if (getrandom(id.data(), id.size(), 0) != static_cast<ssize_t>(id.size())) return refuse(kImportedRecordCreateText);
    const auto stem = checked_file_stem(payload, source_id);
    if (!stem) return std::unexpected(stem.error());

    const auto opened = open_user_folder(folder);
    if (!opened) return refuse(kImportedRecordFolderText);
    std::string name(kImportedRecordFilePrefix);
    name.append(*stem).append("-").append(uuid_v4_text(id)).append(kImportedRecordFileExtension);
    // The bytes go to an unnamed file that is flushed before it takes its
    // name, so a failed export never leaves a partial record under it.
    if (auto written = write_new_file(opened->get(), name, payload); !written) {
        return refuse(written.error() == NewFileFailure::create ? kImportedRecordCreateText
                                                                : kImportedRecordIncompleteText);
    }
    return path_text(folder / name);
}

}  // namespace

std::expected<void, std::string> scan_record_for_secrets(const Json& value, std::size_t depth) {
    if (depth > kMaxImportedRecordDepth) return refuse(kImportedRecordTooComplexText);
    if (value.is_string()) return scan_text(value.get_ref<const std::string&>(), depth);
    if (value.is_object()) return scan_members(value.get_ref<const Json::object_t&>(), depth);
    if (value.is_array()) {
        for (const auto& item : value.get_ref<const Json::array_t&>()) {
            if (auto scanned = scan_record_for_secrets(item, depth + 1); !scanned) return scanned;
        }
    }
    return {};
}

CommandResult save_zelto_imported_record(TaskContext& context, std::string payload, std::string source_id) {
    const auto downloads = downloads_folder();
    if (!downloads) return refuse(kImportedRecordDownloadsText);
    const auto folder = *downloads / kUserFilesFolderName;
    return context.blocking([&]() -> CommandResult { return write_record(payload, source_id, folder); });
}

}  // namespace orvix
