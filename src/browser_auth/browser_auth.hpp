#pragma once

// Opens the service's sign-in access page, the account pages and support
// links in the user's own web browser.

#include <expected>
#include <string>
#include <string_view>

#include "framework/core/args.hpp"
#include "lib/command.hpp"

namespace orvix {

// The maker's public web site (sign-up, terms, privacy), a deployment value.
extern const std::string_view kPublicSite;
inline constexpr std::string_view kAccessPagePath = "/zelto/access?requestId=";
inline constexpr std::size_t kMaxAuthRequestIdLength = 128;
inline constexpr std::size_t kMaxSupportLinkBytes = 8'192;

inline constexpr std::string_view kBrowserNotOpenedText = "No se pudo abrir el navegador para iniciar sesión.";
inline constexpr std::string_view kAuthRequestInvalidText =
    "La solicitud de acceso no es válida. Vuelve a iniciar sesión.";
inline constexpr std::string_view kAccountPageNotOpenedText = "No se pudo abrir la página de Quolvane.";
inline constexpr std::string_view kSupportLinkInvalidText = "El enlace de soporte no es válido.";
inline constexpr std::string_view kSupportLinkNotOpenedText = "No se pudo abrir el enlace de soporte.";

enum class AccountPage { forgot_password, register_account, terms, privacy };

// The address each account page opens.
std::string account_page_address(AccountPage page);

// The access page of a sign-in request; nothing when the id is not 1 to 128
// characters of A-Z, a-z, 0-9, "-" and "_".
std::optional<std::string> access_page_address(std::string_view request_id);

// A support link checked and written in its normal form: "https" with a host
// and no credentials, or "mailto" to an address without query or fragment.
std::expected<std::string, std::string> checked_support_link(std::string_view url);

// Hands the address to the desktop's opener as one argument (never through
// a shell).
std::expected<void, std::string> open_in_system_browser(const std::string& address);

CommandResult open_zelto_auth(TaskContext& context, std::string request_id);
CommandResult open_zelto_account_page(TaskContext& context, AccountPage page);
CommandResult open_zelto_support_link(TaskContext& context, std::string url);

}  // namespace orvix

template <>
struct framework::ArgValue<orvix::AccountPage> {
    static std::expected<orvix::AccountPage, std::string> read(const framework::Json& value);
};
