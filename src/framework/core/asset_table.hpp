#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace framework {

// One file of the page as the program carries it: one brotli stream.
struct EmbeddedAsset {
    std::string_view path;  // absolute, "/index.html"
    std::string_view content_type;
    std::size_t plain_size;
    std::string_view compressed;
};

// The table compiled into the program (tools/embed-assets), sorted by path.
std::span<const EmbeddedAsset> embedded_page_assets();

// What the app scheme answers for one request.
struct AssetResponse {
    int status = 404;
    std::string content_type;
    std::string body;
    std::string content_security_policy;  // empty: no policy header
};

// Lookup over a sorted table; each request decompresses its file in full.
class AssetTable {
public:
    AssetTable(std::span<const EmbeddedAsset> sorted_assets, std::string content_security_policy);

    const EmbeddedAsset* find(std::string_view path) const;
    std::span<const EmbeddedAsset> assets() const { return assets_; }

    // The answer to a request for `path`: the file with its content type, the
    // policy on page documents, 404 for a path that is not a key.
    AssetResponse serve(std::string_view path) const;

private:
    std::span<const EmbeddedAsset> assets_;
    std::string content_security_policy_;
};

// Decompresses one brotli stream that must yield exactly `plain_size` bytes.
std::expected<std::string, std::string> decompress_asset(const EmbeddedAsset& asset);

}  // namespace framework
