#pragma once

#include <string_view>

#include "framework/core/json.hpp"

namespace framework {

// Events to the page; the backend delivers them to its web views.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void emit(std::string_view event, const Json& payload) = 0;
};

}  // namespace framework
