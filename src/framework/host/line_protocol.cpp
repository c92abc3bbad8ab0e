#include "framework/host/line_protocol.hpp"

#include <istream>
#include <ostream>
#include <string>

namespace framework {
namespace {

constexpr const char* kDefaultLabel = "main";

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

void serve_lines(Application& app, std::istream& in, const std::shared_ptr<LineWriter>& writer) {
    std::string text;
    while (std::getline(in, text)) {
        if (text.empty()) continue;
        const Json request = Json::parse(text, nullptr, false);
        const Json id = request.is_object() ? request.value("id", Json()) : Json();
        if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
            writer->reply(id, Reply{.ok = false, .value = {}, .error = "request is not {\"id\", \"cmd\", \"args\"}"});
            continue;
        }
        const auto label = request.contains("label") && request["label"].is_string()
                               ? request["label"].get<std::string>()
                               : std::string(kDefaultLabel);
        const auto command = request["cmd"].get<std::string>();
        Invocation call{
            .command = command,
            .args = request.value("args", Json::object()),
            .label = label,
            .window = app.window(label),
            .responder = Responder(command, [writer, id](Reply reply) { writer->reply(id, reply); }),
        };
        app.invoke(std::move(call));
    }
    app.wait_until_answered();
}

}  // namespace framework
