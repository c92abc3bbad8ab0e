#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvix::testing {

// A raw-port printer on a loopback address (127.0.0.1 or ::1) served by its
// own thread. `read` reads every connection to its end; `stall` accepts with
// a tiny receive buffer and reads nothing until resume(); `reset` accepts
// and aborts the connection as soon as the first bytes arrive; `keep_open`
// reads every byte but never closes its side, as some printers do.
class LoopbackPrinter {
public:
    enum class Mode { read, stall, reset, keep_open };

    explicit LoopbackPrinter(std::string address = "127.0.0.1", Mode mode = Mode::read);
    LoopbackPrinter(const LoopbackPrinter&) = delete;
    LoopbackPrinter& operator=(const LoopbackPrinter&) = delete;
    ~LoopbackPrinter();

    std::uint16_t port() const { return port_; }
    int accepted() const;
    void resume();

    // The bytes of the first `count` connections that ended, waiting up to
    // `wait` for them.
    std::vector<std::vector<std::uint8_t>> received(std::size_t count,
                                                    std::chrono::milliseconds wait = std::chrono::seconds(10));

private:
    void serve();
    void serve_connection(int fd);

    Mode mode_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool resumed_ = false;
    bool stopping_ = false;
    int accepted_ = 0;
    std::vector<std::vector<std::uint8_t>> received_;
    std::thread thread_;
};

}  // namespace orvix::testing
