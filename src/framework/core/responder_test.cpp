/*
 * Drives the responder through a sink that records each reply, and counts the replies only after
 * the block holding the responders has closed. A second reply sent as the channel goes away would
 * therefore be counted too.
 */
#include "framework/core/responder.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace framework {
namespace {

// The sink keeps a pointer to this object, so it is declared before the responders and outlives
// them. The lock lets replies arrive from several threads.
struct Replies {
    std::mutex mutex;
    std::vector<Reply> seen;
    Responder::Sink sink() {
        return [this](Reply reply) {
            std::scoped_lock lock(mutex);
            seen.push_back(std::move(reply));
        };
    }
};

TEST(Responder, FirstAnswerWinsAndLaterOnesAreIgnored) {
    Replies replies;
    {
        Responder responder("load_scoped_state", replies.sink());
        Responder copy = responder;
        responder.resolve(Json{{"revision", 1}});
        copy.reject("late");
        responder.resolve(nullptr);
        EXPECT_TRUE(copy.answered());
    }
    ASSERT_EQ(replies.seen.size(), 1u);
    EXPECT_TRUE(replies.seen[0].ok);
    EXPECT_EQ(replies.seen[0].value.dump(), R"({"revision":1})");
}

TEST(Responder, DroppedUnansweredRejectsWithTheFrameworkText) {
    Replies replies;
    { Responder responder("save_scoped_state", replies.sink()); }
    ASSERT_EQ(replies.seen.size(), 1u);
    EXPECT_FALSE(replies.seen[0].ok);
    EXPECT_EQ(replies.seen[0].error, "command save_scoped_state ended without an answer");
}

TEST(Responder, RacingAnswersFromManyThreadsGiveOneReply) {
    Replies replies;
    {
        Responder responder("x", replies.sink());
        // Declared after the responder, so destroyed first: the jthreads join here, and the count
        // below reads `seen` with no thread still running. Of the eight, 0, 2, 4 and 6 resolve and
        // the others reject.
        std::vector<std::jthread> threads;
        for (int i = 0; i < 8; ++i) {
            threads.emplace_back([responder, i] {
                if (i % 2 == 0) {
                    responder.resolve(i);
                } else {
                    responder.reject("no");
                }
            });
        }
    }
    EXPECT_EQ(replies.seen.size(), 1u);
}

}  // namespace
}  // namespace framework
