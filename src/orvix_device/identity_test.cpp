/*
 * Checks against a keyring that a terminal identity is created once, kept, and never replaced when
 * it is invalid or cannot be read. Most tests go through the fixture's access helper, which builds
 * an application and a call around orvix_identity_access; the racing test calls
 * load_or_create_orvix_identity directly. Tests that lock, restart or remove the store have two
 * passes: the outer one starts an isolated run and expects 0, and the inner one carries out the
 * steps.
 */
#include "orvix_device/identity.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "testing/keyring.hpp"
#include "testing/test_support.hpp"

namespace orvix {
namespace {

using framework::Json;

using testing::kDeviceCredentialService;
using testing::kDeviceCredentialUser;

class IdentityTest : public ::testing::Test {
protected:
    // Clears the default application's entry only; a test that writes under another identifier
    // cannot count on that entry being absent beforehand.
    void SetUp() override { testing::clear_secret(kDeviceCredentialService, kDeviceCredentialUser); }

    std::expected<OrvixIdentity, std::string> access(bool create, std::string identifier = "com.quolvane.orvix") {
        framework::Application app(testing::test_config(std::move(identifier)), nullptr);
        testing::ReplyLog log;
        const auto call = testing::make_call("orvix_device_status", Json::object(), log.responder("orvix_device_status"));
        TaskContext context{app, call};
        auto result = orvix_identity_access(context, create);
        // orvix_identity_access returns its result instead of answering the call, so the helper
        // settles the call itself.
        call.responder.resolve(nullptr);
        return result;
    }
};

TEST_F(IdentityTest, CreatedOnceAndKept) {
    const auto none = access(false);
    ASSERT_TRUE(none) << none.error();
    // Two levels are checked: the access succeeded, yet it holds no identity, and the lookup below
    // shows that reading stored nothing.
    EXPECT_FALSE(none->has_value());
    EXPECT_FALSE(testing::look_up_secret(kDeviceCredentialService, kDeviceCredentialUser));

    const auto created = access(true);
    ASSERT_TRUE(created && created->has_value());
    EXPECT_EQ(testing::look_up_secret(kDeviceCredentialService, kDeviceCredentialUser), serialize_orvix_credential(**created).value());

    const auto again = access(true);
    ASSERT_TRUE(again && again->has_value());
    EXPECT_EQ((*again)->installation_id, (*created)->installation_id);
    EXPECT_EQ((*again)->secret, (*created)->secret);
    EXPECT_EQ((*access(false))->installation_id, (*created)->installation_id);
}

TEST_F(IdentityTest, OnlyTheTerminalApplication) {
    // The last identifier is the accepted one plus a letter, so a mere prefix comparison would let
    // it through.
    for (const char* identifier : {"com.quolvane.zelto", "com.quolvane.zelto.dev", "com.quolvane.orvixx"}) {
        const auto result = access(true, identifier);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), kNotOrvixText);
    }
    EXPECT_FALSE(testing::look_up_secret(kDeviceCredentialService, kDeviceCredentialUser));
    // The development build keeps its own entry.
    ASSERT_TRUE(access(true, "com.quolvane.orvix.dev"));
    EXPECT_TRUE(testing::look_up_secret("com.quolvane.orvix.dev.device.v1", kDeviceCredentialUser));
    // Creating the development identity must leave the other application's entry absent, as the
    // service name is derived from the identifier.
    EXPECT_FALSE(testing::look_up_secret(kDeviceCredentialService, kDeviceCredentialUser));
}

TEST_F(IdentityTest, InvalidStoredIdentityIsLeftUntouched) {
    const std::string id = "8c1c7a0e-59a5-4d6e-9a55-2c51b1c7a1f3";
    const std::string secret = "q86wCvXYaRUonq5BQVH7bXmI2lP0PdzPj12wBgNApVS";
    // Each text breaks one rule: an unknown extra key, version 2 instead of 1, a secret cut from
    // 43 to 42 characters, and text that is not JSON.
    for (const std::string& planted : {
             R"({"version":1,"installationId":")" + id + R"(","secret":")" + secret + R"(","extra":1})",
             R"({"version":2,"installationId":")" + id + R"(","secret":")" + secret + "\"}",
             R"({"version":1,"installationId":")" + id + R"(","secret":")" + secret.substr(1) + "\"}",
             std::string("not json"),
         }) {
        SCOPED_TRACE(planted);
        testing::plant_secret(kDeviceCredentialService, kDeviceCredentialUser, planted);
        // Asking for creation must not count as leave to replace an invalid entry, so both values
        // have to give the same error.
        for (const bool create : {false, true}) {
            const auto result = access(create);
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), kIdentityInvalidText);
        }
        EXPECT_EQ(testing::look_up_secret(kDeviceCredentialService, kDeviceCredentialUser), planted);
    }
}

TEST_F(IdentityTest, RacingCreationsMakeOneIdentity) {
    constexpr int kRacers = 8;
    std::vector<std::expected<OrvixIdentity, std::string>> results(kRacers);
    {
        // The inner scope ends by joining the threads, so the results are complete before they are
        // read.
        std::vector<std::jthread> racers;
        for (int i = 0; i < kRacers; ++i) {
            // Each thread writes its own element of a vector sized beforehand, so the results need
            // no lock.
            racers.emplace_back([&results, i] { results[i] = load_or_create_orvix_identity(kDeviceCredentialService, true); });
        }
    }
    // The first pass checks element 0 itself, before later passes compare their ids with it.
    for (const auto& result : results) {
        ASSERT_TRUE(result && result->has_value()) << (result ? "" : result.error());
        EXPECT_EQ((*result)->installation_id, (*results[0])->installation_id);
    }
    // The stored text must match what the racers were given; a later overwrite by another racer
    // would show here.
    EXPECT_EQ(testing::look_up_secret(kDeviceCredentialService, kDeviceCredentialUser), serialize_orvix_credential(**results[0]).value());
}

TEST_F(IdentityTest, LockedStoreIsAReadFailure) {
    if (!testing::running_isolated()) {
        EXPECT_EQ(testing::run_isolated(), 0);
        return;
    }
    // The entry must exist before the lock, so that this covers a stored identity that cannot be
    // read.
    ASSERT_TRUE(access(true));
    testing::lock_default_keyring();
    for (const bool create : {false, true}) {
        const auto result = access(create);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), kIdentityUnreadableText);
    }
}

// With no entry the search has nothing to list, so the failure has to come from the check on the
// default collection's lock. Without that check, access(false) would report a missing identity.
TEST_F(IdentityTest, LockedStoreWithoutTheEntryIsAReadFailure) {
    if (!testing::running_isolated()) {
        EXPECT_EQ(testing::run_isolated(), 0);
        return;
    }
    testing::lock_default_keyring();
    for (const bool create : {false, true}) {
        const auto result = access(create);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), kIdentityUnreadableText);
    }
}

TEST_F(IdentityTest, AStoreThatStartedAgainIsReadAsItIs) {
    if (!testing::running_isolated()) {
        EXPECT_EQ(testing::run_isolated(), 0);
        return;
    }
    const auto created = access(true);
    ASSERT_TRUE(created && created->has_value());
    // The connection kept from the first access belongs to the store before its restart. When a
    // call on it errors, with_store drops it and tries once more on a new one, so the identity
    // should still be found.
    testing::restart_keyring();
    for (const bool create : {false, true}) {
        const auto result = access(create);
        ASSERT_TRUE(result && result->has_value()) << (result ? "no identity" : result.error());
        EXPECT_EQ((*result)->installation_id, (*created)->installation_id);
    }
    // The lock must be noticed although earlier reads succeeded, because the connection is kept
    // but the entry's text is not.
    testing::lock_default_keyring();
    const auto locked = access(false);
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error(), kIdentityUnreadableText);
}

TEST_F(IdentityTest, MissingStoreIsAReadFailure) {
    if (!testing::running_isolated()) {
        // The bus address points to a socket that does not exist, so no connection opens and the
        // read fails. Creation stops at that read too, which is why both values expect the
        // unreadable text and not the one for a failed save.
        EXPECT_EQ(testing::run_isolated("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus"), 0);
        return;
    }
    for (const bool create : {false, true}) {
        const auto result = access(create);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), kIdentityUnreadableText);
    }
}

}  // namespace
}  // namespace orvix
