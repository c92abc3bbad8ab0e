/*
 * Runs the fake service as a Node child process for the lifetime of a FakeService. The constructor
 * blocks until the child prints one line of JSON with its ports and certificates, then publishes
 * the address and CA through environment variables, which the destructor removes before it stops
 * the child. Control requests go over plain HTTP on loopback to a separate port.
 */
#include "testing/fake_service.hpp"

#include <curl/curl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "lib/ascii.hpp"

namespace orvix::testing {
namespace {

// Reads byte by byte up to the newline, which is dropped; if the pipe ends first, it throws with
// whatever text had arrived.
std::string read_line(int fd) {
    std::string line;
    char c = 0;
    while (read(fd, &c, 1) == 1) {
        if (c == '\n') return line;
        line += c;
    }
    throw std::runtime_error("the fake service ended before it was ready: " + line);
}

// libcurl aborts the transfer if the returned count differs from the bytes it handed over.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

}  // namespace

FakeService::FakeService(const std::vector<std::string>& pairing_codes) {
    std::vector<std::string> arguments = {"node", QUOLVANE_FAKE_SERVICE_PATH, "--dir", folder_.path().string()};
    for (const auto& code : pairing_codes) {
        arguments.push_back("--pairing-code");
        arguments.push_back(code);
    }
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ == 0) {
        // The fake ends with the test even when the test is killed.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        execvp("node", argv.data());
        // Reached only when execvp fails; _exit skips the exit handlers and stdio buffers copied
        // from the test process.
        _exit(127);
    }
    // With the parent's write end closed, a child that dies early gives read_line end of file
    // instead of a wait without end.
    close(out[1]);
    const auto ready = framework::Json::parse(read_line(out[0]));
    close(out[0]);
    control_port_ = ready["controlPort"].get<int>();
    ca_ = ready["ca"].get<std::string>();
    untrusted_ca_ = ready["untrustedCa"].get<std::string>();
    const std::string address = "127.0.0.1:" + std::to_string(ready["port"].get<int>());
    setenv("QUOLVANE_TEST_SERVICE_CA", ca_.c_str(), 1);
    setenv("QUOLVANE_TEST_SERVICE_ADDRESS", address.c_str(), 1);
}

FakeService::~FakeService() {
    unsetenv("QUOLVANE_TEST_SERVICE_CA");
    unsetenv("QUOLVANE_TEST_SERVICE_ADDRESS");
    unsetenv("QUOLVANE_TEST_NO_TIME_LIMIT");
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        // Collects the exit status, so no zombie remains.
        waitpid(pid_, nullptr, 0);
    }
}

void FakeService::lift_time_limits(bool lifted) {
    if (lifted) {
        setenv("QUOLVANE_TEST_NO_TIME_LIMIT", "1", 1);
    } else {
        unsetenv("QUOLVANE_TEST_NO_TIME_LIMIT");
    }
}

framework::Json FakeService::control(std::string_view method, std::string_view path, const framework::Json& body) {
    CURL* curl = curl_easy_init();
    if (curl == nullptr) throw std::runtime_error("curl_easy_init failed");
    const std::string url = "http://127.0.0.1:" + std::to_string(control_port_) + std::string(path);
    const std::string method_text(method);
    const std::string payload = body.dump();
    std::string reply;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method_text.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    // libcurl keeps only a pointer to these bytes, so payload must outlive the transfer.
    if (method != "GET") curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    const CURLcode result = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    // Only a failed transfer throws here; an HTTP error status still has its body parsed and
    // returned.
    if (result != CURLE_OK) throw std::runtime_error("fake service control failed: " + url);
    return framework::Json::parse(reply);
}

std::vector<std::string> recorded_header(const framework::Json& request, std::string_view name) {
    std::vector<std::string> values;
    const auto& raw = request["rawHeaders"];
    // Names and values alternate: ["Host","a","X-Id","1","x-id","2"] asked for "X-Id" gives "1"
    // and "2", repeats kept in order.
    for (std::size_t i = 0; i + 1 < raw.size(); i += 2) {
        if (equals_ascii_nocase(raw[i].get<std::string>(), name)) values.push_back(raw[i + 1].get<std::string>());
    }
    return values;
}

}  // namespace orvix::testing
