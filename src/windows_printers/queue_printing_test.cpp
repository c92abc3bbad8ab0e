#include "windows_printers/queue_printing.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "testing/command_runner.hpp"
#include "testing/loopback_printer.hpp"
#include "testing/private_cups.hpp"
#include "testing/tickets.hpp"
#include "windows_printers/installed_printers.hpp"

namespace orvix {
namespace {

using framework::Json;
using testing::LoopbackPrinter;
using testing::make_ticket;
using testing::PrivateCups;
using namespace std::chrono_literals;

Json print_args(const std::string& queue, const TicketBytes& ticket) {
    return Json{{"printerName", queue}, {"data", ticket}};
}

// Waits for the spooler to finish the queue's jobs.
std::vector<PrivateCups::Job> settled_jobs(const PrivateCups& cups, const std::string& queue) {
    const auto unsettled = [](const PrivateCups::Job& job) { return job.state < IPP_JSTATE_STOPPED; };
    auto jobs = cups.jobs(queue);
    for (int i = 0; i < 500 && std::ranges::any_of(jobs, unsettled); ++i) {
        std::this_thread::sleep_for(10ms);
        jobs = cups.jobs(queue);
    }
    return jobs;
}

TEST(PrintThermalWindows, RawJobBytesArriveIdenticalUnderItsName) {
    PrivateCups cups;
    LoopbackPrinter printer;
    cups.add_raw_queue("caja", printer.port());
    const auto ticket = make_ticket(64 * 1024);

    const auto reply = testing::run_table_command("print_thermal_windows", print_args("caja", ticket));
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.value.dump(), R"({"bytesSent":65536,"endpoint":"Windows:caja"})");
    EXPECT_EQ(printer.received(1), std::vector<TicketBytes>{ticket});

    const auto jobs = settled_jobs(cups, "caja");
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].title, "Quolvane Zelto - comprobante");
    EXPECT_EQ(jobs[0].state, IPP_JSTATE_COMPLETED);
}

TEST(PrintThermalWindows, RefusalsWithTheirTextsAndNothingSpooled) {
    PrivateCups cups(true);
    LoopbackPrinter printer;
    cups.add_raw_queue("caja", printer.port());
    cups.add_raw_queue("cerrada", printer.port());
    cups.reject_jobs("cerrada");
    cups.add_file_queue("archivo");
    if (cups.pdf_queues_available()) {
        cups.add_pdf_queue("pdfq");
    } else {
        ADD_FAILURE() << testing::kNoPdfQueueText;
    }
    const auto ticket = make_ticket(100);

    const struct {
        Json args;
        std::string error;
    } cases[] = {
        {print_args("archivo", ticket), std::string(kVirtualQueueText)},
        {print_args(cups.pdf_queues_available() ? "pdfq" : "archivo", ticket), std::string(kVirtualQueueText)},
        {print_args("nada", ticket), std::string(kQueueGoneText)},
        {print_args("CAJA", ticket), std::string(kQueueGoneText)},
        {print_args("caja ", ticket), std::string(kQueueNameText)},
        {print_args(std::string(257, 'c'), ticket), std::string(kQueueNameText)},
        {print_args("caja", TicketBytes{0x1B, 0x41, 0x00}), std::string(kInvalidTicketText)},
        {print_args("cerrada", ticket), std::string(kRawJobRefusedText)},
        {Json{{"data", ticket}},
         "invalid args `printerName` for command `print_thermal_windows`: missing required key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump().substr(0, 60));
        const auto reply = testing::run_table_command("print_thermal_windows", c.args);
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.error, c.error);
    }
    EXPECT_EQ(cups.jobs("caja").size(), 0u);
    EXPECT_EQ(cups.jobs("archivo").size(), 0u);
    EXPECT_EQ(printer.accepted(), 0);
}

TEST(WindowsPrintWorker, JobOvertakenByTheDeadlineIsCancelled) {
    PrivateCups cups;
    LoopbackPrinter printer;
    cups.add_raw_queue("caja", printer.port());
    const auto deadline = DeviceClock::now() + 2s;

    const auto printed = windows_print_worker("caja", make_ticket(500), deadline,
                                              [&] { std::this_thread::sleep_until(deadline + 10ms); });
    ASSERT_FALSE(printed.has_value());
    EXPECT_EQ(printed.error(), kNoTimeBeforeSendText);
    const auto jobs = settled_jobs(cups, "caja");
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].state, IPP_JSTATE_CANCELED);
    EXPECT_EQ(printer.accepted(), 0);
}

TEST(WindowsPrintWorker, DeadlinePassedOrSpoolerGoneBeforeAnyJob) {
    PrivateCups cups;
    LoopbackPrinter printer;
    cups.add_raw_queue("caja", printer.port());
    EXPECT_EQ(windows_print_worker("caja", make_ticket(10), DeviceClock::now() - 1ms).error(), kNoTimeBeforeSendText);
    EXPECT_EQ(cups.jobs("caja").size(), 0u);

    cups.stop();
    EXPECT_EQ(windows_print_worker("caja", make_ticket(10), DeviceClock::now() + 5s).error(), kSpoolerQueryText);
    EXPECT_EQ(printer.accepted(), 0);
}

TEST(PrintQueuesHost, ListAndPrintThroughTheHeadlessHostUnderBothIdentifiers) {
    testing::ScopedDataHome home;
    PrivateCups cups;
    LoopbackPrinter printer;
    cups.add_raw_queue("caja", printer.port());
    const auto ticket = make_ticket(300);
    const Json list{{"id", 1}, {"cmd", "list_installed_printers"}, {"args", Json::object()}};
    const Json print{{"id", 2}, {"cmd", "print_thermal_windows"}, {"args", print_args("caja", ticket)}};
    for (const char* identifier : {"com.quolvane.orvix", "com.quolvane.zelto"}) {
        const auto run = testing::run_host({"--identifier", identifier}, list.dump() + "\n" + print.dump() + "\n",
                                           home.path());
        ASSERT_EQ(run.exit_code, 0) << run.error_output;
        ASSERT_EQ(run.lines.size(), 2u);
        for (const auto& line : run.lines) {
            if (line["id"] == 1) {
                EXPECT_EQ(line["value"].at(0)["name"], "caja") << line.dump();
            }
            if (line["id"] == 2) {
                EXPECT_EQ(line.dump(), R"({"id":2,"ok":true,"value":{"bytesSent":300,"endpoint":"Windows:caja"}})");
            }
        }
    }
    EXPECT_EQ(printer.received(2), (std::vector<TicketBytes>{ticket, ticket}));
}

}  // namespace
}  // namespace orvix
