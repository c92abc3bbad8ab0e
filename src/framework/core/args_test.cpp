/*
 * Pins down the argument readers by parsing small JSON literals into a call and comparing both the
 * values and the complete error texts. Any change of wording in the readers or in the text around
 * them therefore fails here.
 */
#include "framework/core/args.hpp"

#include <gtest/gtest.h>

namespace framework {
namespace {

// Only the command and arguments matter to read_arg, so the window is null and the responder drops
// its reply. Each literal must be valid JSON, or the parse throws before anything is tested.
Invocation call_with(const char* args) {
    return Invocation{.command = "save_scoped_state",
                      .args = Json::parse(args),
                      .label = "main",
                      .window = nullptr,
                      .responder = Responder("save_scoped_state", [](Reply) {})};
}

TEST(ReadArg, UnsignedSixtyFourBitCases) {
    struct Case {
        const char* args;
        const char* error;  // empty when the value is accepted
        std::uint64_t value;
    };
    const std::string prefix = "invalid args `expectedRevision` for command `save_scoped_state`: ";
    // The accepted cases are both ends of the range, 0 and 2^64-1. One past the top no longer fits
    // an integer, so the parser yields a float and the message shows it as 1.8446744073709552e+19.
    const Case cases[] = {
        {R"({"expectedRevision":0})", "", 0},
        {R"({"expectedRevision":18446744073709551615})", "", 18446744073709551615ull},
        {R"({})", "missing required key", 0},
        {R"({"expectedRevision":null})", "expected an integer from 0 to 18446744073709551615", 0},
        {R"({"expectedRevision":"1"})", "expected an integer from 0 to 18446744073709551615", 0},
        {R"({"expectedRevision":-1})", "expected an integer from 0 to 18446744073709551615, found -1", 0},
        {R"({"expectedRevision":1.5})", "expected an integer from 0 to 18446744073709551615, found 1.5", 0},
        {R"({"expectedRevision":2.0})", "expected an integer from 0 to 18446744073709551615, found 2.0", 0},
        {R"({"expectedRevision":18446744073709551616})",
         "expected an integer from 0 to 18446744073709551615, found 1.8446744073709552e+19", 0},
        {R"([1])", "missing required key", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const auto value = read_arg<std::uint64_t>(call_with(c.args), "expectedRevision");
        // `error` holds only the reason, and the shared prefix is added on comparison. The fatal
        // assertions keep the code from reading a value or error that is absent, and the first to
        // fail ends the whole test.
        if (std::string(c.error).empty()) {
            ASSERT_TRUE(value.has_value()) << value.error();
            EXPECT_EQ(*value, c.value);
        } else {
            ASSERT_FALSE(value.has_value());
            EXPECT_EQ(value.error(), prefix + c.error);
        }
    }
}

TEST(ReadArg, NarrowIntegersStringsBooleansAndOptionals) {
    const auto call = call_with(R"({"port":65536,"host":"h","flag":true,"bits":null,"n":7})");
    EXPECT_EQ(read_arg<std::uint16_t>(call, "port").error(),
              "invalid args `port` for command `save_scoped_state`: expected an integer from 0 to 65535, found 65536");
    EXPECT_EQ(*read_arg<std::string>(call, "host"), "h");
    EXPECT_EQ(read_arg<std::string>(call, "flag").error(),
              "invalid args `flag` for command `save_scoped_state`: expected a string");
    EXPECT_TRUE(*read_arg<bool>(call, "flag"));
    // Null and an absent key both give an empty optional, while a present value of the wrong type,
    // as for "host" below, is still an error.
    EXPECT_EQ(*read_arg<std::optional<std::uint8_t>>(call, "bits"), std::nullopt);
    EXPECT_EQ(*read_arg<std::optional<std::uint8_t>>(call, "absent"), std::nullopt);
    EXPECT_EQ(*read_arg<std::optional<std::uint8_t>>(call, "n"), 7);
    EXPECT_FALSE(read_arg<std::optional<std::uint8_t>>(call, "host").has_value());
}

TEST(ReadArg, ByteVectors) {
    const auto call = call_with(R"({"data":[27,64,0,255],"empty":[],"big":[256],"minus":[-1],"frac":[1.5],"text":"AA"})");
    EXPECT_EQ(*read_arg<std::vector<std::uint8_t>>(call, "data"), (std::vector<std::uint8_t>{27, 64, 0, 255}));
    EXPECT_TRUE(read_arg<std::vector<std::uint8_t>>(call, "empty")->empty());
    // Each key fails for a different reason: one above the limit, negative, fractional, and not an
    // array. All four must give the same text.
    for (const char* key : {"big", "minus", "frac", "text"}) {
        EXPECT_EQ(read_arg<std::vector<std::uint8_t>>(call, key).error(),
                  std::string("invalid args `") + key +
                      "` for command `save_scoped_state`: expected an array of integers from 0 to 255");
    }
}

}  // namespace
}  // namespace framework
