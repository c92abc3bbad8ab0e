/*
 * Every answer, whether resolved, rejected or made up by the channel's destructor, must flip the
 * same atomic flag before it reaches the sink, so the sink runs at most once.
 */
#include "framework/core/responder.hpp"

#include "framework/core/texts.hpp"

namespace framework {

Responder::Responder(std::string command, Sink sink)
    : channel_(std::make_shared<Channel>()) {
    channel_->command = std::move(command);
    channel_->sink = std::move(sink);
}

Responder::Channel::~Channel() {
    if (!answered.exchange(true)) {
        sink(Reply{.ok = false, .value = {}, .error = unanswered_text(command), .kind = {}});
    }
}

void Responder::resolve(Json value) const {
    answer(Reply{.ok = true, .value = std::move(value), .error = {}, .kind = {}});
}

void Responder::reject(std::string text, std::string kind) const {
    answer(Reply{.ok = false, .value = {}, .error = std::move(text), .kind = std::move(kind)});
}

void Responder::answer(Reply reply) const {
    // The exchange sets the flag and reads its old value in one step: of two racing answers, one
    // reads false and calls the sink.
    if (!channel_->answered.exchange(true)) {
        channel_->sink(std::move(reply));
    }
}

bool Responder::answered() const { return channel_->answered.load(); }

}  // namespace framework
