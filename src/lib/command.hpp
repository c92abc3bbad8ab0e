#pragma once

#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "framework/core/application.hpp"
#include "framework/core/args.hpp"

namespace orvix {

using framework::Json;

// A command body answers its result as JSON or one text for the page.
using CommandResult = std::expected<Json, std::string>;

// What a running command body may use besides its parameters.
struct TaskContext {
    framework::Application& app;
    const framework::Invocation& call;
    // Set by a body whose refusal is of a kind the page acts on (the store cannot save); empty for most.
    std::string refusal_kind{};

    template <typename F>
    auto blocking(F&& work) {
        return app.runtime().blocking(std::forward<F>(work));
    }

    // The same for work that answers a result or one text: work lost without
    // a result (it threw, memory ran out) answers `lost` instead.
    template <typename F>
    std::invoke_result_t<F> blocking_or(std::string_view lost, F&& work) {
        try {
            return blocking(std::forward<F>(work));
        } catch (const std::exception&) {
            return std::unexpected(std::string(lost));
        }
    }
};

// Parameters a body receives, read before any of its work.
template <typename T>
struct Arg {
    using type = T;
    std::string_view key;
    std::expected<T, std::string> read(framework::Application&, const framework::Invocation& call) const {
        return framework::read_arg<T>(call, key);
    }
};

template <typename T>
struct State {
    using type = std::shared_ptr<T>;
    std::string_view name;
    std::expected<type, std::string> read(framework::Application& app, const framework::Invocation& call) const {
        return app.states().get<T>(name, call.command);
    }
};

struct CallingWindow {
    using type = std::shared_ptr<framework::Window>;
    std::expected<type, std::string> read(framework::Application&, const framework::Invocation& call) const;
};

using BoundBody = std::function<CommandResult(TaskContext&)>;
using PrepareCommand =
    std::function<std::expected<BoundBody, std::string>(framework::Application&, const framework::Invocation&)>;

namespace detail {

template <typename Values, typename Params, std::size_t... I>
bool read_params(framework::Application& app, const framework::Invocation& call, const Params& params,
                 Values& values, std::string& error, std::index_sequence<I...>) {
    // Reads in order and stops at the first failure.
    [[maybe_unused]] auto read_one = [&](auto& slot, const auto& param) {  // unused by commands without parameters
        auto value = param.read(app, call);
        if (!value) {
            error = std::move(value.error());
            return false;
        }
        slot.emplace(std::move(*value));
        return true;
    };
    return (read_one(std::get<I>(values), std::get<I>(params)) && ...);
}

}  // namespace detail

// Binds a body to the parameters it declares. Preparing a call reads every
// parameter (injected states and page arguments) and fails with the
// framework's text before the body can start.
template <typename Body, typename... Params>
PrepareCommand bind_command(Body body, Params... params) {
    return [body, params = std::make_tuple(params...)](
               framework::Application& app,
               const framework::Invocation& call) -> std::expected<BoundBody, std::string> {
        using Values = std::tuple<std::optional<typename Params::type>...>;
        auto values = std::make_shared<Values>();
        std::string error;
        if (!detail::read_params(app, call, params, *values, error, std::index_sequence_for<Params...>{})) {
            return std::unexpected(std::move(error));
        }
        return BoundBody([body, values](TaskContext& context) -> CommandResult {
            return std::apply([&](auto&... value) { return body(context, std::move(*value)...); }, *values);
        });
    };
}

}  // namespace orvix
