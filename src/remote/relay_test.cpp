/*
 * Runs the relay command by name against a fake service and compares two views of the same call:
 * the reply its caller gets and the requests the service recorded. request_to builds a valid
 * argument, a test adjusts it, and relay passes it through the command runner, so argument reading
 * is exercised as well. Tests that need a special answer script it with service.fault before the
 * call. The time clamp is checked directly as a plain function, and the last test forks a child to
 * watch what the fake leaves on disk.
 */
#include "remote/relay.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "lib/operation_gate.hpp"
#include "remote/https_exchange.hpp"
#include "remote/service_url.hpp"
#include "testing/command_runner.hpp"
#include "testing/fake_service.hpp"

namespace orvix {
namespace {

using framework::Json;

// Fills in the required fields and leaves out the optional body. The 10,000 ms lies inside the
// 1,000 to 60,000 range, so the clamp leaves it as it is.
Json request_to(std::string path, std::string method = "GET") {
    return Json{{"path", std::move(path)}, {"method", std::move(method)}, {"headers", Json::object()},
                {"timeoutMs", 10'000}};
}

class RelayTest : public ::testing::Test {
protected:
    // Runs after refusals and failures as well as successes, so a path that returned while still
    // counted as active fails in the test that caused it.
    void TearDown() override { EXPECT_EQ(operation_gate_view().active, 0u); }

    framework::Reply relay(const Json& request) {
        return testing::run_table_command("quolvane_request", Json{{"request", request}}, "com.quolvane.zelto");
    }

    std::size_t sent() { return service.requests().size(); }

    // GoogleTest builds a new fixture for each test, so requests().at(0) is the first request of
    // the current test.
    testing::FakeService service;
};

TEST_F(RelayTest, HeadersPassExactlyAsWritten) {
    auto request = request_to("/api/mobile/pos/orders", "POST");
    request["headers"] = Json{{"X-Device-Id", "dev-1"},        {"AUTHORIZATION", "Bearer abc.def"},
                              {"accept", "application/json"}, {"Idempotency-Key", "zelto:42"},
                              {"Content-Type", "application/json"}, {"x-tenant-id", ""},
                              {"X-Device-Name", "Caja Norte ñ"}};
    // These are 12 bytes, the bodyBytes value expected in the reply below.
    request["body"] = R"({"lines":[]})";
    const auto reply = relay(request);
    ASSERT_TRUE(reply.ok) << reply.error;
    // Comparing the dumped text also fixes the key order, status before body. The service's own
    // JSON stays a string, hence the escaped quotes.
    EXPECT_EQ(reply.value.dump(), R"({"status":200,"body":"{\"method\":\"POST\",\"path\":\"/api/mobile/pos/orders\",\"bodyBytes\":12}"})");

    const auto recorded = service.requests().at(0);
    std::set<std::string> names;
    // rawHeaders alternates name and value, so a step of two visits the names in the spelling that
    // was sent. The set ignores order and repeats.
    for (std::size_t i = 0; i < recorded["rawHeaders"].size(); i += 2) names.insert(recorded["rawHeaders"][i]);
    EXPECT_EQ(names, (std::set<std::string>{"Host", "Content-Length", "X-Device-Id", "AUTHORIZATION", "accept",
                                            "Idempotency-Key", "Content-Type", "x-tenant-id", "X-Device-Name"}));
    // The lookup uses lower case although the header went out in capitals. A list of exactly one
    // value also shows that it was sent once.
    EXPECT_EQ(testing::recorded_header(recorded, "authorization"), std::vector<std::string>{"Bearer abc.def"});
    // An empty value must still travel as a header: one empty string is expected, not an empty
    // list.
    EXPECT_EQ(testing::recorded_header(recorded, "x-tenant-id"), std::vector<std::string>{""});
    EXPECT_EQ(testing::recorded_header(recorded, "x-device-name"), std::vector<std::string>{"Caja Norte ñ"});
    EXPECT_EQ(recorded["body"], R"({"lines":[]})");

    // Nothing is added on its own: no Accept, content type, agent or Expect.
    ASSERT_TRUE(relay(request_to("/api/x")).ok);
    EXPECT_EQ(service.requests().at(1)["rawHeaders"], (Json{"Host", "api.quolvane.example"}));
}

TEST_F(RelayTest, SendsTheNormalisedUrl) {
    ASSERT_TRUE(relay(request_to("/api/café/{x}?q=ñ'&next=../b")).ok);
    // Path and query follow different encoding sets: braces are encoded in the path, the
    // apostrophe in the query (%27). The ñ becomes its two UTF-8 bytes, %C3%B1. After the question
    // mark "../b" is plain text and stays.
    EXPECT_EQ(service.requests().at(0)["url"], "/api/caf%C3%A9/%7Bx%7D?q=%C3%B1%27&next=../b");
}

TEST_F(RelayTest, RefusalsSendNothing) {
    const auto with_header = [](std::string name, std::string value) {
        auto request = request_to("/api/x");
        request["headers"][name] = value;
        return request;
    };
    // JSON keys are case-sensitive, so two spellings of one name survive as two entries and the
    // duplicate reaches the relay.
    const auto twice = [](std::string first, std::string second) {
        auto request = request_to("/api/x");
        request["headers"][first] = "Bearer a";
        request["headers"][second] = "Bearer b";
        return request;
    };
    auto with_method = [](std::string method) { return request_to("/api/x", std::move(method)); };
    auto oversized = request_to("/api/x", "POST");
    // 32,000,001 bytes, one more than the limit; LimitsAtTheBoundary covers the accepted side.
    oversized["body"] = std::string(kMaxRelayBodyBytes + 1, 'a');

    // Each row breaks one rule and keeps the rest valid, so the text tells which check refused it.
    // The NUL row needs the explicit length 3, because a plain literal would end at the NUL and
    // send just "a". The non-ASCII row has a letter that A-Z folding leaves alone, so the name
    // matches no allowed header.
    const struct {
        const char* label;
        Json request;
        std::string_view error;
    } cases[] = {
        {"cookie", with_header("Cookie", "a=b"), kHeaderRefusedText},
        {"forwarded", with_header("X-Forwarded-For", "1.2.3.4"), kHeaderRefusedText},
        {"CR LF in value", with_header("X-Device-Id", "a\r\nCookie: b"), kHeaderRefusedText},
        {"LF in name", with_header("X-Device-Id\nCookie", "b"), kHeaderRefusedText},
        {"NUL in value", with_header("X-Device-Id", std::string("a\0b", 3)), kHeaderRefusedText},
        {"tab in value", with_header("accept", "a\tb"), kHeaderRefusedText},
        {"non-ASCII name", with_header("X-DEVİCE-ID", "a"), kHeaderRefusedText},
        {"one name in two cases", twice("Authorization", "authorization"), kHeaderRefusedText},
        {"one name in two mixed cases", twice("X-Device-Id", "x-DEVICE-id"), kHeaderRefusedText},
        {"lower-case method", with_method("get"), kMethodRefusedText},
        {"OPTIONS", with_method("OPTIONS"), kMethodRefusedText},
        {"encoded dots", request_to("/api/%2e%2e/admin"), kInvalidServicePathText},
        {"encoded slash", request_to("/api/a%2Fb"), kInvalidServicePathText},
        {"backslash", request_to("/api/a\\b"), kInvalidServicePathText},
        {"control character", request_to("/api/a\r\nHost: evil"), kInvalidServicePathText},
        {"outside /api/", request_to("/API/x"), kInvalidServicePathText},
        {"oversized body", oversized, kRequestTooLargeText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto reply = relay(c.request);
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.error, c.error);
    }
    // The record grows over the whole loop, so one count at the end covers all the rows.
    EXPECT_EQ(sent(), 0u);
}

TEST_F(RelayTest, ArgumentErrorsAreTheFrameworkText) {
    auto negative = request_to("/api/x");
    // timeout_ms is unsigned and whole, so -1 and 0.5 have to fail while the argument is read,
    // before any clamping.
    negative["timeoutMs"] = -1;
    auto fraction = request_to("/api/x");
    fraction["timeoutMs"] = 0.5;
    auto numeric_body = request_to("/api/x");
    numeric_body["body"] = 5;
    auto missing = request_to("/api/x");
    // headers is required even when there are none to send; request_to passes an empty object for
    // that reason.
    missing.erase("headers");
    for (const auto& request : {negative, fraction, numeric_body, missing}) {
        const auto reply = relay(request);
        EXPECT_FALSE(reply.ok);
        // Just the prefix is compared, since the detail after it differs from case to case.
        EXPECT_TRUE(reply.error.starts_with("invalid args `request` for command `quolvane_request`: ")) << reply.error;
    }
    EXPECT_EQ(sent(), 0u);
}

TEST_F(RelayTest, RefusedWhileAnUpdateInstalls) {
    // The local keeps the hold during the relay call and is destroyed when the test body ends,
    // before TearDown reads the gate.
    auto hold = take_install_hold();
    ASSERT_TRUE(hold);
    EXPECT_EQ(relay(request_to("/api/x")).error, kUpdateInstallingText);
    EXPECT_EQ(sent(), 0u);
}

TEST_F(RelayTest, LimitsAtTheBoundary) {
    // 32 MB each way over TLS under the sanitizers: without a time limit a
    // busy machine cannot turn the boundary into a time-out.
    service.lift_time_limits(true);
    auto largest = request_to("/api/upload", "PUT");
    // The limit is inclusive: exactly 32,000,000 bytes must arrive complete.
    largest["body"] = std::string(kMaxRelayBodyBytes, 'a');
    const auto sent_largest = relay(largest);
    ASSERT_TRUE(sent_largest.ok) << sent_largest.error;
    EXPECT_EQ(service.requests().at(0)["bodyBytes"], kMaxRelayBodyBytes);

    const auto big = request_to("/api/big");
    // With an announced length the size is known before the body; in chunks it shows only as bytes
    // arrive. The limit must hold for both.
    for (const bool announce : {true, false}) {
        SCOPED_TRACE(announce ? "announced length" : "chunked");
        service.fault({{"path", "/api/big"}, {"mode", "size"}, {"bytes", kMaxReplyBytes}, {"announce", announce}});
        const auto exact = relay(big);
        ASSERT_TRUE(exact.ok) << exact.error;
        EXPECT_EQ(exact.value["body"].get_ref<const std::string&>().size(), kMaxReplyBytes);

        // One byte more must give the error, not a body cut to the limit.
        service.fault({{"path", "/api/big"}, {"mode", "size"}, {"bytes", kMaxReplyBytes + 1}, {"announce", announce}});
        EXPECT_EQ(relay(big).error, kReplyTooLargeText);
    }
}

// Zero is raised to one second and does not mean "no limit". 999 and 1,001 sit on either side of
// the lower bound, and 120,000 comes down to 60,000.
TEST(RelayTimeLimit, IsClamped) {
    EXPECT_EQ(relay_time_limit(0).count(), 1'000);
    EXPECT_EQ(relay_time_limit(999).count(), 1'000);
    EXPECT_EQ(relay_time_limit(1'001).count(), 1'001);
    EXPECT_EQ(relay_time_limit(120'000).count(), 60'000);
}

// A reply with any of these statuses counts as a successful command, and judging it is left to the
// caller. The body is passed on as text, even when it is HTML or empty.
TEST_F(RelayTest, StatusesAndBodiesPassUnjudged) {
    const struct {
        Json fault;
        std::string expected;
    } cases[] = {
        {{{"mode", "reply"}, {"status", 302}, {"headers", {{"location", "https://api.quolvane.example/api/elsewhere"}}},
          {"body", "movido"}},
         R"({"status":302,"body":"movido"})"},
        {{{"mode", "reply"}, {"status", 500}, {"body", "<html>Error</html>"}}, R"({"status":500,"body":"<html>Error</html>"})"},
        {{{"mode", "reply"}, {"status", 204}}, R"({"status":204,"body":""})"},
        {{{"mode", "unparsable"}}, R"({"status":200,"body":"<html>Servicio en mantenimiento</html>"})"},
    };
    for (auto c : cases) {
        c.fault["path"] = "/api/x";
        service.fault(c.fault);
        const auto reply = relay(request_to("/api/x"));
        ASSERT_TRUE(reply.ok) << reply.error;
        EXPECT_EQ(reply.value.dump(), c.expected);
    }
    // The redirect was not followed.
    EXPECT_EQ(service.control("GET", "/counts")["paths"], (Json{{"/api/x", 4}}));
}

// Only the stall meets the time limit, whenever it fires; the other faults
// answer without one, so a slow machine only makes them slower. The stall
// comes last: one the time limit ended before it was reached stays unused.
TEST_F(RelayTest, TransportFailures) {
    // A row with timed set runs with the time limit in force. The non-UTF-8 body is given in
    // base64 because JSON text cannot carry such bytes directly.
    const struct {
        const char* label;
        Json fault;
        bool timed;
        std::string_view error;
    } cases[] = {
        {"cut inside the body", {{"mode", "cut"}}, false, kReplyInterruptedText},
        {"dropped connection", {{"mode", "drop"}}, false, kRelayNotSentText},
        {"reply lost after applying", {{"mode", "lost-reply"}}, false, kRelayNotSentText},
        {"not UTF-8", {{"mode", "reply"}, {"bodyBase64", "/w=="}}, false, kReplyNotUtf8Text},
        {"stall before the reply", {{"mode", "stall"}, {"phase", "head"}}, true, kRelayTimedOutText},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.label);
        c.fault["path"] = "/api/x";
        service.fault(c.fault);
        // Set again for each row, so the final row gets its limit back after the untimed ones.
        service.lift_time_limits(!c.timed);
        auto request = request_to("/api/x");
        request["timeoutMs"] = 0;  // clamped to one second
        EXPECT_EQ(relay(request).error, c.error);
    }
}

TEST_F(RelayTest, UntrustedCertificateIsRefused) {
    setenv("QUOLVANE_TEST_SERVICE_CA", service.untrusted_ca().c_str(), 1);
    EXPECT_EQ(relay(request_to("/api/x")).error, kRelayNotSentText);
    // An empty count shows that the connection ended before an HTTP request got through, which is
    // what the not-sent text tells the user.
    EXPECT_EQ(service.control("GET", "/counts")["paths"], Json::object());
}

// A test that dies without unwinding (killed, or timed out by the runner)
// leaves neither the fake's keys nor its folder behind.
TEST(FakeServiceFolder, NoKeyWhileRunningAndNothingLeftWhenTheTestIsKilled) {
    // Carries the folder path from the child, which owns the service, to the parent, which
    // inspects the folder.
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    const pid_t test = fork();
    ASSERT_GE(test, 0);
    // The child must leave through _exit or the signal: returning would run the remaining tests a
    // second time in a copied process.
    if (test == 0) {
        close(channel[0]);
        testing::FakeService service;
        const auto folder = std::filesystem::path(service.ca()).parent_path().string() + "\n";
        if (write(channel[1], folder.data(), folder.size()) != static_cast<ssize_t>(folder.size())) _exit(1);
        pause();  // killed here
        _exit(1);
    }
    // While the parent held its own write end open, a child that died before writing would leave
    // the read below waiting forever.
    close(channel[1]);
    std::string folder;
    char c = 0;
    while (read(channel[0], &c, 1) == 1 && c != '\n') folder += c;
    close(channel[0]);
    ASSERT_FALSE(folder.empty());

    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path().filename());
    // directory_iterator gives no fixed order, so the names are sorted before the comparison.
    std::ranges::sort(files);
    EXPECT_EQ(files, (std::vector<std::string>{"ca.pem", "untrusted-ca.pem"}));

    // SIGKILL cannot be caught, so no destructor runs in the child and the folder has to be
    // removed some other way. waitpid then collects the dead child.
    kill(test, SIGKILL);
    waitpid(test, nullptr, 0);
    // Removal may come a little after the death, so the folder is polled every 20 ms for up to ten
    // seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::filesystem::exists(folder) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(std::filesystem::exists(folder)) << folder;
}

}  // namespace
}  // namespace orvix
