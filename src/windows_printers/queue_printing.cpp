#include "windows_printers/queue_printing.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <memory>

#include "thermal/device_deadline.hpp"
#include "windows_printers/installed_printers.hpp"

namespace orvix {
namespace {

// How often a spooler call that waits for an answer looks at its limit.
constexpr double kLimitCheckSeconds = 0.1;

struct SpoolerCloser {
    void operator()(http_t* spooler) const { httpClose(spooler); }
};
using Spooler = std::unique_ptr<http_t, SpoolerCloser>;

int keep_waiting(http_t*, void* limit) { return time_left(*static_cast<const DeviceDeadline*>(limit)) > 0ms ? 1 : 0; }

// A connection to the spooler whose every wait ends at `limit`, which must
// outlive it.
Spooler connect_spooler(const DeviceDeadline& limit) {
    const auto left = time_left(limit);
    if (left == 0ms) return nullptr;
    Spooler spooler(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                                 static_cast<int>(left.count()), nullptr));
    if (spooler) httpSetTimeout(spooler.get(), kLimitCheckSeconds, keep_waiting, const_cast<DeviceDeadline*>(&limit));
    return spooler;
}

// Deletes a job that will not be completed, on a fresh connection since the
// job's own may be left in the middle of a request.
void cancel_job(const std::string& queue_name, int job_id) {
    const auto limit = DeviceClock::now() + kCancelJobLimit;
    if (const auto spooler = connect_spooler(limit)) cupsCancelJob2(spooler.get(), queue_name.c_str(), job_id, 0);
}

}  // namespace

PrintOutcome write_spooler_job(DeviceDeadline deadline, http_t* spooler, const TicketBytes& ticket,
                               std::string_view queue_name, int job_id) {
    if (time_left(deadline) == 0ms) return std::unexpected(std::string(kNoTimeBeforeSendText));
    const std::string queue(queue_name);
    if (cupsStartDocument(spooler, queue.c_str(), job_id, kRawJobName.data(), CUPS_FORMAT_RAW, 1) !=
        HTTP_STATUS_CONTINUE) {
        return std::unexpected(std::string(kStartPageText));
    }
    // The whole ticket is offered at once; libcups takes all of it or fails.
    if (time_left(deadline) == 0ms) return std::unexpected(std::string(kNoTimeBeforeSendText));
    if (cupsWriteRequestData(spooler, reinterpret_cast<const char*>(ticket.data()), ticket.size()) !=
        HTTP_STATUS_CONTINUE) {
        return std::unexpected(std::string(kUncertainSpoolText));
    }
    if (cupsFinishDocument(spooler, queue.c_str()) > IPP_STATUS_OK_EVENTS_COMPLETE) {
        return std::unexpected(std::string(kJobCloseText));
    }
    return PrintResult{ticket.size(), "Windows:" + queue};
}

PrintOutcome windows_print_worker(std::string_view printer_name, const TicketBytes& ticket, DeviceDeadline deadline,
                                  const std::function<void()>& after_job_created) {
    if (auto valid = validate_print_queue_name(printer_name); !valid) return std::unexpected(valid.error());
    if (auto valid = check_ticket(ticket); !valid) return std::unexpected(valid.error());
    const auto printers = enumerate_installed_printers();
    if (!printers) return std::unexpected(printers.error());
    const auto queue = std::ranges::find(*printers, printer_name, &InstalledPrinter::name);
    if (queue == printers->end()) return std::unexpected(std::string(kQueueGoneText));
    if (queue->connection == QueueConnection::virtual_queue) return std::unexpected(std::string(kVirtualQueueText));

    if (time_left(deadline) == 0ms) return std::unexpected(std::string(kNoTimeBeforeSendText));
    auto spooler = connect_spooler(deadline);
    if (!spooler) return std::unexpected(std::string(kOpenQueueText));
    if (time_left(deadline) == 0ms) return std::unexpected(std::string(kNoTimeBeforeSendText));
    const int job_id = cupsCreateJob(spooler.get(), queue->name.c_str(), kRawJobName.data(), 0, nullptr);
    if (job_id == 0) return std::unexpected(std::string(kRawJobRefusedText));
    if (after_job_created) after_job_created();

    auto written = write_spooler_job(deadline, spooler.get(), ticket, queue->name, job_id);
    if (!written) {
        spooler.reset();
        cancel_job(queue->name, job_id);
    }
    return written;
}

CommandResult print_thermal_windows(TaskContext& context, std::string printer_name, TicketBytes data) {
    if (auto valid = validate_print_queue_name(printer_name); !valid) return std::unexpected(valid.error());
    if (auto valid = check_ticket(data); !valid) return std::unexpected(valid.error());
    const auto deadline = device_deadline(kPrintThermalWindows);
    return run_device_command(context, kPrintThermalWindows,
                              [printer_name = std::move(printer_name), data = std::move(data), deadline] {
                                  return to_command_result(windows_print_worker(printer_name, data, deadline));
                              });
}

}  // namespace orvix
