/*
 * Prints a ticket over TCP to a printer given as a literal IP address; host names are not
 * resolved. print_thermal_tcp checks the arguments, fixes the deadline and hands tcp_print_worker
 * to the device frame. The worker connects, sends and closes in that order, each step bounded by
 * the one deadline, and the first failure ends the job with its text. Success means the whole
 * ticket was handed to the socket and then either the printer closed its side or no ticket byte
 * was left unacknowledged when the closing time ran out.
 */
#include "thermal/network_printer.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/time.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>

#include "lib/unicode_space.hpp"
#include "platform/unique_fd.hpp"
#include "thermal/device_deadline.hpp"

namespace orvix {
namespace {

constexpr std::size_t kMaxSendChunk = INT_MAX;
constexpr std::size_t kDrainBufferBytes = 4096;
constexpr std::uint8_t kFirstIpv4Multicast = 224;
constexpr std::uint8_t kLastIpv4Multicast = 239;
constexpr std::uint8_t kIpv6MulticastByte = 0xFF;

using std::chrono::milliseconds;

// Four decimal parts 0..255 without leading zeros.
std::optional<in_addr> parse_ipv4(std::string_view text) {
    std::array<std::uint8_t, 4> parts{};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // The first three parts end at a dot and the last takes all that remains. In "1.2.3.4.5"
        // the last part is "4.5", which then fails the digit check.
        const auto end = i + 1 < parts.size() ? text.find('.') : text.size();
        if (end == std::string_view::npos) return std::nullopt;
        const auto part = text.substr(0, end);
        // The length limit keeps `value` at 999 or less, so it cannot overflow. A lone "0" passes,
        // "01" does not.
        if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return std::nullopt;
        unsigned value = 0;
        for (char c : part) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (value > 255) return std::nullopt;
        parts[i] = static_cast<std::uint8_t>(value);
        // Drops the part and its dot. After the last part `end + 1` is one more than the text
        // holds, and remove_prefix must not go past the end, hence the min.
        text.remove_prefix(std::min(text.size(), end + 1));
    }
    in_addr address{};
    // The parts lie in reading order, which is network byte order, so no conversion is needed.
    std::memcpy(&address, parts.data(), parts.size());
    return address;
}

// The text forms of RFC 4291, an IPv4 tail included; no brackets, no zone.
std::optional<in6_addr> parse_ipv6(std::string_view text) {
    // inet_pton reads up to a terminating zero. A zero inside the text would hide what follows it,
    // so such text is refused instead of being judged by its front part.
    const std::string terminated(text);
    in6_addr address{};
    if (terminated.find('\0') != std::string::npos || inet_pton(AF_INET6, terminated.c_str(), &address) != 1) {
        return std::nullopt;
    }
    return address;
}

// Limits how long one blocking send may wait: 1500 ms becomes 1 s and 500000 us. A zero value
// would switch the limit off, so callers must pass a positive timeout.
std::expected<void, std::string> set_send_timeout(int fd, milliseconds timeout) {
    timeval value{};
    value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    value.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    if (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value) != 0) {
        return std::unexpected(std::string(kSendInterruptedText));
    }
    return {};
}

// A non-blocking connect waited for at most `limit`; the socket comes back
// blocking.
std::optional<UniqueFd> connect_within(const TcpTarget& target, milliseconds limit) {
    // Non-blocking, so that connect returns at once with EINPROGRESS and poll can bound the wait.
    UniqueFd socket(::socket(target.address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket) return std::nullopt;
    const auto connect_limit = DeviceClock::now() + limit;
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&target.address), target.length) != 0) {
        if (errno != EINPROGRESS) return std::nullopt;
        for (;;) {
            // Worked out anew each round, so signals that interrupt poll do not stretch the limit.
            // A poll that times out also comes back here and leaves through the zero check.
            const auto left = time_left(connect_limit);
            if (left == 0ms) return std::nullopt;
            pollfd watch{socket.get(), POLLOUT, 0};
            const int ready = poll(&watch, 1, static_cast<int>(left.count()));
            if (ready > 0) break;
            if (ready < 0 && errno != EINTR) return std::nullopt;
        }
        // A writable socket only says that the attempt is over; SO_ERROR says whether it
        // succeeded.
        int error = 0;
        socklen_t size = sizeof error;
        if (getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) return std::nullopt;
    }
    // send_ticket relies on send blocking for up to SO_SNDTIMEO, which has no effect on a
    // non-blocking socket.
    const int flags = fcntl(socket.get(), F_GETFL);
    if (flags < 0 || fcntl(socket.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return std::nullopt;
    return socket;
}

// Sends the whole ticket by `send_limit`. Never raises SIGPIPE.
std::expected<void, std::string> send_ticket(int fd, const TicketBytes& ticket, DeviceDeadline send_limit) {
    std::size_t sent = 0;
    while (sent < ticket.size()) {
        const auto chunk = std::min(ticket.size() - sent, kMaxSendChunk);
        // SO_SNDTIMEO bounds a single call, not the whole ticket, so each round sets it again to
        // what is left.
        auto left = time_left(send_limit);
        if (left == 0ms) return std::unexpected(out_of_time_text(sent));
        if (auto set = set_send_timeout(fd, left); !set) return set;
        // Looks at the clock again so that a thread held up while setting the timeout does not
        // begin a send after the limit.
        left = time_left(send_limit);
        if (left == 0ms) return std::unexpected(out_of_time_text(sent));
        const auto accepted = ::send(fd, ticket.data() + sent, chunk, MSG_NOSIGNAL);
        if (accepted < 0 && errno == EINTR) continue;
        if (accepted <= 0) return std::unexpected(std::string(kSendInterruptedText));
        // send may take less than it was offered: if 4 of 10 bytes are accepted, the next round
        // offers the other 6 from offset 4.
        sent += static_cast<std::size_t>(accepted);
    }
    return {};
}

// Bytes still waiting for the printer's acknowledgement; our FIN counts one.
bool ticket_unacknowledged(int fd) {
    int queued = 0;
    // Acknowledgements are cumulative, so a remaining 1 can only be the FIN, while 2 means a
    // ticket byte is still open. A failed query counts as unacknowledged, so doubt is not reported
    // as success.
    return ioctl(fd, SIOCOUTQ, &queued) != 0 || queued > 1;
}

// Ends the sending side and reads until the printer closes or `limit`,
// so closing never resets a connection the printer is still reading. A
// reset now means the printer dropped the connection; bytes it has not
// acknowledged by then never reached it.
std::expected<void, std::string> close_gracefully(int fd, DeviceDeadline limit) {
    if (shutdown(fd, SHUT_WR) != 0) return std::unexpected(std::string(kSendInterruptedText));
    std::array<char, kDrainBufferBytes> discard;
    for (;;) {
        const auto left = time_left(limit);
        // Once the limit has come poll is skipped and `ready` stays 0, so this case and a poll
        // timeout end in the same branch.
        int ready = 0;
        if (left > 0ms) {
            pollfd watch{fd, POLLIN, 0};
            ready = poll(&watch, 1, static_cast<int>(left.count()));
        }
        // A printer that keeps its side open is not an error in itself; the queue decides whether
        // the ticket arrived.
        if (ready == 0) {
            if (ticket_unacknowledged(fd)) return std::unexpected(std::string(kPartialAtDeadlineText));
            return {};
        }
        if (ready < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(std::string(kSendInterruptedText));
        }
        // What the printer sends is thrown away. The socket is blocking again, so MSG_DONTWAIT
        // keeps a false wake-up from holding the thread past the limit.
        const auto read = recv(fd, discard.data(), discard.size(), MSG_DONTWAIT);
        if (read == 0) return {};
        if (read < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
            return std::unexpected(std::string(kSendInterruptedText));
        }
    }
}

}  // namespace

// Builds the socket address and checks in a fixed order: host form, port, individual address,
// ticket. The first failure gives the text, so an unreadable host with port 0 answers
// kNotAnIpText. It runs before the job is queued and again in the worker, which needs the
// resulting target.
std::expected<TcpTarget, std::string> validate_tcp_target(std::string_view host, std::uint16_t port,
                                                          const TicketBytes& ticket) {
    host = trim_unicode_space(host);
    TcpTarget target;
    bool individual = true;
    if (const auto v4 = parse_ipv4(host)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr = *v4;
        // ntohl followed by the shift yields the first written part on either byte order; 224 to
        // 239 is the multicast range.
        const auto first = static_cast<std::uint8_t>(ntohl(v4->s_addr) >> 24);
        individual = v4->s_addr != INADDR_ANY && (first < kFirstIpv4Multicast || first > kLastIpv4Multicast);
        // Copied into storage that fits both families; the family field at its start later tells
        // connect_within and tcp_endpoint_text which one it is.
        std::memcpy(&target.address, &address, sizeof address);
        target.length = sizeof address;
    } else if (const auto v6 = parse_ipv6(host)) {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(port);
        address.sin6_addr = *v6;
        individual = !IN6_IS_ADDR_UNSPECIFIED(&*v6) && v6->s6_addr[0] != kIpv6MulticastByte;
        std::memcpy(&target.address, &address, sizeof address);
        target.length = sizeof address;
    } else {
        return std::unexpected(std::string(kNotAnIpText));
    }
    if (port == 0) return std::unexpected(std::string(kInvalidPortText));
    if (!individual) return std::unexpected(std::string(kNotIndividualText));
    if (auto valid = check_ticket(ticket); !valid) return std::unexpected(valid.error());
    return target;
}

// Writes the parsed address back as text instead of echoing the host, so different spellings of
// one IPv6 address give the same endpoint.
std::string tcp_endpoint_text(const TcpTarget& target) {
    char text[INET6_ADDRSTRLEN] = {};
    if (target.address.ss_family == AF_INET) {
        const auto& address = reinterpret_cast<const sockaddr_in&>(target.address);
        inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
        return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
    }
    const auto& address = reinterpret_cast<const sockaddr_in6&>(target.address);
    inet_ntop(AF_INET6, &address.sin6_addr, text, sizeof text);
    // The brackets keep the address's own colons apart from the one before the port.
    std::string endpoint = "[";
    endpoint.append(text).append("]:").append(std::to_string(ntohs(address.sin6_port)));
    return endpoint;
}

PrintOutcome tcp_print_worker(std::string_view host, std::uint16_t port, const TicketBytes& ticket,
                              DeviceDeadline deadline) {
    const auto target = validate_tcp_target(host, port, ticket);
    if (!target) return std::unexpected(target.error());
    // The deadline was set before the job was queued, so part of the span may already be used up.
    const auto left = time_left(deadline);
    if (left == 0ms) return std::unexpected(std::string(kNoTimeBeforeSendText));

    const auto socket = connect_within(*target, std::min(left, kConnectLimit));
    if (!socket) return std::unexpected(std::string(kConnectFailedText));
    // The send allowance starts only after the connect, so a slow connect does not eat into it,
    // but it still ends at the deadline.
    const auto send_limit = std::min(DeviceClock::now() + kSendLimit, deadline);
    if (auto sent = send_ticket(socket->get(), ticket, send_limit); !sent) return std::unexpected(sent.error());
    // Closing stops kCloseAnswerMargin early, which leaves time to hand the result over before the
    // deadline.
    if (auto closed = close_gracefully(socket->get(), deadline - kCloseAnswerMargin); !closed) {
        return std::unexpected(closed.error());
    }
    // send_ticket succeeds only once the last byte is accepted, so the ticket's size is the number
    // of bytes sent.
    return PrintResult{ticket.size(), tcp_endpoint_text(*target)};
}

CommandResult print_thermal_tcp(TaskContext& context, std::string host, std::uint16_t port, TicketBytes data) {
    // Bad arguments are answered here, before a flag is taken or a thread started.
    if (auto target = validate_tcp_target(host, port, data); !target) return std::unexpected(target.error());
    const auto deadline = device_deadline(kPrintThermalTcp);
    // The closure owns host and ticket because the job can outlive this command after a timeout,
    // when references to its arguments would dangle.
    return run_device_command(context, kPrintThermalTcp,
                              [host = std::move(host), port, data = std::move(data), deadline] {
                                  return to_command_result(tcp_print_worker(host, port, data, deadline));
                              });
}

}  // namespace orvix
