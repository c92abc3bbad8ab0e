#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "framework/core/json.hpp"

namespace framework {

struct Reply {
    bool ok = false;
    Json value;         // when ok
    std::string error;  // when not ok: the bare text the page receives
    std::string kind;   // when not ok: what kind of refusal it is, for the page to act on; empty for most
};

// The one-shot reply channel of an invocation. Copies share one channel; the
// first answer wins and later ones are ignored. When the last copy goes away
// unanswered, the call is rejected with the framework's text so the page
// never waits forever.
class Responder {
public:
    using Sink = std::function<void(Reply)>;

    Responder(std::string command, Sink sink);

    void resolve(Json value) const;
    void reject(std::string text, std::string kind = {}) const;
    void answer(Reply reply) const;
    bool answered() const;

private:
    struct Channel {
        std::string command;
        Sink sink;
        std::atomic<bool> answered{false};
        ~Channel();
    };
    std::shared_ptr<Channel> channel_;
};

}  // namespace framework
