#pragma once

#include <expected>
#include <string>

#include "free_store/offline_store.hpp"
#include "handover/installation_key.hpp"

namespace orvix {

// The installation key from the offline store's credential entry, read only:
// a hand-over never creates or replaces the seed. The caller holds the
// store's hand-over lock.
std::expected<InstallationKey, std::string> load_handover_key(const OfflineStore& store);

}  // namespace orvix
