#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app_kind.hpp"

namespace orvix {

// Where installers may come from: the maker's update host, the code-hosting
// service's release downloads, and the host those downloads redirect to.
inline constexpr std::string_view kUpdateHost = "files.quolvane.mx";
inline constexpr std::string_view kCodeHostingHost = "github.com";
inline constexpr std::string_view kReleaseAssetHost = "release-assets.githubusercontent.com";
inline constexpr std::string_view kReleaseAccount = "quolvane";

inline constexpr std::size_t kMaxVisitedBeforeRedirect = 3;

// The parts of an absolute URL the allow-list looks at.
struct UrlParts {
    std::string scheme;
    std::string host;  // ASCII letters lowered
    std::string path;
    bool has_user = false;  // a non-empty user name
    bool has_password = false;
    bool has_port = false;
    bool has_query = false;
    bool has_fragment = false;
};

// Nothing when the text is not an absolute URL.
std::optional<UrlParts> parse_absolute_url(std::string_view url);

// https, with a host, without user information, port or fragment.
bool is_plain_https_url(const UrlParts& url);

// A release installer on the update host or the code-hosting service, named
// for this application and the manifest's version.
bool is_allowed_installer_url(AppKind kind, std::string_view url, std::string_view version);

// Whether a download may follow a redirect to `next` after `visited`.
bool updater_redirect_allowed(std::string_view next, const std::vector<std::string>& visited);

}  // namespace orvix
