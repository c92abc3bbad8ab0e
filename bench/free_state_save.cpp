// One save of the offline register's workspace of about 50 MB (pictures as
// data URLs, some repeated so the stored envelope keeps them once), straight
// through the store's common save body on a file database. The installation
// key lives in the Secret Service: run inside a keyring session.
//
// Usage: free_state_save [benchmark flags]
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <sodium.h>

#include <filesystem>
#include <mutex>
#include <string>

#include "free_store/free_state_commands.hpp"
#include "free_store/offline_store.hpp"
#include "handover/handover_helpers.hpp"

namespace {

using framework::Json;

constexpr std::size_t kPictureBytes = 620'000;
constexpr int kDistinctPictures = 30;
constexpr int kProducts = 60;  // every picture twice: 60 x 0.83 MB of base64, about 50 MB

std::string picture(int number) {
    std::string bytes("\x89PNG\r\n\x1a\n", 8);
    bytes.resize(kPictureBytes, static_cast<char>(number));
    std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.pop_back();
    return "data:image/png;base64," + text;
}

std::string workspace(std::uint64_t revision) {
    Json catalogue = Json::array();
    for (int i = 0; i < kProducts; ++i) {
        catalogue.push_back({{"id", "p" + std::to_string(i)}, {"kind", "product"}, {"trackInventory", true},
                             {"image", picture(i % kDistinctPictures)}});
    }
    return Json{{"version", 1}, {"mode", "local"}, {"revision", revision}, {"catalogOverrides", catalogue},
                {"customers", Json::array()}, {"heldOrders", Json::array()}, {"sales", Json::array()},
                {"closedShifts", Json::array()}, {"quotes", Json::array()}, {"discountApprovals", Json::array()},
                {"currentOrder", {{"lines", Json::array()}}}}
        .dump();
}

void BM_SaveFreeState50MB(benchmark::State& state) {
    const auto folder = std::filesystem::temp_directory_path() / ("free-state-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    auto database = orvix::open_local_database(folder / "zelto-demo.sqlite");
    auto store = orvix::init_offline_store(*database, std::unexpected(std::string("sin clave")));
    if (!database || !store) {
        state.SkipWithError("the database did not open");
        return;
    }
    std::uint64_t revision = 0;
    auto text = workspace(revision + 1);
    state.counters["workspace_mb"] = static_cast<double>(text.size()) / 1e6;
    for (auto _ : state) {
        std::lock_guard handover((*store)->handover_lock);
        const auto saved = orvix::save_free_state_body(**store, text, revision, orvix::FreeStateWrite::save);
        if (!saved) {
            state.SkipWithError(saved.error().c_str());
            break;
        }
        ++revision;
        state.PauseTiming();
        text = workspace(revision + 1);
        state.ResumeTiming();
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_SaveFreeState50MB)->Unit(benchmark::kMillisecond)->UseRealTime();

// The digest a chunk read takes over the whole frozen archive (25 MiB at
// most): ours, and libsodium's portable SHA-256 as the reference.
const std::string& largest_archive() {
    static const std::string archive(26'214'400, 'z');
    return archive;
}

void BM_ArchiveDigest25MiB(benchmark::State& state) {
    // Made before the clock runs: its first touch is not the digest's.
    const std::string& archive = largest_archive();
    for (auto _ : state) benchmark::DoNotOptimize(orvix::sha256_base64url(archive));
}
BENCHMARK(BM_ArchiveDigest25MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ArchiveDigest25MiBSodium(benchmark::State& state) {
    const std::string& archive = largest_archive();
    unsigned char digest[crypto_hash_sha256_BYTES];
    for (auto _ : state) {
        crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(archive.data()), archive.size());
        benchmark::DoNotOptimize(digest);
    }
}
BENCHMARK(BM_ArchiveDigest25MiBSodium)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
