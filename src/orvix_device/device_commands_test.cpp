/*
 * Drives the device commands through the real command table against a fake service and a test
 * keyring. The base fixture starts each test unpaired and lets it compare three things: the reply
 * the page gets, the requests the service received and the secret left in the keyring. A derived
 * fixture pairs first and then exercises the terminal-order calls, which all travel inside the
 * forwarded-request envelope. Faults are planted in the service ahead of the call they should hit.
 * Several tests count requests afterwards to prove that a refusal sent nothing or that a failure
 * was not repeated.
 */
#include "orvix_device/device_commands.hpp"

#include <gtest/gtest.h>

#include "command_table.hpp"
#include "lib/operation_gate.hpp"
#include "orvix_device/credential.hpp"
#include "orvix_device/device_exchange.hpp"
#include "orvix_device/identity.hpp"
#include "testing/command_runner.hpp"
#include "testing/fake_service.hpp"
#include "testing/keyring.hpp"

namespace orvix {
namespace {

using framework::Json;

using testing::kDeviceCredentialService;
using testing::kDeviceCredentialUser;
// Twelve characters, all within the pairing alphabet; the fake service is set up with this code
// and one other.
const std::string kCode = "0123456789AB";

Json device_request(std::string path, std::string method = "GET", Json body = nullptr) {
    Json request{{"deviceDocumentId", "orvix-1"}, {"path", std::move(path)}, {"method", std::move(method)}};
    // A null body leaves the member out altogether, which is how the PUT without a body is built.
    if (!body.is_null()) request["body"] = std::move(body);
    return request;
}

class DeviceCommandsTest : public ::testing::Test {
protected:
    // The keyring entry outlives a single test, so without this a test could start with the
    // identity an earlier one stored.
    void SetUp() override { testing::clear_secret(kDeviceCredentialService, kDeviceCredentialUser); }
    // Runs after each test, including those that end in an error: no command may leave an
    // operation counted as active in the gate.
    void TearDown() override { EXPECT_EQ(operation_gate_view().active, 0u); }

    // The identifier decides which application the command believes it runs in; one test passes
    // another to see the device commands refused.
    framework::Reply call(std::string_view command, Json args = Json::object(),
                          std::string identifier = "com.quolvane.orvix") {
        return testing::run_table_command(command, std::move(args), std::move(identifier));
    }

    framework::Reply activate(std::string code, std::string name) {
        return call("orvix_device_activate", Json{{"code", std::move(code)}, {"name", std::move(name)}});
    }

    Json reply_body(const framework::Reply& reply) {
        EXPECT_TRUE(reply.ok) << reply.error;
        // The service's body arrives as text inside the reply value, so it needs a parse of its
        // own.
        return Json::parse(reply.value["body"].get<std::string>());
    }

    // Counts what reached the service, activation included, so a test that has paired does not
    // start from zero.
    std::size_t sent() { return service.requests().size(); }

    // Knows two codes, which lets the racing test activate twice without the second attempt
    // failing for an unknown code.
    testing::FakeService service{{kCode, "ABCDEFGHJKMN"}};
};

TEST_F(DeviceCommandsTest, PairThenStatusContextAndRequest) {
    // Before pairing, status succeeds with a null id while the other two commands fail, and none
    // of the three contacts the service.
    EXPECT_EQ(call("orvix_device_status").value.dump(), R"({"configured":false,"installationId":null})");
    EXPECT_EQ(call("orvix_device_context").error, kNotPairedText);
    EXPECT_EQ(call("orvix_device_request", {{"request", device_request("/api/mobile/pos/products")}}).error,
              kNotPairedText);
    EXPECT_EQ(sent(), 0u);

    // The padding around the name must be gone from both the request body and the name the service
    // returns.
    const auto activated = activate(kCode, "  Caja 1  ");
    ASSERT_TRUE(activated.ok) << activated.error;
    EXPECT_EQ(activated.value["status"], 200);
    const Json device = reply_body(activated)["data"];
    const auto stored = parse_orvix_credential(*testing::look_up_secret(kDeviceCredentialService, kDeviceCredentialUser));
    ASSERT_TRUE(stored);
    // The id in the service's answer must be the one in the keyring, which shows that what was
    // sent is also what was kept.
    EXPECT_EQ(device["installationId"], stored->installation_id);
    EXPECT_EQ(device["name"], "Caja 1");
    // Requests are read by position: 0 is the activation, 1 the context and 2 the forwarded call.
    // Status sends none, so an extra request anywhere would shift these numbers.
    const auto activation = service.requests().at(0);
    EXPECT_EQ(Json::parse(activation["body"].get<std::string>()),
              (Json{{"code", kCode}, {"name", "Caja 1"}, {"installationId", stored->installation_id},
                    {"credential", stored->secret}}));
    // At this point the service does not know the terminal yet, so the secret goes in the body and
    // no authorization header is sent.
    EXPECT_TRUE(testing::recorded_header(activation, "authorization").empty());

    const auto status = call("orvix_device_status");
    EXPECT_EQ(status.value, (Json{{"configured", true}, {"installationId", stored->installation_id}}));

    const auto context = call("orvix_device_context");
    ASSERT_EQ(context.value["status"], 200) << context.value.dump();
    EXPECT_EQ(reply_body(context)["device"]["documentId"], device["documentId"]);

    auto products = device_request("/api/mobile/pos/products?page=1&pageSize=100");
    // Replaces the helper's placeholder id with the one the service issued at activation.
    products["deviceDocumentId"] = device["documentId"];
    const auto listed = call("orvix_device_request", {{"request", products}});
    ASSERT_EQ(listed.value["status"], 200) << listed.value.dump();
    EXPECT_EQ(reply_body(listed)["data"].size(), 5u);

    const auto pos = service.requests().at(2);
    // The outer URL is the fixed endpoint; the page's own path appears only inside the body,
    // compared at the end of the test.
    EXPECT_EQ(pos["url"], "/api/orvix/pos");
    // Comparing with a one-element list also proves that the header is not sent twice.
    EXPECT_EQ(testing::recorded_header(pos, "authorization"),
              std::vector<std::string>{"Bearer " + orvix_device_token(*stored)});
    // Names and values alternate in one flat list, which pins the set of headers, their order and
    // their spelling. A header added by the HTTP layer would fail here.
    EXPECT_EQ(pos["rawHeaders"], (Json{"Host", "api.quolvane.example", "Accept", "application/json", "Cache-Control",
                                       "no-store", "Authorization", "Bearer " + orvix_device_token(*stored),
                                       "Content-Type", "application/json", "Content-Length",
                                       std::to_string(pos["bodyBytes"].get<int>())}));
    EXPECT_EQ(Json::parse(pos["body"].get<std::string>()), products);
}

TEST_F(DeviceCommandsTest, TheServiceChecksTheBearerToken) {
    ASSERT_TRUE(activate(kCode, "Caja 1").ok);
    // Another valid identity in the store: the service no longer knows the terminal.
    const auto other = new_orvix_credential();
    // Overwrites the identity left by the activation, so the next token is well formed but belongs
    // to no terminal the service has paired.
    testing::plant_secret(kDeviceCredentialService, kDeviceCredentialUser, serialize_orvix_credential(*other).value());
    const auto refused = call("orvix_device_context");
    // The refusal is the service's, not the command's: the command succeeds and hands over the 401
    // for the page to interpret.
    ASSERT_TRUE(refused.ok) << refused.error;
    EXPECT_EQ(refused.value["status"], 401);
    EXPECT_EQ(reply_body(refused)["error"], "Este Orvix no está vinculado.");
}

// Covers lower-case letters, the excluded letter I, codes of 11 and 13 characters, a name of 81
// characters, blank names and control characters. U+0085 at the end of a name takes two bytes in
// UTF-8 and counts as a control character.
TEST_F(DeviceCommandsTest, ActivationChecksSendAndStoreNothing) {
    const struct {
        std::string code;
        std::string name;
    } refused[] = {
        {"0123456789ab", "Caja"},       {"0123456789AI", "Caja"},          {"0123456789A", "Caja"},
        {"0123456789ABC", "Caja"},      {kCode, std::string(81, 'x')},   {kCode, "    "},
        {kCode, "Caja\t1"},             {kCode, ""},                       {kCode, "Caja\xC2\x85"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.code + "|" + c.name);
        EXPECT_EQ(activate(c.code, c.name).error, kActivationRefusedText);
    }
    EXPECT_EQ(sent(), 0u);
    // The check runs before an identity is created, so a mistyped code must not leave a secret
    // behind.
    EXPECT_FALSE(testing::look_up_secret(kDeviceCredentialService, kDeviceCredentialUser));

    // 80 characters, one of them accented (two bytes).
    const std::string longest = "é" + std::string(79, 'x');
    // The name is 81 bytes but 80 code points, so it passes only if the limit counts code points.
    EXPECT_EQ(check_activation(kCode, longest), longest);
    EXPECT_EQ(check_activation(kCode, "  " + longest + "  "), longest);
    // The added x makes 81 code points after trimming, one too many; the spaces outside it do not
    // count.
    EXPECT_FALSE(check_activation(kCode, "  x" + longest + "  "));
    // U+3000 and U+00A0 are spaces outside ASCII, and trimming has to remove them as well.
    EXPECT_EQ(check_activation("ABCDEFGHJKMN", "\xE3\x80\x80 Caja 1\xC2\xA0"), "Caja 1");
}

TEST_F(DeviceCommandsTest, DeviceRequestRuleTable) {
    // The last segment uses each kind of character an order id may hold: letters, digits, an
    // underscore and a hyphen.
    const std::string order_path = "/api/mobile/pos/orders/ord_12-a";
    const Json cancel{{"order_status", "canceled"}};
    // Some rows sit right at a limit. "/api/mobile" is 11 bytes, one under the minimum, and the
    // prefix plus 1989 letters is 12 + 1989 = 2001, one over the maximum. Dots are refused in the
    // path but allowed after the question mark. The PUT with a query fails because '?' cannot be
    // part of an order id.
    const struct {
        const char* label;
        Json request;
        bool allowed;
    } cases[] = {
        {"the prefix itself", device_request("/api/mobile/"), true},
        {"dots after the query", device_request("/api/mobile/pos/products?next=../x"), true},
        {"POST with any body", device_request("/api/mobile/pos/orvix", "POST", {{"a", 1}}), true},
        {"cancel an order", device_request(order_path, "PUT", cancel), true},
        {"lower-case method", device_request("/api/mobile/pos/x", "get"), false},
        {"PATCH", device_request("/api/mobile/pos/x", "PATCH"), false},
        {"DELETE", device_request("/api/mobile/pos/x", "DELETE"), false},
        {"11 bytes", device_request("/api/mobile"), false},
        {"other prefix", device_request("/api/orvix/pos/x"), false},
        {"longer than 2000 bytes", device_request("/api/mobile/" + std::string(1989, 'a')), false},
        {"%2E%2E", device_request("/api/mobile/%2E%2E/admin"), false},
        {"%2e%2e", device_request("/api/mobile/%2e%2e/admin"), false},
        {"%2f", device_request("/api/mobile/a%2fb"), false},
        {"single dot segment", device_request("/api/mobile/./x"), false},
        {"backslash", device_request("/api/mobile/a\\b"), false},
        {"fragment", device_request("/api/mobile/a#b"), false},
        {"control character", device_request("/api/mobile/a\x7f"), false},
        {"C1 control character", device_request("/api/mobile/a\xC2\x9B"), false},
        {"PUT with a second member", device_request(order_path, "PUT", {{"order_status", "canceled"}, {"x", 1}}), false},
        {"PUT spelled cancelled", device_request(order_path, "PUT", {{"order_status", "cancelled"}}), false},
        {"PUT without a body", device_request(order_path, "PUT"), false},
        {"PUT with a query", device_request(order_path + "?x=1", "PUT", cancel), false},
        {"PUT elsewhere", device_request("/api/mobile/pos/products/p1", "PUT", cancel), false},
        {"empty device id", [] { auto r = device_request("/api/mobile/x"); r["deviceDocumentId"] = ""; return r; }(), false},
        {"device id with a dot", [] { auto r = device_request("/api/mobile/x"); r["deviceDocumentId"] = "a.b"; return r; }(), false},
    };
    // Unpaired, so an allowed request stops at the identity and a refused one before it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto reply = call("orvix_device_request", {{"request", c.request}});
        // Both outcomes are errors, so the text is what tells them apart: not paired means the
        // rule let the request through.
        EXPECT_EQ(reply.error, c.allowed ? kNotPairedText : kDeviceRequestRefusedText);
    }
    EXPECT_EQ(sent(), 0u);
}

TEST_F(DeviceCommandsTest, MalformedRequestIsTheFrameworkText) {
    auto extra = device_request("/api/mobile/x");
    extra["headers"] = Json::object();
    auto missing = device_request("/api/mobile/x");
    missing.erase("path");
    // One request for each kind of failure: an unknown member, a missing one and a value that is
    // not an object.
    for (const auto& request : {extra, missing, Json("text")}) {
        const auto reply = call("orvix_device_request", {{"request", request}});
        // Only the framework's opening words are compared, so the detail after them may be
        // reworded freely.
        EXPECT_TRUE(reply.error.starts_with("invalid args `request` for command `orvix_device_request`: "))
            << reply.error;
    }
}

TEST_F(DeviceCommandsTest, RegisterApplicationHoldsNoIdentity) {
    // The same commands under the other application's identifier must fail, even status, which
    // otherwise works without an identity.
    EXPECT_EQ(call("orvix_device_status", Json::object(), "com.quolvane.zelto").error, kNotOrvixText);
    EXPECT_EQ(call("orvix_device_activate", {{"code", kCode}, {"name", "Caja"}}, "com.quolvane.zelto").error,
              kNotOrvixText);
    EXPECT_EQ(sent(), 0u);
    // The activation used a valid code and name, so the application check alone has to keep the
    // identity from being stored.
    EXPECT_FALSE(testing::look_up_secret(kDeviceCredentialService, kDeviceCredentialUser));
}

TEST_F(DeviceCommandsTest, RacingActivationsShareOneIdentity) {
    testing::ReplyLog log;
    {
        // The application and the table live in this inner scope, and the tasks use both: one by
        // reference, the other through the iterator. The join has to stay inside the scope as
        // well.
        framework::Application app(testing::test_config(), nullptr);
        const auto table = command_table();
        const auto row = std::ranges::find(table, "orvix_device_activate", &CommandRow::name);
        // Two different valid codes, so the service has no reason of its own to treat the second
        // activation as a repeat.
        for (const char* code : {"0123456789AB", "ABCDEFGHJKMN"}) {
            auto invocation = testing::make_call("orvix_device_activate", Json{{"code", code}, {"name", "Caja"}},
                                                 log.responder("orvix_device_activate"));
            app.runtime().spawn([row, &app, invocation = std::move(invocation)] { run_command(*row, app, invocation); });
        }
        // Waits for both commands; the replies and the keyring are read only after this.
        app.runtime().join();
    }
    const auto replies = log.replies();
    ASSERT_EQ(replies.size(), 2u);
    const auto stored = parse_orvix_credential(*testing::look_up_secret(kDeviceCredentialService, kDeviceCredentialUser));
    ASSERT_TRUE(stored);
    for (const auto& request : service.requests()) {
        // Whichever task came first, both requests must carry the identity that ended up stored.
        // Had each task created its own, one would differ here.
        EXPECT_EQ(Json::parse(request["body"].get<std::string>())["installationId"], stored->installation_id);
    }
    // Two codes but one installation id, so the service lists a single device.
    EXPECT_EQ(service.control("GET", "/devices").size(), 1u);
}

TEST_F(DeviceCommandsTest, RepliesPassUnjudgedAndFailuresAreNamed) {
    // No case here is a time-out: 32 MB over TLS under the sanitizers may take a busy machine longer than
    // the exchange's limit.
    service.lift_time_limits(true);
    ASSERT_TRUE(activate(kCode, "Caja 1").ok);
    // An empty expected text on a successful case means that only the body's size is checked,
    // since printing the largest body would be useless. The limit itself is accepted and one byte
    // more is refused.
    const struct {
        const char* label;
        Json fault;
        std::string expected;  // the reply, or the error text
        bool ok;
    } cases[] = {
        {"401", {{"mode", "reply"}, {"status", 401}, {"body", R"({"error":"no"})"}}, R"({"status":401,"body":"{\"error\":\"no\"}"})", true},
        {"302 not followed", {{"mode", "reply"}, {"status", 302}, {"headers", {{"location", "/api/orvix/activate"}}}},
         R"({"status":302,"body":""})", true},
        {"largest body", {{"mode", "size"}, {"bytes", kMaxReplyBytes}, {"announce", false}}, "", true},
        {"body over the limit", {{"mode", "size"}, {"bytes", kMaxReplyBytes + 1}, {"announce", false}},
         std::string(kOrvixReplyTooLargeText), false},
        {"lost reply", {{"mode", "lost-reply"}}, std::string(kOrvixNotConfirmedText), false},
        {"not UTF-8", {{"mode", "reply"}, {"bodyBase64", "/w=="}}, std::string(kOrvixReplyUnreadableText), false},
    };
    // Taken by copy because the path is added to the fault below.
    for (auto c : cases) {
        SCOPED_TRACE(c.label);
        c.fault["path"] = "/api/orvix/context";
        // Planted just before the call it is meant for, so each case meets its own fault.
        service.fault(c.fault);
        const auto reply = call("orvix_device_context");
        EXPECT_EQ(reply.ok, c.ok) << reply.error;
        if (!c.ok) {
            EXPECT_EQ(reply.error, c.expected);
        } else if (!c.expected.empty()) {
            EXPECT_EQ(reply.value.dump(), c.expected);
        } else {
            EXPECT_EQ(reply.value["body"].get_ref<const std::string&>().size(), kMaxReplyBytes);
        }
    }
    // One request for each case: neither the lost reply nor the oversized one was tried again, and
    // the redirect was not followed back to this path.
    EXPECT_EQ(service.control("GET", "/counts")["paths"]["/api/orvix/context"], std::size(cases));
}

// The terminal-order calls of the fake service as a paired terminal meets them.
class TerminalOrdersTest : public DeviceCommandsTest {
protected:
    static constexpr const char* kOrdersPath = "/api/mobile/pos/orvix/";
    static constexpr const char* kRegister = "register-caja-1";

    // The base step must come first: it clears the keyring, and would otherwise erase the identity
    // this activation stores.
    void SetUp() override {
        DeviceCommandsTest::SetUp();
        const auto activated = activate(kCode, "Caja 1");
        ASSERT_TRUE(activated.ok) << activated.error;
        // Issued by the service, so it is known only after pairing; each order call puts it in its
        // envelope.
        device_id = reply_body(activated)["data"]["documentId"];
    }

    framework::Reply order_call(const std::string& name, Json body) {
        // The method is POST for reading and listing too; the last part of the path selects the
        // operation.
        Json request{{"deviceDocumentId", device_id}, {"path", kOrdersPath + name}, {"method", "POST"},
                     {"body", std::move(body)}};
        return call("orvix_device_request", {{"request", std::move(request)}});
    }

    // The status and the parsed body of a call that reached the service.
    std::pair<int, Json> answered(const std::string& name, Json body) {
        const auto reply = order_call(name, std::move(body));
        EXPECT_TRUE(reply.ok) << reply.error;
        // A failed command has no value to take a status from, so a status of 0 is returned, which
        // no expectation matches.
        if (!reply.ok) return {0, Json()};
        return {reply.value["status"].get<int>(), reply_body(reply)};
    }

    // A valid order with two products, which the tests then alter one member at a time. The local
    // order id is the key that marks a repeated submission.
    static Json submission(std::string local_order_id, std::string note = "Sin azúcar") {
        return {{"registerDocumentId", kRegister},
                {"localOrderId", std::move(local_order_id)},
                {"fulfillment", "takeaway"},
                {"note", std::move(note)},
                {"lines", Json::array({{{"productDocumentId", "prod-latte"}, {"quantity", 2}},
                                       {{"productDocumentId", "prod-concha"}, {"quantity", 1}}})},
                {"expectedTotalCents", 12600},
                {"expectedQuoteHash", std::string(64, 'a')}};
    }

    std::string device_id;
};

TEST_F(TerminalOrdersTest, SubmitReadListAndClaimKeepOneOrderPerKey) {
    const std::string local = "5f0c6a1e-8b4d-4c2a-9e7f-1a2b3c4d5e6f";
    // The first submission creates the order; later answers are compared with this whole object,
    // so an unintended change to any member would show.
    const auto [status, submitted] = answered("submit", submission(local));
    ASSERT_EQ(status, 200) << submitted.dump();
    const Json order = submitted["data"];
    EXPECT_EQ(submitted["deduplicated"], false);
    EXPECT_EQ(order["folio"], "K-1");
    EXPECT_EQ(order["status"], "pending");
    EXPECT_EQ(order["branchDocumentId"], "branch-centro");
    EXPECT_EQ(order["sourceRegisterDocumentId"], kRegister);
    EXPECT_EQ(order["quote"], (Json{{"totalCents", 12600}, {"quoteHash", std::string(64, 'a')}}));
    // A new order has neither a claim nor a final order; the claim is filled in further down.
    EXPECT_TRUE(order["claim"].is_null() && order["orderDocumentId"].is_null());
    EXPECT_TRUE(order["createdAt"].get<std::string>().ends_with("Z"));

    // The same lines in another order are the same submission.
    auto reordered = submission(local);
    // Only the order of the lines changes, so the service must return the first order marked as
    // deduplicated.
    std::swap(reordered["lines"][0], reordered["lines"][1]);
    EXPECT_EQ(answered("submit", reordered), std::make_pair(200, Json{{"data", order}, {"deduplicated", true}}));
    // Same key but another note: a conflict, not a second order and not an edit of the first.
    EXPECT_EQ(answered("submit", submission(local, "Con azúcar")),
              std::make_pair(409, Json{{"error", "Este pedido ya se envió con otro contenido."}}));

    const auto folio = order["folio"].get<std::string>();
    const auto document = order["documentId"].get<std::string>();
    const auto missing = "0b7e2f4a-1c3d-4e5f-8a9b-0c1d2e3f4a5b";
    EXPECT_EQ(answered("read", {{"folio", folio}, {"registerDocumentId", kRegister}}),
              std::make_pair(200, Json{{"data", order}, {"missing", false}}));
    // An order that does not exist is a normal answer with a null value and a missing flag, unlike
    // an unknown document in a claim, which gives 404.
    EXPECT_EQ(answered("read", {{"localOrderId", missing}, {"registerDocumentId", kRegister}}),
              std::make_pair(200, Json{{"data", nullptr}, {"missing", true}}));

    // A claim whose reply is lost has been taken: the same claim id again is that claim.
    const std::string claim_id = "c1a2b3c4-d5e6-4f70-8a9b-0c1d2e3f4a5b";
    const Json claim{{"documentId", document}, {"registerDocumentId", kRegister}, {"claimId", claim_id}};
    // The fault names the inner path because all order calls share one outer path.
    service.fault({{"path", "/api/orvix/pos"}, {"innerPath", std::string(kOrdersPath) + "claim"}, {"mode", "lost-reply"}});
    // The page is told the result is unconfirmed, although the service has already recorded the
    // claim.
    EXPECT_EQ(order_call("claim", claim).error, kOrvixNotConfirmedText);
    // The identical body again. The fault was used up by the first call, so this one gets its
    // reply, and the deduplicated flag proves the lost call took effect.
    const auto [claim_status, claimed] = answered("claim", claim);
    EXPECT_EQ(claim_status, 200);
    EXPECT_EQ(claimed["deduplicated"], true);
    EXPECT_EQ(claimed["data"]["status"], "claimed");
    EXPECT_EQ(claimed["data"]["claim"],
              (Json{{"claimId", claim_id}, {"actorId", "7"}, {"registerDocumentId", kRegister}}));
    auto other = claim;
    other["claimId"] = "d1a2b3c4-d5e6-4f70-8a9b-0c1d2e3f4a5b";
    // The order is already held under another claim id, so a second claimant is turned away.
    EXPECT_EQ(answered("claim", other).first, 409);
    other["documentId"] = "korder-unknown";
    // Same claim id, but a document the service does not know.
    EXPECT_EQ(answered("claim", other).first, 404);

    const auto [list_status, listed] =
        answered("list", {{"page", 1}, {"pageSize", 30}, {"status", "claimed"}, {"registerDocumentId", kRegister}});
    EXPECT_EQ(list_status, 200);
    EXPECT_EQ(listed["data"], Json::array({claimed["data"]}));
    EXPECT_EQ(listed["pagination"], (Json{{"page", 1}, {"pageSize", 30}, {"total", 1}}));
    // Leaves the page out and gets page 1 back. Nothing is pending any more, because claiming
    // moved the only order to another state.
    EXPECT_EQ(answered("list", {{"pageSize", 30}, {"status", "pending"}, {"registerDocumentId", kRegister}}).second,
              (Json{{"data", Json::array()}, {"pagination", {{"page", 1}, {"pageSize", 30}, {"total", 0}}}}));

    const auto counts = service.control("GET", "/counts");
    // Calls counted by key: three submissions under the local id, the lost claim plus its repeat,
    // and the two claims that were refused. Reads add nothing.
    EXPECT_EQ(counts["keys"], (Json{{local, 3}, {claim_id, 2}, {"d1a2b3c4-d5e6-4f70-8a9b-0c1d2e3f4a5b", 2}}));
    // The lost claim, its repeat, the conflict and the unknown document make four, so the command
    // sent no claim on its own.
    EXPECT_EQ(counts["inner"]["POST /api/mobile/pos/orvix/claim"], 4);
}

TEST_F(TerminalOrdersTest, MalformedRequestsAreRefusedWithTheirText) {
    const auto local = "5f0c6a1e-8b4d-4c2a-9e7f-1a2b3c4d5e6f";
    const std::string invalid = "La solicitud del pedido de Orvix no es válida.";
    // Takes the body by value, so each row alters its own copy and the others keep a valid order.
    auto with = [](Json body, const std::string& member, Json value) {
        body[member] = std::move(value);
        return body;
    };
    auto repeated = submission(local);
    // Both lines now name the same product, which has its own message instead of the general one.
    repeated["lines"][1]["productDocumentId"] = "prod-latte";
    // Status 400 marks a malformed request. The foreign register is well formed but conflicts with
    // the pairing, hence 409. The bad local id differs from the valid one only in its third group,
    // which starts with 0 in place of 4.
    const struct {
        const char* label;
        std::string call;
        Json body;
        int status;
        std::string error;
    } cases[] = {
        {"an extra member", "submit", with(submission(local), "total", 1), 400, invalid},
        {"a repeated product", "submit", repeated, 400, "No repitas productos."},
        {"no lines", "submit", with(submission(local), "lines", Json::array()), 400, invalid},
        {"a quantity of 10000", "submit",
         with(submission(local), "lines", Json::array({{{"productDocumentId", "p"}, {"quantity", 10000}}})), 400, invalid},
        {"a note of 1001 characters", "submit", submission(local, std::string(1001, 'x')), 400, invalid},
        {"a local id that is no UUID", "submit", submission("5f0c6a1e-8b4d-0c2a-9e7f-1a2b3c4d5e6f"), 400, invalid},
        {"another register", "submit", with(submission(local), "registerDocumentId", "register-2"), 409,
         "La caja no corresponde a este Orvix."},
        {"two identifiers", "read", {{"folio", "K-1"}, {"documentId", "x"}, {"registerDocumentId", kRegister}}, 400,
         "Elige un único identificador del pedido."},
        {"a folio without its prefix", "read", {{"folio", "1"}, {"registerDocumentId", kRegister}}, 400, invalid},
        {"page 0", "list", {{"page", 0}, {"pageSize", 30}, {"registerDocumentId", kRegister}}, 400, invalid},
        {"an unknown state", "list", {{"pageSize", 30}, {"status", "open"}, {"registerDocumentId", kRegister}}, 400,
         invalid},
        {"a claim id that is no UUID", "claim", {{"documentId", "x"}, {"registerDocumentId", kRegister}, {"claimId", "1"}},
         400, invalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The body must hold the error and nothing else, since the whole object is compared.
        EXPECT_EQ(answered(c.call, c.body), std::make_pair(c.status, Json{{"error", c.error}}));
    }
    // A well-formed list as the last step shows that none of the refused submissions left an order
    // behind.
    EXPECT_EQ(answered("list", {{"pageSize", 30}, {"registerDocumentId", kRegister}}).second["pagination"]["total"], 0);
}

TEST_F(TerminalOrdersTest, FaultsOnAnInnerPathReachThePageAsTheyWereSent) {
    // The expected text is the complete reply value. The body stays a string with escaped quotes
    // even where it holds JSON, and a numeric folio passes untouched because the command does not
    // check the order's schema.
    const struct {
        const char* label;
        Json fault;
        std::string expected;
    } cases[] = {
        {"401 without a body", {{"mode", "reply"}, {"status", 401}, {"body", ""}}, R"({"status":401,"body":""})"},
        {"403 with a body", {{"mode", "reply"}, {"status", 403}, {"body", {{"error", "Revocado"}}}},
         R"({"status":403,"body":"{\"error\":\"Revocado\"}"})"},
        {"a reply that breaks the schema", {{"mode", "reply"}, {"status", 200}, {"body", {{"data", {{"folio", 12}}}}}},
         R"({"status":200,"body":"{\"data\":{\"folio\":12}}"})"},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.label);
        c.fault["path"] = "/api/orvix/pos";
        // Without the inner path the fault would match on the shared endpoint alone.
        c.fault["innerPath"] = std::string(kOrdersPath) + "read";
        service.fault(c.fault);
        const auto reply = order_call("read", {{"folio", "K-1"}, {"registerDocumentId", kRegister}});
        ASSERT_TRUE(reply.ok) << reply.error;
        // An empty body must arrive as an empty string, not as null or a missing member.
        EXPECT_EQ(reply.value.dump(), c.expected);
    }
    // A fault waits for its own inner path.
    service.fault({{"path", "/api/orvix/pos"}, {"innerPath", std::string(kOrdersPath) + "claim"}, {"mode", "drop"}});
    // The dropped claim is still waiting while this read, sent to the same outer path, is answered
    // normally.
    EXPECT_EQ(answered("read", {{"folio", "K-1"}, {"registerDocumentId", kRegister}}).first, 200);
}

TEST_F(DeviceCommandsTest, OnlyTerminalEndpoints) {
    framework::Application app(testing::test_config(), nullptr);
    testing::ReplyLog log;
    // Calls the exchange directly, below the commands, so the test has to build the invocation and
    // context that the command runner would supply.
    const auto invocation = testing::make_call("orvix_device_context", Json::object(), log.responder("x"));
    TaskContext context{app, invocation};
    // An allowed path with a trailing slash, an unknown endpoint and a path that is valid only
    // inside the envelope: the match must be exact.
    for (const char* path : {"/api/orvix/pos/", "/api/orvix/other", "/api/mobile/pos/products"}) {
        const auto reply = orvix_service_exchange(context, path, "POST", std::nullopt, std::nullopt);
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error(), kNotOrvixOperationText);
    }
    // No command runs here to answer this invocation, so the test resolves it by hand.
    invocation.responder.resolve(nullptr);
    // The paths were refused before anything was sent, not rejected by the service.
    EXPECT_EQ(sent(), 0u);
}

}  // namespace
}  // namespace orvix
