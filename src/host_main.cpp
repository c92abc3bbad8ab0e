// The headless test host: the real start-up, gate, dispatcher and commands,
// driven by JSON lines on standard input instead of a window.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "framework/core/application.hpp"
#include "framework/core/memory_policy.hpp"
#include "framework/host/headless_window.hpp"
#include "framework/host/line_protocol.hpp"
#include "lib/app_config.hpp"
#include "command_table.hpp"
#include "lib/command_gate.hpp"
#include "lib/page_memory.hpp"
#include "startup.hpp"

int main(int argc, char** argv) {
    framework::set_memory_policy();
    orvix::set_database_memory();
    orvix::ignore_broken_pipe_signal();
    auto config = orvix::app_config();
    for (int i = 1; i < argc; ++i) {
        // The identifier takes two arguments, so the index is advanced past its value. As the last
        // argument, without a value, the option ends in the usage text and exit code 2, like an
        // unknown one.
        if (std::strcmp(argv[i], "--identifier") == 0 && i + 1 < argc) {
            config.identifier = argv[++i];
        } else {
            std::cerr << "usage: quolvane-host [--identifier ID]\n";
            return 2;
        }
    }
    // The application and the line server share this one writer for standard output.
    auto writer = std::make_shared<framework::LineWriter>(std::cout);
    framework::Application app(config, writer);
    app.add_window(std::make_shared<framework::HeadlessWindow>(std::string(orvix::kMainWindowLabel)));
    app.set_command_handler(orvix::command_gate);
    app.set_message_limit_text(orvix::message_limit_text);
    // Errors go to standard error, keeping standard output for protocol lines; exit code 1 tells a
    // failed start from wrong arguments.
    if (auto ready = orvix::setup_application(app); !ready) {
        std::cerr << ready.error() << '\n';
        return 1;
    }
    // Serves requests until standard input ends.
    framework::serve_lines(app, STDIN_FILENO, writer, orvix::kMaxRequestLineBytes);
    return 0;
}
