/*
 * Judges from the text of a URL alone whether an installer may be fetched from it and whether a
 * redirect may be followed. Both checks split the URL with libcurl through parse_absolute_url,
 * require the plain https form, and then compare the host. The first request must also name the
 * installer that the application kind and version lead to, while a redirect is held to one host
 * and a limit on visited URLs.
 */
#include "zelto_updater/installer_url.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "lib/ascii.hpp"
#include "remote/curl_support.hpp"

namespace orvix {
namespace {

constexpr std::size_t kInstallerSuffixHexDigits = 10;
constexpr std::string_view kInstallerExtension = ".exe";

std::string_view kind_name(AppKind kind) { return kind == AppKind::zelto ? "zelto" : "orvix"; }
std::string_view kind_title(AppKind kind) { return kind == AppKind::zelto ? "Zelto" : "Orvix"; }

// The version as the update host spells it in file names.
std::string file_name_version(std::string_view version) {
    std::string out;
    // For example, "0.5.0-beta.1" becomes "0_5_0_beta_1".
    for (const char c : version) out += is_ascii_alnum(c) ? to_ascii_lower(c) : '_';
    return out;
}

bool is_update_host_installer(AppKind kind, std::string_view path, std::string_view version) {
    // Only the last path segment counts, so the folder may be anything. Lowering the name first
    // lets the host's spelling use capitals.
    const auto name = ascii_lower(path.substr(path.rfind('/') + 1));
    const std::string prefix =
        "quolvane_" + std::string(kind_name(kind)) + "_" + file_name_version(version) + "_x64_setup_";
    if (!name.starts_with(prefix) || !name.ends_with(kInstallerExtension)) return false;
    // The prefix holds only letters, digits and underscores, so it cannot overlap the extension's
    // dot and this subtraction cannot wrap.
    const std::string_view digits =
        std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - kInstallerExtension.size());
    return digits.size() == kInstallerSuffixHexDigits && std::ranges::all_of(digits, is_ascii_hex_digit);
}

// The path must match exactly, letter case included, and the version stays as written: "0.5.0"
// gives a "v0.5.0" folder and a file name with "_0.5.0_" in it.
std::string release_download_path(AppKind kind, std::string_view version) {
    // Appended piece by piece: g++ 12 misreads a chain of `+` on temporaries as overlapping copies.
    std::string path;
    for (const std::string_view piece :
         {std::string_view("/"), kReleaseAccount, std::string_view("/quolvane-"), kind_name(kind),
          std::string_view("-updates/releases/download/v"), version, std::string_view("/Quolvane-"),
          kind_title(kind), std::string_view("_"), version, std::string_view("_x64-setup.exe")}) {
        path.append(piece);
    }
    return path;
}

}  // namespace

std::optional<UrlParts> parse_absolute_url(std::string_view url) {
    const CurlUrl handle(curl_url());
    if (!handle) return std::nullopt;
    // curl reads a zero-terminated string, which a string_view does not promise.
    const std::string text(url);
    // Only an absolute URL with a scheme curl does not have to guess.
    if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return std::nullopt;
    }
    auto scheme = curl_url_part(handle.get(), CURLUPART_SCHEME);
    if (!scheme) return std::nullopt;
    const auto host = curl_url_part(handle.get(), CURLUPART_HOST);
    return UrlParts{
        .scheme = ascii_lower(*scheme),
        .host = host ? ascii_lower(*host) : std::string(),
        .path = curl_url_part(handle.get(), CURLUPART_PATH).value_or("/"),
        .has_user = !curl_url_part(handle.get(), CURLUPART_USER).value_or("").empty(),
        .has_password = curl_url_part(handle.get(), CURLUPART_PASSWORD).has_value(),
        .has_port = curl_url_part(handle.get(), CURLUPART_PORT).has_value(),
        .has_query = curl_url_part(handle.get(), CURLUPART_QUERY).has_value(),
        .has_fragment = curl_url_part(handle.get(), CURLUPART_FRAGMENT).has_value(),
    };
}

bool is_plain_https_url(const UrlParts& url) {
    return url.scheme == "https" && !url.host.empty() && !url.has_user && !url.has_password && !url.has_port &&
           !url.has_fragment;
}

bool is_allowed_installer_url(AppKind kind, std::string_view url, std::string_view version) {
    const auto parts = parse_absolute_url(url);
    // The query is refused here and not in is_plain_https_url, because redirects to the asset host
    // may carry one.
    if (!parts || !is_plain_https_url(*parts) || parts->has_query) return false;
    if (parts->host == kUpdateHost) return is_update_host_installer(kind, parts->path, version);
    if (parts->host == kCodeHostingHost) return parts->path == release_download_path(kind, version);
    return false;
}

bool updater_redirect_allowed(std::string_view next, const std::vector<std::string>& visited) {
    // Three visited URLs still allow another hop; a fourth ends the chain.
    if (visited.size() > kMaxVisitedBeforeRedirect) return false;
    const auto parts = parse_absolute_url(next);
    return parts && is_plain_https_url(*parts) && parts->host == kReleaseAssetHost;
}

}  // namespace orvix
