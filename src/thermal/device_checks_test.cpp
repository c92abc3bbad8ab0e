/*
 * Checks the ticket rule, the serial rules with their order, and the reading of serial options
 * from JSON. The first two tests call the check functions directly with tickets from ticket_of;
 * the last goes through read_arg with a call from serial_call, so it also fixes the full wording
 * of argument errors. Tables of cases drive most of it, with a trace naming the row that failed.
 */
#include "thermal/device_checks.hpp"

#include <gtest/gtest.h>

namespace orvix {
namespace {

using framework::Json;

// The lead bytes can be replaced to break the rule, and the guards let sizes 0 and 1 be built too.
TicketBytes ticket_of(std::size_t size, std::uint8_t first = 0x1B, std::uint8_t second = 0x40) {
    TicketBytes ticket(size, 'A');
    if (size > 0) ticket[0] = first;
    if (size > 1) ticket[1] = second;
    return ticket;
}

TEST(TicketRule, SizesAndTheLeadingReset) {
    // The sizes sit on both sides of each limit: 1 and 2, 65536 and 65537. The last two rows have
    // a good size but a wrong or swapped lead.
    const struct {
        TicketBytes ticket;
        bool accepted;
    } cases[] = {
        {ticket_of(2), true},
        {ticket_of(65536), true},
        {ticket_of(65537), false},
        {ticket_of(1), false},
        {ticket_of(0), false},
        {ticket_of(10, 0x1B, 0x41), false},
        {ticket_of(10, 0x40, 0x1B), false},
    };
    for (const auto& c : cases) {
        // Both ten-byte rows show the same trace, 10.
        SCOPED_TRACE(c.ticket.size());
        const auto checked = check_ticket(c.ticket);
        EXPECT_EQ(checked.has_value(), c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(checked.error(), kInvalidTicketText);
        }
    }
}

TEST(SerialPrintChecks, RulesInTheirOrder) {
    const auto good = ticket_of(16);
    auto eight_bit = ticket_of(16);
    // Above 0x7F and past the two lead bytes, so the ticket rule still passes and only the 7-bit
    // rule can object.
    eight_bit[5] = 0xE9;
    // Rows that break two rules fix the order: 14400 with 9 data bits must report the rate, and 9
    // data bits with a one-byte ticket must report the bits.
    const struct {
        const char* name;
        SerialOptions options;
        TicketBytes ticket;
        std::string_view error;  // empty when accepted
    } cases[] = {
        {"defaults", {9600, {}, {}, {}, {}}, good, ""},
        {"every rate of the list", {230400, 7, 2, SerialParity::odd, SerialFlowControl::software}, good, ""},
        {"common but unlisted rate", {14400, {}, {}, {}, {}}, good, kSerialBaudText},
        {"zero rate", {0, {}, {}, {}, {}}, good, kSerialBaudText},
        {"rate before bits", {14400, 9, 3, {}, {}}, good, kSerialBaudText},
        {"three stop bits", {9600, 8, 3, {}, {}}, good, kSerialBitsText},
        {"zero stop bits", {9600, 8, 0, {}, {}}, good, kSerialBitsText},
        {"six data bits", {9600, 6, {}, {}, {}}, good, kSerialBitsText},
        {"bits before ticket", {9600, 9, {}, {}, {}}, ticket_of(1), kSerialBitsText},
        {"ticket rule", {9600, 7, {}, {}, {}}, ticket_of(1), kInvalidTicketText},
        {"eight-bit byte with 7 bits", {9600, 7, {}, {}, {}}, eight_bit, kSevenBitTicketText},
        {"eight-bit byte with 8 bits", {9600, 8, {}, {}, {}}, eight_bit, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto checked = check_serial_print("COM3", c.options, c.ticket);
        if (c.error.empty()) {
            // The streamed text is evaluated only when the assertion fails, so error() is not
            // called on a result that holds a value.
            ASSERT_TRUE(checked.has_value()) << checked.error();
        } else {
            ASSERT_FALSE(checked.has_value());
            EXPECT_EQ(checked.error(), c.error);
        }
    }
    // The result is used unchecked because the first row above has already required the same
    // options and ticket to be accepted.
    const auto defaults = check_serial_print("COM3", {9600, {}, {}, {}, {}}, good);
    EXPECT_EQ(defaults->port_name, "COM3");
    EXPECT_EQ(defaults->data_bits, 8);
    EXPECT_EQ(defaults->stop_bits, 1);
    EXPECT_EQ(defaults->parity, SerialParity::none);
    EXPECT_EQ(defaults->flow_control, SerialFlowControl::none);
    // The worker receives parity and flow control as numbers.
    EXPECT_EQ(static_cast<int>(SerialParity::odd), 2);
    EXPECT_EQ(static_cast<int>(SerialFlowControl::hardware), 1);
}

// The responder discards its reply, since these tests look only at what read_arg returns.
framework::Invocation serial_call(const char* args) {
    return framework::Invocation{.command = "print_thermal_serial",
                                 .args = Json::parse(args),
                                 .label = "main",
                                 .window = nullptr,
                                 .responder = framework::Responder("print_thermal_serial", [](framework::Reply) {})};
}

TEST(SerialOptionArguments, EnumeratedFormsAndBitCounts) {
    using framework::read_arg;
    // The part shared by all refusals; rows where a name could be read append the found text to
    // it.
    const std::string parity_error =
        "invalid args `serialParity` for command `print_thermal_serial`: expected one of \"none\", \"even\", \"odd\"";
    // Absent and null both mean not chosen and are no error. Names match by exact case, so Even is
    // refused, and the numeric value 2 is not taken for odd.
    const struct {
        const char* args;
        std::optional<SerialParity> parity;
        std::string error;
    } cases[] = {
        {R"({})", std::nullopt, ""},
        {R"({"serialParity":null})", std::nullopt, ""},
        {R"({"serialParity":"even"})", SerialParity::even, ""},
        {R"({"serialParity":{"odd":null}})", SerialParity::odd, ""},
        {R"({"serialParity":"mark"})", std::nullopt, parity_error + ", found \"mark\""},
        {R"({"serialParity":"Even"})", std::nullopt, parity_error + ", found \"Even\""},
        {R"({"serialParity":{"odd":1}})", std::nullopt, parity_error},
        {R"({"serialParity":{"odd":null,"even":null}})", std::nullopt, parity_error},
        {R"({"serialParity":{}})", std::nullopt, parity_error},
        {R"({"serialParity":2})", std::nullopt, parity_error},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const auto parity = read_arg<std::optional<SerialParity>>(serial_call(c.args), "serialParity");
        if (c.error.empty()) {
            ASSERT_TRUE(parity.has_value()) << parity.error();
            // Compares optional with optional, so the rows expecting no choice are checked as
            // well.
            EXPECT_EQ(*parity, c.parity);
        } else {
            ASSERT_FALSE(parity.has_value());
            EXPECT_EQ(parity.error(), c.error);
        }
    }

    // Short keys show that the error quotes the argument's own key, and that flow control takes
    // the same two forms as parity.
    const auto flow = serial_call(R"({"a":"hardware","b":{"software":null},"c":"xon"})");
    EXPECT_EQ(*read_arg<std::optional<SerialFlowControl>>(flow, "a"), SerialFlowControl::hardware);
    EXPECT_EQ(*read_arg<std::optional<SerialFlowControl>>(flow, "b"), SerialFlowControl::software);
    EXPECT_EQ(read_arg<std::optional<SerialFlowControl>>(flow, "c").error(),
              "invalid args `c` for command `print_thermal_serial`: expected one of \"none\", \"hardware\", "
              "\"software\", found \"xon\"");

    // Each value would change if squeezed into eight unsigned bits: 256 would become 0, 7.5 would
    // lose its fraction and -1 would become 255. Reading must fail instead.
    const auto bits = serial_call(R"({"big":256,"fraction":7.5,"negative":-1})");
    for (const char* key : {"big", "fraction", "negative"}) {
        EXPECT_FALSE(read_arg<std::optional<std::uint8_t>>(bits, key).has_value()) << key;
    }
}

}  // namespace
}  // namespace orvix
