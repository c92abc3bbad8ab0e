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

const std::string kService = "com.quolvane.orvix.device.v1";
const std::string kUser = std::string(kOrvixDeviceUser);
const std::string kCode = "0123456789AB";

Json device_request(std::string path, std::string method = "GET", Json body = nullptr) {
    Json request{{"deviceDocumentId", "orvix-1"}, {"path", std::move(path)}, {"method", std::move(method)}};
    if (!body.is_null()) request["body"] = std::move(body);
    return request;
}

class DeviceCommandsTest : public ::testing::Test {
protected:
    void SetUp() override { testing::clear_secret(kService, kUser); }
    void TearDown() override { EXPECT_EQ(operation_gate_view().active, 0u); }

    framework::Reply call(std::string_view command, Json args = Json::object(),
                          std::string identifier = "com.quolvane.orvix") {
        return testing::run_table_command(command, std::move(args), std::move(identifier));
    }

    framework::Reply activate(std::string code, std::string name) {
        return call("orvix_device_activate", Json{{"code", std::move(code)}, {"name", std::move(name)}});
    }

    Json reply_body(const framework::Reply& reply) {
        EXPECT_TRUE(reply.ok) << reply.error;
        return Json::parse(reply.value["body"].get<std::string>());
    }

    std::size_t sent() { return service.requests().size(); }

    testing::FakeService service{{kCode, "ABCDEFGHJKMN"}};
};

TEST_F(DeviceCommandsTest, PairThenStatusContextAndRequest) {
    EXPECT_EQ(call("orvix_device_status").value.dump(), R"({"configured":false,"installationId":null})");
    EXPECT_EQ(call("orvix_device_context").error, kNotPairedText);
    EXPECT_EQ(call("orvix_device_request", {{"request", device_request("/api/mobile/pos/products")}}).error,
              kNotPairedText);
    EXPECT_EQ(sent(), 0u);

    const auto activated = activate(kCode, "  Caja 1  ");
    ASSERT_TRUE(activated.ok) << activated.error;
    EXPECT_EQ(activated.value["status"], 200);
    const Json device = reply_body(activated)["data"];
    const auto stored = parse_orvix_credential(*testing::look_up_secret(kService, kUser));
    ASSERT_TRUE(stored);
    EXPECT_EQ(device["installationId"], stored->installation_id);
    EXPECT_EQ(device["name"], "Caja 1");
    const auto activation = service.requests().at(0);
    EXPECT_EQ(Json::parse(activation["body"].get<std::string>()),
              (Json{{"code", kCode}, {"name", "Caja 1"}, {"installationId", stored->installation_id},
                    {"credential", stored->secret}}));
    EXPECT_TRUE(testing::recorded_header(activation, "authorization").empty());

    const auto status = call("orvix_device_status");
    EXPECT_EQ(status.value, (Json{{"configured", true}, {"installationId", stored->installation_id}}));

    const auto context = call("orvix_device_context");
    ASSERT_EQ(context.value["status"], 200) << context.value.dump();
    EXPECT_EQ(reply_body(context)["device"]["documentId"], device["documentId"]);

    auto products = device_request("/api/mobile/pos/products?page=1&pageSize=100");
    products["deviceDocumentId"] = device["documentId"];
    const auto listed = call("orvix_device_request", {{"request", products}});
    ASSERT_EQ(listed.value["status"], 200) << listed.value.dump();
    EXPECT_EQ(reply_body(listed)["data"].size(), 5u);

    const auto pos = service.requests().at(2);
    EXPECT_EQ(pos["url"], "/api/orvix/pos");
    EXPECT_EQ(testing::recorded_header(pos, "authorization"),
              std::vector<std::string>{"Bearer " + orvix_device_token(*stored)});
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
    testing::plant_secret(kService, kUser, serialize_orvix_credential(*other));
    const auto refused = call("orvix_device_context");
    ASSERT_TRUE(refused.ok) << refused.error;
    EXPECT_EQ(refused.value["status"], 401);
    EXPECT_EQ(reply_body(refused)["error"], "Este Orvix no está vinculado.");
}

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
    EXPECT_FALSE(testing::look_up_secret(kService, kUser));

    // 80 characters, one of them accented (two bytes).
    const std::string longest = "é" + std::string(79, 'x');
    EXPECT_EQ(check_activation(kCode, longest), longest);
    EXPECT_EQ(check_activation(kCode, "  " + longest + "  "), longest);
    EXPECT_FALSE(check_activation(kCode, "  x" + longest + "  "));
    EXPECT_EQ(check_activation("ABCDEFGHJKMN", "\xE3\x80\x80 Caja 1\xC2\xA0"), "Caja 1");
}

TEST_F(DeviceCommandsTest, DeviceRequestRuleTable) {
    const std::string order_path = "/api/mobile/pos/orders/ord_12-a";
    const Json cancel{{"order_status", "canceled"}};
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
        EXPECT_EQ(reply.error, c.allowed ? kNotPairedText : kDeviceRequestRefusedText);
    }
    EXPECT_EQ(sent(), 0u);
}

TEST_F(DeviceCommandsTest, MalformedRequestIsTheFrameworkText) {
    auto extra = device_request("/api/mobile/x");
    extra["headers"] = Json::object();
    auto missing = device_request("/api/mobile/x");
    missing.erase("path");
    for (const auto& request : {extra, missing, Json("text")}) {
        const auto reply = call("orvix_device_request", {{"request", request}});
        EXPECT_TRUE(reply.error.starts_with("invalid args `request` for command `orvix_device_request`: "))
            << reply.error;
    }
}

TEST_F(DeviceCommandsTest, RegisterApplicationHoldsNoIdentity) {
    EXPECT_EQ(call("orvix_device_status", Json::object(), "com.quolvane.zelto").error, kNotOrvixText);
    EXPECT_EQ(call("orvix_device_activate", {{"code", kCode}, {"name", "Caja"}}, "com.quolvane.zelto").error,
              kNotOrvixText);
    EXPECT_EQ(sent(), 0u);
    EXPECT_FALSE(testing::look_up_secret(kService, kUser));
}

TEST_F(DeviceCommandsTest, RacingActivationsShareOneIdentity) {
    testing::ReplyLog log;
    {
        framework::Application app(testing::test_config(), nullptr);
        const auto table = command_table();
        const auto row = std::ranges::find(table, "orvix_device_activate", &CommandRow::name);
        for (const char* code : {"0123456789AB", "ABCDEFGHJKMN"}) {
            auto invocation = testing::make_call("orvix_device_activate", Json{{"code", code}, {"name", "Caja"}},
                                                 log.responder("orvix_device_activate"));
            app.runtime().spawn([row, &app, invocation = std::move(invocation)] { run_command(*row, app, invocation); });
        }
        app.runtime().join();
    }
    const auto replies = log.replies();
    ASSERT_EQ(replies.size(), 2u);
    const auto stored = parse_orvix_credential(*testing::look_up_secret(kService, kUser));
    ASSERT_TRUE(stored);
    for (const auto& request : service.requests()) {
        EXPECT_EQ(Json::parse(request["body"].get<std::string>())["installationId"], stored->installation_id);
    }
    EXPECT_EQ(service.control("GET", "/devices").size(), 1u);
}

TEST_F(DeviceCommandsTest, RepliesPassUnjudgedAndFailuresAreNamed) {
    ASSERT_TRUE(activate(kCode, "Caja 1").ok);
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
    for (auto c : cases) {
        SCOPED_TRACE(c.label);
        c.fault["path"] = "/api/orvix/context";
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
    EXPECT_EQ(service.control("GET", "/counts")["paths"]["/api/orvix/context"], std::size(cases));
}

TEST_F(DeviceCommandsTest, OnlyTerminalEndpoints) {
    framework::Application app(testing::test_config(), nullptr);
    testing::ReplyLog log;
    const auto invocation = testing::make_call("orvix_device_context", Json::object(), log.responder("x"));
    TaskContext context{app, invocation};
    for (const char* path : {"/api/orvix/pos/", "/api/orvix/other", "/api/mobile/pos/products"}) {
        const auto reply = orvix_service_exchange(context, path, "POST", std::nullopt, std::nullopt);
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error(), kNotOrvixOperationText);
    }
    invocation.responder.resolve(nullptr);
    EXPECT_EQ(sent(), 0u);
}

}  // namespace
}  // namespace orvix
