// A bare JSON-lines process: it parses each request and answers in the
// headless host's reply shape, with no gate, worker pool or database behind
// it. Scoped documents are kept in memory so a load answers the same bytes as
// the host would; any other command echoes its arguments.
#include <iostream>
#include <string>
#include <unordered_map>

#include <nlohmann/json.hpp>

using Json = nlohmann::ordered_json;

int main() {
    std::ios::sync_with_stdio(false);
    std::unordered_map<std::string, std::string> documents;
    std::string line;
    while (std::getline(std::cin, line)) {
        const Json request = Json::parse(line, nullptr, false);
        Json reply = Json::object();
        reply["id"] = request.is_object() ? request.value("id", Json()) : Json();
        if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
            reply["ok"] = false;
            reply["error"] = "request is not {\"id\", \"cmd\", \"args\"}";
        } else {
            const auto command = request["cmd"].get<std::string>();
            const Json args = request.value("args", Json::object());
            reply["ok"] = true;
            if (command == "save_scoped_state") {
                documents[args.value("key", "")] = args.value("payload", "");
                reply["value"] = nullptr;
            } else if (command == "load_scoped_state") {
                const auto found = documents.find(args.value("key", ""));
                reply["value"] = found == documents.end() ? Json() : Json(found->second);
            } else {
                reply["value"] = args;
            }
        }
        std::cout << reply.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n' << std::flush;
    }
    return 0;
}
