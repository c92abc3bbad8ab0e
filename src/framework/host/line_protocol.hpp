#pragma once

#include <iosfwd>
#include <memory>
#include <mutex>

#include "framework/core/application.hpp"
#include "framework/core/events.hpp"

namespace framework {

// Writes the host's replies and events, one JSON object per line.
class LineWriter : public EventSink {
public:
    explicit LineWriter(std::ostream& out) : out_(out) {}
    void emit(std::string_view event, const Json& payload) override;
    void reply(const Json& id, const Reply& reply);

private:
    void write_line(const Json& line);
    std::ostream& out_;
    std::mutex mutex_;
};

// Reads requests {"id", "cmd", "args", "label"}, one per line, from the file
// descriptor `input` until it ends and hands each to the application on this
// thread, then waits for every answer.
void serve_lines(Application& app, int input, const std::shared_ptr<LineWriter>& writer);

}  // namespace framework
