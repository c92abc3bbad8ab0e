#pragma once

// The register's signed-in account across restarts: the record lives only in
// the credential store; a marker file in the data folder says the user signed
// out. The marker is written before the entry is deleted and removed only
// after a new entry was written, and while it exists no entry is read, so a
// sign-out sticks even when the store cannot be cleaned.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "framework/core/args.hpp"
#include "lib/command.hpp"

namespace orvix {

inline constexpr std::string_view kAccountSessionServiceSuffix = ".account-session.v1";
inline constexpr std::string_view kAccountSessionUser = "connected-account";
inline constexpr std::string_view kSignedOutMarkerName = "account-session-v1.signed-out";
inline constexpr std::string_view kSignedOutMarkerContent = "signed-out\n";

inline constexpr std::size_t kMaxRefreshTokenBytes = 4'096;
inline constexpr std::size_t kMaxSessionFieldBytes = 200;

inline constexpr std::string_view kMarkerNotLocatedText = "No se pudo localizar el registro de cierre de sesión.";
inline constexpr std::string_view kSessionRecordInvalidText =
    "El registro seguro de la cuenta no es válido. Inicia sesión de nuevo.";
inline constexpr std::string_view kSessionRecordNotPreparedText = "No se pudo preparar el registro seguro de la cuenta.";
inline constexpr std::string_view kSessionStoreNotOpenedText = "No se pudo abrir el almacén seguro de la cuenta.";
inline constexpr std::string_view kSessionNotSavedText =
    "No se pudo guardar la sesión en el almacén seguro. Vuelve a intentar.";
inline constexpr std::string_view kMarkerNotRemovedText = "No se pudo habilitar la recuperación de la nueva sesión.";
inline constexpr std::string_view kMarkerNotWrittenText = "No se pudo conservar el cierre de sesión en este equipo.";
inline constexpr std::string_view kSessionNotRemovedText =
    "No se pudo quitar la sesión del almacén seguro. Vuelve a intentar.";
inline constexpr std::string_view kMarkerNotCheckedText = "No se pudo comprobar el cierre de sesión en este equipo.";
inline constexpr std::string_view kSessionNotReadText =
    "No se pudo leer la sesión del almacén seguro. Vuelve a intentar.";
inline constexpr std::string_view kLoadNotFinishedText = "No se pudo leer el almacén seguro de la cuenta.";
inline constexpr std::string_view kSaveNotFinishedText = "No se pudo guardar la sesión en el almacén seguro.";
inline constexpr std::string_view kClearNotFinishedText = "No se pudo quitar la sesión del almacén seguro.";

struct SavedDestination {
    std::string user_id;
    std::string tenant_id;
    std::string tenant_document_id;
    std::string branch_id;
    std::string register_id;
};

struct SavedAccountSession {
    std::uint8_t version = 1;
    std::string refresh_token;
    std::string device_id;
    std::optional<SavedDestination> destination;
};

struct AccountSessionLocations {
    std::string service;
    std::filesystem::path marker;
};

// The entry's service name and the marker's path for this application.
std::expected<AccountSessionLocations, std::string> account_session_locations(std::string_view identifier);

// Version 1, the texts' byte lengths, and no C0 or C1 control character.
bool validate_saved_account_session(const SavedAccountSession& session);

// The record as the page sends it: only the record's keys, `destination`
// absent or null for none. The error is the reason of an argument error.
std::expected<SavedAccountSession, std::string> read_saved_account_session(const framework::Json& value);

// Compact JSON with the members in their fixed order.
std::string saved_account_session_text(const SavedAccountSession& session);

// The stored text as one record: strict keys, nothing after it, valid.
std::optional<SavedAccountSession> parse_saved_account_session(std::string_view text);

std::expected<void, std::string> write_account_session_entry(const std::string& service, std::string_view json);
std::expected<std::optional<std::string>, std::string> read_account_session_entry(const std::string& service);
std::expected<void, std::string> remove_signed_out_marker(const std::filesystem::path& marker);

CommandResult load_account_session(TaskContext& context);
CommandResult save_account_session(TaskContext& context, SavedAccountSession session);
CommandResult clear_account_session(TaskContext& context);

}  // namespace orvix

template <>
struct framework::ArgValue<orvix::SavedAccountSession> {
    static std::expected<orvix::SavedAccountSession, std::string> read(const framework::Json& value) {
        return orvix::read_saved_account_session(value);
    }
};
