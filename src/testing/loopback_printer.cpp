/*
 * Plays the receiving end of a raw print connection on a port the kernel picks. The constructor
 * sets up the listener and a wake pipe, then starts one thread that accepts and serves connections
 * in turn, storing each one's bytes when it ends. The test thread reads the results through the
 * mutex and condition variable, and the destructor stops the thread through the pipe.
 */
#include "testing/loopback_printer.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace orvix::testing {
namespace {

constexpr int kTinyReceiveBuffer = 1024;

// Reads errno, so it must directly follow the call it checks.
void require(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

}  // namespace

LoopbackPrinter::LoopbackPrinter(std::string address, Mode mode) : mode_(mode) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    // A colon appears only in IPv6 text, so it selects the address family.
    if (address.find(':') == std::string::npos) {
        auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
        v4.sin_family = AF_INET;
        require(inet_pton(AF_INET, address.c_str(), &v4.sin_addr) == 1, "address");
        length = sizeof v4;
    } else {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(storage);
        v6.sin6_family = AF_INET6;
        require(inet_pton(AF_INET6, address.c_str(), &v6.sin6_addr) == 1, "address");
        length = sizeof v6;
    }
    listener_ = socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    require(listener_ >= 0, "socket");
    // Set before listen(), so accepted connections inherit the small buffer and a sender soon
    // blocks.
    if (mode_ == Mode::stall) {
        require(setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &kTinyReceiveBuffer, sizeof kTinyReceiveBuffer) == 0,
                "SO_RCVBUF");
    }
    require(bind(listener_, reinterpret_cast<sockaddr*>(&storage), length) == 0, "bind");
    require(listen(listener_, 16) == 0, "listen");
    // The port was left at 0 for bind, so the chosen one has to be asked for.
    require(getsockname(listener_, reinterpret_cast<sockaddr*>(&storage), &length) == 0, "getsockname");
    port_ = ntohs(storage.ss_family == AF_INET ? reinterpret_cast<sockaddr_in&>(storage).sin_port
                                               : reinterpret_cast<sockaddr_in6&>(storage).sin6_port);
    // The byte the destructor writes is never read, so the read end stays readable for each later
    // poll that watches it.
    require(pipe2(wake_, O_CLOEXEC) == 0, "pipe");
    // Started last, because serve() uses the listener and the pipe.
    thread_ = std::thread([this] { serve(); });
}

LoopbackPrinter::~LoopbackPrinter() {
    {
        std::scoped_lock lock(mutex_);
        stopping_ = true;
        // Releases a stalled connection, which waits on the condition variable and not on the
        // pipe.
        resumed_ = true;
    }
    changed_.notify_all();
    (void)!write(wake_[1], "x", 1);
    thread_.join();
    // Closed only after the join, as the thread polls these descriptors.
    close(listener_);
    close(wake_[0]);
    close(wake_[1]);
}

int LoopbackPrinter::accepted() const {
    std::scoped_lock lock(mutex_);
    return accepted_;
}

void LoopbackPrinter::resume() {
    {
        std::scoped_lock lock(mutex_);
        resumed_ = true;
    }
    changed_.notify_all();
}

std::vector<std::vector<std::uint8_t>> LoopbackPrinter::received(std::size_t count, std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    // On a time-out the result may hold fewer than `count` entries; it may also hold more.
    changed_.wait_for(lock, wait, [&] { return received_.size() >= count; });
    return received_;
}

void LoopbackPrinter::serve() {
    for (;;) {
        pollfd watch[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(watch, 2, -1) < 0) continue;
        // Checked before the listener, so stopping wins over a waiting connection.
        if (watch[1].revents != 0) return;
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        {
            std::scoped_lock lock(mutex_);
            ++accepted_;
        }
        changed_.notify_all();
        // Blocks until this connection is done; later ones wait in the listen backlog.
        serve_connection(fd);
    }
}

void LoopbackPrinter::serve_connection(int fd) {
    if (mode_ == Mode::reset) {
        // Once the first bytes arrive, so the reset hits a connection in use.
        pollfd watch{fd, POLLIN, 0};
        poll(&watch, 1, -1);
        // Lingering for zero seconds makes close() send a reset instead of a normal end.
        const linger abort{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        close(fd);
        return;
    }
    if (mode_ == Mode::stall) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return resumed_; });
    }
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[4096];
    for (;;) {
        pollfd watch[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(watch, 2, -1) < 0) continue;
        if (watch[0].revents == 0) break;  // stopping
        const auto n = read(fd, buffer, sizeof buffer);
        // End of stream and a read error both end the loop, and the bytes so far are still
        // recorded.
        if (n <= 0) break;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    {
        std::scoped_lock lock(mutex_);
        received_.push_back(std::move(bytes));
    }
    changed_.notify_all();
    // The bytes are already published, so received() can return while this side stays open until
    // destruction.
    if (mode_ == Mode::keep_open) {
        pollfd stop{wake_[0], POLLIN, 0};
        while (poll(&stop, 1, -1) < 0) {
        }
    }
    close(fd);
}

}  // namespace orvix::testing
