/*
 * Sends a ticket to a serial port with a time limit on the writing, and hosts the commands for
 * printing and for listing ports. A print is checked on the caller's side, then handed to the
 * device thread, where the worker checks again, looks the port up, estimates the line time, opens
 * the port, writes and waits for the queue to empty. The steps before the open send nothing, so
 * their errors leave the paper untouched. After the open, one window end bounds both writing and
 * draining, and a failure marks the port so that its destructor drops the unsent bytes.
 */
#include "serial_printers/serial_printer.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

#include "serial_printers/serial_ports.hpp"
#include "thermal/device_deadline.hpp"

namespace orvix {
namespace {

using std::chrono::milliseconds;

// The standard XON and XOFF control characters, which a printer sends to resume and pause the
// output.
constexpr cc_t kXon = 0x11;
constexpr cc_t kXoff = 0x13;
constexpr std::uint64_t kStartBits = 1;

// The B constants are codes of the termios interface, not necessarily the rate itself, so a number
// from the request has to be looked up. A rate missing here, such as 14400, has no line setting.
constexpr std::pair<std::uint32_t, speed_t> kBaudSpeeds[] = {
    {1200, B1200},   {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},
    {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
};

std::optional<speed_t> line_speed(std::uint32_t baud_rate) {
    const auto found = std::ranges::find(kBaudSpeeds, baud_rate, &std::pair<std::uint32_t, speed_t>::first);
    if (found == std::end(kBaudSpeeds)) return std::nullopt;
    return found->second;
}

// Starts from the port's current settings, so fields that serial_line_termios leaves alone keep
// their values. TCSANOW applies the change at once instead of waiting for queued output.
bool apply_line_settings(int fd, const SerialLineSettings& settings) {
    termios line{};
    if (tcgetattr(fd, &line) != 0) return false;
    const auto configured = serial_line_termios(line, settings);
    return configured && tcsetattr(fd, TCSANOW, &*configured) == 0;
}

// DTR stays low; RTS is raised only for hardware flow control. Ports
// without modem lines refuse this, which does not matter.
void set_modem_lines(int fd, SerialFlowControl flow_control) {
    // Both requests take a pointer to a mask of lines and touch only the lines in it, so DTR and
    // RTS can be set independently.
    int dtr = TIOCM_DTR;
    int rts = TIOCM_RTS;
    ioctl(fd, TIOCMBIC, &dtr);
    ioctl(fd, flow_control == SerialFlowControl::hardware ? TIOCMBIS : TIOCMBIC, &rts);
}

// Writes every byte by `window_end`. The port is non-blocking: waiting for
// room is bounded by the time left in the window.
std::expected<void, std::string> write_ticket(int fd, const TicketBytes& ticket, DeviceDeadline window_end) {
    std::size_t sent = 0;
    while (sent < ticket.size()) {
        // Recomputed on each round, so interrupted or empty waits use up the same window instead
        // of starting a new one.
        auto left = time_left(window_end);
        if (left == 0ms) return std::unexpected(out_of_time_text(sent));
        pollfd watch{fd, POLLOUT, 0};
        const int ready = poll(&watch, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        // Once poll fails or the line reports an error or hang-up, what reached the printer is
        // unknown, so the text speaks of a possibly partial send, even if `sent` is still 0.
        if (ready < 0 || (watch.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            return std::unexpected(std::string(kSerialPartialSendText));
        }
        // The wait timed out; the check at the top of the loop decides whether the window is over.
        if (ready == 0) continue;
        // The wait may have used up the window even though room appeared at its end; no new bytes
        // go out after that.
        left = time_left(window_end);
        if (left == 0ms) return std::unexpected(out_of_time_text(sent));
        // The port takes only as many bytes as fit. If it accepts 200 of 500, the next round
        // offers the remaining 300 from offset 200.
        const auto written = ::write(fd, ticket.data() + sent, ticket.size() - sent);
        if (written < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (written <= 0) return std::unexpected(std::string(kSerialPartialSendText));
        sent += static_cast<std::size_t>(written);
    }
    return {};
}

// Waits until the port has put every byte on the line, so that closing
// it cannot wait on the printer past the window.
std::expected<void, std::string> wait_until_sent(int fd, DeviceDeadline window_end) {
    for (;;) {
        int queued = 0;
        // Accepted bytes may still sit in the driver's output queue; TIOCOUTQ counts them.
        if (ioctl(fd, TIOCOUTQ, &queued) != 0) return std::unexpected(std::string(kSerialPartialSendText));
        if (queued == 0) return {};
        const auto left = time_left(window_end);
        if (left == 0ms) return std::unexpected(std::string(kPartialAtDeadlineText));
        // Capped by the time left, so the last sleep does not run past the window.
        std::this_thread::sleep_for(std::min(left, kSerialDrainPoll));
    }
}

}  // namespace

// Works on a copy and touches no device, which lets tests check flags that a pseudo-terminal
// cannot show. The old flags are cleared before the chosen ones are set, otherwise parity or flow
// control from an earlier user of the port would survive.
std::optional<termios> serial_line_termios(termios line, const SerialLineSettings& settings) {
    const auto speed = line_speed(settings.baud_rate);
    if (!speed) return std::nullopt;
    line.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                                           IXANY | INPCK);
    line.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    line.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    line.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    // Modem status lines play no part unless hardware flow control asks.
    line.c_cflag |= CREAD | CLOCAL | (settings.data_bits == 7 ? CS7 : CS8);
    // PARENB turns parity on and PARODD picks odd, so odd needs both bits and even only the first.
    if (settings.parity != SerialParity::none) line.c_cflag |= PARENB;
    if (settings.parity == SerialParity::odd) line.c_cflag |= PARODD;
    if (settings.stop_bits == 2) line.c_cflag |= CSTOPB;
    if (settings.flow_control == SerialFlowControl::hardware) line.c_cflag |= CRTSCTS;
    if (settings.flow_control == SerialFlowControl::software) line.c_iflag |= IXON | IXOFF;
    line.c_cc[VSTART] = kXon;
    line.c_cc[VSTOP] = kXoff;
    // With both at zero, a read returns at once with whatever is there.
    line.c_cc[VMIN] = 0;
    line.c_cc[VTIME] = 0;
    if (cfsetispeed(&line, *speed) != 0 || cfsetospeed(&line, *speed) != 0) return std::nullopt;
    return line;
}

// A moved-from port holds no descriptor and skips everything. The flush and the release of the
// exclusive mode need an open descriptor; `fd_` is closed after this body, which also lets go of
// the lock.
SerialPort::~SerialPort() {
    if (!fd_) return;
    if (discard_unsent_) tcflush(fd_.get(), TCOFLUSH);
    ioctl(fd_.get(), TIOCNXCL);
}

std::expected<SerialPort, std::string> open_serial_port(const std::string& device_node,
                                                        const SerialLineSettings& settings) {
    const auto failed = std::unexpected(std::string(kSerialOpenFailedText));
    // O_NONBLOCK keeps the open from waiting for a carrier signal and makes writes return when the
    // port is full. O_NOCTTY keeps the port from becoming the controlling terminal.
    UniqueFd fd(::open(device_node.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return failed;
    // The advisory lock keeps off other programs that honour it, the
    // exclusive mode every program without the right to override it.
    if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || ioctl(fd.get(), TIOCEXCL) != 0) return failed;
    // Wrapped only once both holds succeeded: the destructor clears the exclusive mode, which must
    // not happen to a port that another program holds.
    SerialPort port(std::move(fd));
    if (!apply_line_settings(port.fd(), settings)) {
        port.discard_unsent_on_close();
        return failed;
    }
    set_modem_lines(port.fd(), settings.flow_control);
    return port;
}

milliseconds serial_line_time(const SerialLineSettings& settings, std::size_t bytes) {
    // 8 data bits, no parity and 1 stop bit make 10 bits per byte; 8 with parity and 2 stop bits
    // make 12.
    const std::uint64_t bits_per_byte =
        kStartBits + settings.data_bits + (settings.parity == SerialParity::none ? 0 : 1) + settings.stop_bits;
    const std::uint64_t bit_ms = static_cast<std::uint64_t>(bytes) * bits_per_byte * 1000;
    // Rounds up, so the estimate is not below the real need: one 10-bit byte at 1200 baud takes
    // 8.33 ms and counts as 9. The baud rate must not be zero.
    return milliseconds((bit_ms + settings.baud_rate - 1) / settings.baud_rate);
}

PrintOutcome serial_print_worker(const SerialLineSettings& requested, const TicketBytes& ticket,
                                 DeviceDeadline deadline) {
    auto name = normalize_com_port_name(requested.port_name);
    if (!name) return std::unexpected(name.error());
    const SerialOptions options{requested.baud_rate, requested.data_bits, requested.stop_bits, requested.parity,
                                requested.flow_control};
    const auto settings = check_serial_print(std::move(*name), options, ticket);
    if (!settings) return std::unexpected(settings.error());

    const auto ports = enumerate_serial_ports();
    if (!ports) return std::unexpected(ports.error());
    // The device node to open comes from this listing; the request supplies just the name to
    // match.
    const auto listed = std::ranges::find(*ports, settings->port_name,
                                          [](const ListedSerialPort& port) { return port.info.port_name; });
    if (listed == ports->end()) return std::unexpected(std::string(kSerialPortGoneText));

    const auto left = time_left(deadline);
    if (left == 0ms) return std::unexpected(std::string(kNoTimeBeforeSendText));
    // Refuses up front what could only be printed in part. Equality passes: 600 bytes of 10 bits
    // at 1200 baud need exactly 5000 ms.
    if (serial_line_time(*settings, ticket.size()) > std::min(left, kSerialWriteWindow)) {
        return std::unexpected(std::string(kSerialTicketTooSlowText));
    }

    auto port = open_serial_port(listed->device_node, *settings);
    if (!port) return std::unexpected(port.error());
    // The window starts after the open, but the command's own deadline still caps it.
    const auto window_end = std::min(deadline, DeviceClock::now() + kSerialWriteWindow);
    auto sent = write_ticket(port->fd(), ticket, window_end);
    if (sent) sent = wait_until_sent(port->fd(), window_end);
    if (!sent) {
        // Must come before `port` goes out of scope, as the destructor reads the mark.
        port->discard_unsent_on_close();
        return std::unexpected(sent.error());
    }
    return PrintResult{ticket.size(), "Serial:" + settings->port_name + "@" + std::to_string(settings->baud_rate)};
}

CommandResult print_thermal_serial(TaskContext& context, std::string serial_port, std::uint32_t baud_rate,
                                   TicketBytes data, std::optional<std::uint8_t> data_bits,
                                   std::optional<std::uint8_t> stop_bits, std::optional<SerialParity> parity,
                                   std::optional<SerialFlowControl> flow_control) {
    auto name = normalize_com_port_name(serial_port);
    if (!name) return std::unexpected(name.error());
    auto settings = check_serial_print(std::move(*name),
                                       SerialOptions{baud_rate, data_bits, stop_bits, parity, flow_control}, data);
    if (!settings) return std::unexpected(settings.error());
    // Fixed before the work is handed over, so time spent waiting for the device thread counts
    // against it.
    const auto deadline = device_deadline(kPrintThermalSerial);
    return run_device_command(context, kPrintThermalSerial,
                              [settings = std::move(*settings), data = std::move(data), deadline] {
                                  return to_command_result(serial_print_worker(settings, data, deadline));
                              });
}

CommandResult list_serial_ports(TaskContext& context) {
    return run_device_command(context, kListSerialPorts, [] { return CommandResult(serial_ports_worker()); });
}

}  // namespace orvix
