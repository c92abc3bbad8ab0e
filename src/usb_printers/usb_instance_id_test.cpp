/*
 * Checks the instance id in both directions: parsing accepts or refuses literal ids, and building
 * is compared with the exact id and then parsed again. The second step ties the two functions
 * together, since a built id that did not parse would keep a printer out of the list.
 */
#include "usb_printers/usb_instance_id.hpp"

#include <gtest/gtest.h>

namespace orvix {
namespace {

TEST(UsbInstanceId, ParseCases) {
    // Exactly at the serial limit; the row with one more 'S' has to fail.
    const std::string serial_200(200, 'S');
    // Rows with `parses` false leave the other fields at zero, and the loop does not read them.
    // The accepted rows show that prefixes match in any case while the serial keeps its own, and
    // that a segment holding '&' parses without a serial.
    const struct {
        std::string id;
        bool parses;
        std::uint16_t vendor;
        std::uint16_t product;
        std::optional<std::string> serial;
    } cases[] = {
        {"USB\\VID_0416&PID_5011\\ABC123", true, 0x0416, 0x5011, "ABC123"},
        {"usb\\vid_0416&pid_5011\\abc", true, 0x0416, 0x5011, "abc"},
        {"Usb\\Vid_04b8&Pid_0E28\\a_b-C", true, 0x04B8, 0x0E28, "a_b-C"},
        {"USB\\VID_0416&PID_5011&MI_00\\7&2a1b3c4d&0&0000", true, 0x0416, 0x5011, std::nullopt},
        {"USB\\VID_FFFF&PID_0000&mi_0f\\X", true, 0xFFFF, 0x0000, "X"},
        {"USB\\VID_0416&PID_5011\\" + serial_200, true, 0x0416, 0x5011, serial_200},
        {"USB\\VID_0416&PID_5011\\" + serial_200 + "S", false, 0, 0, {}},
        {"USB\\VID_0416&PID_5011&MI_0\\X", false, 0, 0, {}},
        {"USB\\VID_0416\\X", false, 0, 0, {}},
        {"USB\\VID_0416&PID_5011&MI_00&X\\X", false, 0, 0, {}},
        {"USB\\VID_416&PID_5011\\X", false, 0, 0, {}},
        {"USB\\VID_0416&PID_50111\\X", false, 0, 0, {}},
        {"USB\\VID_04G6&PID_5011\\X", false, 0, 0, {}},
        {"USB\\PID_5011&VID_0416\\X", false, 0, 0, {}},
        {"USBPRINT\\VID_0416&PID_5011\\X", false, 0, 0, {}},
        {"USB\\VID_0416&PID_5011\\X\\Y", false, 0, 0, {}},
        {"USB\\VID_0416&PID_5011\\", false, 0, 0, {}},
        {"USB\\VID_0416&PID_5011\\a b", false, 0, 0, {}},
        {"USB\\VID_0416&PID_5011\\a.b", false, 0, 0, {}},
        {"USB\\VID_0416&PID_5011\\ñ", false, 0, 0, {}},
        {"USB\\VID_0416&PID_5011\\a\tb", false, 0, 0, {}},
        {"USB\\VID_0416&PID_5011\\X\x7F", false, 0, 0, {}},
        {"/dev/usb/lp0", false, 0, 0, {}},
        {"", false, 0, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id.substr(0, 60));
        const auto parsed = parse_usb_instance_id(c.id);
        if (!c.parses) {
            ASSERT_FALSE(parsed.has_value());
            EXPECT_EQ(parsed.error(), kSelectUsbPrinterText);
            // A refused id has no value to compare, so the row ends here.
            continue;
        }
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(parsed->vendor_id, c.vendor);
        EXPECT_EQ(parsed->product_id, c.product);
        EXPECT_EQ(parsed->serial, c.serial);
    }
}

TEST(UsbInstanceId, BuildCasesParseBack) {
    // One byte over the limit, so the builder must fall back to the port.
    const std::string long_serial(201, 'L');
    // An empty serial, one with a dot and a space, one with '&' and one that is too long all lead
    // to a segment made from the port path. Their expected serial is therefore empty after parsing
    // back, although three of the devices did report one.
    const struct {
        UsbPrinterLocation location;
        std::string id;
        std::optional<std::string> serial;
    } cases[] = {
        {{0x0416, 0x5011, std::nullopt, "ABC123", "1-1"}, "USB\\VID_0416&PID_5011\\ABC123", "ABC123"},
        {{0x04B8, 0x0E28, std::uint8_t{1}, "Z9", "1-4"}, "USB\\VID_04B8&PID_0E28&MI_01\\Z9", "Z9"},
        {{0x0FE6, 0x811E, std::nullopt, "", "1-3.2"}, "USB\\VID_0FE6&PID_811E\\0&1-3_2", std::nullopt},
        {{0x0FE6, 0x811E, std::nullopt, "12.34 5", "2-1"}, "USB\\VID_0FE6&PID_811E\\0&2-1", std::nullopt},
        {{0x0FE6, 0x811E, std::nullopt, "A&B", "2-1"}, "USB\\VID_0FE6&PID_811E\\0&2-1", std::nullopt},
        {{0x0FE6, 0x811E, std::uint8_t{0xA}, long_serial, "3-1.1.4"}, "USB\\VID_0FE6&PID_811E&MI_0A\\0&3-1_1_4",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const auto id = build_usb_instance_id(c.location);
        EXPECT_EQ(id, c.id);
        const auto parsed = parse_usb_instance_id(id);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(parsed->vendor_id, c.location.vendor_id);
        EXPECT_EQ(parsed->product_id, c.location.product_id);
        // Compared with the row's own expectation and not with location.serial, because an
        // unusable serial is lost on purpose.
        EXPECT_EQ(parsed->serial, c.serial);
    }
}

}  // namespace
}  // namespace orvix
