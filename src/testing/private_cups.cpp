/*
 * Runs a separate cupsd for a test, with its whole configuration, spool and logs in a temporary
 * folder and a Unix socket as its only listener. The constructor writes the configuration, points
 * this process and its children at the socket, then starts the daemon and waits until it answers.
 * Queues are then managed by running the ordinary CUPS tools as child processes, while jobs() asks
 * the server through the library. If PDF queues were requested but a private mount namespace
 * cannot be had, the server starts without them.
 */
#include "testing/private_cups.hpp"

#include <cups/cups.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace orvix::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto kStartLimit = 10s;
constexpr auto kStartPoll = 10ms;
constexpr const char* kCupsPdfConf = "/etc/cups/cups-pdf.conf";
// The child's exit code for a failed mount setup, kept apart from the 127 used when exec fails so
// that start() can tell them apart.
constexpr int kNamespaceFailed = 125;

void write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream file(path);
    file << text;
    // Catches a failed open too, since writing to a stream that did not open leaves it failed.
    if (!file) throw std::runtime_error("cannot write " + path.string());
}

// Tries a real connection, because a socket file alone does not show that anyone is listening.
bool socket_answers(const std::filesystem::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // One byte less than the field, so the zeroed last byte remains as terminator.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

// The pointers lead into the caller's strings, which must stay alive and unchanged until exec; the
// null entry ends the list as exec requires.
std::vector<char*> argv_of(std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    return argv;
}

// Sends the child's output to `log`.
void redirect_output(const std::filesystem::path& log) {
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    // The duplicates do not inherit close-on-exec, so they survive exec while the original
    // descriptor is closed by it.
    dup2(fd, STDOUT_FILENO);
    dup2(fd, STDERR_FILENO);
}

}  // namespace

PrivateCups::PrivateCups(bool pdf_queues) : pdf_queues_(pdf_queues) {
    write_configuration();
    setenv("CUPS_SERVER", socket().c_str(), 1);
    // This folder stays empty, so no client configuration is picked up from the server root.
    setenv("CUPS_SERVERROOT", (folder_.path() / "client").c_str(), 1);
    // Either variable would name a default printer and hide the one set by set_default().
    unsetenv("PRINTER");
    unsetenv("LPDEST");
    // The calling thread may keep an earlier test's server.
    cupsSetServer(socket().c_str());
    start();
}

PrivateCups::~PrivateCups() {
    // The daemon has to end before the folder it works in is destroyed with the other members.
    stop();
    cupsSetServer(nullptr);
    unsetenv("CUPS_SERVER");
    unsetenv("CUPS_SERVERROOT");
}

void PrivateCups::write_configuration() {
    const auto& root = folder_.path();
    // cupsd drops to lp for backends, which must reach the spool.
    std::filesystem::permissions(root, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                           std::filesystem::perms::others_exec);
    for (const char* folder : {"etc", "client", "spool", "tmp", "cache", "state", "log", "pdf-out", "pdf-spool"}) {
        std::filesystem::create_directories(root / folder);
    }
    const auto r = root.string();
    // FileDevice Yes is what lets add_file_queue() use a file: address.
    write_file(root / "etc/cups-files.conf",
               "ServerRoot " + r + "/etc\nRequestRoot " + r + "/spool\nTempDir " + r + "/tmp\nCacheDir " + r +
                   "/cache\nStateDir " + r + "/state\nAccessLog " + r + "/log/access_log\nErrorLog " + r +
                   "/log/error_log\nPageLog " + r + "/log/page_log\nPrintcap " + r + "/printcap\nServerKeychain " +
                   r + "/etc/ssl\nFileDevice Yes\nSystemGroup root\nUser lp\nGroup lp\n");
    // The open policy lets the tools manage queues without a login. With abort-job, a failed job
    // is dropped and its queue goes on.
    write_file(root / "etc/cupsd.conf",
               "Listen " + r + "/cups.sock\nBrowsing No\nWebInterface No\nErrorPolicy abort-job\n"
               "<Policy default>\n  <Limit All>\n    Order allow,deny\n    Allow all\n  </Limit>\n</Policy>\n");
    // Takes effect only through the bind mount in start(), which lays it over kCupsPdfConf.
    write_file(root / "cups-pdf.conf",
               "Out " + r + "/pdf-out\nSpool " + r + "/pdf-spool\nLog " + r + "/log\nGSTmp " + r + "/tmp\n");
}

void PrivateCups::start() {
    const auto root = folder_.path();
    std::vector<std::string> arguments = {"cupsd", "-f", "-c", (root / "etc/cupsd.conf").string(), "-s",
                                          (root / "etc/cups-files.conf").string()};
    const auto conf = (root / "cups-pdf.conf").string();
    const auto log = root / "log/cupsd.out";
    auto argv = argv_of(arguments);
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        redirect_output(log);
        // The short circuit skips all this when no PDF queues are wanted. Otherwise the order
        // counts: the mounts are made private before the bind, so that the bind does not spread to
        // the rest of the machine.
        const bool private_mounts = !pdf_queues_ || (unshare(CLONE_NEWNS) == 0 &&
                                                     mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                                                     mount(conf.c_str(), kCupsPdfConf, nullptr, MS_BIND, nullptr) == 0);
        if (!private_mounts) {
            // _exit skips the exit handlers and stream buffers that the child copied from the test
            // process.
            _exit(kNamespaceFailed);
        }
        execv("/usr/sbin/cupsd", argv.data());
        _exit(127);
    }
    const auto limit = std::chrono::steady_clock::now() + kStartLimit;
    while (!socket_answers(socket())) {
        int status = 0;
        // WNOHANG gives 0 while the daemon runs. Getting its pid back means it has ended and been
        // reaped, so pid_ is reset to keep stop() from signalling a number that may be reused.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            if (pdf_queues_ && WIFEXITED(status) && WEXITSTATUS(status) == kNamespaceFailed) {
                // No private mount namespace here: run without PDF queues.
                pdf_queues_ = false;
                // Recurses at most once: with pdf_queues_ now false, the new child skips the mount
                // step and this branch cannot be taken again.
                start();
                return;
            }
            throw std::runtime_error("cupsd ended at start");
        }
        if (std::chrono::steady_clock::now() > limit) throw std::runtime_error("cupsd did not start");
        std::this_thread::sleep_for(kStartPoll);
    }
}

void PrivateCups::stop() {
    // Needed because kill() with 0 or -1 would address a group of processes instead of one.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // Waits for the real end, so nothing still writes to the folder afterwards.
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

// Takes the arguments by value, so the strings behind argv belong to this call. At least two are
// needed, since the failure message prints the second.
void PrivateCups::run_tool(std::vector<std::string> arguments) {
    const auto log = folder_.path() / "log/tools.out";
    auto argv = argv_of(arguments);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        redirect_output(log);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << arguments[0] << " " << arguments[1];
}

void PrivateCups::add_queue(const std::string& name, const std::string& device_uri, const std::string& model) {
    // The place of -E matters: after -p it enables the queue and lets it accept jobs, while before
    // it would ask for encryption.
    std::vector<std::string> arguments = {"lpadmin", "-p", name, "-E", "-v", device_uri};
    // Without a model, no driver is named and the -m option is left out.
    if (!model.empty()) {
        arguments.push_back("-m");
        arguments.push_back(model);
    }
    run_tool(std::move(arguments));
}

void PrivateCups::add_raw_queue(const std::string& name, std::uint16_t port) {
    add_queue(name, "socket://127.0.0.1:" + std::to_string(port) + "/?snmp=false&contimeout=3");
}

void PrivateCups::add_pdf_queue(const std::string& name) {
    // The backend reads its settings from kCupsPdfConf, so output lands in this folder when
    // start() got its private mount.
    add_queue(name, "cups-pdf:/", "lsb/usr/cups-pdf/CUPS-PDF_opt.ppd");
}

void PrivateCups::add_file_queue(const std::string& name) { add_queue(name, "file:///dev/null"); }

void PrivateCups::set_default(const std::string& name) { run_tool({"lpadmin", "-d", name}); }

// The queue remains but refuses new jobs.
void PrivateCups::reject_jobs(const std::string& name) { run_tool({"cupsreject", name}); }

void PrivateCups::remove_queue(const std::string& name) { run_tool({"lpadmin", "-x", name}); }

std::vector<PrivateCups::Job> PrivateCups::jobs(const std::string& queue) const {
    cups_job_t* list = nullptr;
    // The 0 asks for the jobs of all users, and the last argument includes finished ones. A
    // negative count on failure skips the loop, so the result is then empty.
    const int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &list, queue.c_str(), 0, CUPS_WHICHJOBS_ALL);
    std::vector<Job> jobs;
    for (int i = 0; i < count; ++i) jobs.push_back({list[i].id, list[i].title, list[i].state});
    cupsFreeJobs(count, list);
    return jobs;
}

}  // namespace orvix::testing
