#include "framework/host/line_protocol.hpp"

#include <unistd.h>

#include <cerrno>
#include <ostream>
#include <string>
#include <vector>

#include "framework/core/message_json.hpp"

namespace framework {
namespace {

constexpr const char* kDefaultLabel = "main";
// Requests are read in blocks: a stream tied to C stdio takes one character
// per call, which makes a large request slow before any command runs.
constexpr std::size_t kReadBlockBytes = 64 * 1024;
constexpr std::string_view kNotARequestText = "request is not {\"id\", \"cmd\", \"args\"}";

void serve_line(Application& app, std::string_view text, const std::shared_ptr<LineWriter>& writer) {
    if (text.empty()) return;
    auto parsed = parse_message_json(text);
    if (!parsed) {
        writer->reply(Json(), Reply{.ok = false, .value = {}, .error = std::move(parsed.error())});
        return;
    }
    Json& request = *parsed;
    const Json id = request.is_object() ? request.value("id", Json()) : Json();
    if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
        writer->reply(id, Reply{.ok = false, .value = {}, .error = std::string(kNotARequestText)});
        return;
    }
    const auto label = request.contains("label") && request["label"].is_string()
                           ? request["label"].get<std::string>()
                           : std::string(kDefaultLabel);
    const auto command = request["cmd"].get<std::string>();
    const auto args = request.find("args");
    Invocation call{
        .command = command,
        .args = args != request.end() ? std::move(*args) : Json::object(),
        .label = label,
        .window = app.window(label),
        .responder = Responder(command, [writer, id](Reply reply) { writer->reply(id, reply); }),
    };
    app.invoke(std::move(call));
}

}  // namespace

void LineWriter::emit(std::string_view event, const Json& payload) {
    Json line = Json::object();
    line["event"] = event;
    line["payload"] = payload;
    write_line(line);
}

void LineWriter::reply(const Json& id, const Reply& reply) {
    Json line = Json::object();
    line["id"] = id;
    line["ok"] = reply.ok;
    if (reply.ok) {
        line["value"] = reply.value;
    } else {
        line["error"] = reply.error;
    }
    write_line(line);
}

void LineWriter::write_line(const Json& line) {
    const auto text = line.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::scoped_lock lock(mutex_);
    out_ << text << '\n' << std::flush;
}

void serve_lines(Application& app, int input, const std::shared_ptr<LineWriter>& writer) {
    std::string pending;
    std::vector<char> block(kReadBlockBytes);
    for (;;) {
        const auto got = ::read(input, block.data(), block.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        // Only the new bytes can hold the end of the line read so far.
        std::size_t searched = pending.size();
        pending.append(block.data(), static_cast<std::size_t>(got));
        std::size_t start = 0;
        for (auto end = pending.find('\n', searched); end != std::string::npos; end = pending.find('\n', start)) {
            serve_line(app, std::string_view(pending).substr(start, end - start), writer);
            start = end + 1;
        }
        pending.erase(0, start);
    }
    serve_line(app, pending, writer);
    app.wait_until_answered();
}

}  // namespace framework
