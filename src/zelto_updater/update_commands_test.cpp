// The update commands through the command table, against the fake service
// over real TLS (its hosts mapped to loopback by the test build).
#include "zelto_updater/update_commands.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "command_table.hpp"
#include "lib/app_config.hpp"
#include "lib/operation_gate.hpp"
#include "testing/fake_service.hpp"
#include "testing/loopback_printer.hpp"
#include "testing/release_versions.hpp"
#include "testing/test_support.hpp"
#include "testing/tickets.hpp"
#include "zelto_updater/device_identity.hpp"
#include "zelto_updater/installer_launch.hpp"
#include "zelto_updater/other_instance.hpp"

namespace orvix {
namespace {

using framework::Json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The check's two texts are repeated here because the originals sit in an unnamed namespace. A
// change of wording has to be made in both places.
constexpr std::string_view kNoAnswerText = "No se pudo comprobar la actualización. Revisa la conexión e inténtalo después.";
constexpr std::string_view kUnavailableText = "El servicio de actualizaciones no está disponible. Inténtalo después.";
constexpr std::string_view kNotSafelyText =
    "No se pudo descargar la actualización de forma segura. Puedes intentarlo después.";
constexpr std::string_view kDownloadUnavailableText =
    "La descarga de la actualización no está disponible. Inténtalo después.";
constexpr std::string_view kInterruptedText = "La descarga se interrumpió. No se instaló la actualización.";
constexpr std::string_view kSignatureText = "No se pudo verificar la firma de la actualización. No se instalará.";
constexpr std::string_view kAssetHost = "https://release-assets.githubusercontent.com";

// Where the code-hosting service offers the installer of `version`.
std::string release_path(const std::string& version) {
    // The version occurs twice, after "v" in the folder and again in the file name, and both have
    // to agree with the manifest's.
    return "/quolvane/quolvane-orvix-updates/releases/download/v" + version + "/Quolvane-Orvix_" + version +
           "_x64-setup.exe";
}

// Where a check of `channel` asks for what comes after the running version.
std::string check_path(std::string_view channel) {
    // Leaves out the query, since the fake service's counts and faults are addressed by path
    // alone. Tests of the full address add "?deviceId=" themselves.
    return "/api/orvix/updates/" + std::string(channel) + "/windows/x86_64/" + std::string(kAppVersion);
}

std::string to_base64(const std::string& bytes) {
    // The length from libsodium includes the terminating zero: 3 bytes need 5 characters, of which
    // 4 remain once the zero is dropped.
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();  // the terminating zero
    return out;
}

// Every event with the moment it was sent.
class RecordingSink : public framework::EventSink {
public:
    // Commands run as tasks and may emit from another thread. Taking the time inside the lock
    // keeps the list in time order, which the progress test relies on.
    void emit(std::string_view event, const Json& payload) override {
        std::scoped_lock lock(mutex_);
        events_.push_back({Clock::now(), std::string(event), payload});
    }
    struct Event {
        Clock::time_point at;
        std::string name;
        Json payload;
    };
    // Hands over the events so far and leaves the list empty, so a test can discard those of its
    // preparation and look at one command alone.
    std::vector<Event> take() {
        std::scoped_lock lock(mutex_);
        return std::exchange(events_, {});
    }

private:
    std::mutex mutex_;
    std::vector<Event> events_;
};

// Runs commands through the real command table against a fake service, with a fresh data folder,
// application and update state for each test. Commands that fail inside a step still reply with a
// status, so most tests read the reply's value; refusals before a step come as the reply's error.
class UpdateCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto keys = fake_.control("GET", "/updates/keys");
        other_key_ = keys["otherUpdatePublicKey"].get<std::string>();
        // Hands the updater the public key whose private half the fake service signs with. It must
        // be set before a command reads the settings.
        setenv("QUOLVANE_TEST_UPDATE_PUBLIC_KEY", keys["updatePublicKey"].get<std::string>().c_str(), 1);
        state_ = *new_update_state(home_.path(), "com.quolvane.orvix");
        app_.states().manage("state", state_);
    }
    void TearDown() override {
        unsetenv("QUOLVANE_TEST_UPDATE_PUBLIC_KEY");
        // The gate belongs to the process, not to the fixture, so an operation or hold left behind
        // would make the next test's commands fail.
        EXPECT_EQ(operation_gate_view().active, 0u);
        EXPECT_FALSE(operation_gate_view().installing);
    }

    // Returns without waiting. The reply goes to log_, and the caller has to join the runtime
    // before it can count on finding it there.
    void start(std::string_view name, Json args) {
        const auto table = command_table();
        const auto& row = *std::ranges::find(table, name, &CommandRow::name);
        const auto index = started_++;
        app_.runtime().spawn([this, &row, index, args = std::move(args)] {
            run_command(row, app_, testing::make_call(std::string(row.name), args, log_.responder(std::to_string(index))));
        });
    }

    // Waits for the runtime's tasks and expects exactly one new reply. With another started
    // command still running there would be two, which is what call_beside is for.
    framework::Reply call(std::string_view name, Json args = Json::object()) {
        const auto before = log_.replies().size();
        start(name, std::move(args));
        app_.runtime().join();
        const auto replies = log_.replies();
        EXPECT_EQ(replies.size(), before + 1);
        return replies.back();
    }

    // A call answered while other tasks still run: its reply, without
    // waiting for them.
    framework::Reply call_beside(std::string_view name, Json args) {
        const auto table = command_table();
        const auto& row = *std::ranges::find(table, name, &CommandRow::name);
        // A log of its own keeps this reply apart from that of the running task, which may arrive
        // at any moment.
        auto log = std::make_shared<testing::ReplyLog>();
        app_.runtime().spawn([this, &row, log, args = std::move(args)] {
            run_command(row, app_, testing::make_call(std::string(row.name), args, log->responder(std::string(row.name))));
        });
        while (log->replies().empty()) std::this_thread::sleep_for(5ms);
        return log->replies().front();
    }

    // A failed check also passes the expectation here, because its failure is in the status and
    // not in the reply's error.
    Json check(std::string channel = "stable") {
        const auto reply = call("check_zelto_update", {{"channel", channel}});
        EXPECT_TRUE(reply.ok) << reply.error;
        return reply.value;
    }
    Json download(const std::string& id) {
        const auto reply = call("download_zelto_update", {{"updateId", id}});
        EXPECT_TRUE(reply.ok) << reply.error;
        return reply.value;
    }

    // A release of the next patch on the update host, its manifest changed by `change`.
    Json publish(const Json& installer = Json::object(), const Json& change = Json::object()) {
        Json options = {{"version", newer_}};
        // Written as {} in a call or a table, the argument is a null value and not an empty
        // object, and only objects can be merged. The options may replace the default version.
        if (!installer.is_null()) options.update(installer);
        auto release = fake_.control("POST", "/updates/release", options);
        // The change is made after the release was signed and hashed, so a changed digest or size
        // really disagrees with the installer.
        if (!change.is_null()) release["manifest"].update(change);
        // This puts the manifest on the stable channel, whatever channel the options name. The
        // stable test of pre-releases depends on it.
        fake_.control("POST", "/updates/channel", {{"channel", "stable"}, {"manifest", release["manifest"]}});
        return release;
    }

    // An installer at the release-asset host behind `hops` redirects from the
    // code-hosting URL of the next patch, `last` the final hop's target.
    void publish_behind_redirects(int hops, const std::string& last) {
        const auto made = fake_.control("POST", "/updates/installer", {{"version", newer_}, {"path", "/final/installer.exe"}});
        // Each turn registers one redirect and continues from its target. With two hops, the
        // release path leads to /hop/1 on the asset host, and /hop/1 leads to `last`. With one hop
        // the release path leads straight to `last`.
        std::string from = release_path(newer_);
        for (int hop = 1; hop <= hops; ++hop) {
            const std::string path = "/hop/" + std::to_string(hop);
            const std::string to = hop == hops ? last : std::string(kAssetHost) + path + "?sig=x";
            fake_.control("POST", "/updates/redirect", {{"path", from}, {"location", to}});
            from = path;
        }
        // The manifest names the start of the chain, while signature, digest and size are those of
        // the installer at its end.
        const Json manifest = {{"version", newer_},
                               {"url", "https://github.com" + release_path(newer_)},
                               {"signature", made["signature"]},
                               {"sha256", made["sha256"]},
                               {"size", made["size"]}};
        fake_.control("POST", "/updates/channel", {{"channel", "stable"}, {"manifest", manifest}});
    }

    int count(const std::string& path) {
        // A path that was never requested is missing from the counts and is read as 0.
        const auto counts = fake_.control("GET", "/counts")["paths"];
        return counts.contains(path) ? counts[path].get<int>() : 0;
    }

    // Derived from the running version, so the tests keep their meaning when that version is
    // raised.
    const std::string newer_ = testing::next_patch_version();
    testing::ScopedDataHome home_;
    testing::FakeService fake_;
    // Declared before app_, whose initializer takes it; members are built in the order they are
    // declared.
    std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
    framework::Application app_{app_config(), sink_};
    std::shared_ptr<UpdateState> state_;
    testing::ReplyLog log_;
    std::string other_key_;
    int started_ = 0;
};

TEST_F(UpdateCommandsTest, ANewerReleaseIsAvailableWithANewIdEachCheck) {
    publish({{"notes", "Uno\r\nDos\a\tTres"}});
    const auto found = check();
    EXPECT_EQ(found["status"], "available");
    EXPECT_EQ(found["available"], true);
    EXPECT_EQ(found["version"], newer_);
    EXPECT_EQ(found["notes"], "Uno\nDos\tTres");
    EXPECT_TRUE(testing::is_lower_uuid_v4(found["updateId"].get<std::string>()));
    // The same release checked twice gets two ids, so a page holding the first one cannot go on to
    // download with it.
    EXPECT_NE(check()["updateId"], found["updateId"]);

    const auto events = sink_->take();
    // Two checks ran, and each sends one event at its start and one at its end.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].name, "zelto-update-progress");
    EXPECT_EQ(events[0].payload.dump(),
              R"({"status":"checking","channel":"stable","currentVersion":")" + std::string(kAppVersion) +
                  R"(","available":false,"downloadedBytes":0})");
    // The closing event and the command's reply must carry the same status, so a page may use
    // either.
    EXPECT_EQ(events[1].payload, found);

    // The request names this installation and asks for JSON only.
    const auto identity = obtain_device_identity(home_.path() / "orvix-updater-device.json");
    ASSERT_TRUE(identity);
    const auto requests = fake_.requests();
    const auto& request = requests[requests.size() - 1];
    EXPECT_EQ(request["url"], check_path("stable") + "?deviceId=" + *identity + "&media=1");
    EXPECT_EQ(testing::recorded_header(request, "accept"), std::vector<std::string>{"application/json"});
}

TEST_F(UpdateCommandsTest, NothingNewerLeavesTheRecordIdle) {
    // The comparison is with the whole object, so a leftover version, notes, updateId or error
    // would fail it too.
    const Json idle = {{"status", "idle"}, {"channel", "stable"}, {"currentVersion", kAppVersion},
                       {"available", false}, {"downloadedBytes", 0}};
    EXPECT_EQ(check(), idle);  // 204
    auto versions = testing::older_versions();
    // The running version itself is added because an equal version must not be offered either.
    versions.emplace_back(kAppVersion);
    for (const auto& version : versions) {
        publish({{"version", version}});
        EXPECT_EQ(check(), idle) << version;
    }
    // A check clears the update of the one before.
    publish();
    EXPECT_EQ(check()["status"], "available");
    // Without a manifest in this post the channel is empty again, as before the first release was
    // published.
    fake_.control("POST", "/updates/channel", {{"channel", "stable"}});
    EXPECT_EQ(check(), idle);
    EXPECT_FALSE(state_->prepared_update);
}

TEST_F(UpdateCommandsTest, PreReleasesOnlyOnPreview) {
    // It ranks above the running version, so on the stable channel the pre-release rule is the
    // only thing that refuses it.
    const auto beta = testing::next_minor_version() + "-beta.1";
    publish({{"version", beta}});
    const auto stable = check("stable");
    EXPECT_EQ(stable["status"], "error");
    EXPECT_EQ(stable["error"], kUpdateSecurityText);

    publish({{"version", beta}, {"channel", "preview"}});
    const auto preview = check("preview");
    EXPECT_EQ(preview["status"], "available");
    EXPECT_EQ(preview["channel"], "preview");
    const auto requests = fake_.requests();
    EXPECT_TRUE(requests[requests.size() - 1]["url"].get<std::string>().starts_with(check_path("preview") + "?"));

    // A pre-release of the running version ranks below it, so even the preview channel finds
    // nothing newer.
    publish({{"version", std::string(kAppVersion) + "-beta.1"}, {"channel", "preview"}});
    EXPECT_EQ(check("preview")["status"], "idle");

    // The name is refused while the arguments are read, before the command starts, so this is a
    // reply error and not an error status.
    const auto refused = call("check_zelto_update", {{"channel", "beta"}});
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.error.starts_with("invalid args `channel` for command `check_zelto_update`")) << refused.error;
}

TEST_F(UpdateCommandsTest, EveryManifestBreachGivesTheSecurityText) {
    const auto running = testing::running_version();
    const auto installer = [this](std::string_view digits) {
        // The file name carries the version and a run of digits. Ten make a valid name, and one of
        // the cases gives nine.
        return "quolvane_orvix_" + testing::file_name_version(newer_) + "_x64_setup_" + std::string(digits) + ".exe";
    };
    const std::string file = installer("0123456789");
    const std::string host = "https://files.quolvane.mx/orvix/" + file;
    // One member is changed per case, and the version breaches still aim above the running version
    // so that they are not passed over as older. In the long one, a version of 5 bytes, a dash and
    // 75 letters make 81 bytes.
    const std::vector<std::pair<std::string, Json>> cases = {
        {"an extra member", {{"extra", 1}}},
        {"size 0", {{"size", 0}}},
        {"a 65-digit digest", {{"sha256", std::string(65, 'a')}}},
        {"a leading v", {{"version", "v" + newer_}}},
        {"a leading zero", {{"version", std::to_string(running.major) + ".0" + std::to_string(running.minor) + "." +
                                            std::to_string(running.patch + 1)}}},
        {"build metadata", {{"version", newer_ + "+7"}}},
        {"a version over 80 bytes", {{"version", newer_ + "-" + std::string(kMaxReleaseVersionBytes - newer_.size(), 'a')}}},
        {"an URL with a query", {{"url", host + "?x=1"}}},
        {"an URL with a port", {{"url", "https://files.quolvane.mx:443/" + file}}},
        {"an URL with user information", {{"url", "https://u@files.quolvane.mx/" + file}}},
        {"an URL with a fragment", {{"url", host + "#x"}}},
        {"plain HTTP", {{"url", "http://files.quolvane.mx/" + file}}},
        {"another host", {{"url", "https://files.example.com/" + file}}},
        {"nine hexadecimal digits", {{"url", "https://files.quolvane.mx/" + installer("012345678")}}},
        {"an unsigned installer", {{"signature", ""}}},
        {"a signature that is not minisign's", {{"signature", "c2lnbmF0dXJl"}}},
    };
    for (const auto& [name, change] : cases) {
        publish({}, change);
        const auto status = check();
        EXPECT_EQ(status["status"], "error") << name;
        EXPECT_EQ(status["error"], kUpdateSecurityText) << name;
        // Without an id the page has nothing to ask a download for.
        EXPECT_FALSE(status.contains("updateId")) << name;
    }
}

TEST_F(UpdateCommandsTest, RawAnswersAndServiceFailures) {
    const auto manifest = publish()["manifest"];
    const std::string text = manifest.dump();
    // Cuts off the closing brace and appends a second "version" before closing again. This has to
    // be done on the text, since a Json object cannot hold the name twice.
    const std::string repeated = text.substr(0, text.size() - 1) + R"(,"version":")" + testing::next_minor_version() + "\"}";
    // Spaces after the object do not change its meaning, so length alone decides: 65,537 bytes are
    // refused, and the same manifest at 65,536 is accepted further down.
    const std::string padded = text + std::string(65'537 - text.size(), ' ');
    const std::string fits = text + std::string(65'536 - text.size(), ' ');
    struct Case {
        std::string name;
        Json answer;
        std::string error;
    };
    // The last two cases carry a good manifest, so it is the status that refuses them. The
    // redirect is not followed and counts as an unavailable service.
    const std::vector<Case> cases = {
        {"a repeated member", {{"bodyBase64", to_base64(repeated)}}, std::string(kUpdateSecurityText)},
        {"65,537 bytes", {{"bodyBase64", to_base64(padded)}}, std::string(kUpdateSecurityText)},
        {"not JSON", {{"bodyBase64", to_base64("<html>")}}, std::string(kUpdateSecurityText)},
        {"status 500", {{"status", 500}, {"manifest", manifest}}, std::string(kUnavailableText)},
        {"a redirect", {{"status", 302}, {"manifest", manifest}}, std::string(kUnavailableText)},
    };
    for (const auto& c : cases) {
        Json answer = {{"channel", "stable"}};
        answer.update(c.answer);
        fake_.control("POST", "/updates/channel", answer);
        const auto status = check();
        EXPECT_EQ(status["status"], "error") << c.name;
        EXPECT_EQ(status["error"], c.error) << c.name;
    }
    fake_.control("POST", "/updates/channel", {{"channel", "stable"}, {"bodyBase64", to_base64(fits)}});
    EXPECT_EQ(check()["status"], "available");

    // Here the connection breaks without an answer, which must read differently from a service
    // that answers with an error.
    fake_.fault({{"path", check_path("stable")}, {"mode", "drop"}});
    const auto dropped = check();
    EXPECT_EQ(dropped["error"], kNoAnswerText);
}

TEST_F(UpdateCommandsTest, AnUntrustedPeerIsNoAnswer) {
    // The comma operator publishes first and then checks. This happens while the service is still
    // trusted, because the download needs an id.
    const auto id = (publish(), check()["updateId"].get<std::string>());
    const std::string trusted = fake_.ca();
    setenv("QUOLVANE_TEST_SERVICE_CA", fake_.untrusted_ca().c_str(), 1);
    // The download goes first, since a check clears the prepared update and the id would then be
    // refused before any connection.
    const auto download_status = download(id);
    const auto check_status = check();
    // Restored before the expectations, so that a failing one cannot leave the wrong authority
    // set.
    setenv("QUOLVANE_TEST_SERVICE_CA", trusted.c_str(), 1);
    EXPECT_EQ(download_status["error"], kNotSafelyText);
    EXPECT_EQ(check_status["error"], kNoAnswerText);
}

TEST_F(UpdateCommandsTest, AnUnusableIdentityFileStopsEveryCheck) {
    publish();
    // A newer release is waiting, so the file of 513 spaces is the only obstacle. The second
    // attempt shows that the first did not replace it with a usable one.
    std::ofstream(home_.path() / "orvix-updater-device.json") << std::string(513, ' ');
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto status = check();
        EXPECT_EQ(status["status"], "error");
        EXPECT_EQ(status["error"], kIdentityText);
    }
    // The identity is read before the address is built, so no request may have reached the
    // service.
    EXPECT_EQ(count(check_path("stable")), 0);
}

TEST_F(UpdateCommandsTest, DownloadHoldsTheVerifiedInstaller) {
    const auto release = publish({{"size", 5000}});
    const auto id = check()["updateId"].get<std::string>();
    sink_->take();
    const auto ready = download(id);
    EXPECT_EQ(ready["status"], "ready");
    EXPECT_EQ(ready["downloadedBytes"], 5000);
    EXPECT_EQ(ready["totalBytes"], 5000);
    EXPECT_EQ(ready["updateId"], id);
    ASSERT_TRUE(state_->installer_bytes);
    const auto body = release["bodyBase64"].get<std::string>();
    EXPECT_EQ(state_->installer_bytes->size(), 5000u);
    const auto events = sink_->take();
    ASSERT_GE(events.size(), 2u);
    // The first event reports the step with 0 bytes, before data has arrived, and the last one
    // equals the reply.
    EXPECT_EQ(events.front().payload["status"], "downloading");
    EXPECT_EQ(events.front().payload["downloadedBytes"], 0);
    EXPECT_EQ(events.back().payload, ready);
    const auto requests = fake_.requests();
    EXPECT_EQ(testing::recorded_header(requests[requests.size() - 1], "accept"),
              std::vector<std::string>{"application/octet-stream"});

    // Once ready, the same update is answered at once without a request.
    const auto path = release["path"].get<std::string>();
    EXPECT_EQ(count(path), 1);
    // The count of requests stays at 1, so the installer already held is what answers the second
    // call.
    EXPECT_EQ(download(id), ready);
    EXPECT_EQ(count(path), 1);

    // An unknown id is refused as a reply error, even though a ready installer is held.
    const auto stale = call("download_zelto_update", {{"updateId", "otra"}});
    EXPECT_EQ(stale.error, kUpdateNotPreparedText);
}

TEST_F(UpdateCommandsTest, InstallerCasesGiveTheirTexts) {
    struct Case {
        std::string name;
        Json installer;
        Json change;
        std::string status;
        std::string error;
    };
    // The 1,408 characters stand for 1,056 bytes. That is above the 1,023 refused for their
    // length, so this case is decided by what the file starts with.
    const std::string zip = "UEsDBA" + std::string(1402, 'A');  // "PK\x03\x04" and zeros
    // The size cases set the manifest's size to null, so the installer's own length is judged and
    // not a mismatch. Signature cases leave digest and size intact, which lets them get as far as
    // the signature.
    const std::vector<Case> cases = {
        {"a legacy signature", {{"legacy", true}}, {}, "ready", ""},
        {"1,023 bytes announced", {{"size", 1023}}, {{"size", nullptr}}, "error", std::string(kUpdateSecurityText)},
        {"1,023 bytes unannounced", {{"size", 1023}, {"announce", false}}, {{"size", nullptr}}, "error",
         std::string(kUpdateSecurityText)},
        {"a zip archive", {{"bodyBase64", zip}}, {}, "error", std::string(kUpdateSecurityText)},
        {"another digest", {}, {{"sha256", std::string(64, 'a')}}, "error", std::string(kUpdateSecurityText)},
        {"a length other than the manifest's", {{"announce", 4097}}, {}, "error", std::string(kUpdateSecurityText)},
        {"another size in the manifest", {}, {{"size", 4095}}, "error", std::string(kUpdateSecurityText)},
        {"signed by another key", {{"sign", "other"}}, {}, "error", std::string(kSignatureText)},
        {"signed for another version", {{"trustedComment", "version:" + testing::next_minor_version()}}, {}, "error",
         std::string(kSignatureText)},
        {"a signature that states no version", {{"trustedComment", "timestamp:1"}}, {}, "error",
         std::string(kSignatureText)},
        {"status 404", {{"status", 404}}, {}, "error", std::string(kDownloadUnavailableText)},
        {"status 206", {{"status", 206}}, {}, "error", std::string(kDownloadUnavailableText)},
        {"a drop in the middle", {{"dropAfter", 2000}}, {}, "error", std::string(kInterruptedText)},
    };
    for (const auto& c : cases) {
        publish(c.installer, c.change);
        const auto id = check()["updateId"];
        // The check must still offer the update, since these faults show only when the installer
        // is fetched.
        ASSERT_TRUE(id.is_string()) << c.name;
        const auto status = download(id.get<std::string>());
        EXPECT_EQ(status["status"], c.status) << c.name;
        if (c.error.empty()) {
            EXPECT_FALSE(status.contains("error")) << c.name;
        } else {
            EXPECT_EQ(status["error"], c.error) << c.name;
        }
    }
}

TEST_F(UpdateCommandsTest, AnUpperCaseDigestMatches) {
    // The release is made by hand instead of through publish, because the change needs the real
    // digest, known only after the release exists.
    auto release = fake_.control("POST", "/updates/release", {{"version", newer_}});
    auto manifest = release["manifest"];
    auto digest = manifest["sha256"].get<std::string>();
    // The cast matters because toupper is undefined for negative values other than EOF, and plain
    // char may be signed.
    for (auto& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    manifest["sha256"] = digest;
    fake_.control("POST", "/updates/channel", {{"channel", "stable"}, {"manifest", manifest}});
    EXPECT_EQ(download(check()["updateId"].get<std::string>())["status"], "ready");
}

TEST_F(UpdateCommandsTest, RedirectsAreFollowedOnlyToTheAssetHostAtMostThreeTimes) {
    const std::string asset = std::string(kAssetHost) + "/final/installer.exe?token=abc";
    // One to three redirects must succeed, and the list below begins with a fourth, so both sides
    // of the limit are covered.
    for (int hops = 1; hops <= 3; ++hops) {
        publish_behind_redirects(hops, asset);
        EXPECT_EQ(download(check()["updateId"].get<std::string>())["status"], "ready") << hops;
    }
    // Apart from the long chain, one property of the target is wrong at a time: host, scheme or
    // port. The last case uses the host that manifests may name directly, which is still refused
    // as the target of a redirect.
    const std::vector<std::pair<int, std::string>> refused = {
        {4, asset},
        {1, "https://files.example.com/final/installer.exe"},
        {1, "http://release-assets.githubusercontent.com/final/installer.exe"},
        {1, "https://release-assets.githubusercontent.com:8443/final/installer.exe"},
        {2, "https://files.quolvane.mx/final/installer.exe"},
    };
    for (const auto& [hops, last] : refused) {
        publish_behind_redirects(hops, last);
        const auto status = download(check()["updateId"].get<std::string>());
        EXPECT_EQ(status["error"], kNotSafelyText) << hops << " " << last;
    }
}

TEST_F(UpdateCommandsTest, AnInterruptedDownloadCanBeRetriedWithTheSameId) {
    const auto release = publish({{"size", 8000}, {"dropAfter", 3000}});
    const auto id = check()["updateId"].get<std::string>();
    const auto broken = download(id);
    EXPECT_EQ(broken["status"], "error");
    EXPECT_EQ(broken["error"], kInterruptedText);
    // The bytes received before the break stay in the record. At most 3,000 can have arrived, and
    // how many were counted depends on how they were cut into pieces.
    EXPECT_GT(broken["downloadedBytes"].get<std::uint64_t>(), 0u);
    EXPECT_LE(broken["downloadedBytes"].get<std::uint64_t>(), 3000u);
    EXPECT_EQ(broken["updateId"], id);
    // Puts the same bytes at the same path, this time without the break, so the signature and
    // digest from the first check still fit.
    fake_.control("POST", "/updates/installer",
                  {{"path", release["path"]}, {"version", newer_}, {"bodyBase64", release["bodyBase64"]}});
    EXPECT_EQ(download(id)["status"], "ready");
}

TEST_F(UpdateCommandsTest, ProgressEventsComeAtMostEvery150Milliseconds) {
    // 24,000 bytes in pieces of 300 are 80 pieces, and at 15 ms each they take about 1.2 seconds.
    // That leaves room for several events 150 ms apart, of which at least 3 are required.
    publish({{"size", 24'000}, {"announce", false}, {"trickle", {{"chunkBytes", 300}, {"intervalMs", 15}}}},
            {{"size", nullptr}});
    const auto id = check()["updateId"].get<std::string>();
    sink_->take();
    const auto ready = download(id);
    EXPECT_EQ(ready["status"], "ready");
    // Neither the answer nor the manifest gives a length here, so no total may be reported, not
    // even at the end.
    EXPECT_FALSE(ready.contains("totalBytes"));
    const auto events = sink_->take();
    std::vector<RecordingSink::Event> progress;
    for (const auto& event : events) {
        // The event at the start of the step has 0 bytes and is left out, because the interval
        // applies between reports of received data.
        if (event.payload["status"] == "downloading" && event.payload["downloadedBytes"] != 0) progress.push_back(event);
    }
    ASSERT_GE(progress.size(), 3u);
    for (std::size_t i = 1; i < progress.size(); ++i) {
        EXPECT_GE(progress[i].at - progress[i - 1].at, 150ms) << i;
        EXPECT_GE(progress[i].payload["downloadedBytes"], progress[i - 1].payload["downloadedBytes"]);
        EXPECT_FALSE(progress[i].payload.contains("totalBytes"));
    }
}

TEST_F(UpdateCommandsTest, OneStepAtATime) {
    // 40 pieces of 500 bytes, 20 ms apart, take about 0.8 seconds, which is the time the two calls
    // below have to meet a running download.
    publish({{"size", 20'000}, {"trickle", {{"chunkBytes", 500}, {"intervalMs", 20}}}});
    const auto id = check()["updateId"].get<std::string>();
    start("download_zelto_update", {{"updateId", id}});
    while (update_status_snapshot(*state_).downloaded_bytes == 0) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(update_status_snapshot(*state_).status, "downloading");
    // The two refusals differ: a check is told that an update step is busy, while an install is
    // told that an operation is still running.
    EXPECT_EQ(call_beside("check_zelto_update", {{"channel", "stable"}}).error, kUpdateBusyText);
    EXPECT_EQ(call_beside("install_zelto_update", {{"updateId", id}}).error, kOperationRunningText);
    app_.runtime().join();
    // The calls made beside it wrote to logs of their own, so the last reply in log_ is the
    // download's.
    EXPECT_EQ(log_.replies().back().value["status"], "ready");
}

TEST_F(UpdateCommandsTest, InstallIsRefusedUntilTheInstallerIsReadyAndNothingElseRuns) {
    publish();
    const auto id = check()["updateId"].get<std::string>();
    // The id is right but nothing has been downloaded yet. After the download, a wrong id must get
    // the same text.
    EXPECT_EQ(call("install_zelto_update", {{"updateId", id}}).error, kUpdateNotPreparedText);
    download(id);
    EXPECT_EQ(call("install_zelto_update", {{"updateId", "otra"}}).error, kUpdateNotPreparedText);

    // A print held open by a printer that never closes counts as a running operation.
    {
        testing::LoopbackPrinter printer("127.0.0.1", testing::LoopbackPrinter::Mode::keep_open);
        start("print_thermal_tcp", {{"host", "127.0.0.1"}, {"port", printer.port()}, {"data", testing::make_ticket(64)}});
        while (operation_gate_view().active == 0) std::this_thread::sleep_for(5ms);
        const auto refused = call_beside("install_zelto_update", {{"updateId", id}});
        EXPECT_EQ(refused.error, kOperationRunningText);
        // The refused install must leave no hold on the gate, and the installer stays ready for
        // another attempt.
        EXPECT_FALSE(operation_gate_view().installing);
        EXPECT_EQ(update_status_snapshot(*state_).status, "ready");
    }
    // Joined after the block, once the printer object is gone. Inside it, the wait would be for a
    // print that the printer keeps open.
    app_.runtime().join();
}

TEST_F(UpdateCommandsTest, AnotherInstanceKeepsTheUpdateReady) {
    publish();
    const auto id = check()["updateId"].get<std::string>();
    download(id);
    // A copy under this test program's name (one under the kind's name would
    // be seen by the host tests that may run beside this one).
    testing::TempFolder folder;
    // The copy lies in another folder and shares just the file name with the running test program.
    const auto program = folder.path() / std::filesystem::read_symlink("/proc/self/exe").filename();
    std::filesystem::copy_file("/bin/sleep", program);
    const pid_t child = fork();
    if (child == 0) {
        // The 30 seconds bound the child's life, should the test stop before it is ended below.
        execl(program.c_str(), program.c_str(), "30", static_cast<char*>(nullptr));
        // Reached only when the program could not be started. _exit leaves without running the
        // exit handlers inherited from the test process.
        _exit(127);
    }
    // Until exec has taken effect, the child's link still points to the test program, so an
    // install tried earlier could miss the copy.
    while (std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/exe") != program) {
        std::this_thread::sleep_for(5ms);
    }
    sink_->take();
    const auto refused = call("install_zelto_update", {{"updateId", id}});
    // The child is ended and reaped before the expectations, so a failed one does not leave it
    // running beside later tests.
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(refused.error, kOtherInstanceText);
    const auto status = update_status_snapshot(*state_);
    EXPECT_EQ(status.status, "ready");
    // The status is ready and carries an error at the same time: the page can show why nothing was
    // installed, and the installer can still be used.
    EXPECT_EQ(status.error, kOtherInstanceText);
    EXPECT_FALSE(state_->busy);
    const auto events = sink_->take();
    // The step is announced as installing and then taken back to ready, so a page that follows the
    // events does not stay at "installing".
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].payload["status"], "installing");
    EXPECT_EQ(events[1].payload["status"], "ready");

    // While an installation holds the gate, gated commands are refused.
    auto hold = take_install_hold();
    // The hold lasts to the end of the test body, before TearDown looks at the gate.
    ASSERT_TRUE(hold);
    EXPECT_EQ(call("check_zelto_update", {{"channel", "stable"}}).error, kUpdateInstallingText);
    EXPECT_EQ(call("download_zelto_update", {{"updateId", id}}).error, kUpdateInstallingText);
}

}  // namespace
}  // namespace orvix
