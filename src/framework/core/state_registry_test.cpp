/*
 * Checks that a state is found only when both name and type match, that names() follows
 * registration order, and that a name cannot be registered twice.
 */
#include "framework/core/state_registry.hpp"

#include <gtest/gtest.h>

namespace framework {
namespace {

struct Database {
    int id = 1;
};
struct Other {};

TEST(StateRegistry, InjectsByNameAndTypeAndKeepsOrder) {
    StateRegistry states;
    states.manage("authority", std::make_shared<Other>());
    states.manage("database", std::make_shared<Database>());
    EXPECT_EQ(states.names(), (std::vector<std::string>{"authority", "database"}));
    EXPECT_EQ((*states.get<Database>("database", "load_scoped_state"))->id, 1);
    // The name is registered, but with type Other, so the text is the same as for an unknown name.
    EXPECT_EQ(states.get<Database>("authority", "load_scoped_state").error(),
              "state not managed for field `authority` on command `load_scoped_state`");
    EXPECT_EQ(states.get<Database>("state", "x").error(), "state not managed for field `state` on command `x`");
    EXPECT_THROW(states.manage("database", std::make_shared<Database>()), std::logic_error);
}

}  // namespace
}  // namespace framework
