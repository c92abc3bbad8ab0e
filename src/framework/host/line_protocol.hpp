#pragma once

#include <cstddef>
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
// thread, then waits for every answer. A line longer than `max_line_bytes` is
// never held whole: it is refused as a message over the size limits (under
// the id and command it names before its bulk, where it does), the rest of it
// is read past, and the lines after it are served.
void serve_lines(Application& app, int input, const std::shared_ptr<LineWriter>& writer, std::size_t max_line_bytes);

}  // namespace framework
