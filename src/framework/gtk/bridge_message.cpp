/*
 * Turns a page's JavaScript value into a parsed message, and a command's answer into a JavaScript
 * value. Long texts travel beside the JSON instead of inside it: read_message() puts each back at
 * its null place among the arguments, and reply_value() sends a long answer alone in an array. The
 * engine's functions hand out owned references here, so each value that is not returned is
 * released, before a refusal too.
 */
#include "framework/gtk/bridge_message.hpp"

#include <optional>
#include <utility>

#include "framework/core/message_json.hpp"
#include "framework/gtk/bridge_script.hpp"

namespace framework::gtk {
namespace {

// A JavaScript string of the UTF-8 text, which then belongs to it.
JSCValue* take_string(JSCContext* context, std::string&& text) {
    // The heap string keeps its buffer in place while the GBytes refers to it, and the free
    // function deletes it with the last reference, so a long text is not copied on this side.
    auto* owned = new std::string(std::move(text));
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                               [](gpointer text) { delete static_cast<std::string*>(text); }, owned);
    JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
    g_bytes_unref(bytes);
    return value;
}

// Whether a value of the message is a text that reads as UTF-8 as it is: a
// string without lone surrogates (the engine would write them as U+FFFD) and
// without NUL.
bool is_plain_text(JSCValue* value) {
    if (!jsc_value_is_string(value)) return false;
    JSCValue* check = jsc_context_evaluate(jsc_value_get_context(value),
                                           "(text) => text.isWellFormed() && !text.includes('\\0')", -1);
    JSCValue* answer = jsc_value_function_call(check, JSC_TYPE_VALUE, value, G_TYPE_NONE);
    const bool plain = jsc_value_to_boolean(answer);
    g_object_unref(answer);
    g_object_unref(check);
    return plain;
}

// A plain text of the message as UTF-8, or nothing.
std::optional<std::string> page_text(JSCValue* value) {
    if (!is_plain_text(value)) return std::nullopt;
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    // GLib may return a null pointer for empty bytes, and a string must not be built from one.
    std::optional<std::string> text(std::in_place, data != nullptr ? data : "", size);
    g_bytes_unref(bytes);
    return text;
}

std::string_view text_of(const Json& value) { return value.get_ref<const std::string&>(); }

}  // namespace

JSCValue* reply_value(JSCContext* context, Json& answer) {
    // Validation also fails on a NUL byte. Such a text, like a short one or any other value, goes
    // out as JSON, where NUL is escaped and invalid bytes are replaced; a short ok is sent as "ok"
    // with its quotes.
    if (answer.is_string() && text_of(answer).size() >= kLiftedTextLength &&
        g_utf8_validate_len(text_of(answer).data(), static_cast<gssize>(text_of(answer).size()), nullptr)) {
        JSCValue* text = take_string(context, std::move(answer.get_ref<std::string&>()));
        JSCValue* array = jsc_value_new_array(context, JSC_TYPE_VALUE, text, G_TYPE_NONE);
        g_object_unref(text);
        return array;
    }
    return take_string(context, answer.dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::expected<Json, MessageRefusal> read_message(JSCValue* value) {
    if (jsc_value_is_string(value)) {
        char* text = jsc_value_to_string(value);
        auto parsed = parse_message_json(text != nullptr ? text : "", {kCommandMember});
        g_free(text);
        return parsed;
    }
    if (!jsc_value_is_array(value)) {
        char* text = jsc_value_to_json(value, 0);
        auto parsed = parse_message_json(text != nullptr ? text : "", {kCommandMember});
        g_free(text);
        return parsed;
    }
    const auto malformed = [] { return std::unexpected(MessageRefusal{.text = std::string(kMalformedMessageText)}); };
    JSCValue* length_value = jsc_value_object_get_property(value, "length");
    const auto length = jsc_value_to_double(length_value);
    g_object_unref(length_value);
    JSCValue* head = jsc_value_object_get_property_at_index(value, 0);
    auto parsed = page_text(head);
    g_object_unref(head);
    if (!parsed) return malformed();
    auto message = parse_message_json(*parsed, {kCommandMember});
    if (!message) return message;
    if (!message->is_object() || !message->contains("raw") || !(*message)["raw"].is_array() ||
        !message->contains("args") || !(*message)["args"].is_object()) {
        return malformed();
    }
    auto& args = (*message)["args"];
    const auto names = std::move((*message)["raw"]);
    message->erase("raw");
    // The array holds the JSON text and one text per name, so two names need length 3. Comparing
    // as doubles refuses a fractional length instead of cutting it to a whole number.
    if (names.empty() || length != static_cast<double>(names.size() + 1)) return malformed();
    // With raw ["body"] and args {"body": null}, element 1 of the array becomes the value of body.
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!names[i].is_string()) return malformed();
        const std::string name(text_of(names[i]));
        // Null marks the place to fill. A name listed twice is refused too, since its place
        // already holds a text the second time.
        if (!args.contains(name) || !args[name].is_null()) return malformed();
        JSCValue* lifted = jsc_value_object_get_property_at_index(value, static_cast<guint>(i + 1));
        auto text = page_text(lifted);
        g_object_unref(lifted);
        if (!text) return malformed();
        args[name] = std::move(*text);
    }
    return message;
}

}  // namespace framework::gtk
