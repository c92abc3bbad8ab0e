/*
 * Tests raw TCP printing at three levels: the target rule alone, the worker that connects and
 * sends, and the `print_thermal_tcp` command run from the command table and through a headless
 * host. Loopback printers receive the bytes, and their stall, reset and keep_open modes play peers
 * that misbehave. Failures are matched against their exact texts, because the text tells the user
 * whether paper may already carry part of a ticket. Where a request must be refused before any
 * connection, the printer's accepted count has to stay 0. The command tests share one process-wide
 * operation gate, so each has to leave it idle.
 */
#include "thermal/network_printer.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "command_table.hpp"
#include "lib/operation_gate.hpp"
#include "platform/unique_fd.hpp"
#include "testing/command_runner.hpp"
#include "testing/loopback_printer.hpp"
#include "testing/test_support.hpp"
#include "testing/tickets.hpp"

namespace orvix {
namespace {

using framework::Json;
using testing::LoopbackPrinter;
using testing::make_ticket;
using namespace std::chrono_literals;

TEST(TcpTargetRule, AddressesPortsAndTicketWithTheirTexts) {
    const auto ticket = make_ticket(8);
    const struct {
        const char* host;
        std::uint16_t port;
        std::string_view error;  // empty when accepted
        const char* endpoint;
    } cases[] = {
        {" 192.168.1.50 ", 9100, "", "192.168.1.50:9100"},
        {"\u00A0192.168.1.50\u3000", 9100, "", "192.168.1.50:9100"},
        {"127.0.0.1", 9100, "", "127.0.0.1:9100"},
        {"::1", 9100, "", "[::1]:9100"},
        {"FE80:0000:0000::0001", 9100, "", "[fe80::1]:9100"},
        {"::ffff:192.168.1.50", 9100, "", "[::ffff:192.168.1.50]:9100"},
        {"255.255.255.255", 9100, "", "255.255.255.255:9100"},
        {"10.0.0.1", 65535, "", "10.0.0.1:65535"},
        {"192.168.001.050", 9100, kNotAnIpText, ""},
        {"impresora.local", 9100, kNotAnIpText, ""},
        {"http://192.168.1.50", 9100, kNotAnIpText, ""},
        {"192.168.1.50:9100", 9100, kNotAnIpText, ""},
        {"192.168.1.50/ruta", 9100, kNotAnIpText, ""},
        {"[::1]", 9100, kNotAnIpText, ""},
        {"fe80::1%eth0", 9100, kNotAnIpText, ""},
        {"192.168.1", 9100, kNotAnIpText, ""},
        {"192.168.1.256", 9100, kNotAnIpText, ""},
        {"1.2.3.4.5", 9100, kNotAnIpText, ""},
        {"", 9100, kNotAnIpText, ""},
        {"impresora", 0, kNotAnIpText, ""},
        {"192.168.1.50", 0, kInvalidPortText, ""},
        {"0.0.0.0", 0, kInvalidPortText, ""},
        {"0.0.0.0", 9100, kNotIndividualText, ""},
        {"::", 9100, kNotIndividualText, ""},
        {"224.0.0.1", 9100, kNotIndividualText, ""},
        {"239.255.255.250", 9100, kNotIndividualText, ""},
        {"ff02::1", 9100, kNotIndividualText, ""},
        {"223.255.255.255", 9100, "", "223.255.255.255:9100"},
        {"240.0.0.1", 9100, "", "240.0.0.1:9100"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        const auto target = validate_tcp_target(c.host, c.port, ticket);
        if (c.error.empty()) {
            // The streamed text is evaluated only when the assertion fails, so error() is not read
            // from a result that holds a value.
            ASSERT_TRUE(target.has_value()) << target.error();
            EXPECT_EQ(tcp_endpoint_text(*target), c.endpoint);
        } else {
            ASSERT_FALSE(target.has_value());
            EXPECT_EQ(target.error(), c.error);
        }
    }
    // Address and port are valid in these two calls, which leaves the ticket as the only reason to
    // refuse.
    EXPECT_EQ(validate_tcp_target("127.0.0.1", 9100, make_ticket(1)).error(), kInvalidTicketText);
    EXPECT_EQ(validate_tcp_target("127.0.0.1", 9100, TicketBytes{0x1B, 0x41}).error(), kInvalidTicketText);
}

// A deadline is a point in time, so the span starts to run when the argument is evaluated, before
// the worker is entered.
DeviceDeadline in(std::chrono::milliseconds span) { return DeviceClock::now() + span; }

TEST(TcpPrintWorker, BytesArriveExactlyOverIpv4AndIpv6) {
    for (const char* address : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(address);
        LoopbackPrinter printer(address);
        // 64 KiB is the largest ticket the rule takes: the command test below sees 65537 bytes
        // refused. It also makes a short write more likely than a small ticket would.
        const auto ticket = make_ticket(64 * 1024);
        const auto printed = tcp_print_worker(address, printer.port(), ticket, in(10s));
        ASSERT_TRUE(printed.has_value()) << printed.error();
        EXPECT_EQ(printed->bytes_sent, ticket.size());
        const auto port = std::to_string(printer.port());
        // IPv6 needs the brackets so that the colon before the port cannot be read as part of the
        // address.
        EXPECT_EQ(printed->endpoint, std::string(address) == "::1" ? "[::1]:" + port : "127.0.0.1:" + port);
        const auto received = printer.received(1);
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0], ticket);
    }
}

// A port on which nothing listens.
std::uint16_t closed_port() {
    UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    // The port stays 0, which asks the kernel to pick a free one when the socket is bound.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    // Reads back the port the kernel chose. listen() is never called, so a connection to it is
    // refused at once instead of timing out.
    getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// A listener that never accepts and whose accept queue is full, so a new
// connection attempt gets no answer at all.
struct FullListener {
    UniqueFd listener;
    // The clients stay here as long as the listener does, so the queue they fill is not given up
    // during the test.
    std::vector<UniqueFd> queued;
    std::uint16_t port = 0;

    FullListener() : listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
        // A backlog of 0 asks for the shortest queue, so a few clients are enough to fill it.
        listen(listener.get(), 0);
        socklen_t length = sizeof address;
        // Puts the chosen port into `address`, which then serves as the target of the clients
        // below. This has to come before the loop.
        getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        for (int i = 0; i < 8; ++i) {
            // Non-blocking, so connect() returns at once and the poll below can bound the wait to
            // 200 ms.
            UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
            connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
            pollfd watch{client.get(), POLLOUT, 0};
            // A client that is not writable after 200 ms got no answer, which shows that the queue
            // is full. The loop then stops, after at most eight clients.
            const bool connected = poll(&watch, 1, 200) == 1;
            queued.push_back(std::move(client));
            if (!connected) return;
        }
    }
};

TEST(TcpPrintWorker, ConnectionFailures) {
    const auto ticket = make_ticket(100);
    EXPECT_EQ(tcp_print_worker("127.0.0.1", closed_port(), ticket, in(10s)).error(), kConnectFailedText);

    // Nobody answers here, so only a time limit can end the attempt. The 800 ms deadline comes
    // before the 5000 ms connect limit, and a wait between 700 ms and 3 s proves that the earlier
    // of the two was used.
    FullListener full;
    const auto started = DeviceClock::now();
    EXPECT_EQ(tcp_print_worker("127.0.0.1", full.port, ticket, in(800ms)).error(), kConnectFailedText);
    const auto waited = DeviceClock::now() - started;
    EXPECT_GE(waited, 700ms);
    EXPECT_LT(waited, 3s);

    LoopbackPrinter printer;
    // The deadline has passed before the call although the printer is listening. The worker must
    // notice this before it connects, hence the different text and the accepted count of 0.
    EXPECT_EQ(tcp_print_worker("127.0.0.1", printer.port(), ticket, DeviceClock::now() - 1ms).error(),
              kNoTimeBeforeSendText);
    EXPECT_EQ(printer.accepted(), 0);
}

TEST(TcpPrintWorker, PrinterThatStopsReadingGetsThePartialTextAtTheDeadline) {
    LoopbackPrinter printer("127.0.0.1", LoopbackPrinter::Mode::stall);
    const auto started = DeviceClock::now();
    // The deadline of 1 s lies before the 5 s send limit, so it is the deadline that ends this
    // print.
    const auto printed = tcp_print_worker("127.0.0.1", printer.port(), make_ticket(64 * 1024), in(1s));
    const auto waited = DeviceClock::now() - started;
    ASSERT_FALSE(printed.has_value());
    EXPECT_EQ(printed.error(), kPartialAtDeadlineText);
    // The bytes the loopback buffers took wait for the printer until just
    // before the deadline.
    EXPECT_GE(waited, 900ms - kCloseAnswerMargin);
    EXPECT_LT(waited, 3s);
    printer.resume();
}

// At namespace scope because a lambda used as a signal handler cannot capture, and atomic because
// the signal may be handled on another thread than the one reading the count.
std::atomic<int> broken_pipe_signals{0};

TEST(TcpPrintWorker, PeerThatResetsGivesTheInterruptedTextWithoutSigpipe) {
    // The default action of SIGPIPE ends the process. Counting the signals instead turns a send
    // that raises one into a failed expectation at the end of the test.
    const auto previous = std::signal(SIGPIPE, [](int) { ++broken_pipe_signals; });
    // The reset can land at different moments of the send, so several rounds are run, and each
    // must give the same text.
    for (int attempt = 0; attempt < 5; ++attempt) {
        LoopbackPrinter printer("127.0.0.1", LoopbackPrinter::Mode::reset);
        const auto printed = tcp_print_worker("127.0.0.1", printer.port(), make_ticket(64 * 1024), in(5s));
        ASSERT_FALSE(printed.has_value());
        EXPECT_EQ(printed.error(), kSendInterruptedText);
    }
    // The handler is process-wide, so the previous one is put back for the tests that follow.
    std::signal(SIGPIPE, previous);
    EXPECT_EQ(broken_pipe_signals.load(), 0);
}

// Runs the real `print_thermal_tcp` row of the command table on a task.
class PrintThermalTcpCommand : public ::testing::Test {
protected:
    // The gate outlives the fixture, and an operation left active would make later tests fail as
    // busy. A test that uses start() therefore has to call finish() before it ends.
    void TearDown() override { EXPECT_EQ(operation_gate_view().active, 0u); }

    // The search result is dereferenced unchecked, so these tests rely on the command being
    // registered under exactly this name.
    const CommandRow& row() {
        const auto table = command_table();
        return *std::ranges::find(table, std::string_view("print_thermal_tcp"), &CommandRow::name);
    }

    // Returns while the command still runs on a runtime task. The arguments are moved into the
    // task because it outlives this call, and the start index becomes the tag of its reply in
    // `log_`.
    void start(Json args) {
        const auto index = started_++;
        app_.runtime().spawn([this, index, args = std::move(args)] {
            run_command(row(), app_, testing::make_call("print_thermal_tcp", args, log_.responder(std::to_string(index))));
        });
    }

    std::vector<framework::Reply> finish() {
        // Joining first means that the tasks have ended when the replies are read. A printer that
        // stalls has to be resumed before this, or the join lasts as long as the command does.
        app_.runtime().join();
        return log_.replies();
    }

    // Blocks and hands the reply back directly. It does not go through `log_`, so finish() returns
    // only the replies of start().
    framework::Reply call(Json args) { return testing::run_table_command(row(), std::move(args)); }

    static Json args(std::string host, std::uint16_t port, const TicketBytes& ticket) {
        return Json{{"host", host}, {"port", port}, {"data", ticket}};
    }

    framework::Application app_{testing::test_config(), nullptr};
    // Destroyed before `app_`, as members go in reverse order, while tasks from start() still
    // reach it through the fixture. They must be joined by then.
    testing::ReplyLog log_;
    int started_ = 0;
};

// Two layers answer here. A missing key, a wrong type or a number out of range, such as port 65536
// or byte 256, is refused while the arguments are decoded, with a text naming the key. Well-formed
// arguments go on to the target rule and get its own texts.
TEST_F(PrintThermalTcpCommand, ArgumentsAreCheckedBeforeAnyDeviceWork) {
    LoopbackPrinter printer;
    const auto port = printer.port();
    const auto ticket = make_ticket(10);
    const std::string prefix = "invalid args `";
    const struct {
        Json args;
        std::string error;
    } cases[] = {
        {Json{{"port", port}, {"data", ticket}}, "invalid args `host` for command `print_thermal_tcp`: missing required key"},
        {Json{{"host", 5}, {"port", port}, {"data", ticket}},
         "invalid args `host` for command `print_thermal_tcp`: expected a string"},
        {Json{{"host", "127.0.0.1"}, {"port", 65536}, {"data", ticket}},
         "invalid args `port` for command `print_thermal_tcp`: expected an integer from 0 to 65535, found 65536"},
        {Json{{"host", "127.0.0.1"}, {"port", port}, {"data", "G0A="}},
         "invalid args `data` for command `print_thermal_tcp`: expected an array of integers from 0 to 255"},
        {Json{{"host", "127.0.0.1"}, {"port", port}, {"data", Json::array({27, 64, 256})}},
         "invalid args `data` for command `print_thermal_tcp`: expected an array of integers from 0 to 255"},
        {args("127.0.0.1", port, make_ticket(65537)), std::string(kInvalidTicketText)},
        {args("127.0.0.1", port, TicketBytes{0x1B}), std::string(kInvalidTicketText)},
        {args("http://127.0.0.1", port, ticket), std::string(kNotAnIpText)},
        {args("127.0.0.1", 0, ticket), std::string(kInvalidPortText)},
        {args("224.0.0.1", port, ticket), std::string(kNotIndividualText)},
    };
    for (const auto& c : cases) {
        // Cut to 80 characters, since one of the tickets would print as 65537 numbers.
        SCOPED_TRACE(c.args.dump().substr(0, 80));
        const auto reply = call(c.args);
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.error, c.error);
    }
    EXPECT_EQ(printer.accepted(), 0);
}

// The second copy starts as soon as the first has answered, so the first must have released the
// device by then. The host is given with spaces, yet the endpoint in the reply is the cleaned
// address.
TEST_F(PrintThermalTcpCommand, CopiesBackToBackBothPrint) {
    LoopbackPrinter printer("::1");
    const auto ticket = make_ticket(4000);
    for (int copy = 0; copy < 2; ++copy) {
        const auto reply = call(args(" ::1 ", printer.port(), ticket));
        ASSERT_TRUE(reply.ok) << reply.error;
        EXPECT_EQ(reply.value.dump(),
                  R"({"bytesSent":4000,"endpoint":"[::1]:)" + std::to_string(printer.port()) + "\"}");
    }
    EXPECT_EQ(printer.received(2), (std::vector<TicketBytes>{ticket, ticket}));
}

// Looks for the device thread by its name in /proc. Linux keeps at most 15 characters of a thread
// name, exactly the length compared here.
bool device_thread_listed() {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name == "zelto-printer-d") return true;
    }
    return false;
}

TEST_F(PrintThermalTcpCommand, SecondPrintWhileOneRunsIsBusy) {
    LoopbackPrinter printer("127.0.0.1", LoopbackPrinter::Mode::stall);
    const auto ticket = make_ticket(64 * 1024);
    start(args("127.0.0.1", printer.port(), ticket));
    // Waits up to 500 x 10 ms = 5 s for the first print to connect. Without this the second print
    // could reach the gate first, and the wrong one would be busy.
    for (int i = 0; i < 500 && printer.accepted() == 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(printer.accepted(), 1);
    EXPECT_TRUE(device_thread_listed());

    const auto second = call(args("127.0.0.1", printer.port(), make_ticket(10)));
    EXPECT_EQ(second.error, kDeviceBusyText);

    // Must come before finish(), because the first print cannot complete while the printer is not
    // reading.
    printer.resume();
    const auto replies = finish();
    ASSERT_EQ(replies.size(), 1u);
    ASSERT_TRUE(replies[0].ok) << replies[0].error;
    EXPECT_EQ(replies[0].value["bytesSent"], ticket.size());
    // Only the first ticket arrived, so the refused print sent nothing.
    EXPECT_EQ(printer.received(1), std::vector<TicketBytes>{ticket});
}

// A printer that reads the whole ticket but never closes its side keeps the
// worker draining until the deadline; its success must still reach the page
// before the command stops waiting.
TEST_F(PrintThermalTcpCommand, PrinterThatNeverClosesStillAnswersWithinTheWait) {
    LoopbackPrinter printer("127.0.0.1", LoopbackPrinter::Mode::keep_open);
    const auto ticket = make_ticket(500);
    // The answer counts as a success because the printer took every byte; its closing the
    // connection is not required.
    const auto reply = call(args("127.0.0.1", printer.port(), ticket));
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.value["bytesSent"], ticket.size());
    EXPECT_EQ(printer.received(1), std::vector<TicketBytes>{ticket});
}

TEST_F(PrintThermalTcpCommand, RefusedWhileTheUpdaterHoldsTheGate) {
    LoopbackPrinter printer;
    // Kept in a local so that the hold lasts through the call below.
    auto hold = take_install_hold();
    ASSERT_TRUE(hold.has_value());
    EXPECT_EQ(call(args("127.0.0.1", printer.port(), make_ticket(10))).error, kUpdateInstallingText);
    EXPECT_EQ(printer.accepted(), 0);
}

TEST(PrintThermalTcpHost, PrintsThroughTheHeadlessHost) {
    testing::ScopedDataHome home;
    LoopbackPrinter printer;
    const auto ticket = make_ticket(300);
    const Json request{{"id", 1}, {"cmd", "print_thermal_tcp"},
                       {"args", {{"host", "127.0.0.1"}, {"port", printer.port()}, {"data", ticket}}}};
    // Each identifier gets its own host run against the same printer, which is why two tickets are
    // expected at the end.
    for (const char* identifier : {"com.quolvane.orvix", "com.quolvane.zelto"}) {
        // The host reads one JSON request per line, so the newline completes the request.
        const auto run = testing::run_host({"--identifier", identifier}, request.dump() + "\n", home.path());
        ASSERT_EQ(run.exit_code, 0) << run.error_output;
        ASSERT_EQ(run.lines.size(), 1u);
        EXPECT_EQ(run.lines[0].dump(), R"({"id":1,"ok":true,"value":{"bytesSent":300,"endpoint":"127.0.0.1:)" +
                                           std::to_string(printer.port()) + "\"}}");
    }
    EXPECT_EQ(printer.received(2), (std::vector<TicketBytes>{ticket, ticket}));
}

}  // namespace
}  // namespace orvix
