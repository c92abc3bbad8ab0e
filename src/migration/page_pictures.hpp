#pragma once

#include <span>
#include <string_view>

namespace orvix {

// One picture file of the page, by its path on the page's site.
struct PagePicture {
    std::string_view path;
    std::string_view bytes;
};

// The page's picture files that products may name, byte for byte as the
// build found them (generated from web/public at build time).
std::span<const PagePicture> page_pictures();

}  // namespace orvix
