#include "startup.hpp"

#include <csignal>

#include "free_store/offline_store.hpp"
#include "lib/local_database.hpp"
#include "lib/page_memory.hpp"
#include "platform/folders.hpp"
#include "scoped_state/scoped_state.hpp"
#include "zelto_updater/update_state.hpp"
#include "zelto_updater/updater_settings.hpp"

namespace orvix {
namespace {

constexpr std::string_view kDataFolderText = "No se pudo crear la carpeta de datos de la aplicación";

}  // namespace

std::expected<void, std::string> setup_application(framework::Application& app) {
    if (auto registered = register_updater_facility(app); !registered) return registered;
    const auto& identifier = app.config().identifier;
    auto folder = application_data_folder(identifier);
    if (!folder) return std::unexpected(folder.error());

    if (auto made = make_private_folder(*folder); !made) {
        return std::unexpected(std::string(kDataFolderText) + ": " + made.error() + ".");
    }

    auto database = open_local_database(*folder / kDatabaseFileName);
    if (!database) return std::unexpected(database.error());

    auto offline_store = init_offline_store(*database, read_trusted_receipt_key(app.config()));
    if (!offline_store) return std::unexpected(offline_store.error());
    app.states().manage("authority", *offline_store);
    app.states().manage("database", *database);
    // Between customers the connection's page cache keeps only the pages the next tap reads first; the
    // memory of the rest goes back to the system, and those pages come from the system's cache when needed.
    app.runtime().when_idle([kept = std::weak_ptr<LocalDatabase>(*database)] {
        if (const auto open = kept.lock()) keep_recent_pages(open->lock().connection);
        give_back_database_pages();
    });
    app.states().manage("walkedPrefixes", std::make_shared<WalkedPrefixes>());

    auto update_state = new_update_state(*folder, identifier);
    if (!update_state) return std::unexpected(update_state.error());
    app.states().manage("state", *update_state);
    return {};
}

void ignore_broken_pipe_signal() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace orvix
