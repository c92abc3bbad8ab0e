/*
 * Turns newline-separated JSON requests from a file descriptor into application calls and writes
 * the answers back as JSON lines. The read loop cuts blocks into lines, carrying an unfinished
 * line over to the next block, and passes each complete one on to be parsed, checked and invoked.
 * Each call's responder shares ownership of the writer and keeps its own copy of the id, so an
 * answer can be written after the request's line is gone. The writer's mutex keeps answers and
 * events from mixing within a line.
 */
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
constexpr std::string_view kIdMember = "id";
constexpr std::string_view kCommandMember = "cmd";
// Requests are read in blocks: a stream tied to C stdio takes one character
// per call, which makes a large request slow before any command runs.
constexpr std::size_t kReadBlockBytes = 64 * 1024;
constexpr std::string_view kNotARequestText = "request is not {\"id\", \"cmd\", \"args\"}";

std::string long_line_text(std::size_t max_line_bytes) {
    return "the request line is longer than " + std::to_string(max_line_bytes) + " bytes";
}

// A request over a size limit, answered under the id and in the words of the
// command it names before its bulk.
void refuse_over_limit(const Application& app, LineWriter& writer, const Json& named, std::string framework_text) {
    // The id falls back to null when the part that was read did not name one.
    writer.reply(named.value(kIdMember, Json()),
                 Reply{.ok = false,
                       .value = {},
                       .error = app.message_limit_text(named_text(named, kCommandMember), std::move(framework_text)),
                       .kind = {}});
}

void serve_line(Application& app, std::string_view text, const std::shared_ptr<LineWriter>& writer) {
    if (text.empty()) return;
    auto parsed = parse_message_json(text, {kIdMember, kCommandMember});
    if (!parsed) {
        auto& refusal = parsed.error();
        if (refusal.over_limit) {
            refuse_over_limit(app, *writer, refusal.named, std::move(refusal.text));
        } else {
            // Text that fails to parse for a reason other than a limit is answered under a null
            // id.
            writer->reply(Json(), Reply{.ok = false, .value = {}, .error = std::move(refusal.text), .kind = {}});
        }
        return;
    }
    Json& request = *parsed;
    // The object check comes first because value() throws on any other JSON type; a bare array is
    // thus answered under a null id.
    const Json id = request.is_object() ? request.value("id", Json()) : Json();
    if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
        writer->reply(id, Reply{.ok = false, .value = {}, .error = std::string(kNotARequestText), .kind = {}});
        return;
    }
    const auto label = request.contains("label") && request["label"].is_string()
                           ? request["label"].get<std::string>()
                           : std::string(kDefaultLabel);
    const auto command = request["cmd"].get<std::string>();
    const auto args = request.find("args");
    // The command and label are copied out before this point, so moving the arguments out of the
    // request leaves them intact. A request without args gets an empty object.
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
        if (!reply.kind.empty()) line["kind"] = reply.kind;
    }
    write_line(line);
}

void LineWriter::write_line(const Json& line) {
    // Dumping without indentation escapes newlines inside strings, so one object stays on one
    // line. Invalid UTF-8 is replaced instead of throwing, and the text is built before the lock
    // is taken.
    const auto text = line.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::scoped_lock lock(mutex_);
    out_ << text << '\n' << std::flush;
}

void serve_lines(Application& app, int input, const std::shared_ptr<LineWriter>& writer, std::size_t max_line_bytes) {
    std::string pending;    // the start of the line being read, never more than max_line_bytes
    bool skipping = false;  // inside a line already refused for its length
    std::vector<char> block(kReadBlockBytes);
    for (;;) {
        const auto got = ::read(input, block.data(), block.size());
        // A read interrupted by a signal is retried; any other error ends the loop just as the end
        // of input does.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        std::string_view bytes(block.data(), static_cast<std::size_t>(got));
        while (!bytes.empty()) {
            const auto end = bytes.find('\n');
            const auto piece = bytes.substr(0, end);
            bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
            // With a cap of 10, 6 bytes pending and a piece of 7, the sum 13 is over, so 4 more
            // bytes are kept and the refusal is built from those first 10.
            if (!skipping && pending.size() + piece.size() > max_line_bytes) {
                // The start of the line still names its call; the rest is never kept.
                pending.append(piece.substr(0, max_line_bytes - pending.size()));
                refuse_over_limit(app, *writer, read_leading_members(pending, {kIdMember, kCommandMember}),
                                  long_line_text(max_line_bytes));
                pending = std::string();
                skipping = true;
            }
            if (end == std::string_view::npos) {
                if (!skipping) pending.append(piece);
                break;
            }
            // A line that lies wholly within one block is served straight from it, without a copy
            // into pending.
            if (!skipping && pending.empty()) {
                serve_line(app, piece, writer);
            } else if (!skipping) {
                pending.append(piece);
                serve_line(app, pending, writer);
                pending.clear();
            }
            // Reached only once a newline was found, so it ends a skipped line as well as a served
            // one.
            skipping = false;
        }
    }
    // The input may end without a newline; if it ended with one, pending is empty and nothing is
    // served.
    if (!skipping) serve_line(app, pending, writer);
    app.wait_until_answered();
}

}  // namespace framework
