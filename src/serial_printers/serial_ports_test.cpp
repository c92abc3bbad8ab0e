/*
 * Checks which device names count as serial ports and what a listing of them contains, first with
 * port lists handed in by the test, then against a machine faked by umockdev. The hand-made lists
 * go through listed(), which swaps the port source, runs the worker and puts the source back, so
 * one test's ports do not leak into the next. The umockdev test sends commands by name through the
 * command table instead, and has to run under umockdev-wrapper. It ends by removing an adapter
 * between a listing and a print.
 */
#include "serial_printers/serial_ports.hpp"

#include <gtest/gtest.h>
#include <umockdev.h>

#include "serial_printers/serial_printer.hpp"
#include "testing/command_runner.hpp"

namespace orvix {
namespace {

using framework::Json;

// The accepted rows show trimming at both ends, Unicode spaces included, and a number of up to
// four digits without a leading zero: ttyS9999 passes, ttyS10000 and ttyS01 do not. Paths, a bare
// tty1, capitals and a non-ASCII digit are refused rather than repaired.
TEST(SerialPortNameRule, DeviceBasenamesOnly) {
    const struct {
        const char* name;
        const char* normalised;  // null when refused
    } cases[] = {
        {" ttyUSB0 ", "ttyUSB0"},
        {"\u00A0rfcomm3\u3000", "rfcomm3"},
        {"ttyS4", "ttyS4"},
        {"ttyACM12", "ttyACM12"},
        {"ttymxc0", "ttymxc0"},
        {"ttyS9999", "ttyS9999"},
        {"ttyS01", nullptr},
        {"ttyS10000", nullptr},
        {"ttyUSB", nullptr},
        {"tty1", nullptr},
        {"tty", nullptr},
        {"rfcomm", nullptr},
        {"rfcomm01", nullptr},
        {"TTYUSB0", nullptr},
        {"ttyUSB 0", nullptr},
        {"ttyUSB-1", nullptr},
        {"ttyABCDEFGHIJKLMNOPQ0", nullptr},
        {"/dev/ttyUSB0", nullptr},
        {"ttyUSB0/", nullptr},
        {"../ttyUSB0", nullptr},
        {"pts/3", nullptr},
        {"COM3", nullptr},
        {"\\\\.\\COM3", nullptr},
        {"C:\\ticket.bin", nullptr},
        {"ttyUSB\u0660", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto name = normalize_com_port_name(c.name);
        // The null has to be sorted out first, since comparing the name with a null C string would
        // be undefined behaviour.
        if (c.normalised == nullptr) {
            EXPECT_EQ(name, std::unexpected(std::string(kSerialPortNameText)));
        } else {
            EXPECT_EQ(name, c.normalised);
        }
    }
}

// Success and failure both come back as Json, an error as a plain string, so a test can compare
// either with one EXPECT_EQ. The source is global state, hence the reset before returning.
Json listed(std::vector<ListedSerialPort> reported) {
    set_serial_port_source_for_testing(std::move(reported));
    auto list = serial_ports_worker();
    set_serial_port_source_for_testing(std::nullopt);
    return list ? *list : Json(list.error());
}

ListedSerialPort port(std::string name, SerialPortKind kind = SerialPortKind::unknown,
                      std::optional<std::string> manufacturer = std::nullopt,
                      std::optional<std::string> product = std::nullopt) {
    // The name is copied, not moved, because the device node is built from it as well.
    return {{name, kind, std::move(manufacturer), std::move(product)}, "/dev/" + name};
}

TEST(SerialPortListing, NamesSortedByteByByteEachOnceTextsOnlyForUsb) {
    // Seven ports go in and five come out. ttyS01 breaks the name rule, and the second ttyUSB2,
    // reported as pci, loses to the first. Bytewise order puts ttyUSB10 before ttyUSB2, because
    // '1' sorts below '2'. The texts given to the Bluetooth and PCI ports must vanish.
    const auto list = listed({
        port("ttyUSB2", SerialPortKind::usb, "Prolific", "USB-Serial"),
        port("ttyS01"),
        port(" ttyUSB10 ", SerialPortKind::usb),
        port("rfcomm0", SerialPortKind::bluetooth, "no", "no"),
        port("ttyUSB2", SerialPortKind::pci),
        port("ttyS4", SerialPortKind::pci, "no"),
        port("ttyUSB1", SerialPortKind::usb, std::nullopt, "Solo producto"),
    });
    EXPECT_EQ(list, Json::parse(R"([
        {"portName":"rfcomm0","kind":"bluetooth"},
        {"portName":"ttyS4","kind":"pci"},
        {"portName":"ttyUSB1","kind":"usb","product":"Solo producto"},
        {"portName":"ttyUSB10","kind":"usb"},
        {"portName":"ttyUSB2","kind":"usb","manufacturer":"Prolific","product":"USB-Serial"}
    ])"));
}

TEST(SerialPortListing, AtMostATousandAndTwentyFourPortsCountedBeforeFiltering) {
    std::vector<ListedSerialPort> ports;
    // Even indexes give tty0, which the name rule refuses, and odd ones give distinct names ttyS1,
    // ttyS3 and so on, so a list exactly at the limit yields half as many ports.
    for (std::size_t i = 0; i < kMaxSerialPorts; ++i)
        ports.push_back(port(i % 2 ? "ttyS" + std::to_string(i) : "tty0"));
    EXPECT_EQ(listed(ports).size(), kMaxSerialPorts / 2);
    // One more refused name changes nothing in the result but pushes the raw count over the limit,
    // which proves the count is taken before the filter.
    ports.push_back(port("tty0"));
    EXPECT_EQ(listed(ports), Json(kTooManySerialPortsText));
}

// udev's view of the machine, faked: USB adapters, a PCI card, a board
// port, a Bluetooth link, and ttys that are no serial ports.
constexpr const char* kDevices = R"(P: /devices/pci0000:00/0000:00:14.0/usb1/1-2
E: SUBSYSTEM=usb
E: DEVTYPE=usb_device
A: idVendor=067b
A: idProduct=2303
A: manufacturer=Prolific Technology Inc.
A: product=USB-Serial Controller

P: /devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0
E: SUBSYSTEM=usb
E: DEVTYPE=usb_interface

P: /devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/ttyUSB0
E: SUBSYSTEM=usb-serial

P: /devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/ttyUSB0/tty/ttyUSB0
N: ttyUSB0
E: SUBSYSTEM=tty
E: DEVNAME=/dev/ttyUSB0
E: ID_BUS=usb

P: /devices/pci0000:00/0000:00:14.0/usb1/1-3
E: SUBSYSTEM=usb
E: DEVTYPE=usb_device
A: idVendor=2341
A: idProduct=0043
H: manufacturer=FF41

P: /devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0
E: SUBSYSTEM=usb
E: DEVTYPE=usb_interface

P: /devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0/tty/ttyACM0
N: ttyACM0
E: SUBSYSTEM=tty
E: DEVNAME=/dev/ttyACM0

P: /devices/pci0000:00/0000:00:16.3
E: SUBSYSTEM=pci

P: /devices/pci0000:00/0000:00:16.3/tty/ttyS4
N: ttyS4
E: SUBSYSTEM=tty
E: DEVNAME=/dev/ttyS4

P: /devices/pnp0/00:05
E: SUBSYSTEM=pnp

P: /devices/pnp0/00:05/tty/ttyS0
N: ttyS0
E: SUBSYSTEM=tty
E: DEVNAME=/dev/ttyS0

P: /devices/platform/serial8250
E: SUBSYSTEM=platform

P: /devices/platform/serial8250/tty/ttyS1
N: ttyS1
E: SUBSYSTEM=tty
E: DEVNAME=/dev/ttyS1

P: /devices/virtual/tty/rfcomm0
N: rfcomm0
E: SUBSYSTEM=tty
E: DEVNAME=/dev/rfcomm0

P: /devices/virtual/tty/tty1
N: tty1
E: SUBSYSTEM=tty
E: DEVNAME=/dev/tty1

P: /devices/virtual/tty/ttyprintk
N: ttyprintk
E: SUBSYSTEM=tty
E: DEVNAME=/dev/ttyprintk
)";

TEST(SerialPortListingUnderUdev, KindsAndUsbTextsOfTheMachinesPorts) {
    UMockdevTestbed* testbed = umockdev_testbed_new();
    // Outside the mock environment the listing would look at the real machine, so the test stops
    // here.
    ASSERT_TRUE(umockdev_in_mock_environment()) << "run under umockdev-wrapper";
    GError* error = nullptr;
    ASSERT_TRUE(umockdev_testbed_add_from_string(testbed, kDevices, &error)) << (error ? error->message : "");

    const auto reply = testing::run_table_command("list_serial_ports", Json::object());
    ASSERT_TRUE(reply.ok) << reply.error;
    // ttyACM0 has no texts: it reports no product, and its manufacturer bytes FF 41 are not valid
    // UTF-8. ttyS1 on the platform device is left out although its name fits the rule, while ttyS0
    // on pnp stays with an unknown kind.
    EXPECT_EQ(reply.value, Json::parse(R"([
        {"portName":"rfcomm0","kind":"bluetooth"},
        {"portName":"ttyACM0","kind":"usb"},
        {"portName":"ttyS0","kind":"unknown"},
        {"portName":"ttyS4","kind":"pci"},
        {"portName":"ttyUSB0","kind":"usb","manufacturer":"Prolific Technology Inc.","product":"USB-Serial Controller"}
    ])"));

    // A print looks again: an adapter unplugged since is no longer there.
    const auto ports = enumerate_serial_ports();
    ASSERT_TRUE(ports.has_value()) << ports.error();
    // The listing is sorted by name, so ttyUSB0 comes last.
    EXPECT_EQ(ports->back().device_node, "/dev/ttyUSB0");
    // Removing the USB device takes its child devices along, the tty among them.
    umockdev_testbed_remove_device(testbed, "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2");
    const auto after = testing::run_table_command(
        "print_thermal_serial",
        Json{{"serialPort", "ttyUSB0"}, {"baudRate", 9600}, {"data", std::vector<std::uint8_t>{0x1B, 0x40}}});
    EXPECT_EQ(after.error, kSerialPortGoneText);
    g_object_unref(testbed);
}

}  // namespace
}  // namespace orvix
