/*
 * Turns a JSON description into the framework's AppConfig. One build_app_context parses the text
 * and passes its parts to the helpers above it, which throw on a missing key, a wrong type or a
 * bad value; that function turns each std::exception into an error text. app_config runs it on the
 * built-in description and ends the process if that fails.
 */
#include "lib/app_config.hpp"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace orvix {
namespace {

using framework::Json;

constexpr std::size_t kRgbaChannels = 4;
constexpr int kChannelMax = 255;

// Joins a list of directives, each a list of text parts, in the order given. [["default-src",
// "'self'"], ["object-src", "'none'"]] gives "default-src 'self'; object-src 'none'", with no
// separator after the last.
std::string join_policy(const Json& directives) {
    std::string policy;
    for (const auto& directive : directives) {
        if (!policy.empty()) policy += "; ";
        std::string line;
        for (const auto& part : directive) {
            if (!line.empty()) line += ' ';
            line += part.get<std::string>();
        }
        policy += line;
    }
    return policy;
}

// The length is checked first, so the four indexed reads at the end stay in bounds. [12, 10, 19,
// 255] passes; three channels or a 256 throw.
framework::Rgba read_rgba(const Json& value) {
    if (!value.is_array() || value.size() != kRgbaChannels) throw std::runtime_error("backgroundColor is not RGBA");
    std::vector<int> channels;
    for (const auto& channel : value) {
        const int n = channel.get<int>();
        if (n < 0 || n > kChannelMax) throw std::runtime_error("backgroundColor channel out of range");
        channels.push_back(n);
    }
    return framework::Rgba{channels[0], channels[1], channels[2], channels[3]};
}

// No field has a default: at() throws when a key is absent, so a new field here needs its key in
// every window of the description.
framework::WindowConfig read_window(const Json& value) {
    return framework::WindowConfig{
        .label = value.at("label").get<std::string>(),
        .title = value.at("title").get<std::string>(),
        .url = value.at("url").get<std::string>(),
        .width = value.at("width").get<int>(),
        .height = value.at("height").get<int>(),
        .min_width = value.at("minWidth").get<int>(),
        .min_height = value.at("minHeight").get<int>(),
        .decorations = value.at("decorations").get<bool>(),
        .centered = value.at("center").get<bool>(),
        .resizable = value.at("resizable").get<bool>(),
        .fullscreen = value.at("fullscreen").get<bool>(),
        .maximized = value.at("maximized").get<bool>(),
        .visible = value.at("visible").get<bool>(),
        .focus = value.at("focus").get<bool>(),
        .background = read_rgba(value.at("backgroundColor")),
    };
}

std::vector<framework::Capability> read_capabilities(const Json& value) {
    std::vector<framework::Capability> capabilities;
    for (const auto& item : value) {
        capabilities.push_back(framework::Capability{
            .identifier = item.at("identifier").get<std::string>(),
            .windows = item.at("windows").get<std::vector<std::string>>(),
            .own_page_only = item.at("ownPageOnly").get<bool>(),
            .permissions = item.at("permissions").get<std::vector<std::string>>(),
        });
    }
    return capabilities;
}

}  // namespace

std::expected<framework::AppConfig, std::string> build_app_context(std::string_view description) {
    try {
        const Json root = Json::parse(description);
        // Windows and capabilities start empty because they need steps of their own below; plugins
        // stays raw JSON for its readers to index.
        framework::AppConfig config{
            .product_name = root.at("productName").get<std::string>(),
            .identifier = root.at("identifier").get<std::string>(),
            .version = root.at("version").get<std::string>(),
            .windows = {},
            .content_security_policy = join_policy(root.at("contentSecurityPolicy")),
            .capabilities = {},
            .plugins = root.at("plugins"),
        };
        for (const auto& window : root.at("windows")) config.windows.push_back(read_window(window));
        auto capabilities = framework::CapabilitySet::resolve(read_capabilities(root.at("capabilities")));
        // This refusal keeps its own text; only exceptions get the "damaged" prefix.
        if (!capabilities) return std::unexpected(capabilities.error());
        config.capabilities = std::move(*capabilities);
        return config;
    } catch (const std::exception& error) {
        return std::unexpected("the application configuration is damaged: " + std::string(error.what()));
    }
}

std::expected<framework::AppConfig, std::string> build_app_context() {
    return build_app_context(kAppConfigDescription);
}

framework::AppConfig app_config() {
    auto config = build_app_context();
    if (!config) {
        std::fprintf(stderr, "%s\n", config.error().c_str());
        std::abort();
    }
    // The move is needed to avoid a copy, since *config is not itself a local variable.
    return std::move(*config);
}

}  // namespace orvix
