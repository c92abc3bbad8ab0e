#pragma once

#include <memory>
#include <string>

#include "framework/core/json.hpp"
#include "framework/core/responder.hpp"
#include "framework/core/window.hpp"

namespace framework {

// One call of a named command by the page.
struct Invocation {
    std::string command;
    Json args;                       // one JSON object keyed in camelCase
    std::string label;               // label of the calling web view
    std::shared_ptr<Window> window;  // the calling window, when it is one
    Responder responder;
    bool own_page = true;  // the caller is the program's own page
};

}  // namespace framework
