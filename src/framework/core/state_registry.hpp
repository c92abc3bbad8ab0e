#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "framework/core/texts.hpp"

namespace framework {

// Managed states: shared objects the framework injects into commands by
// parameter name. Registration order is kept; each name is registered once.
class StateRegistry {
public:
    template <typename T>
    void manage(std::string name, std::shared_ptr<T> state) {
        std::scoped_lock lock(mutex_);
        for (const auto& entry : entries_) {
            if (entry.name == name) throw std::logic_error("state registered twice: " + name);
        }
        entries_.push_back(Entry{std::move(name), std::type_index(typeid(T)), std::move(state)});
    }

    // The state registered under `name` with type T, or the framework's text
    // naming the command and the field.
    template <typename T>
    std::expected<std::shared_ptr<T>, std::string> get(std::string_view name, std::string_view command) const {
        std::scoped_lock lock(mutex_);
        for (const auto& entry : entries_) {
            if (entry.name == name && entry.type == std::type_index(typeid(T))) {
                return std::static_pointer_cast<T>(entry.state);
            }
        }
        return std::unexpected(state_not_managed_text(command, name));
    }

    std::vector<std::string> names() const {
        std::scoped_lock lock(mutex_);
        std::vector<std::string> out;
        for (const auto& entry : entries_) out.push_back(entry.name);
        return out;
    }

private:
    struct Entry {
        std::string name;
        std::type_index type;
        std::shared_ptr<void> state;
    };
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

}  // namespace framework
