#include "migration/handover_key.hpp"

namespace orvix {
namespace {

// The offline store's credential entries as the seed's only source.
class OfflineSeedStore : public InstallationSeedStore {
public:
    explicit OfflineSeedStore(const SecureStore& store) : store_(store) {}
    std::expected<std::optional<std::string>, std::string> read(std::string_view entry_name) override {
        return store_.read(entry_name);
    }

private:
    const SecureStore& store_;
};

}  // namespace

std::expected<InstallationKey, std::string> load_handover_key(const OfflineStore& store) {
    OfflineSeedStore seeds(store.secure_store);
    return load_installation_key(seeds);
}

}  // namespace orvix
