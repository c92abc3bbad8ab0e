/*
 * Checks the installer allow-list and the redirect rule on literal URLs, without any network
 * access. The first test runs a table of kind, URL and expected verdict against one version, with
 * accepted spellings beside near misses. The second fixes the redirect limit and then tries
 * targets that must be refused while the count is still low.
 */
#include "zelto_updater/installer_url.hpp"

#include <gtest/gtest.h>

namespace orvix {
namespace {

constexpr std::string_view kCodeHostingOrvix =
    "https://github.com/quolvane/quolvane-orvix-updates/releases/download/v0.5.0-beta.1/"
    "Quolvane-Orvix_0.5.0-beta.1_x64-setup.exe";

TEST(InstallerUrl, AdmitsOnlyThisApplicationsReleaseInstallers) {
    struct Case {
        AppKind kind;
        std::string url;
        bool allowed;
    };
    // The "/o/" folder plays no part in the verdict; a case below leaves it out and still passes.
    const std::string update_host = "https://files.quolvane.mx/o/";
    // The hexadecimal suffix must have exactly ten digits: nine, eleven, or ten characters ending
    // in "g" all fail. Capitals pass on the update host, but the code-hosting path is compared
    // exactly, so a lowercase "quolvane-orvix" file name fails there.
    const std::vector<Case> cases = {
        {AppKind::orvix, update_host + "quolvane_orvix_0_5_0_beta_1_x64_setup_0123456789.exe", true},
        {AppKind::orvix, update_host + "QUOLVANE_ORVIX_0_5_0_BETA_1_X64_SETUP_ABCDEF0123.EXE", true},
        {AppKind::orvix, "https://FILES.quolvane.mx/quolvane_orvix_0_5_0_beta_1_x64_setup_0123456789.exe", true},
        {AppKind::orvix, update_host + "quolvane_orvix_0_5_0_beta_1_x64_setup_012345678.exe", false},
        {AppKind::orvix, update_host + "quolvane_orvix_0_5_0_beta_1_x64_setup_0123456789a.exe", false},
        {AppKind::orvix, update_host + "quolvane_orvix_0_5_0_beta_1_x64_setup_012345678g.exe", false},
        {AppKind::orvix, update_host + "quolvane_zelto_0_5_0_beta_1_x64_setup_0123456789.exe", false},
        {AppKind::zelto, update_host + "quolvane_zelto_0_5_0_beta_1_x64_setup_0123456789.exe", true},
        {AppKind::orvix, update_host + "quolvane_orvix_0_5_1_x64_setup_0123456789.exe", false},
        {AppKind::orvix, std::string(kCodeHostingOrvix), true},
        {AppKind::zelto, std::string(kCodeHostingOrvix), false},
        {AppKind::orvix,
         "https://github.com/quolvane/quolvane-orvix-updates/releases/download/v0.5.0-beta.1/"
         "quolvane-orvix_0.5.0-beta.1_x64-setup.exe",
         false},
        {AppKind::orvix,
         "https://github.com/other/quolvane-orvix-updates/releases/download/v0.5.0-beta.1/"
         "Quolvane-Orvix_0.5.0-beta.1_x64-setup.exe",
         false},
        {AppKind::orvix, std::string(kCodeHostingOrvix) + "?x=1", false},
        {AppKind::orvix, std::string(kCodeHostingOrvix) + "#top", false},
        {AppKind::orvix, "http://github.com" + std::string(kCodeHostingOrvix.substr(18)), false},
        {AppKind::orvix, "https://github.com:443" + std::string(kCodeHostingOrvix.substr(18)), false},
        {AppKind::orvix, "https://user@github.com" + std::string(kCodeHostingOrvix.substr(18)), false},
        {AppKind::orvix, "https://user:pw@github.com" + std::string(kCodeHostingOrvix.substr(18)), false},
        {AppKind::orvix, "https://gitlab.com" + std::string(kCodeHostingOrvix.substr(18)), false},
        {AppKind::orvix, "https://release-assets.githubusercontent.com" + std::string(kCodeHostingOrvix.substr(18)),
         false},
        {AppKind::orvix, "github.com" + std::string(kCodeHostingOrvix.substr(18)), false},
        {AppKind::orvix, "", false},
    };
    // The version stays fixed, so the 0.5.1 file name in the table stands for an installer of the
    // wrong version.
    for (const auto& c : cases) {
        EXPECT_EQ(is_allowed_installer_url(c.kind, c.url, "0.5.0-beta.1"), c.allowed) << c.url;
    }
}

TEST(InstallerUrl, RedirectsGoOnlyToTheReleaseAssetHostThreeTimes) {
    // The query is deliberate: a redirect target may have one, unlike the first installer URL.
    const std::string asset = "https://release-assets.githubusercontent.com/a/b?sig=x&exp=1";
    const std::vector<std::string> one = {"https://github.com/x"};
    EXPECT_TRUE(updater_redirect_allowed(asset, one));
    // The limit looks only at how many entries there are, so placeholder texts will do.
    EXPECT_TRUE(updater_redirect_allowed(asset, {"a", "b", "c"}));
    EXPECT_FALSE(updater_redirect_allowed(asset, {"a", "b", "c", "d"}));
    // One visited URL is well under the limit, so each refusal comes from the target itself: its
    // host, scheme, port, user, fragment or lack of URL form.
    for (const auto* refused : {"https://files.quolvane.mx/a", "http://release-assets.githubusercontent.com/a",
                                "https://release-assets.githubusercontent.com:8443/a",
                                "https://u@release-assets.githubusercontent.com/a",
                                "https://release-assets.githubusercontent.com/a#f", "not a url"}) {
        EXPECT_FALSE(updater_redirect_allowed(refused, one)) << refused;
    }
}

}  // namespace
}  // namespace orvix
