#include "windows_printers/installed_printers.hpp"

#include <gtest/gtest.h>

#include "testing/command_runner.hpp"
#include "testing/loopback_printer.hpp"
#include "testing/private_cups.hpp"

namespace orvix {
namespace {

using framework::Json;
using testing::LoopbackPrinter;
using testing::PrivateCups;

TEST(ClassifyQueue, DeviceAndDriverDecideTheKind) {
    const struct {
        const char* port;
        const char* driver;
        std::string_view kind;
    } cases[] = {
        {"usb://EPSON/TM-T20II?serial=X5ZF012345", "EPSON TM-T20II", "usb"},
        {"USB://Star/TSP143", "", "usb"},
        {"socket://192.168.1.50:9100", "Local Raw Printer", "network"},
        {"ipp://192.168.1.50/ipp/print", "", "network"},
        {"ipps://printer.local/ipp/print", "", "network"},
        {"lpd://192.168.1.50/queue", "", "network"},
        {"http://192.168.1.50:631/ipp", "", "network"},
        {"https://192.168.1.50/ipp", "", "network"},
        {"dnssd://TM-T88%20%40%20caja._ipp._tcp.local/", "", "network"},
        {"cups-pdf:/", "Generic CUPS-PDF Printer (w/ options)", "virtual"},
        {"file:///dev/null", "", "virtual"},
        {"socket://192.168.1.50:9100", "Microsoft Print to PDF", "virtual"},
        {"usb://Brother/FAX-2840", "Brother FAX-2840 Fax", "virtual"},
        {"socket://10.0.0.1", "OneNote", "virtual"},
        {"ipp://10.0.0.1/ipp", "Microsoft XPS Document Writer", "virtual"},
        {"bluetooth://001122334455", "", "bluetooth"},
        {"serial:/dev/rfcomm0-BTH?baud=9600", "", "bluetooth"},
        {"usb://Generic/POS", "Bluetooth POS-58", "bluetooth"},
        {"serial:/dev/ttyS0?baud=9600", "", "other"},
        {"parallel:/dev/lp0", "", "other"},
        {"usbx", "", "other"},
        {"", "", "other"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.port) + " | " + c.driver);
        EXPECT_EQ(connection_text(classify_queue(c.port, c.driver)), c.kind);
    }
}

TEST(PortWithoutCredentials, UserAndPasswordNeverReachThePage) {
    const struct {
        const char* uri;
        const char* shown;
    } cases[] = {
        {"ipp://bob:secret@printer.local:631/ipp/print", "ipp://printer.local:631/ipp/print"},
        {"smb://caja:p%40ss@TIENDA/servidor/termica", "smb://TIENDA/servidor/termica"},
        {"lpd://alice@10.0.0.5/queue", "lpd://10.0.0.5/queue"},
        {"ipp://a@b:c@10.0.0.5?x=1", "ipp://10.0.0.5?x=1"},
        {"ipp://127.0.0.1/printers/user@q", "ipp://127.0.0.1/printers/user@q"},
        {"socket://10.0.0.1:9100", "socket://10.0.0.1:9100"},
        {"cups-pdf:/", "cups-pdf:/"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(port_without_credentials(c.uri), c.shown);
}

TEST(QueueNameRule, AcceptsInstalledNamesAndRefusesTheRest) {
    const std::string longest(256, 'a');
    std::string longest_wide;
    for (int i = 0; i < 256; ++i) longest_wide += "ñ";
    for (const std::string& name : {std::string("Caja"), std::string("TM-T20 (cocina)"), longest, longest_wide}) {
        EXPECT_TRUE(validate_print_queue_name(name).has_value()) << name;
    }
    for (const std::string& name :
         {std::string(""), std::string(" Caja"), std::string("Caja "), std::string("Caja\u00A0"), std::string(257, 'a'),
          std::string("Ca\x01ja"), std::string("Caja\x7F"), std::string("Ca\u0085ja"), std::string("Ca\xFFja")}) {
        const auto valid = validate_print_queue_name(name);
        ASSERT_FALSE(valid.has_value()) << name;
        EXPECT_EQ(valid.error(), kQueueNameText);
    }
}

TEST(ReadPrinterInfoText, NullEmptyInvalidAndOverlong) {
    EXPECT_EQ(read_printer_info_text(nullptr).value(), "");
    EXPECT_EQ(read_printer_info_text("Cocina ñ").value(), "Cocina ñ");
    EXPECT_EQ(read_printer_info_text("Caja\xFF" "1").value(), "Caja\uFFFD1");
    EXPECT_EQ(read_printer_info_text(std::string(32767, 'x').c_str())->size(), 32767u);
    EXPECT_EQ(read_printer_info_text(std::string(32768, 'x').c_str()).error(), kIncompleteNameText);
}

TEST(InstalledPrinters, ListsEveryKindWithDefaultAndWithoutCredentials) {
    PrivateCups cups(true);
    LoopbackPrinter printer;
    const auto raw_uri = "socket://127.0.0.1:" + std::to_string(printer.port()) + "/?snmp=false&contimeout=3";
    cups.add_raw_queue("rawq", printer.port());
    cups.add_queue("cocina", "ipp://bob:secret@127.0.0.1:9/ipp/print");
    cups.add_file_queue("archivo");
    cups.add_queue("Éxito", "usb://EPSON/TM-T20II?serial=1");
    cups.add_queue("ébano", "serial:/dev/ttyS0?baud=9600");
    if (cups.pdf_queues_available()) {
        cups.add_pdf_queue("pdfq");
    } else {
        ADD_FAILURE() << testing::kNoPdfQueueText;
    }

    const auto without_default = enumerate_installed_printers();
    ASSERT_TRUE(without_default.has_value()) << without_default.error();
    EXPECT_TRUE(std::ranges::none_of(*without_default, &InstalledPrinter::is_default));

    cups.set_default("rawq");
    const auto reply = testing::run_table_command("list_installed_printers", Json::object());
    ASSERT_TRUE(reply.ok) << reply.error;
    auto expected = Json::array({
        {{"name", "archivo"}, {"portName", "file:///dev/null"}, {"driverName", "Local Raw Printer"},
         {"connection", "virtual"}, {"isDefault", false}},
        {{"name", "cocina"}, {"portName", "ipp://127.0.0.1:9/ipp/print"}, {"driverName", "Local Raw Printer"},
         {"connection", "network"}, {"isDefault", false}},
        {{"name", "rawq"}, {"portName", raw_uri}, {"driverName", "Local Raw Printer"}, {"connection", "network"},
         {"isDefault", true}},
        {{"name", "ébano"}, {"portName", "serial:/dev/ttyS0?baud=9600"}, {"driverName", "Local Raw Printer"},
         {"connection", "other"}, {"isDefault", false}},
        {{"name", "Éxito"}, {"portName", "usb://EPSON/TM-T20II?serial=1"}, {"driverName", "Local Raw Printer"},
         {"connection", "usb"}, {"isDefault", false}},
    });
    if (cups.pdf_queues_available()) {
        expected.insert(expected.begin() + 2, Json{{"name", "pdfq"}, {"portName", "cups-pdf:/"},
                                                   {"driverName", "Generic CUPS-PDF Printer (w/ options)"},
                                                   {"connection", "virtual"}, {"isDefault", false}});
    }  // without a private mount namespace the file queue alone stands for the virtual kind
    EXPECT_EQ(reply.value, expected);
    EXPECT_EQ(reply.value.dump().find("secret"), std::string::npos);
    EXPECT_EQ(reply.value.dump().find("bob"), std::string::npos);
}

TEST(InstalledPrinters, EmptySpoolerAndSpoolerThatIsGone) {
    PrivateCups cups;
    const auto empty = testing::run_table_command("list_installed_printers", Json::object());
    ASSERT_TRUE(empty.ok) << empty.error;
    EXPECT_EQ(empty.value, Json::array());

    cups.stop();
    const auto gone = testing::run_table_command("list_installed_printers", Json::object());
    EXPECT_FALSE(gone.ok);
    EXPECT_EQ(gone.error, kSpoolerQueryText);
}

}  // namespace
}  // namespace orvix
