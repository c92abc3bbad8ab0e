/*
 * Drives the desktop secret service from tests, mostly by running command-line tools and judging
 * their exit status. Entries are written, read and cleared through secret-tool, while locking goes
 * through libsecret directly. A restart is confirmed by watching the bus name change owner. For a
 * test needing its own session, run_isolated() starts the same binary again with a marker
 * variable; the test checks running_isolated() first, so the second process runs the body instead
 * of starting a third.
 */
#include "testing/keyring.hpp"

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace orvix::testing {
namespace {

constexpr const char* kIsolatedVariable = "QUOLVANE_TEST_ISOLATED";

// All three secret-tool commands use these same two attributes, so they address the same entry.
std::string entry_words(const std::string& service, const std::string& user) {
    // Test names only: plain words without quotes.
    return "service '" + service + "' user '" + user + "'";
}

// Decodes a wait status, as pclose and system return it: exit code 3 arrives as 768 and becomes 3.
// Death by a signal, or a -1 from the call itself, gives -1.
int exit_status(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// The bus's answer naming the connection that owns the secrets name; empty when none does.
std::string secrets_owner() {
    FILE* pipe = popen("dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                       "org.freedesktop.DBus.GetNameOwner string:org.freedesktop.secrets 2>/dev/null",
                       "r");
    if (pipe == nullptr) throw std::runtime_error("dbus-send did not start");
    std::string answer;
    char buffer[512];
    while (const auto n = fread(buffer, 1, sizeof buffer, pipe)) answer.append(buffer, n);
    // dbus-send fails when the bus answers with an error, as it does for a name without an owner.
    if (exit_status(pclose(pipe)) != 0) return {};
    // The first line of the reply carries details that differ from call to call, so it is cut to
    // make answers comparable. Without a newline, npos + 1 wraps to 0 and the whole text is kept.
    return answer.substr(answer.find('\n') + 1);
}

// A keyring's start can take minutes on a busy machine.
constexpr std::chrono::seconds kKeyringStartLimit{300};

}  // namespace

void plant_secret(const std::string& service, const std::string& user, const std::string& value) {
    const std::string command = "secret-tool store --label=planted " + entry_words(service, user);
    FILE* pipe = popen(command.c_str(), "w");
    if (pipe == nullptr) throw std::runtime_error("secret-tool did not start");
    // The value travels through standard input, so quotes or dollar signs in it need no shell
    // escaping.
    fwrite(value.data(), 1, value.size(), pipe);
    if (exit_status(pclose(pipe)) != 0) throw std::runtime_error("secret-tool store failed");
}

std::optional<std::string> look_up_secret(const std::string& service, const std::string& user) {
    const std::string command = "secret-tool lookup " + entry_words(service, user);
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("secret-tool did not start");
    std::string value;
    char buffer[4096];
    while (const auto n = fread(buffer, 1, sizeof buffer, pipe)) value.append(buffer, n);
    // Any failing exit counts as no entry, not just a missing one.
    if (exit_status(pclose(pipe)) != 0) return std::nullopt;
    return value;
}

void clear_secret(const std::string& service, const std::string& user) {
    const std::string command = "secret-tool clear " + entry_words(service, user);
    // The status is not examined, so clearing an entry that does not exist is no error.
    std::system(command.c_str());
}

void lock_default_keyring() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (service == nullptr) throw std::runtime_error("no secret service");
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    if (collection == nullptr) throw std::runtime_error("no default collection");
    GList* objects = g_list_append(nullptr, collection);
    // The call returns how many objects were locked; with one collection in the list, only 1 means
    // success.
    const gint locked = secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
    // Frees the list nodes alone; the collection's reference is dropped separately, before the
    // result is judged.
    g_list_free(objects);
    g_object_unref(collection);
    g_object_unref(service);
    if (locked != 1) throw std::runtime_error("the keyring was not locked");
}

void restart_keyring() {
    // Must be read before the replacement starts, or there would be nothing to tell the new owner
    // from the old.
    const std::string before = secrets_owner();
    // The password of the keyring that with-keyring.sh starts.
    if (std::system("printf quolvane-test | gnome-keyring-daemon --replace --unlock --daemonize --components=secrets "
                    ">/dev/null 2>&1") != 0) {
        throw std::runtime_error("the keyring did not start again");
    }
    const auto deadline = std::chrono::steady_clock::now() + kKeyringStartLimit;
    while (true) {
        const std::string owner = secrets_owner();
        // An empty answer means that nobody holds the name yet, so it does not count as a change.
        if (!owner.empty() && owner != before) return;
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the new keyring took no name");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

bool running_isolated() { return std::getenv(kIsolatedVariable) != nullptr; }

int run_isolated(const std::string& environment) {
    char self[4096];
    // readlink adds no terminator, so the path is later built from the returned length.
    const auto length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) throw std::runtime_error("readlink failed");
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // The result has the form: script env MARKER=1 NAME=value '/path/to/tests'
    // --gtest_filter=Suite.Name. The environment words stay unquoted so that several can be
    // passed, and the filter limits the new process to the current test.
    const std::string command = std::string(QUOLVANE_WITH_KEYRING) + " env " + kIsolatedVariable + "=1 " + environment +
                                " '" + std::string(self, length) + "' --gtest_filter=" + test->test_suite_name() +
                                "." + test->name();
    return exit_status(std::system(command.c_str()));
}

}  // namespace orvix::testing
