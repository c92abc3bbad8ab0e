/*
 * Checks the address rules directly, then runs the commands with a small script in place of the
 * browser and reads back what the script was given. RecordingOpener puts the script's path in an
 * environment variable, so it has to exist before a command or a host process starts. The opener
 * runs detached from the command, so a test waits for the script's output file rather than for the
 * reply alone. The last test goes through the host process to show that only the register's
 * identifier may open pages.
 */
#include "browser_auth/browser_auth.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "lib/command_gate.hpp"
#include "remote/service_url.hpp"
#include "testing/command_runner.hpp"
#include "window_commands/window_commands.hpp"

namespace orvix {
namespace {

using framework::Json;

// An upper limit for slow machines; seen() returns as soon as the file is there.
constexpr auto kOpenerWait = std::chrono::seconds(60);

TEST(SupportLinks, CheckedAndWrittenInTheirNormalForm) {
    // No second value means the link must be refused. Otherwise it is the exact text to be opened,
    // which for the second row has a lower-case scheme and host and an added "/".
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"https://ayuda.quolvane.example/articulo?id=3#pasos", "https://ayuda.quolvane.example/articulo?id=3#pasos"},
        {"HTTPS://Ayuda.Quolvane.Example", "https://ayuda.quolvane.example/"},
        {"mailto:soporte@quolvane.example", "mailto:soporte@quolvane.example"},
        {"http://ayuda.quolvane.example/", std::nullopt},
        {"https://ana@ayuda.quolvane.example/", std::nullopt},
        {"https://:clave@ayuda.quolvane.example/", std::nullopt},
        {"https://ayuda.quolvane.example/a%0D%0ASet-Cookie:x", std::nullopt},
        {"https://ayuda.quolvane.example/a%0a", std::nullopt},
        {"https://ayuda.quolvane.example/\n", std::nullopt},
        {"https://ayuda.quolvane.example/\u0085", std::nullopt},
        {"mailto:soporte", std::nullopt},
        {"mailto:soporte@quolvane.example?subject=hola", std::nullopt},
        {"mailto:soporte@quolvane.example#x", std::nullopt},
        {"javascript:alert(1)", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
        {"/relativo", std::nullopt},
        {"https://", std::nullopt},
    };
    for (const auto& [url, written] : cases) {
        const auto checked = checked_support_link(url);
        if (written) {
            EXPECT_EQ(checked, *written) << url;
        } else {
            EXPECT_EQ(checked, std::unexpected(std::string(kSupportLinkInvalidText))) << url;
        }
    }
    // The prefix has 31 bytes, so 8,161 letters make exactly the 8,192 allowed, and one more
    // letter must be refused.
    const std::string prefix = "https://ayuda.quolvane.example/";
    EXPECT_TRUE(checked_support_link(prefix + std::string(kMaxSupportLinkBytes - prefix.size(), 'a')));
    EXPECT_FALSE(checked_support_link(prefix + std::string(kMaxSupportLinkBytes - prefix.size() + 1, 'a')));
}

TEST(AccessPages, RequestIdsAndAccountPages) {
    EXPECT_EQ(access_page_address("a"), std::string(kServiceOrigin) + "/zelto/access?requestId=a");
    EXPECT_TRUE(access_page_address(std::string(128, 'Z')));
    // Empty, one over the limit of 128, and three ids with a character outside the allowed set.
    for (const std::string& id : std::vector<std::string>{"", std::string(129, 'a'), "a/b", "a b", "\u00e1"}) {
        EXPECT_FALSE(access_page_address(id)) << id;
    }
    EXPECT_EQ(account_page_address(AccountPage::forgot_password), std::string(kServiceOrigin) + "/forgot-password");
    EXPECT_EQ(account_page_address(AccountPage::register_account), std::string(kPublicSite) + "/signup");
    EXPECT_EQ(account_page_address(AccountPage::terms), std::string(kPublicSite) + "/terms");
    EXPECT_EQ(account_page_address(AccountPage::privacy), std::string(kPublicSite) + "/privacy");
}

// An opener that writes down the arguments it was given, one per line.
class RecordingOpener {
public:
    RecordingOpener() {
        script_ = folder_.path() / "opener";
        // The script writes the argument count, then each argument on its own line. It writes to
        // ".part" and renames it to ".seen", so a reader polling for ".seen" never finds it half
        // written. The temporary stream closes at the end of this statement; Linux refuses to run
        // a file that is still open for writing.
        std::ofstream(script_) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"$0.part\" && mv \"$0.part\" \"$0.seen\"\n";
        std::filesystem::permissions(script_, std::filesystem::perms::owner_all);
        setenv("QUOLVANE_TEST_BROWSER_OPENER", script_.c_str(), 1);
    }
    // Leaves no path to a deleted script in the environment for the tests that follow.
    ~RecordingOpener() { unsetenv("QUOLVANE_TEST_BROWSER_OPENER"); }

    // The arguments once the opener ran, or nothing when it did not run.
    std::optional<std::string> seen() const {
        const auto file = script_.string() + ".seen";
        const auto deadline = std::chrono::steady_clock::now() + kOpenerWait;
        while (!std::filesystem::exists(file) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!std::filesystem::exists(file)) return std::nullopt;
        auto text = testing::read_file(file);
        // Removed after reading, so that a second seen() in the same test waits for the next
        // command's output and does not return the old one.
        std::filesystem::remove(file);
        return text;
    }
    // Looks once without waiting, unlike seen(), which would spend its full minute when nothing
    // ran.
    bool ran() const { return std::filesystem::exists(script_.string() + ".seen"); }

private:
    testing::TempFolder folder_;
    std::filesystem::path script_;
};

framework::Reply call(std::string_view command, Json args, std::string label = "main") {
    return testing::run_table_command(command, std::move(args), "com.quolvane.zelto", std::move(label));
}

TEST(BrowserCommands, TheOpenerReceivesExactlyTheCheckedAddress) {
    RecordingOpener opener;
    const auto auth = call("open_zelto_auth", {{"requestId", "req_0123456789-abc"}});
    ASSERT_TRUE(auth.ok) << auth.error;
    EXPECT_EQ(auth.value, Json(nullptr));
    // The leading "1" is the argument count: the whole address arrived as a single argument.
    EXPECT_EQ(opener.seen(), "1\n" + std::string(kServiceOrigin) + "/zelto/access?requestId=req_0123456789-abc\n");

    ASSERT_TRUE(call("open_zelto_account_page", {{"page", "register"}}).ok);
    EXPECT_EQ(opener.seen(), "1\n" + std::string(kPublicSite) + "/signup\n");

    // The quotes, "$(id)", ";" and backticks would mean something to a shell. They must reach the
    // opener unchanged, while only the host is put in lower case.
    ASSERT_TRUE(call("open_zelto_support_link", {{"url", "https://Ayuda.Quolvane.Example/x?q='$(id)';`id`"}}).ok);
    EXPECT_EQ(opener.seen(), "1\nhttps://ayuda.quolvane.example/x?q='$(id)';`id`\n");
}

TEST(BrowserCommands, RefusalsOpenNothing) {
    RecordingOpener opener;
    EXPECT_EQ(call("open_zelto_auth", {{"requestId", "a/b"}}).error, kAuthRequestInvalidText);
    EXPECT_EQ(call("open_zelto_auth", {{"requestId", "abc"}}, "other").error, kAuthWindowText);
    EXPECT_EQ(call("open_zelto_account_page", {{"page", "privacy"}}, "other").error, kAuthWindowText);
    // The argument is read before the command body runs, so an unknown page is an argument error
    // even from a window that the command would refuse.
    EXPECT_TRUE(call("open_zelto_account_page", {{"page", "admin"}}, "other")
                    .error.starts_with("invalid args `page` for command `open_zelto_account_page`"));
    EXPECT_EQ(call("open_zelto_support_link", {{"url", "http://x.example/"}}).error, kSupportLinkInvalidText);
    EXPECT_FALSE(opener.ran());
}

TEST(BrowserCommands, AnOpenerThatCannotStartIsTheBrowserText) {
    setenv("QUOLVANE_TEST_BROWSER_OPENER", "/nonexistent/opener", 1);
    for (const auto& [command, args] : {std::pair{"open_zelto_auth", Json{{"requestId", "abc"}}},
                                        std::pair{"open_zelto_account_page", Json{{"page", "terms"}}},
                                        std::pair{"open_zelto_support_link", Json{{"url", "mailto:a@b.example"}}}}) {
        // All three commands answer with the sign-in browser text, because a failed start passes
        // on the error of open_in_system_browser. The account page and support link texts are for
        // tasks that do not finish.
        EXPECT_EQ(call(command, args).error, kBrowserNotOpenedText) << command;
    }
    unsetenv("QUOLVANE_TEST_BROWSER_OPENER");
}

std::string line(int id, const std::string& command, const Json& args) {
    return Json{{"id", id}, {"cmd", command}, {"args", args}}.dump() + "\n";
}

TEST(BrowserCommands, ThroughTheHostOnlyTheRegisterOpens) {
    // Built before the hosts start, as they learn of the script through the environment they
    // inherit.
    RecordingOpener opener;
    testing::ScopedDataHome home;
    const auto terminal =
        testing::run_host({"--identifier", "com.quolvane.orvix"},
                          line(1, "open_zelto_auth", {{"requestId", "abcdefghijklmnop"}}), home.path());
    ASSERT_EQ(terminal.lines.size(), 1u) << terminal.error_output;
    // The same request that succeeds below is refused here, so the identifier alone makes the
    // difference.
    EXPECT_EQ(terminal.lines[0]["error"], kCommandNotAvailableText);

    const auto run = testing::run_host({"--identifier", "com.quolvane.zelto"},
                                       line(2, "open_zelto_auth", {{"requestId", "abcdefghijklmnop"}}), home.path());
    ASSERT_EQ(run.lines.size(), 1u) << run.error_output;
    EXPECT_EQ(run.lines[0], (Json{{"id", 2}, {"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(opener.seen(), "1\n" + std::string(kServiceOrigin) + "/zelto/access?requestId=abcdefghijklmnop\n");
}

}  // namespace
}  // namespace orvix
