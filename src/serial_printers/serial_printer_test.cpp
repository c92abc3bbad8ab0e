/*
 * Runs the print command against a pseudo-terminal and checks the bytes, line settings, refusals
 * and timeouts seen from the printer's end. The fixture opens a master and slave pair and
 * registers the slave's path under a made-up port name, so the command finds and opens it like a
 * device. Tests send JSON through print() and then drain the master with received(). Two plain
 * tests at the end cover the settings and the time estimate without a device.
 */
#include "serial_printers/serial_printer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/file.h>
#include <termios.h>

#include <thread>

#include "serial_printers/serial_ports.hpp"
#include "testing/command_runner.hpp"

namespace orvix {
namespace {

using framework::Json;
using namespace std::chrono_literals;

// Differs from the slave's real path, so a print can only work if the listing's device node is the
// one opened.
constexpr std::string_view kPortName = "ttyUSB9";

// Starts with 1B 40 and fills up with a repeatable pattern that stays at or below `top`: with 0x7F
// the modulus is 128, which gives pure ASCII. The final resize matters only for sizes below 2.
TicketBytes make_ticket(std::size_t size, std::uint8_t top = 0xFF) {
    TicketBytes ticket{0x1B, 0x40};
    for (std::size_t i = 2; i < size; ++i) ticket.push_back(static_cast<std::uint8_t>((i * 7 + 3) % (top + 1u)));
    ticket.resize(size);
    return ticket;
}

// A pseudo-terminal standing in for the printer's port: the program opens
// the slave, found as ttyUSB9 by the listing; the test reads the master.
class PtyPrinter : public ::testing::Test {
protected:
    // The fixture keeps its own slave descriptor open. The settings can then still be read after
    // the command has closed its side, and the master does not report a hang-up between prints.
    void SetUp() override {
        int master = -1;
        int slave = -1;
        char path[256] = {};
        ASSERT_EQ(openpty(&master, &slave, path, nullptr, nullptr), 0);
        master_ = UniqueFd(master);
        slave_ = UniqueFd(slave);
        const int flags = fcntl(master, F_GETFL);
        // Keeps received() from blocking in read.
        ASSERT_EQ(fcntl(master, F_SETFL, flags | O_NONBLOCK), 0);
        set_serial_port_source_for_testing(
            std::vector<ListedSerialPort>{{{std::string(kPortName), SerialPortKind::usb, "Fab", "Adaptador"}, path}});
    }
    void TearDown() override { set_serial_port_source_for_testing(std::nullopt); }

    // Everything the printer received, waiting briefly for bytes in flight.
    TicketBytes received(std::size_t expected = 0) {
        TicketBytes bytes;
        for (;;) {
            pollfd watch{master_.get(), POLLIN, 0};
            // Waits up to 2 s while bytes are still owed, then 200 ms for stragglers, so surplus
            // bytes are collected too and make a comparison fail.
            if (poll(&watch, 1, bytes.size() < expected ? 2000 : 200) <= 0) return bytes;
            std::uint8_t chunk[4096];
            const auto n = read(master_.get(), chunk, sizeof chunk);
            if (n <= 0) return bytes;
            bytes.insert(bytes.end(), chunk, chunk + n);
        }
    }

    termios port_settings() const {
        termios line{};
        EXPECT_EQ(tcgetattr(slave_.get(), &line), 0);
        return line;
    }

    // Stops the port's output as a printer sending XOFF does, and waits
    // until the line discipline has seen it.
    void send_xoff() {
        // Bytes written to the master arrive at the slave as if the printer had sent them.
        const std::uint8_t xoff = 0x13;
        ASSERT_EQ(write(master_.get(), &xoff, 1), 1);
        UniqueFd probe(open(ttyname(slave_.get()), O_RDWR | O_NOCTTY | O_NONBLOCK));
        ASSERT_TRUE(probe);
        const std::uint8_t byte = 'x';
        // Writes single bytes through a second, non-blocking descriptor until one is refused,
        // which shows that the output has stopped. The bound of 1000 rounds ends the loop if that
        // does not happen.
        for (int i = 0; i < 1000 && write(probe.get(), &byte, 1) == 1; ++i) std::this_thread::sleep_for(1ms);
        ASSERT_EQ(errno, EAGAIN);
        // Throws away the probe bytes that got through, so they are not mistaken for ticket data.
        received();
    }

    static Json args(const TicketBytes& ticket, std::uint32_t baud = 19200, Json extra = Json::object()) {
        Json args{{"serialPort", kPortName}, {"baudRate", baud}, {"data", ticket}};
        // Keys in `extra` are added, or replace the defaults of the same name.
        args.update(extra);
        return args;
    }

    // Goes through the command table, so decoding the JSON arguments is part of what is tested.
    static framework::Reply print(Json args) {
        return testing::run_table_command("print_thermal_serial", std::move(args));
    }

    UniqueFd master_;
    UniqueFd slave_;
};

TEST_F(PtyPrinter, PrintsTheExactBytesWithTheChosenLineSettings) {
    // Holds all 256 byte values between the two opening bytes and four trailing ones, 262 in
    // total. Line ends, XON and XOFF among them would expose a port that translates or swallows
    // bytes.
    TicketBytes ticket{0x1B, 0x40};
    for (int byte = 0; byte < 256; ++byte) ticket.push_back(static_cast<std::uint8_t>(byte));
    ticket.insert(ticket.end(), {'\n', '\r', 0x11, 0x13});
    // The options also cover spellings: a null data bits value counts as not given, and software
    // flow control may come as an object instead of a string.
    const struct {
        Json options;
        std::uint32_t baud;
        speed_t speed;
        bool two_stop_bits;
        bool hardware_flow;
        bool software_flow;
    } cases[] = {
        {Json::object(), 9600, B9600, false, false, false},
        {Json{{"serialDataBits", nullptr}, {"serialStopBits", 2}, {"serialFlowControl", "hardware"}}, 1200, B1200, true,
         true, false},
        {Json{{"serialParity", "even"}, {"serialFlowControl", Json{{"software", nullptr}}}}, 115200, B115200, false,
         false, true},
        {Json{{"serialStopBits", 1}, {"serialParity", "odd"}, {"serialFlowControl", "none"}}, 230400, B230400, false,
         false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.dump());
        auto request = args(ticket, c.baud, c.options);
        // The padded name must be trimmed, as the endpoint in the reply shows it without the
        // spaces.
        request["serialPort"] = " ttyUSB9\u00A0";
        const auto reply = print(request);
        ASSERT_TRUE(reply.ok) << reply.error;
        EXPECT_EQ(reply.value.dump(),
                  R"({"bytesSent":262,"endpoint":"Serial:ttyUSB9@)" + std::to_string(c.baud) + "\"}");
        EXPECT_EQ(received(ticket.size()), ticket);

        // A pseudo-terminal always keeps 8 data bits without parity; the
        // rest reads back as set.
        const auto line = port_settings();
        EXPECT_EQ(cfgetospeed(&line), c.speed);
        EXPECT_EQ((line.c_cflag & CSTOPB) != 0, c.two_stop_bits);
        EXPECT_EQ((line.c_cflag & CRTSCTS) != 0, c.hardware_flow);
        EXPECT_EQ((line.c_iflag & IXON) != 0, c.software_flow);
        EXPECT_EQ((line.c_iflag & IXOFF) != 0, c.software_flow);
        EXPECT_EQ(line.c_oflag & OPOST, 0u) << "line ends must go out untranslated";
        EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_NE(line.c_cflag & CLOCAL, 0u);
    }
}

TEST_F(PtyPrinter, SevenDataBitsTakeOnlyAsciiTickets) {
    const auto ascii = make_ticket(300, 0x7F);
    auto accented = ascii;
    // 0xE9 needs the eighth bit, so one such byte in the middle is enough to refuse the whole
    // ticket at 7 data bits; at 8 the same bytes print.
    accented[150] = 0xE9;
    const Json seven{{"serialDataBits", 7}};

    auto reply = print(args(accented, 9600, seven));
    EXPECT_EQ(reply.error, kSevenBitTicketText);
    EXPECT_TRUE(received().empty());

    reply = print(args(ascii, 9600, seven));
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(received(ascii.size()), ascii);

    reply = print(args(accented, 9600, Json{{"serialDataBits", 8}}));
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(received(accented.size()), accented);
}

TEST_F(PtyPrinter, RefusalsBeforeAnyByteIsSent) {
    const auto ticket = make_ticket(100);
    // Covers a port not listed, a path instead of a name, an unsupported rate, bad stop bits, a
    // bad ticket start and tickets too long for the window. In the last row 700 bytes take 12 bits
    // each, so 8400 bits at 1200 baud need 7 s.
    const struct {
        Json args;
        std::string_view error;
    } cases[] = {
        {Json{{"serialPort", "ttyUSB3"}, {"baudRate", 9600}, {"data", ticket}}, kSerialPortGoneText},
        {Json{{"serialPort", "/dev/ttyUSB9"}, {"baudRate", 9600}, {"data", ticket}}, kSerialPortNameText},
        {Json{{"serialPort", "ttyUSB9"}, {"baudRate", 14400}, {"data", ticket}}, kSerialBaudText},
        {Json{{"serialPort", "ttyUSB9"}, {"baudRate", 9600}, {"data", ticket}, {"serialStopBits", 3}}, kSerialBitsText},
        {Json{{"serialPort", "ttyUSB9"}, {"baudRate", 9600}, {"data", TicketBytes{0x1B, 0x41}}}, kInvalidTicketText},
        // 64 KiB needs 68 s at 9600 baud and 5.7 s at 115200: more than the
        // window, so nothing is sent rather than a part of it.
        {Json{{"serialPort", "ttyUSB9"}, {"baudRate", 9600}, {"data", make_ticket(kMaxTicketBytes)}},
         kSerialTicketTooSlowText},
        {Json{{"serialPort", "ttyUSB9"}, {"baudRate", 115200}, {"data", make_ticket(kMaxTicketBytes)}},
         kSerialTicketTooSlowText},
        {Json{{"serialPort", "ttyUSB9"},
              {"baudRate", 1200},
              {"data", make_ticket(700)},
              {"serialStopBits", 2},
              {"serialParity", "even"}},
         kSerialTicketTooSlowText},
    };
    for (const auto& c : cases) {
        // Cut short because the largest tickets would flood the trace.
        SCOPED_TRACE(c.args.dump().substr(0, 100));
        const auto reply = print(c.args);
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.error, c.error);
    }
    // Checked once after the loop: not one of the refused prints may have left a byte behind.
    EXPECT_TRUE(received().empty());
    // 600 bytes with 8N1 at 1200 baud fill the window exactly.
    EXPECT_TRUE(print(args(make_ticket(600), 1200)).ok);
}

TEST_F(PtyPrinter, ParityIsAnArgumentError) {
    // An unknown parity fails while the arguments are decoded, so the error names the argument and
    // the command instead of using one of the serial texts.
    const auto reply = print(args(make_ticket(10), 9600, Json{{"serialParity", "mark"}}));
    EXPECT_FALSE(reply.ok);
    EXPECT_TRUE(reply.error.starts_with("invalid args `serialParity` for command `print_thermal_serial`"))
        << reply.error;
}

TEST_F(PtyPrinter, APortHeldByAnotherProgramIsNotOpened) {
    // A separate open gets its own lock owner, so flock conflicts here even though both sides live
    // in one process.
    UniqueFd other(open(ttyname(slave_.get()), O_RDWR | O_NOCTTY));
    ASSERT_EQ(flock(other.get(), LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(print(args(make_ticket(50))).error, kSerialOpenFailedText);
    EXPECT_TRUE(received().empty());
    // Closing the descriptor releases the lock, and the same ticket then prints.
    other.reset();
    EXPECT_TRUE(print(args(make_ticket(50))).ok);
}

TEST_F(PtyPrinter, APrinterThatStopsReadingEndsThePrintWithinTheWindow) {
    // Nobody reads the master: the port takes a part of the ticket, then
    // the window closes. Closing then drops the rest instead of waiting.
    const auto ticket = make_ticket(kMaxTicketBytes);
    // At 230400 baud the largest ticket is estimated at 2845 ms, below the 5 s window, so the
    // print passes the estimate and really starts writing.
    const auto reply = print(args(ticket, 230400));
    EXPECT_EQ(reply.error, kPartialAtDeadlineText);
    const auto arrived = received();
    EXPECT_GT(arrived.size(), 0u);
    EXPECT_LT(arrived.size(), ticket.size());
    // What did arrive must be an unbroken beginning of the ticket, with nothing skipped or
    // repeated.
    EXPECT_TRUE(std::equal(arrived.begin(), arrived.end(), ticket.begin()));

    // The port was closed and given back: the next ticket prints.
    const auto next = make_ticket(500);
    // Would fail if the lock or the exclusive mode were still held, and leftovers of the dropped
    // ticket would show up in the comparison below.
    ASSERT_TRUE(print(args(next)).ok);
    EXPECT_EQ(received(next.size()), next);
}

TEST_F(PtyPrinter, XoffHoldsSoftwareFlowControlUntilTheWindowEnds) {
    send_xoff();
    const auto ticket = make_ticket(200);
    const auto reply = print(args(ticket, 9600, Json{{"serialFlowControl", "software"}}));
    // The output was stopped before the first byte, so the timeout reports that nothing was sent
    // rather than a partial ticket.
    EXPECT_EQ(reply.error, kNoTimeBeforeSendText);
    EXPECT_TRUE(received().empty());

    // Without software flow control the port ignores the printer's XOFF.
    ASSERT_TRUE(print(args(ticket, 9600)).ok);
    EXPECT_EQ(received(ticket.size()), ticket);
}

// A pseudo-terminal cannot show data bits and parity; the settings it is
// given can.
TEST(SerialLineTermios, DataBitsParityAndStopBits) {
    const struct {
        std::uint8_t data_bits;
        std::uint8_t stop_bits;
        SerialParity parity;
        tcflag_t expected;
    } cases[] = {
        {8, 1, SerialParity::none, CS8},
        {7, 1, SerialParity::even, CS7 | PARENB},
        {7, 2, SerialParity::odd, CS7 | PARENB | PARODD | CSTOPB},
        {8, 2, SerialParity::none, CS8 | CSTOPB},
    };
    // Every flag under test starts out set, so the plain 8-bit case passes only if the old ones
    // are cleared.
    termios previous{};
    previous.c_cflag = CS7 | PARENB | PARODD | CSTOPB | CRTSCTS;
    for (const auto& c : cases) {
        const SerialLineSettings settings{"ttyS0", 9600, c.data_bits, c.stop_bits, c.parity, SerialFlowControl::none};
        const auto line = serial_line_termios(previous, settings);
        ASSERT_TRUE(line.has_value());
        // The mask leaves out CREAD and CLOCAL, which are set whatever the options.
        EXPECT_EQ(line->c_cflag & (CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS), c.expected)
            << int(c.data_bits) << int(c.stop_bits) << int(c.parity);
    }
}

// The rows vary one part of the sum at a time: 960 bytes at 9600 baud take 1000 ms with 10 bits,
// 900 ms with 9 and 1200 ms with 12. The single byte at 1200 baud and the largest ticket check
// rounding up, from 8.33 to 9 ms and from 2844.4 to 2845 ms.
TEST(SerialLineTime, CountsStartParityAndStopBits) {
    const struct {
        std::uint32_t baud;
        std::uint8_t data_bits;
        std::uint8_t stop_bits;
        SerialParity parity;
        std::size_t bytes;
        std::chrono::milliseconds time;
    } cases[] = {
        {9600, 8, 1, SerialParity::none, 960, 1000ms},
        {9600, 7, 1, SerialParity::none, 960, 900ms},
        {9600, 8, 2, SerialParity::odd, 960, 1200ms},
        {1200, 8, 1, SerialParity::none, 1, 9ms},
        {230400, 8, 1, SerialParity::none, kMaxTicketBytes, 2845ms},
    };
    for (const auto& c : cases) {
        const SerialLineSettings settings{"ttyS0", c.baud, c.data_bits, c.stop_bits, c.parity, SerialFlowControl::none};
        EXPECT_EQ(serial_line_time(settings, c.bytes), c.time) << c.baud << " " << c.bytes;
    }
}

}  // namespace
}  // namespace orvix
