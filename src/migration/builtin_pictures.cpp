#include <algorithm>
#include <array>

#include "migration/migration_archive.hpp"
#include "migration/page_pictures.hpp"

namespace orvix {
namespace {

constexpr std::string_view kWebp = "image/webp";
constexpr std::string_view kPng = "image/png";
constexpr std::string_view kAppIcon = "/brand/app-icon.png";

struct PictureRow {
    std::string_view path;
    std::string_view mime;
    std::string_view file;  // the page file whose bytes the path stands for
};

// The brand's vector isotype travels as the PNG application icon.
constexpr std::array kBuiltinPictures = {
    PictureRow{"/images/agua.webp", kWebp, "/images/agua.webp"},
    PictureRow{"/images/latte.webp", kWebp, "/images/latte.webp"},
    PictureRow{"/images/sandwich.webp", kWebp, "/images/sandwich.webp"},
    PictureRow{"/images/americano.webp", kWebp, "/images/americano.webp"},
    PictureRow{"/images/capuchino.webp", kWebp, "/images/capuchino.webp"},
    PictureRow{"/images/croissant.webp", kWebp, "/images/croissant.webp"},
    PictureRow{kAppIcon, kPng, kAppIcon},
    PictureRow{"/brand/zelto-isotype.svg", kPng, kAppIcon},
};

}  // namespace

std::optional<BuiltinPicture> builtin_picture(std::string_view path) {
    const auto row = std::ranges::find(kBuiltinPictures, path, &PictureRow::path);
    if (row == kBuiltinPictures.end()) return std::nullopt;
    const auto files = page_pictures();
    const auto file = std::ranges::find(files, row->file, &PagePicture::path);
    if (file == files.end()) return std::nullopt;
    return BuiltinPicture{row->path, row->mime, file->bytes};
}

}  // namespace orvix
