/*
 * Answers page requests from a table of brotli-compressed files held in memory. serve looks the
 * path up by binary search, decompresses the match, and maps the outcome to status 200, 404 or
 * 500. The table is only viewed, not copied, so it must outlive the AssetTable and stay sorted by
 * path.
 */
#include "framework/core/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <cstdint>

namespace framework {
namespace {

constexpr std::string_view kPageDocumentType = "text/html";
constexpr std::string_view kNotFoundType = "text/plain";
constexpr std::string_view kNotFoundBody = "Not Found";
constexpr int kOk = 200;
constexpr int kNotFound = 404;
constexpr int kServerError = 500;

}  // namespace

AssetTable::AssetTable(std::span<const EmbeddedAsset> sorted_assets, std::string content_security_policy)
    : assets_(sorted_assets), content_security_policy_(std::move(content_security_policy)) {}

const EmbeddedAsset* AssetTable::find(std::string_view path) const {
    // lower_bound gives the first path not less than the one sought, so with "/a" and "/c" in the
    // table, "/b" lands on "/c" and the comparison below rejects it.
    const auto it = std::ranges::lower_bound(assets_, path, {}, &EmbeddedAsset::path);
    if (it == assets_.end() || it->path != path) return nullptr;
    return &*it;
}

AssetResponse AssetTable::serve(std::string_view path) const {
    const auto* asset = find(path);
    if (asset == nullptr) {
        return AssetResponse{.status = kNotFound,
                             .content_type = std::string(kNotFoundType),
                             .body = std::string(kNotFoundBody),
                             .content_security_policy = {}};
    }
    auto plain = decompress_asset(*asset);
    if (!plain) {
        return AssetResponse{.status = kServerError,
                             .content_type = std::string(kNotFoundType),
                             .body = plain.error(),
                             .content_security_policy = {}};
    }
    AssetResponse response{.status = kOk,
                           .content_type = std::string(asset->content_type),
                           .body = std::move(*plain),
                           .content_security_policy = {}};
    // The type must equal "text/html" exactly; one with a charset suffix would get no policy.
    if (asset->content_type == kPageDocumentType) response.content_security_policy = content_security_policy_;
    return response;
}

std::expected<std::string, std::string> decompress_asset(const EmbeddedAsset& asset) {
    std::string plain(asset.plain_size, '\0');
    // `size` goes in as the buffer's capacity and comes back as the bytes written. A stream that
    // is too long fails in the decoder, and one that is too short is caught by the size
    // comparison.
    std::size_t size = plain.size();
    const auto result =
        BrotliDecoderDecompress(asset.compressed.size(), reinterpret_cast<const std::uint8_t*>(asset.compressed.data()),
                                &size, reinterpret_cast<std::uint8_t*>(plain.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || size != asset.plain_size) {
        return std::unexpected("asset " + std::string(asset.path) + " is damaged");
    }
    return plain;
}

}  // namespace framework
