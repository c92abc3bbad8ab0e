#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/test_support.hpp"

namespace orvix::testing {

// Why a test that needs a PDF queue could not check it.
inline constexpr const char* kNoPdfQueueText =
    "no private mount namespace here: the PDF (virtual) queue cannot be set up, its checks did not run";

// A cupsd of the test's own: its server root, spool, logs and socket lie in
// a temporary folder, and the test process's CUPS_SERVER points at it, so
// the machine's own printing is never touched. With `pdf_queues`, cupsd
// runs in a private mount namespace whose cups-pdf configuration writes
// under the same folder; pdf_queues_available() tells whether that worked.
class PrivateCups {
public:
    explicit PrivateCups(bool pdf_queues = false);
    PrivateCups(const PrivateCups&) = delete;
    PrivateCups& operator=(const PrivateCups&) = delete;
    ~PrivateCups();

    bool pdf_queues_available() const { return pdf_queues_; }
    std::filesystem::path socket() const { return folder_.path() / "cups.sock"; }

    // Each runs the CUPS tool with an argument vector and fails the test
    // when it does not succeed.
    void add_queue(const std::string& name, const std::string& device_uri, const std::string& model = "");
    void add_raw_queue(const std::string& name, std::uint16_t port);
    void add_pdf_queue(const std::string& name);
    void add_file_queue(const std::string& name);
    void set_default(const std::string& name);
    void reject_jobs(const std::string& name);
    void remove_queue(const std::string& name);

    struct Job {
        int id;
        std::string title;
        int state;  // ipp_jstate_t
    };
    std::vector<Job> jobs(const std::string& queue) const;

    // Stops cupsd, as a spooler that went away.
    void stop();

private:
    void write_configuration();
    void start();
    void run_tool(std::vector<std::string> arguments);

    TempFolder folder_;
    bool pdf_queues_;
    pid_t pid_ = -1;
};

}  // namespace orvix::testing
