/*
 * Checks that one start becomes the running instance, that a later one hands over to it, and that
 * the lock and the socket path pass on when it ends. Both starts live in one process, which works
 * because flock() conflicts between separate open() calls on the same file.
 */
#include "framework/core/single_instance.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "testing/test_support.hpp"

namespace framework {
namespace {

// Points user_runtime_folder() at a temporary folder and puts the variable back at the end.
// Declare it before the instances of a test, so that they remove their socket files while the
// folder still exists.
class RuntimeFolder {
public:
    RuntimeFolder() {
        chmod(folder_.path().c_str(), 0700);
        if (const char* old = std::getenv("XDG_RUNTIME_DIR")) previous_ = old;
        setenv("XDG_RUNTIME_DIR", folder_.path().c_str(), 1);
    }
    ~RuntimeFolder() {
        if (previous_.empty()) {
            unsetenv("XDG_RUNTIME_DIR");
        } else {
            setenv("XDG_RUNTIME_DIR", previous_.c_str(), 1);
        }
    }
    const std::filesystem::path& path() const { return folder_.path(); }

private:
    orvix::testing::TempFolder folder_;
    std::string previous_;
};

TEST(SingleInstance, ALaterStartHandsOverToTheRunningOne) {
    RuntimeFolder runtime;
    auto first = SingleInstance::acquire("com.quolvane.orvix", {"first"}, "/");
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_TRUE(first->primary());
    EXPECT_FALSE(first->accept_handover());  // nobody knocked yet

    auto second = SingleInstance::acquire("com.quolvane.orvix", {"second", "--flag"}, "/tmp");
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_FALSE(second->primary());
    // The second start has already connected; its knock waited in the listen queue until this
    // call.
    EXPECT_TRUE(first->accept_handover());

    // Another identifier is another instance.
    auto other = SingleInstance::acquire("com.quolvane.zelto", {}, "/");
    ASSERT_TRUE(other.has_value());
    EXPECT_TRUE(other->primary());
}

TEST(SingleInstance, TheLockPassesOnWhenTheRunningInstanceEnds) {
    RuntimeFolder runtime;
    {
        auto first = SingleInstance::acquire("com.quolvane.orvix", {}, "/");
        ASSERT_TRUE(first.has_value() && first->primary());
    }
    EXPECT_FALSE(std::filesystem::exists(runtime.path() / "com.quolvane.orvix.sock"));
    // A socket file left behind by a crash does not stop the next start.
    std::ofstream(runtime.path() / "com.quolvane.orvix.sock") << "stale";
    // bind() would fail on the existing path, so listen_on() removes the file first.
    auto next = SingleInstance::acquire("com.quolvane.orvix", {}, "/");
    ASSERT_TRUE(next.has_value()) << next.error();
    EXPECT_TRUE(next->primary());
}

}  // namespace
}  // namespace framework
