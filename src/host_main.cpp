// The headless test host: the real start-up, gate, dispatcher and commands,
// driven by JSON lines on standard input instead of a window.
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "framework/core/application.hpp"
#include "framework/host/headless_window.hpp"
#include "framework/host/line_protocol.hpp"
#include "lib/app_config.hpp"
#include "command_table.hpp"
#include "lib/command_gate.hpp"
#include "startup.hpp"

namespace {

// glibc's own threshold moves up to the largest block freed, after which a page of rows or a large
// document stays in the heap once freed; a fixed one returns every such block at once. The heaps keep
// no extra room at their tops either, so the runtime's trim once idle leaves only what is in use, and
// the host's few threads share one heap rather than each keeping one of its own.
constexpr int kMmapThresholdBytes = 128 * 1024;
constexpr int kHeaps = 1;

// glibc also keeps each thread's last freed small blocks in a cache of that thread's own, out of the
// heap's reach: over months of short commands those blocks, scattered through the heap, hold pages the
// idle trim cannot return. Only GLIBC_TUNABLES, read as a program starts, turns the cache off, so the
// host starts itself once more with it off; the programs it starts inherit the setting.
constexpr std::string_view kNoThreadCache = "glibc.malloc.tcache_count=0";

void start_without_thread_cache(char** argv) {
    const char* const tunables = std::getenv("GLIBC_TUNABLES");
    const std::string before = tunables == nullptr ? std::string() : tunables;
    if (before.find(kNoThreadCache) != std::string::npos) return;
    const std::string wanted = before.empty() ? std::string(kNoThreadCache) : before + ":" + std::string(kNoThreadCache);
    if (setenv("GLIBC_TUNABLES", wanted.c_str(), 1) != 0) return;
    execv("/proc/self/exe", argv);
    // Not started again: the host runs as it is, with the cache.
    if (tunables == nullptr) {
        unsetenv("GLIBC_TUNABLES");
    } else {
        setenv("GLIBC_TUNABLES", before.c_str(), 1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    start_without_thread_cache(argv);
    mallopt(M_MMAP_THRESHOLD, kMmapThresholdBytes);
    mallopt(M_TOP_PAD, 0);
    mallopt(M_ARENA_MAX, kHeaps);
    orvix::ignore_broken_pipe_signal();
    auto config = orvix::app_config();
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--identifier") == 0 && i + 1 < argc) {
            config.identifier = argv[++i];
        } else {
            std::cerr << "usage: quolvane-host [--identifier ID]\n";
            return 2;
        }
    }
    auto writer = std::make_shared<framework::LineWriter>(std::cout);
    framework::Application app(config, writer);
    app.add_window(std::make_shared<framework::HeadlessWindow>(std::string(orvix::kMainWindowLabel)));
    app.set_command_handler(orvix::command_gate);
    app.set_message_limit_text(orvix::message_limit_text);
    if (auto ready = orvix::setup_application(app); !ready) {
        std::cerr << ready.error() << '\n';
        return 1;
    }
    framework::serve_lines(app, STDIN_FILENO, writer, orvix::kMaxRequestLineBytes);
    return 0;
}
