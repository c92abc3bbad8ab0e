#include "framework/host/line_protocol.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/core/message_json.hpp"

namespace framework {
namespace {

// Small enough that a test line passes it, large enough that a line over it spans several of the
// reader's blocks.
constexpr std::size_t kTestLineBytes = 200'000;
constexpr std::string_view kBigCommandText = "Lote fuera del límite";
constexpr std::string_view kAnyCommandText = "Solicitud fuera del límite";

// The replies of the host's reader to `input`, each command answered at once with its name; a
// message over the limits in the words of the test's application unless `own_words` is false.
std::vector<Json> serve(const std::string& input, std::size_t max_line_bytes = kTestLineBytes, bool own_words = true) {
    std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::tmpfile(), &std::fclose);
    std::fwrite(input.data(), 1, input.size(), file.get());
    std::rewind(file.get());
    std::ostringstream out;
    auto writer = std::make_shared<LineWriter>(out);
    Application app(AppConfig{}, writer);
    app.set_command_handler([](Application&, Invocation& call) {
        call.responder.resolve(Json(call.command));
        return true;
    });
    if (own_words) {
        app.set_message_limit_text([](std::string_view command) {
            return std::string(command == "big" ? kBigCommandText : kAnyCommandText);
        });
    }
    serve_lines(app, fileno(file.get()), writer, max_line_bytes);
    std::vector<Json> replies;
    std::istringstream lines(out.str());
    for (std::string line; std::getline(lines, line);) replies.push_back(Json::parse(line));
    return replies;
}

// A request line of exactly `bytes` bytes whose arguments carry the filler.
std::string request(int id, std::string_view command, std::size_t bytes) {
    std::string line = R"({"id":)" + std::to_string(id) + R"(,"cmd":")" + std::string(command) + R"(","args":{"f":"")";
    line.insert(line.size() - 1, bytes - line.size() - 2, 'x');
    return line + "}}";
}

Json answered(int id, std::string_view command) { return Json{{"id", id}, {"ok", true}, {"value", command}}; }

Json refused(const Json& id, std::string_view text) { return Json{{"id", id}, {"ok", false}, {"error", text}}; }

// A line over the cap is answered once, under the id and in the words of the command it names before
// its bulk, and the lines after it are served, whether it ends in the block it passed the cap in, many
// blocks later, or with the input.
// A refusal of a kind carries it beside its text; any other refusal has no kind member.
TEST(HostLineWriter, ARefusalOfAKindCarriesItsKind) {
    std::ostringstream out;
    LineWriter writer(out);
    writer.reply(1, Reply{.ok = false, .value = {}, .error = "disk I/O error", .kind = "storage"});
    writer.reply(2, Reply{.ok = false, .value = {}, .error = "Estado local no válido", .kind = {}});
    std::istringstream lines(out.str());
    std::vector<Json> replies;
    for (std::string line; std::getline(lines, line);) replies.push_back(Json::parse(line));
    EXPECT_EQ(replies, (std::vector<Json>{Json{{"id", 1}, {"ok", false}, {"error", "disk I/O error"}, {"kind", "storage"}},
                                          refused(2, "Estado local no válido")}));
}

TEST(HostLineReader, ALineOverTheCapIsRefusedAndTheNextLinesServed) {
    const std::string late = R"({"args":{"f":")" + std::string(kTestLineBytes, 'x') + R"("},"id":9,"cmd":"big"})";
    const struct {
        const char* what;
        std::string input;
        std::vector<Json> replies;
    } cases[] = {
        {"at the cap, then one byte over",
         request(1, "big", kTestLineBytes) + "\n" + request(2, "big", kTestLineBytes + 1) + "\n" +
             request(3, "small", 40) + "\n",
         {answered(1, "big"), refused(2, kBigCommandText), answered(3, "small")}},
        {"many times the cap, for any command",
         request(4, "other", kTestLineBytes * 5) + "\n" + request(5, "small", 40) + "\n",
         {refused(4, kAnyCommandText), answered(5, "small")}},
        {"its call named only past the cap", late + "\n" + request(6, "small", 40) + "\n",
         {refused(nullptr, kAnyCommandText), answered(6, "small")}},
        {"the last line, without its end", request(7, "small", 40) + "\n" + request(8, "big", kTestLineBytes * 2),
         {answered(7, "small"), refused(8, kBigCommandText)}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(serve(c.input), c.replies) << c.what;
    }
}

// Over the value limit a message is answered like a long line: its id and its command's words, or
// the framework's own text when the application has none.
TEST(HostLineReader, AMessageOverTheValueLimitIsAnsweredInTheCommandsWords) {
    std::string zeros = "0";
    for (std::size_t i = 1; i < kMaxMessageValues; ++i) zeros += ",0";
    const auto many = [&](int id, std::string_view command) {
        return R"({"id":)" + std::to_string(id) + R"(,"cmd":")" + std::string(command) + R"(","args":{"v":[)" +
               zeros + "]}}\n";
    };
    const std::string input = many(1, "big") + many(2, "other") + request(3, "small", 40) + "\n";
    // A cap that lets the whole message through to the parser.
    EXPECT_EQ(serve(input, input.size()),
              (std::vector<Json>{refused(1, kBigCommandText), refused(2, kAnyCommandText), answered(3, "small")}));
    const auto too_many = "the message carries more than " + std::to_string(kMaxMessageValues) + " values";
    EXPECT_EQ(serve(input, input.size(), false),
              (std::vector<Json>{refused(1, too_many), refused(2, too_many), answered(3, "small")}));
}

}  // namespace
}  // namespace framework
