/*
 * Drives the USB listing and print workers, and the two commands built on them, against printers
 * faked in sysfs and /dev. A FakePrinter is rendered to umockdev text, the testbed loads it, the
 * code under test lists it or prints to it, and the bytes that arrived are read back from the node
 * file. UsbPrintersTest calls the workers directly; UsbCommandsTest goes through the command table
 * and also checks the operation gate. StalledNode swaps the plain node file for a pipe to keep a
 * print waiting. A printer has to be added before its node is replaced, and the process must run
 * under umockdev-wrapper.
 */
#include "usb_printers/usb_printers.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <umockdev.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "lib/operation_gate.hpp"
#include "platform/unique_fd.hpp"
#include "testing/command_runner.hpp"
#include "testing/test_support.hpp"
#include "usb_printers/usb_instance_id.hpp"

namespace orvix {
namespace {

using framework::Json;
using namespace std::chrono_literals;
using testing::TempFolder;

// One faked USB printer: the device, its printer interface and its usblp node.
struct FakePrinter {
    std::string port;  // USB port chain, such as 1-1
    std::string vendor = "0416";
    std::string product_id = "5011";
    // An unset optional leaves its line out of the description, so the device lacks that attribute
    // altogether, unlike a product made of blanks.
    std::optional<std::string> serial{};
    std::optional<std::string> product{};
    std::optional<std::string> database_model{};
    // Above one, the expected id gains a part with the printer's interface number, such as &MI_01.
    int interfaces = 1;
    int printer_interface = 0;
    // Forms the node name, so two printers in one testbed need different numbers to get separate
    // node files.
    int lp = 0;
    std::string node = "lp";  // the node name prefix: lp for printers
};

// The port alone decides the path, so it must be unique within a testbed; remove() finds the
// device again by it.
std::string device_syspath(const FakePrinter& p) { return "/sys/devices/pci0000:00/0000:00:14.0/usb1/" + p.port; }

std::string node_name(const FakePrinter& p) { return p.node + std::to_string(p.lp); }

// Renders three records, each on a path below the one before: the USB device, its printer
// interface and the node. The blank line between them ends a record; without it the attributes
// would run into one device.
std::string describe(const FakePrinter& p) {
    // umockdev wants paths without the leading /sys, so four characters are cut: port 1-1 gives
    // /devices/pci0000:00/0000:00:14.0/usb1/1-1.
    const auto device = device_syspath(p).substr(4);
    const auto interface = device + "/" + p.port + ":1." + std::to_string(p.printer_interface);
    std::string text = "P: " + device + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\n";
    if (p.database_model) text += "E: ID_MODEL_FROM_DATABASE=" + *p.database_model + "\n";
    text += "A: idVendor=" + p.vendor + "\nA: idProduct=" + p.product_id + "\nA: bNumInterfaces= " +
            std::to_string(p.interfaces) + "\n";
    if (p.serial) text += "A: serial=" + *p.serial + "\n";
    if (p.product) text += "A: product=" + *p.product + "\n";
    // Room for two hex digits and the terminator, enough for interface numbers up to 255;
    // interface 1 is written as 01.
    char number[3];
    std::snprintf(number, sizeof number, "%02x", p.printer_interface);
    text += "\nP: " + interface + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nA: bInterfaceClass=07\nA: bInterfaceNumber=" +
            number + "\n";
    // The =00 gives the node a single zero byte to start with; add_all cuts the file to nothing
    // again, so written() returns only what a print sent.
    text += "\nP: " + interface + "/usbmisc/" + node_name(p) + "\nN: usb/" + node_name(p) +
            "=00\nE: SUBSYSTEM=usbmisc\nE: DEVNAME=/dev/usb/" + node_name(p) + "\n";
    return text;
}

// A private umockdev test bed: the process sees only the faked devices.
class UsbTestbed {
public:
    UsbTestbed() : testbed_(umockdev_testbed_new()) {}
    ~UsbTestbed() { g_object_unref(testbed_); }
    // The testbed holds one GObject reference and drops it in the destructor; a copy would drop
    // the same reference twice.
    UsbTestbed(const UsbTestbed&) = delete;
    UsbTestbed& operator=(const UsbTestbed&) = delete;

    void add(const FakePrinter& printer) { add_all({printer}); }

    void add_all(const std::vector<FakePrinter>& printers) {
        std::string text;
        for (const auto& printer : printers) text += describe(printer) + "\n";
        GError* error = nullptr;
        // A failed ASSERT returns from add_all, not from the calling test, which then goes on
        // without the printers.
        ASSERT_TRUE(umockdev_testbed_add_from_string(testbed_, text.c_str(), &error)) << (error ? error->message : "");
        // A plain file that keeps what is written.
        for (const auto& printer : printers) std::filesystem::resize_file(node_file(printer), 0);
    }

    void remove(const FakePrinter& printer) { umockdev_testbed_remove_device(testbed_, device_syspath(printer).c_str()); }

    // Where the bytes written to /dev/usb/lpN land.
    std::filesystem::path node_file(const FakePrinter& printer) const {
        // The path is allocated for the caller, so it is freed once it has been copied.
        gchar* root = umockdev_testbed_get_root_dir(testbed_);
        std::filesystem::path path = std::filesystem::path(root) / "dev" / "usb" / node_name(printer);
        g_free(root);
        return path;
    }

    // A node file that cannot be opened reads as empty too, so an empty result alone does not show
    // that the node exists.
    TicketBytes written(const FakePrinter& printer) const {
        std::ifstream in(node_file(printer), std::ios::binary);
        return TicketBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    UMockdevTestbed* testbed_;
};

// The bytes after the first two repeat only every 256 positions, since 13 is odd, so a lost or
// swapped byte shows up in a comparison: index 2 gives 27, index 20 gives 261, stored as 5. A size
// of 1 cuts the opening pair in the final resize, which makes a ticket the worker refuses.
TicketBytes make_ticket(std::size_t size) {
    TicketBytes ticket{0x1B, 0x40};
    for (std::size_t i = 2; i < size; ++i) ticket.push_back(static_cast<std::uint8_t>(i * 13 + 1));
    ticket.resize(size);
    return ticket;
}

// The span counts from this call, so listing and opening the device use it up as well as the
// write.
DeviceDeadline in(std::chrono::milliseconds span) { return DeviceClock::now() + span; }

// gtest builds a new fixture for each test, so the testbed starts without printers. The assertion
// in SetUp keeps the test body from running outside the mock environment.
class UsbPrintersTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(umockdev_in_mock_environment()) << "run under umockdev-wrapper"; }
    UsbTestbed testbed;
};

Json listing_json() {
    const auto printers = usb_printers_worker();
    // The message is evaluated only when the check fails, so error() is not read on a good
    // listing. A failed one then yields an empty array through value_or.
    EXPECT_TRUE(printers.has_value()) << printers.error();
    Json list = Json::array();
    for (const auto& printer : printers.value_or(std::vector<UsbPrinter>{})) list.push_back(usb_printer_json(printer));
    return list;
}

// Covers the name fallbacks: the product string (1-1), the database model when there is no product
// (1-2), and the two ids when the product is blank (1-3). In byte order a blank is 0x20, capitals
// follow and a small i is 0x69, so "impresora a" ends last. The two printers named Igual are
// ordered by id, S1 before S2.
TEST_F(UsbPrintersTest, ListingNamesFallbacksOrderInterfaceAndSerial) {
    testbed.add({.port = "1-1", .serial = "ABC123", .product = "POS58 Printer", .lp = 0});
    testbed.add({.port = "1-2", .vendor = "04b8", .product_id = "0e28", .serial = "X1", .database_model = "TM-T20",
                 .lp = 1});
    testbed.add({.port = "1-3", .vendor = "0fe6", .product_id = "811e", .product = "   ", .lp = 2});
    // Two interfaces with the printer on number 1, so the id carries &MI_01. The JSON has the ids
    // as decimal numbers: 0x1504 is 5380.
    testbed.add({.port = "1-4", .vendor = "1504", .product_id = "0006", .serial = "Z9", .product = "Impresora B",
                 .interfaces = 2, .printer_interface = 1, .lp = 3});
    testbed.add({.port = "1-5", .serial = "Q", .product = "impresora a", .lp = 4});
    testbed.add({.port = "1-6", .serial = "S2", .product = "Igual", .lp = 5});
    testbed.add({.port = "1-7", .serial = "S1", .product = "Igual", .lp = 6});
    // This serial is not used: the id takes the port instead, with its dot turned into an
    // underscore (2-1.3 gives 0&2-1_3), and the JSON has no serial key. The blanks around the name
    // are kept.
    testbed.add({.port = "2-1.3", .serial = "12.34 5", .product = " Con espacios ", .lp = 7});
    // Same interface class and subsystem as the others; the node name hiddev0 is what keeps it out
    // of the list.
    testbed.add({.port = "2-2", .serial = "H", .product = "No es impresora", .node = "hiddev"});

    // Sorted by name then id, byte by byte: blanks and capitals first.
    EXPECT_EQ(listing_json(), Json::parse(R"([
      {"id":"USB\\VID_0416&PID_5011\\0&2-1_3","name":" Con espacios ","vendorId":1046,"productId":20497},
      {"id":"USB\\VID_0416&PID_5011\\S1","name":"Igual","vendorId":1046,"productId":20497,"serial":"S1"},
      {"id":"USB\\VID_0416&PID_5011\\S2","name":"Igual","vendorId":1046,"productId":20497,"serial":"S2"},
      {"id":"USB\\VID_1504&PID_0006&MI_01\\Z9","name":"Impresora B","vendorId":5380,"productId":6,"serial":"Z9"},
      {"id":"USB\\VID_0FE6&PID_811E\\0&1-3","name":"Impresora USB 0FE6:811E","vendorId":4070,"productId":33054},
      {"id":"USB\\VID_0416&PID_5011\\ABC123","name":"POS58 Printer","vendorId":1046,"productId":20497,"serial":"ABC123"},
      {"id":"USB\\VID_04B8&PID_0E28\\X1","name":"TM-T20","vendorId":1208,"productId":3624,"serial":"X1"},
      {"id":"USB\\VID_0416&PID_5011\\Q","name":"impresora a","vendorId":1046,"productId":20497,"serial":"Q"}
    ])"));
}

// 255 printers are still listed. The next one reaches the limit of 256 and fails the whole listing
// instead of returning the first 255.
TEST_F(UsbPrintersTest, EmptyListingAndTheInterfaceLimit) {
    EXPECT_EQ(listing_json(), Json::array());
    std::vector<FakePrinter> many;
    for (int i = 0; i < 255; ++i) many.push_back({.port = "3-" + std::to_string(i + 1), .serial = "N" + std::to_string(i), .lp = i});
    testbed.add_all(many);
    EXPECT_EQ(listing_json().size(), 255u);
    testbed.add({.port = "4-1", .serial = "LAST", .lp = 255});
    EXPECT_EQ(usb_printers_worker().error(), kUsbTooManyText);
}

const FakePrinter kPos58{.port = "1-1", .serial = "ABC123", .product = "POS58 Printer", .lp = 0};
constexpr std::string_view kPos58Id = "USB\\VID_0416&PID_5011\\ABC123";

// The prefix is sent in lower case, yet the endpoint must carry the listed spelling. The ticket of
// 65536 bytes is the largest size accepted; the argument test shows 65537 being refused.
TEST_F(UsbPrintersTest, PrintWritesTheExactBytesAndNamesTheListedId) {
    testbed.add(kPos58);
    const auto ticket = make_ticket(64 * 1024);
    const auto printed = usb_print_worker("usb\\vid_0416&pid_5011\\ABC123", ticket, in(5s));
    ASSERT_TRUE(printed.has_value()) << printed.error();
    EXPECT_EQ(printed->bytes_sent, ticket.size());
    EXPECT_EQ(printed->endpoint, "USB:" + std::string(kPos58Id));
    EXPECT_EQ(testbed.written(kPos58), ticket);
}

std::string open_refused(int code) {
    return "Windows no pudo abrir exclusivamente la impresora USB (código " + std::to_string(code) + ")";
}

// The steps share one testbed, so their order matters: kPos58 has to stay plugged in until the
// last print, which expects it gone. The closing loop shows that none of the refusals left a byte
// on a node.
TEST_F(UsbPrintersTest, PrintFailuresWithTheirTexts) {
    const auto ticket = make_ticket(100);
    testbed.add(kPos58);
    // Same printer model and serial on two ports: the selection is ambiguous.
    const FakePrinter twin_a{.port = "2-1", .vendor = "0fe6", .product_id = "811e", .serial = "SAME", .lp = 1};
    const FakePrinter twin_b{.port = "2-2", .vendor = "0fe6", .product_id = "811e", .serial = "SAME", .lp = 2};
    testbed.add(twin_a);
    testbed.add(twin_b);

    EXPECT_EQ(usb_print_worker("USB\\VID_0FE6&PID_811E\\SAME", ticket, in(5s)).error(), kUsbDuplicateText);
    EXPECT_EQ(usb_print_worker("USB\\VID_0416&PID_5011\\OTHER", ticket, in(5s)).error(), kUsbPrinterGoneText);
    EXPECT_EQ(usb_print_worker("/dev/usb/lp0", ticket, in(5s)).error(), kSelectUsbPrinterText);
    EXPECT_EQ(usb_print_worker(kPos58Id, make_ticket(1), in(5s)).error(), kInvalidTicketText);
    // The deadline is already reached when the worker starts, so it gives up at the listing step.
    EXPECT_EQ(usb_print_worker(kPos58Id, ticket, DeviceClock::now()).error(), kUsbLateListingText);

    {
        // Another program holds the printer.
        UniqueFd holder(open(testbed.node_file(kPos58).c_str(), O_WRONLY | O_CLOEXEC));
        // A flock belongs to the open file description, not to the process, so this lock also
        // shuts out the worker's own open in the same process.
        ASSERT_EQ(flock(holder.get(), LOCK_EX | LOCK_NB), 0);
        EXPECT_EQ(usb_print_worker(kPos58Id, ticket, in(5s)).error(), open_refused(EWOULDBLOCK));
    }

    // The printer is unplugged after the page listed it.
    testbed.remove(kPos58);
    EXPECT_EQ(usb_print_worker(kPos58Id, ticket, in(5s)).error(), kUsbPrinterGoneText);
    for (const auto& untouched : {kPos58, twin_a, twin_b}) EXPECT_TRUE(testbed.written(untouched).empty());
}

TEST_F(UsbPrintersTest, DeviceNodeMustBeACharacterDeviceReachedWithoutALink) {
    testbed.add(kPos58);
    const auto node = testbed.node_file(kPos58);
    TempFolder elsewhere;
    const auto target = elsewhere.path() / "target";
    std::ofstream(target).close();
    std::filesystem::remove(node);
    // The link replaces the node after the device was added, so the printer is still listed and
    // the refusal has to come from the open step. The empty target shows that nothing was written
    // through the link.
    std::filesystem::create_symlink(target, node);
    EXPECT_EQ(usb_print_worker(kPos58Id, make_ticket(10), in(5s)).error(), open_refused(ENODEV));
    EXPECT_EQ(std::filesystem::file_size(target), 0u);
}

// Puts a pipe in place of the printer's node whose reader never reads, so
// the printer takes a few kilobytes and then nothing more.
class StalledNode {
public:
    // The reader must be open before the print starts: without one, a nonblocking open for writing
    // fails with ENXIO and a blocking one waits. O_NONBLOCK lets this open return although there
    // is no writer yet. The kernel may round the pipe size up, so the capacity is at least
    // pipe_bytes.
    explicit StalledNode(const std::filesystem::path& node, int pipe_bytes = kPipeBytes) : pipe_bytes_(pipe_bytes) {
        std::filesystem::remove(node);
        EXPECT_EQ(mkfifo(node.c_str(), 0644), 0);
        reader_ = UniqueFd(open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        EXPECT_GE(fcntl(reader_.get(), F_SETPIPE_SZ, pipe_bytes), 0);
    }
    // Waits until a writer has filled the pipe.
    bool filled() const {
        // 1000 rounds of 10 ms, so about ten seconds before it gives up.
        for (int i = 0; i < 1000; ++i) {
            int queued = 0;
            if (ioctl(reader_.get(), FIONREAD, &queued) == 0 && queued >= pipe_bytes_) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Reads what the printer was sent until the writer closes.
    TicketBytes drain() {
        // Back to blocking reads, so the loop waits for more data instead of stopping when the
        // pipe is empty for a moment. It ends once the pipe is empty and no writer has it open, so
        // call it only after a writer has come; before that it returns nothing at once.
        fcntl(reader_.get(), F_SETFL, 0);
        TicketBytes bytes;
        std::uint8_t buffer[4096];
        for (ssize_t n; (n = read(reader_.get(), buffer, sizeof buffer)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
        return bytes;
    }

private:
    static constexpr int kPipeBytes = 4096;
    int pipe_bytes_;
    // Stays open as long as the object lives; with no reader left, a write to the pipe would fail
    // with EPIPE.
    UniqueFd reader_;
};

// The pipe takes 4096 of the 65536 bytes and then stalls, so the deadline has to end the print.
// The lower bound shows that the worker really waited, the upper one that it did not run on long
// after 1500 ms.
TEST_F(UsbPrintersTest, PrinterThatNeverDrainsGetsThePartialTextByTheDeadline) {
    testbed.add(kPos58);
    StalledNode stalled(testbed.node_file(kPos58));
    const auto started = DeviceClock::now();
    const auto printed = usb_print_worker(kPos58Id, make_ticket(64 * 1024), in(1500ms));
    const auto waited = DeviceClock::now() - started;
    EXPECT_EQ(printed.error(), "Envío USB parcial o incierto (tiempo de espera agotado). Revisa el papel antes de "
                               "repetir; no se reintentó ni se cambió de conexión automáticamente");
    EXPECT_GE(waited, 1400ms);
    EXPECT_LT(waited, 3s);
}

// The driver takes the whole ticket before the printer has it; closing the
// device then would drop what is still in flight, so the print waits for it
// and is never reported as printed while it has not left.
TEST_F(UsbPrintersTest, TicketTakenButNeverCompletedIsNotReportedAsPrinted) {
    testbed.add(kPos58);
    const auto ticket = make_ticket(64 * 1024);
    {
        // This pipe is as large as the ticket and accepts the write in full, so the timeout comes
        // from waiting for the bytes to leave. drain() then finds the whole ticket still queued.
        StalledNode stalled(testbed.node_file(kPos58), static_cast<int>(ticket.size()));
        EXPECT_EQ(usb_print_worker(kPos58Id, ticket, in(1s)).error(),
                  "Envío USB parcial o incierto (tiempo de espera agotado). Revisa el papel antes de repetir; no se "
                  "reintentó ni se cambió de conexión automáticamente");
        EXPECT_EQ(stalled.drain(), ticket);
    }
    // Once the printer takes it, the same print completes.
    StalledNode reading(testbed.node_file(kPos58), static_cast<int>(ticket.size()));
    // drain() returns only after the worker has closed the node, so it runs beside the print on
    // its own thread. Waiting for filled() first makes sure that the writer has opened the pipe.
    std::thread printer([&] {
        ASSERT_TRUE(reading.filled());
        EXPECT_EQ(reading.drain(), ticket);
    });
    const auto printed = usb_print_worker(kPos58Id, ticket, in(5s));
    // Joined before the assertion, because returning early with the thread still joinable would
    // end the process.
    printer.join();
    ASSERT_TRUE(printed.has_value()) << printed.error();
    EXPECT_EQ(printed->bytes_sent, ticket.size());
}

// Runs the rows of the real command table on tasks.
class UsbCommandsTest : public UsbPrintersTest {
protected:
    void TearDown() override { EXPECT_EQ(operation_gate_view().active, 0u); }

    // Goes through the command table, so argument parsing and the gate are tested along with the
    // worker.
    framework::Reply call(std::string_view name, Json args) { return testing::run_table_command(name, std::move(args)); }

    // Runs a print in the background while the test makes other calls.
    framework::Application app_{testing::test_config(), nullptr};
};

TEST_F(UsbCommandsTest, ArgumentsAreCheckedBeforeAnyDeviceWork) {
    testbed.add(kPos58);
    const auto ticket = make_ticket(10);
    // In the last row both arguments are wrong, which fixes the order: the id is checked before
    // the ticket. The row with 65537 bytes is one over the accepted size.
    const struct {
        Json args;
        std::string error;
    } cases[] = {
        {Json{{"data", ticket}}, "invalid args `deviceId` for command `print_thermal_usb`: missing required key"},
        {Json{{"deviceId", kPos58Id}}, "invalid args `data` for command `print_thermal_usb`: missing required key"},
        {Json{{"deviceId", "/dev/usb/lp0"}, {"data", ticket}}, std::string(kSelectUsbPrinterText)},
        {Json{{"deviceId", "USB\\VID_0416&PID_5011\\ABC123\\..\\lp0"}, {"data", ticket}}, std::string(kSelectUsbPrinterText)},
        {Json{{"deviceId", kPos58Id}, {"data", make_ticket(65537)}}, std::string(kInvalidTicketText)},
        {Json{{"deviceId", "nada"}, {"data", make_ticket(1)}}, std::string(kSelectUsbPrinterText)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(call("print_thermal_usb", c.args).error, c.error);
    }
    EXPECT_TRUE(testbed.written(kPos58).empty());
}

TEST_F(UsbCommandsTest, ListingRunsWhileAPrintIsBusyAndASecondPrintIsRefused) {
    testbed.add(kPos58);
    StalledNode stalled(testbed.node_file(kPos58));
    const auto ticket = make_ticket(64 * 1024);
    app_.runtime().spawn([this, ticket] {
        const auto reply = call("print_thermal_usb", Json{{"deviceId", kPos58Id}, {"data", ticket}});
        EXPECT_TRUE(reply.ok) << reply.error;
        EXPECT_EQ(reply.value, Json::parse(R"({"bytesSent":65536,"endpoint":"USB:USB\\VID_0416&PID_5011\\ABC123"})"));
    });
    // Shows that the first print has reached its write; without this wait the second print could
    // get in first and the refusal would hit the wrong one.
    ASSERT_TRUE(stalled.filled());
    EXPECT_EQ(operation_gate_view().active, 1u);

    EXPECT_EQ(call("print_thermal_usb", Json{{"deviceId", kPos58Id}, {"data", make_ticket(10)}}).error, kDeviceBusyText);
    const auto listing = call("list_usb_printers", Json::object());
    ASSERT_TRUE(listing.ok) << listing.error;
    EXPECT_EQ(listing.value.size(), 1u);
    EXPECT_EQ(listing.value[0]["id"], kPos58Id);

    // The printer starts reading: the first print completes with every byte.
    EXPECT_EQ(stalled.drain(), ticket);
    // Waits for the background print, so that its checks have run and it no longer uses the
    // fixture when TearDown counts the gate.
    app_.runtime().join();
}

TEST_F(UsbCommandsTest, RefusedWhileTheUpdaterHoldsTheGate) {
    testbed.add(kPos58);
    // Kept in a local to the end of the body, so both commands meet the gate while it is held.
    auto hold = take_install_hold();
    ASSERT_TRUE(hold.has_value());
    EXPECT_EQ(call("list_usb_printers", Json::object()).error, kUpdateInstallingText);
    EXPECT_EQ(call("print_thermal_usb", Json{{"deviceId", kPos58Id}, {"data", make_ticket(10)}}).error,
              kUpdateInstallingText);
    EXPECT_TRUE(testbed.written(kPos58).empty());
}

}  // namespace
}  // namespace orvix
