#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <string>

#include "lib/local_database.hpp"

namespace orvix {

// The offline edition's shared state. Holding `handover_lock` means changing
// the offline data; it is always taken before the database mutex.
struct OfflineStore {
    std::shared_ptr<LocalDatabase> database;
    std::mutex handover_lock;
};

// Creates the offline edition's tables on the shared connection.
std::expected<std::shared_ptr<OfflineStore>, std::string> init_offline_store(std::shared_ptr<LocalDatabase> database);

}  // namespace orvix
