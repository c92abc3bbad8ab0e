// Releases named from the running version, so the update tests hold for
// whatever version app_config.json gives the program.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "lib/app_config.hpp"
#include "zelto_updater/semantic_version.hpp"

namespace orvix::testing {

inline SemanticVersion running_version() { return *parse_release_version(kAppVersion); }

// The release after the running one: one patch on.
inline std::string next_patch_version() {
    auto version = running_version();
    version.pre_release.clear();
    ++version.patch;
    return version.text();
}

// A later release again: one minor on.
inline std::string next_minor_version() {
    auto version = running_version();
    version.pre_release.clear();
    ++version.minor;
    version.patch = 0;
    return version.text();
}

// Releases below the running one (those it has room for): the patch before,
// an earlier minor with a larger patch, an earlier major with a larger minor.
inline std::vector<std::string> older_versions() {
    const auto running = running_version();
    std::vector<std::string> older;
    if (running.patch > 0) older.push_back(SemanticVersion{running.major, running.minor, running.patch - 1, {}}.text());
    if (running.minor > 0) older.push_back(SemanticVersion{running.major, running.minor - 1, running.patch + 6, {}}.text());
    if (running.major > 0) older.push_back(SemanticVersion{running.major - 1, running.minor + 1, 0, {}}.text());
    return older;
}

// A release version as the update host spells it in installer names.
inline std::string file_name_version(std::string version) {
    std::ranges::replace(version, '.', '_');
    return version;
}

}  // namespace orvix::testing
