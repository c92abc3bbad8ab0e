/*
 * Keeps one signed-in account session in the credential store as JSON text, beside a marker file
 * whose presence means signed out. Save, load and clear each pass their steps to
 * run_storage_steps, which finds the service name and marker path and holds one lock while they
 * run. The marker outranks the stored entry: save writes the entry before it removes the marker,
 * clear writes the marker before it deletes the entry, and load looks at the marker first. An
 * interrupted change therefore leaves the marker in charge. Text from the store is parsed strictly
 * and validated before load answers with it.
 */
#include "account_session/account_session.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>
#include <set>
#include <span>
#include <vector>

#include "lib/utf8.hpp"
#include "platform/credential_store.hpp"
#include "platform/folders.hpp"
#include "platform/user_files.hpp"

namespace orvix {
namespace {

using framework::Json;

constexpr std::array<std::string_view, 4> kSessionKeys = {"version", "refreshToken", "deviceId", "destination"};
// The order matters: read_destination reads these by index and hands the texts to SavedDestination
// by position, so a key moved here needs the same move there.
constexpr std::array<std::string_view, 5> kDestinationKeys = {"userId", "tenantId", "tenantDocumentId", "branchId",
                                                              "registerId"};
// Read and write for the owner alone. It applies when openat creates the marker; a file already
// there keeps its mode.
constexpr mode_t kMarkerMode = 0600;

// One at a time for the three commands, so a load never sees half of a save
// or a clear.
std::mutex session_lock;

// Refuses members outside the list but does not notice absent ones; text_member and the version
// check do that. A session with an added "extra" gives "unknown field `extra` in the session".
std::expected<void, std::string> only_keys(const Json& object, std::span<const std::string_view> keys,
                                           std::string_view where) {
    for (const auto& [key, value] : object.items()) {
        if (std::ranges::find(keys, key) == keys.end()) {
            return std::unexpected("unknown field `" + key + "` in " + std::string(where));
        }
    }
    return {};
}

std::expected<std::string, std::string> text_member(const Json& object, std::string_view key) {
    const auto found = object.find(key);
    if (found == object.end()) return std::unexpected("missing field `" + std::string(key) + "`");
    auto text = framework::ArgValue<std::string>::read(*found);
    if (!text) return std::unexpected("field `" + std::string(key) + "`: " + text.error());
    return text;
}

std::expected<SavedDestination, std::string> read_destination(const Json& value) {
    if (!value.is_object()) return std::unexpected(std::string("field `destination`: expected an object or null"));
    if (auto keys = only_keys(value, kDestinationKeys, "`destination`"); !keys) return std::unexpected(keys.error());
    std::array<std::string, kDestinationKeys.size()> fields;
    // All five members are required, so a destination is read whole or refused with the first
    // problem found.
    for (std::size_t i = 0; i < fields.size(); ++i) {
        auto text = text_member(value, kDestinationKeys[i]);
        if (!text) return std::unexpected(text.error());
        fields[i] = std::move(*text);
    }
    return SavedDestination{std::move(fields[0]), std::move(fields[1]), std::move(fields[2]), std::move(fields[3]),
                            std::move(fields[4])};
}

// The limit counts bytes, not characters: "é" uses two in UTF-8. Empty text is refused, so a
// required field cannot pass by being present but blank.
bool valid_text(std::string_view text, std::size_t max_bytes) {
    return !text.empty() && text.size() <= max_bytes && is_valid_utf8(text) && !has_control_character(text);
}

// The parser keeps the last of repeated members; this sees them at every depth.
std::optional<Json> parse_without_repeats(std::string_view text) {
    // A stack with one set of names for each object still open. {"a":1,"b":{"a":2}} passes because
    // the inner "a" goes into its own set, while in {"a":1,"a":2} the second insert fails and
    // marks the text as repeated.
    std::vector<std::set<std::string>> objects;
    bool repeated = false;
    const auto watch = [&](int, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::object_start) objects.emplace_back();
        if (event == Json::parse_event_t::object_end && !objects.empty()) objects.pop_back();
        if (event == Json::parse_event_t::key && !objects.empty()) {
            repeated = repeated || !objects.back().insert(parsed.get<std::string>()).second;
        }
        // True keeps the parsed element; false would drop it from the result.
        return true;
    };
    // With false as the last argument, malformed text gives a discarded value instead of an
    // exception, so both kinds of refusal end in nullopt below.
    auto value = Json::parse(text, watch, false);
    if (repeated || value.is_discarded()) return std::nullopt;
    return value;
}

// Only a missing file is "absent"; a file held open elsewhere still opens here.
std::expected<bool, std::string> marker_present(const std::filesystem::path& marker) {
    // Existence alone counts and the content is not read, so an empty or half-written marker still
    // means signed out. Failures other than ENOENT, such as denied access, become an error rather
    // than being taken for signed in.
    const int fd = ::open(marker.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    if (errno == ENOENT) return false;
    return std::unexpected(std::string(kMarkerNotCheckedText));
}

// The whole marker reaches the disk before the entry is touched. It is
// opened in the opened data folder and never through a link at its name.
bool write_signed_out_marker(const std::filesystem::path& marker) {
    const auto folder = make_private_folder(marker.parent_path());
    if (!folder) return false;
    const UniqueFd fd(::openat(folder->get(), marker.filename().c_str(),
                               O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, kMarkerMode));
    // Success needs the full content and a completed fsync. A failure here can still leave a file
    // behind, which marker_present will count as signed out.
    return fd && write_all(fd.get(), kSignedOutMarkerContent) && ::fsync(fd.get()) == 0;
}

// A store that cannot be opened gets the same text whatever the operation; other failures get the
// caller's own text.
std::string store_text(CredentialStoreError error, std::string_view otherwise) {
    return std::string(error == CredentialStoreError::open_failed ? kSessionStoreNotOpenedText : otherwise);
}

// Runs the storage steps on the blocking pool under the lock; a step that
// does not run to completion answers `unfinished`.
template <typename Steps>
CommandResult run_storage_steps(TaskContext& context, std::string_view unfinished, Steps steps) {
    // The lambda borrows this string and the steps by reference, so both must outlive its run on
    // the pool.
    const std::string identifier = context.app.config().identifier;
    try {
        return context.blocking([&]() -> CommandResult {
            std::scoped_lock lock(session_lock);
            auto locations = account_session_locations(identifier);
            if (!locations) return std::unexpected(locations.error());
            return steps(*locations);
        });
    } catch (const std::exception&) {
        // The exception's own message is dropped; errors that the steps return themselves pass
        // through unchanged.
        return std::unexpected(std::string(unfinished));
    }
}

}  // namespace

std::expected<AccountSessionLocations, std::string> account_session_locations(std::string_view identifier) {
    auto folder = application_data_folder(identifier);
    if (!folder) return std::unexpected(std::string(kMarkerNotLocatedText));
    return AccountSessionLocations{std::string(identifier) + std::string(kAccountSessionServiceSuffix),
                                   *folder / kSignedOutMarkerName};
}

// Checks values, where read_saved_account_session checks shape: the version must be 1 and each
// text within its limit. A missing destination is fine, but one that is present needs all five
// texts valid.
bool validate_saved_account_session(const SavedAccountSession& session) {
    if (session.version != 1 || !valid_text(session.refresh_token, kMaxRefreshTokenBytes) ||
        !valid_text(session.device_id, kMaxSessionFieldBytes)) {
        return false;
    }
    if (!session.destination) return true;
    const auto& d = *session.destination;
    return std::ranges::all_of(std::array{&d.user_id, &d.tenant_id, &d.tenant_document_id, &d.branch_id,
                                          &d.register_id},
                               [](const std::string* text) { return valid_text(*text, kMaxSessionFieldBytes); });
}

std::expected<SavedAccountSession, std::string> read_saved_account_session(const Json& value) {
    if (!value.is_object()) return std::unexpected(std::string("expected an object"));
    if (auto keys = only_keys(value, kSessionKeys, "the session"); !keys) return std::unexpected(keys.error());
    SavedAccountSession session;
    const auto version = value.find("version");
    if (version == value.end()) return std::unexpected(std::string("missing field `version`"));
    auto number = framework::ArgValue<std::uint8_t>::read(*version);
    if (!number) return std::unexpected("field `version`: " + number.error());
    session.version = *number;
    auto token = text_member(value, "refreshToken");
    if (!token) return std::unexpected(token.error());
    session.refresh_token = std::move(*token);
    auto device = text_member(value, "deviceId");
    if (!device) return std::unexpected(device.error());
    session.device_id = std::move(*device);
    // An absent destination and a null one both read as no destination.
    if (const auto destination = value.find("destination"); destination != value.end() && !destination->is_null()) {
        auto read = read_destination(*destination);
        if (!read) return std::unexpected(read.error());
        session.destination = std::move(*read);
    }
    return session;
}

std::string saved_account_session_text(const SavedAccountSession& session) {
    nlohmann::ordered_json record;
    record["version"] = session.version;
    record["refreshToken"] = session.refresh_token;
    record["deviceId"] = session.device_id;
    // Set first so the member is written even without a destination, and keeps its place after
    // deviceId when replaced below.
    record["destination"] = nullptr;
    if (session.destination) {
        const auto& d = *session.destination;
        nlohmann::ordered_json destination;
        destination["userId"] = d.user_id;
        destination["tenantId"] = d.tenant_id;
        destination["tenantDocumentId"] = d.tenant_document_id;
        destination["branchId"] = d.branch_id;
        destination["registerId"] = d.register_id;
        record["destination"] = std::move(destination);
    }
    return record.dump();
}

// Gives nullopt for malformed text, repeated members, a wrong shape or invalid values alike; the
// detailed reason is lost here.
std::optional<SavedAccountSession> parse_saved_account_session(std::string_view text) {
    const auto value = parse_without_repeats(text);
    if (!value) return std::nullopt;
    auto session = read_saved_account_session(*value);
    if (!session || !validate_saved_account_session(*session)) return std::nullopt;
    return std::move(*session);
}

std::expected<void, std::string> write_account_session_entry(const std::string& service, std::string_view json) {
    const auto written = write_credential(service, kAccountSessionUser, json);
    if (!written) return std::unexpected(store_text(written.error(), kSessionNotSavedText));
    return {};
}

// An error means the store failed; an empty optional inside a success means there is no entry.
std::expected<std::optional<std::string>, std::string> read_account_session_entry(const std::string& service) {
    auto stored = read_credential(service, kAccountSessionUser);
    if (!stored) return std::unexpected(store_text(stored.error(), kSessionNotReadText));
    return std::move(*stored);
}

// A marker that is already gone counts as removed, so saving works when nobody has signed out
// before.
std::expected<void, std::string> remove_signed_out_marker(const std::filesystem::path& marker) {
    if (::unlink(marker.c_str()) != 0 && errno != ENOENT) return std::unexpected(std::string(kMarkerNotRemovedText));
    return {};
}

CommandResult save_account_session(TaskContext& context, SavedAccountSession session) {
    return run_storage_steps(context, kSaveNotFinishedText, [&](const AccountSessionLocations& at) -> CommandResult {
        // Checked before storage is touched, so a refused session leaves the old entry and the
        // marker as they were. It also keeps invalid UTF-8 from dump, which would throw on it.
        if (!validate_saved_account_session(session)) return std::unexpected(std::string(kSessionRecordInvalidText));
        std::string json;
        try {
            json = saved_account_session_text(session);
        } catch (const std::exception&) {
            return std::unexpected(std::string(kSessionRecordNotPreparedText));
        }
        if (auto written = write_account_session_entry(at.service, json); !written) {
            return std::unexpected(written.error());
        }
        // Comes last on purpose. If the marker went first and the write then failed, an old entry
        // left by an unfinished clear would load again.
        if (auto removed = remove_signed_out_marker(at.marker); !removed) return std::unexpected(removed.error());
        return Json(nullptr);
    });
}

CommandResult clear_account_session(TaskContext& context) {
    return run_storage_steps(context, kClearNotFinishedText, [](const AccountSessionLocations& at) -> CommandResult {
        if (!write_signed_out_marker(at.marker)) return std::unexpected(std::string(kMarkerNotWrittenText));
        // If this fails the caller gets an error, yet the marker is already in place and later
        // loads answer null.
        const auto removed = delete_credential(at.service, kAccountSessionUser);
        if (!removed) return std::unexpected(store_text(removed.error(), kSessionNotRemovedText));
        return Json(nullptr);
    });
}

CommandResult load_account_session(TaskContext& context) {
    return run_storage_steps(context, kLoadNotFinishedText, [](const AccountSessionLocations& at) -> CommandResult {
        const auto signed_out = marker_present(at.marker);
        if (!signed_out) return std::unexpected(signed_out.error());
        if (*signed_out) return Json(nullptr);
        auto stored = read_account_session_entry(at.service);
        if (!stored) return std::unexpected(stored.error());
        if (!*stored) return Json(nullptr);
        const auto session = parse_saved_account_session(**stored);
        // A damaged entry is reported as an error, not as signed out, and stays in the store.
        if (!session) return std::unexpected(std::string(kSessionRecordInvalidText));
        // Built again from the checked session rather than the stored text, so an entry without a
        // destination is answered with an explicit null.
        return Json::parse(saved_account_session_text(*session));
    });
}

}  // namespace orvix
