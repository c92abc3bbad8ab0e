/*
 * Turns the JSON arguments of a call into typed C++ values, or into an error text the page can be
 * given. read_arg finds the key, the requested type selects an ArgValue specialization at compile
 * time, and that reader returns a value or a bare reason. read_arg then wraps the reason with the
 * command and key, so readers stay unaware of both.
 */
#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/invocation.hpp"
#include "framework/core/texts.hpp"

namespace framework {

// Reads one typed value out of a JSON value. The error is the reason part of
// the framework's argument error.
template <typename T>
struct ArgValue;

template <>
struct ArgValue<std::string> {
    static std::expected<std::string, std::string> read(const Json& value) {
        if (!value.is_string()) return std::unexpected(std::string("expected a string"));
        return value.get<std::string>();
    }
};

template <>
struct ArgValue<bool> {
    static std::expected<bool, std::string> read(const Json& value) {
        if (!value.is_boolean()) return std::unexpected(std::string("expected a boolean"));
        return value.get<bool>();
    }
};

template <>
struct ArgValue<Json> {
    static std::expected<Json, std::string> read(const Json& value) { return value; }
};

template <std::integral T>
    requires(!std::same_as<T, bool>)
struct ArgValue<T> {
    static std::expected<T, std::string> read(const Json& value) {
        using Limits = std::numeric_limits<T>;
        const std::string expected =
            "expected an integer from " + std::to_string(Limits::min()) + " to " + std::to_string(Limits::max());
        const auto refuse = [&] { return std::unexpected(expected + ", found " + value.dump()); };
        // The unsigned test must come first, because is_number_integer is also true for unsigned
        // values. Read as int64, 18446744073709551615 would turn into -1.
        if (value.is_number_unsigned()) {
            const auto n = value.get<std::uint64_t>();
            if (n > static_cast<std::uint64_t>(Limits::max())) return refuse();
            return static_cast<T>(n);
        }
        if (value.is_number_integer()) {
            const auto n = value.get<std::int64_t>();
            // in_range compares without converting signs, so -1 is refused for an unsigned T
            // instead of wrapping to its maximum.
            if (!std::in_range<T>(n)) return refuse();
            return static_cast<T>(n);
        }
        // Whole floats such as 2.0 are refused too, as are integers too large for 64 bits, which
        // the parser stores as floats. Only numbers get the "found" part; a string or null gets
        // the plain range.
        if (value.is_number_float()) return refuse();
        return std::unexpected(expected);
    }
};

// A byte vector travels as an array of integers 0..255.
template <>
struct ArgValue<std::vector<std::uint8_t>> {
    static std::expected<std::vector<std::uint8_t>, std::string> read(const Json& value) {
        const auto refuse = [] { return std::unexpected(std::string("expected an array of integers from 0 to 255")); };
        if (!value.is_array()) return refuse();
        std::vector<std::uint8_t> bytes;
        bytes.reserve(value.size());
        for (const auto& item : value) {
            // The type test guards the get, and one bad item refuses the whole array.
            if (!item.is_number_unsigned() || item.get<std::uint64_t>() > 255) return refuse();
            bytes.push_back(static_cast<std::uint8_t>(item.get<std::uint64_t>()));
        }
        return bytes;
    }
};

template <typename T>
struct ArgValue<std::optional<T>> {
    static std::expected<std::optional<T>, std::string> read(const Json& value) {
        // Null is settled before the inner reader runs, so an optional Json given null is empty,
        // not a Json holding null.
        if (value.is_null()) return std::optional<T>{};
        auto inner = ArgValue<T>::read(value);
        if (!inner) return std::unexpected(inner.error());
        return std::optional<T>{std::move(*inner)};
    }
};

template <typename T>
inline constexpr bool is_optional_v = false;
template <typename T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

// Reads the argument `key` of a call, answering the framework's own error
// text (command and key named) when it is missing, ill-typed or out of range.
// An optional argument may be absent or null.
template <typename T>
std::expected<T, std::string> read_arg(const Invocation& call, std::string_view key) {
    const Json* found = nullptr;
    // Arguments that are not an object, such as [1], count as having no keys.
    if (call.args.is_object()) {
        const auto it = call.args.find(key);
        if (it != call.args.end()) found = &*it;
    }
    if (found == nullptr) {
        if constexpr (is_optional_v<T>) {
            return T{};
        } else {
            return std::unexpected(invalid_args_text(call.command, key, "missing required key"));
        }
    }
    auto value = ArgValue<T>::read(*found);
    if (!value) return std::unexpected(invalid_args_text(call.command, key, value.error()));
    return value;
}

}  // namespace framework
