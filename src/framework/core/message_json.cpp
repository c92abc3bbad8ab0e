/*
 * Turns a message text into JSON within fixed limits and words each refusal. parse_message_json
 * hands the text to parse_json and maps its refusal to a message. When there are too many values
 * it walks the text again with LeadingMembers, an event reader that builds no nested values, to
 * recover the named scalar members; named_text then reads one of them as a string.
 */
#include "framework/core/message_json.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "framework/core/fast_json.hpp"

namespace framework {
namespace {

constexpr std::string_view kNotJsonText = "the message is not JSON";

std::string too_deep_text() {
    return "the message nests arrays or objects deeper than " + std::to_string(kMaxMessageDepth) + " levels";
}

std::string too_many_values_text() {
    return "the message carries more than " + std::to_string(kMaxMessageValues) + " values";
}

// Walks the text's events, keeping the named top-level members that are
// scalars; nested values are only counted in and out.
class LeadingMembers : public nlohmann::json_sax<Json> {
public:
    explicit LeadingMembers(std::initializer_list<std::string_view> names) : names_(names) {}

    Json found = Json::object();

    bool null() override { return take(nullptr); }
    bool boolean(bool value) override { return take(value); }
    bool number_integer(number_integer_t value) override { return take(value); }
    bool number_unsigned(number_unsigned_t value) override { return take(value); }
    bool number_float(number_float_t value, const string_t&) override { return take(value); }
    bool string(string_t& value) override { return take(std::move(value)); }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override {
        ++depth_;
        member_.reset();
        return true;
    }
    bool key(string_t& name) override {
        if (depth_ == 1) {
            // The first value kept under a name stays, unlike in parse_json, where the last one
            // wins. An unwanted name clears member_, so its value is dropped.
            const bool wanted = std::ranges::find(names_, name) != names_.end() && !found.contains(name);
            member_ = wanted ? std::optional(name) : std::nullopt;
        }
        return true;
    }
    bool end_object() override { return leave(); }
    // A text whose root is an array names nothing.
    bool start_array(std::size_t) override {
        ++depth_;
        member_.reset();
        // False ends the walk, so an array at the root stops it at once.
        return depth_ > 1;
    }
    bool end_array() override { return leave(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    bool take(Json value) {
        if (depth_ == 1 && member_) found[*member_] = std::move(value);
        member_.reset();
        // False stops the walk as soon as every name has a value, whatever follows in the text.
        return found.size() < names_.size();
    }
    bool leave() {
        --depth_;
        // False once the root closes, so nothing after it is looked at.
        return depth_ > 0;
    }

    std::vector<std::string_view> names_;
    std::size_t depth_ = 0;
    std::optional<std::string> member_;  // the named member whose value comes next
};

}  // namespace

std::expected<Json, MessageRefusal> parse_message_json(std::string_view text,
                                                       std::initializer_list<std::string_view> naming) {
    auto parsed = parse_json(text, kMaxMessageDepth, kMaxMessageValues);
    if (parsed.has_value()) return std::move(*parsed);
    switch (parsed.error()) {
        case JsonRefusal::too_deep:
            return std::unexpected(MessageRefusal{.text = too_deep_text()});
        case JsonRefusal::too_many_values:
            return std::unexpected(MessageRefusal{
                .over_limit = true, .text = too_many_values_text(), .named = read_leading_members(text, naming)});
        case JsonRefusal::not_json:
            break;
    }
    return std::unexpected(MessageRefusal{.text = std::string(kNotJsonText)});
}

Json read_leading_members(std::string_view text, std::initializer_list<std::string_view> names) {
    LeadingMembers reader(names);
    // The result goes unused: a walk that stops early or meets a syntax error still leaves what
    // was kept before that point.
    if (names.size() > 0) Json::sax_parse(text.begin(), text.end(), &reader);
    return std::move(reader.found);
}

std::string named_text(const Json& named, std::string_view name) {
    const auto member = named.find(name);
    // An absent member, one of another kind and an empty string all come back as an empty string.
    return member != named.end() && member->is_string() ? member->get<std::string>() : std::string();
}

}  // namespace framework
