// The terminal: the generated configuration, the single-instance hand-over,
// the command gate and the real window.
#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/application.hpp"
#include "framework/core/asset_table.hpp"
#include "framework/core/invoke_key.hpp"
#include "framework/core/memory_policy.hpp"
#include "framework/core/single_instance.hpp"
#include "framework/gtk/shell.hpp"
#include "lib/app_config.hpp"
#include "command_table.hpp"
#include "lib/command_gate.hpp"
#include "lib/page_memory.hpp"
#include "startup.hpp"

namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;
constexpr int kStartFailedStatus = 1;
constexpr std::string_view kNoDisplayText = "cannot open the display";
#ifdef QUOLVANE_TEST_HOOKS
constexpr std::string_view kAutomationArgument = "--automation";
#endif

// The text need not end in NUL, so its length is passed to the format. std::exit does not unwind
// the stack: the caller's locals are not destroyed.
[[noreturn]] void fail(std::string_view text) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
    std::exit(kStartFailedStatus);
}

using BuiltConfig = std::expected<framework::AppConfig, std::string>;

// The configuration record is built on a thread of its own with an 8 MiB
// stack, and the main thread waits for it.
BuiltConfig build_config_on_own_thread() {
    // The new thread assigns to this local through a pointer, so once it has started the function
    // must not return before the join.
    BuiltConfig built = std::unexpected(std::string("the configuration was not built"));
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kContextStackBytes);
    pthread_t thread;
    const int started = pthread_create(
        &thread, &attributes,
        [](void* out) -> void* {
            *static_cast<BuiltConfig*>(out) = orvix::build_app_context();
            return nullptr;
        },
        &built);
    pthread_attr_destroy(&attributes);
    // pthread_create returns its error number instead of setting errno; with no thread started
    // there is nothing to join.
    if (started != 0) {
        return std::unexpected("cannot start the configuration thread: " + std::string(std::strerror(started)));
    }
    pthread_join(thread, nullptr);
    return built;
}

// A later start handed over: show, restore and focus the window "main";
// every result is ignored, as are the passed arguments.
void focus_main_window(framework::Application& app) {
    const auto window = app.window(std::string(orvix::kMainWindowLabel));
    if (!window) return;
    (void)window->show();
    (void)window->unminimize();
    (void)window->set_focus();
}

// The configuration comes before the instance claim because it supplies the identifier, and only
// the primary instance goes on to open the display. Failures along the way leave through fail with
// kStartFailedStatus, while a start that is not the primary returns 0.
int run_application(int argc, char** argv) {
    auto key = framework::InvokeKey::generate();
    if (!key) fail(key.error());
    auto config = build_config_on_own_thread();
    if (!config) fail(config.error());

    const std::vector<std::string> arguments(argv, argv + argc);
    std::error_code ignored;
    // With the error code overload an unreadable working directory gives an empty path instead of
    // an exception.
    auto instance = framework::SingleInstance::acquire(config->identifier, arguments,
                                                       std::filesystem::current_path(ignored));
    if (!instance) fail(instance.error());
    if (!instance->primary()) return 0;

    framework::gtk::ShellOptions options;
#ifdef QUOLVANE_TEST_HOOKS
    for (const auto& argument : arguments) options.automation |= argument == kAutomationArgument;
#endif
    // gtk_init_check answers false where gtk_init would end the process, so the failure can be
    // reported through fail. It may remove GTK's own options from argc and argv; arguments was
    // copied earlier and keeps them.
    if (!gtk_init_check(&argc, &argv)) fail(kNoDisplayText);

    // The application and the shell share this one object.
    auto events = std::make_shared<framework::gtk::PageEvents>();
    framework::Application app(*config, events);
    app.set_command_handler(orvix::command_gate);
    app.set_message_limit_text(orvix::message_limit_text);
    const framework::AssetTable assets(framework::embedded_page_assets(), config->content_security_policy);
    // The key is handed over by move and must not be read after this line. Locals are destroyed in
    // reverse order, so the shell goes before the assets and the application it was built from.
    framework::gtk::Shell shell(app, assets, std::move(*key), events, options);
    if (auto ended = shell.run(orvix::setup_application, *instance, focus_main_window); !ended) fail(ended.error());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // These process-wide settings come before anything else, the configuration thread included.
    framework::set_memory_policy();
    orvix::set_database_memory();
    orvix::ignore_broken_pipe_signal();
    return run_application(argc, argv);
}
