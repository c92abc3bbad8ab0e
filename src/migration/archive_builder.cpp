/*
 * Turns the text of a local workspace snapshot into one portable JSON archive, or refuses with a
 * sentence to show. The text is parsed, the workspace state is checked, and then sales, catalogue
 * and orders are walked to test them and collect the picture paths they name. Those paths become
 * embedded pictures, and the lists are counted for the manifest. The parsed tree serves only for
 * checks and counts: the archive carries the snapshot's own text as a JSON string, so its
 * formatting and unknown members survive. The first failed check ends the work, and no partial
 * archive is returned.
 */
#include <array>
#include <new>
#include <set>
#include <stdexcept>
#include <vector>

#include "framework/core/fast_json.hpp"
#include "free_store/local_storage.hpp"
#include "free_store/sale_check.hpp"
#include "handover/handover_helpers.hpp"
#include "lib/refusal.hpp"
#include "migration/migration_archive.hpp"

namespace orvix {
namespace {

constexpr std::string_view kSnapshotInvalidText = "La caja local no es válida; conserva el respaldo original.";
constexpr std::string_view kShiftOpenText = "Cierra el turno de caja antes de preparar la migración.";
constexpr std::string_view kSalesMissingText = "Falta el historial local.";
constexpr std::string_view kCatalogueIncompleteText = "El catálogo local está incompleto.";
constexpr std::string_view kHeldOrdersInvalidText = "Las órdenes guardadas no son válidas.";
constexpr std::string_view kOrderInvalidText = "La orden local no es válida.";
constexpr std::string_view kProductImageMissingText = "Un producto no conserva su imagen local.";
constexpr std::string_view kImageNotPortableText =
    "El catálogo contiene una imagen que no es portable; los datos se conservan.";
constexpr std::string_view kPictureNotBuiltinText =
    "Una imagen local no se puede incluir en el respaldo portable. Selecciona una imagen local del producto y vuelve "
    "a preparar la migración.";
constexpr std::string_view kRegisterIncompleteText = "La caja local está incompleta; los datos se conservan.";
constexpr std::string_view kArchiveNotWrittenText = "No se pudo preparar el archivo portable.";
constexpr std::string_view kArchiveTooLargeText =
    "La información supera el tamaño permitido para la migración. El respaldo original se conserva; consulta con "
    "Quolvane.";

// Paths that products may show without the archive carrying a picture.
constexpr std::array<std::string_view, 2> kPlainPicturePaths = {"/brand/quolvane-light.svg",
                                                                "/images/product-placeholder.svg"};

using Json = framework::Json;
using PicturePaths = std::set<std::string>;  // ascending byte order

// The member, or null when the value is not an object or lacks it.
const Json& member_or_null(const Json& value, std::string_view key) {
    // Static, so the reference returned for a missing member outlives the call. A found member is
    // a reference into the caller's value and lasts only as long as that does.
    static const Json kNull;
    if (!value.is_object()) return kNull;
    const auto found = value.find(key);
    return found == value.end() ? kNull : *found;
}

// A missing currentShift reads as null and so counts as no open shift, while a missing mode or
// version fails.
bool is_local_workspace(const Json& root) {
    if (!root.is_object()) return false;
    const Json& mode = member_or_null(root, "mode");
    const Json& version = member_or_null(root, "version");
    // The type tests must come before the reads, because get_ref throws on a value of another
    // type.
    return mode.is_string() && mode.get_ref<const std::string&>() == "local" && version.is_number_integer() &&
           version.get<std::int64_t>() == 1 && member_or_null(root, "currentShift").is_null();
}

// A product's picture: a plain path, a page picture by path (collected), or an
// image that travels inside the snapshot.
std::expected<void, std::string> check_product_image(const Json& product, PicturePaths& paths) {
    const Json& image = member_or_null(product, "image");
    if (!image.is_string()) return refuse(kProductImageMissingText);
    const auto& text = image.get_ref<const std::string&>();
    // These paths also begin with a slash, so they must be tested before the next branch;
    // otherwise they would be collected and need a built-in picture.
    if (std::ranges::find(kPlainPicturePaths, text) != kPlainPicturePaths.end()) return {};
    if (text.starts_with('/')) {
        // The set drops repeats: a picture shown by ten order lines is looked up and embedded
        // once.
        paths.insert(text);
        return {};
    }
    if (!is_portable_image_data_url(text)) return refuse(kImageNotPortableText);
    return {};
}

// A missing order reads as null, has no lines array and is refused, so the workspace must hold a
// currentOrder even when nothing is in it. An empty lines array passes.
std::expected<void, std::string> check_order(const Json& order, PicturePaths& paths) {
    const Json& lines = member_or_null(order, "lines");
    if (!lines.is_array()) return refuse(kOrderInvalidText);
    for (const auto& line : lines) {
        if (auto checked = check_product_image(member_or_null(line, "product"), paths); !checked) return checked;
    }
    return {};
}

// Every sale valid, every product and order line with a picture that can
// travel; the page pictures named by path are collected.
std::expected<void, std::string> check_workspace(const Json& root, PicturePaths& paths) {
    const Json& sales = member_or_null(root, "sales");
    if (!sales.is_array()) return refuse(kSalesMissingText);
    // All sales are validated before any picture is looked at; their order lines wait for the last
    // loop. This order decides which sentence is given when several things are wrong.
    for (const auto& sale : sales) {
        if (auto valid = validate_sale(sale); !valid) return valid;
    }
    const Json& catalogue = member_or_null(root, "catalogOverrides");
    if (!catalogue.is_array()) return refuse(kCatalogueIncompleteText);
    for (const auto& product : catalogue) {
        if (auto checked = check_product_image(product, paths); !checked) return checked;
    }
    const Json& held = member_or_null(root, "heldOrders");
    if (!held.is_array()) return refuse(kHeldOrdersInvalidText);
    if (auto checked = check_order(member_or_null(root, "currentOrder"), paths); !checked) return checked;
    for (const auto& order : held) {
        if (auto checked = check_order(order, paths); !checked) return checked;
    }
    for (const auto& sale : sales) {
        if (auto checked = check_order(member_or_null(sale, "order"), paths); !checked) return checked;
    }
    return {};
}

// The pictures follow the set's order, so the same paths always give the same asset order. One
// path without a built-in picture refuses the whole archive.
std::expected<std::vector<BuiltinPicture>, std::string> collect_pictures(const PicturePaths& paths) {
    std::vector<BuiltinPicture> pictures;
    for (const auto& path : paths) {
        const auto picture = builtin_picture(path);
        if (!picture) return refuse(kPictureNotBuiltinText);
        pictures.push_back(*picture);
    }
    return pictures;
}

std::expected<MigrationManifest, std::string> count_records(const Json& root, std::size_t assets) {
    MigrationManifest manifest;
    // Pairs each list with the manifest field that receives its size. The customers and
    // closedShifts lists are first tested here; check_workspace has already found the other three
    // to be arrays.
    const std::array<std::pair<std::string_view, std::uint64_t*>, 5> lists = {{
        {"catalogOverrides", &manifest.product_count},
        {"customers", &manifest.customer_count},
        {"sales", &manifest.sale_count},
        {"closedShifts", &manifest.closed_shift_count},
        {"heldOrders", &manifest.held_order_count},
    }};
    for (const auto& [key, count] : lists) {
        const Json& list = member_or_null(root, key);
        if (!list.is_array()) return refuse(kRegisterIncompleteText);
        *count = list.size();
    }
    // Counts distinct embedded pictures, not products: plain paths and images held as data URLs
    // inside the snapshot are left out.
    manifest.asset_count = assets;
    return manifest;
}

// A JSON string in which only the quotation mark, the reverse solidus and the
// control characters U+0000 to U+001F are escaped; all else stays as it is.
void append_json_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    for (const char c : text) {
        switch (c) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '\b': out.append("\\b"); break;
            case '\t': out.append("\\t"); break;
            case '\n': out.append("\\n"); break;
            case '\f': out.append("\\f"); break;
            case '\r': out.append("\\r"); break;
            default:
                if (const auto byte = static_cast<unsigned char>(c); byte < 0x20) {
                    out.append("\\u00");
                    out.push_back(kHex[byte >> 4]);
                    out.push_back(kHex[byte & 0x0F]);
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
}

// Writes the value as a JSON string in every case, which is why archive_text spells out the
// numeric version itself. Commas between members are left to the caller.
void append_member(std::string& out, std::string_view key, std::string_view value) {
    append_json_string(out, key);
    out.push_back(':');
    append_json_string(out, value);
}

// {"format":...,"version":1,"originalSnapshot":"...","assets":[...]}
std::string archive_text(std::string_view snapshot, const std::vector<BuiltinPicture>& pictures) {
    std::string out;
    // Leaves an eighth of the snapshot for escapes and 128 bytes for the frame, so 8000 bytes
    // reserve 9128. Pictures are not counted in, and the string grows if they need more.
    out.reserve(snapshot.size() + snapshot.size() / 8 + 128);
    out.push_back('{');
    append_member(out, "format", kArchiveFormat);
    out.append(R"(,"version":1,)");
    append_member(out, "originalSnapshot", snapshot);
    out.append(R"(,"assets":[)");
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        if (i > 0) out.push_back(',');
        const auto& picture = pictures[i];
        out.push_back('{');
        append_member(out, "path", picture.path);
        out.push_back(',');
        append_member(out, "mime", picture.mime);
        out.push_back(',');
        // The digest covers the picture's raw bytes, not their base64 text, so a reader has to
        // decode before comparing.
        append_member(out, "sha256", sha256_base64url(picture.bytes));
        out.push_back(',');
        append_member(out, "base64", base64_text(picture.bytes));
        out.push_back('}');
    }
    out.append("]}");
    return out;
}

}  // namespace

std::expected<MigrationArchive, std::string> build_migration_archive(std::string_view snapshot) {
    const auto root = framework::parse_json(snapshot, kMaxWorkspaceDepth);
    if (!root) return refuse(kSnapshotInvalidText);
    if (!is_local_workspace(*root)) return refuse(kShiftOpenText);
    PicturePaths paths;
    if (auto checked = check_workspace(*root, paths); !checked) return std::unexpected(std::move(checked.error()));
    // Runs before the count because the manifest needs the number of pictures found.
    auto pictures = collect_pictures(paths);
    if (!pictures) return std::unexpected(std::move(pictures.error()));
    auto manifest = count_records(*root, pictures->size());
    if (!manifest) return std::unexpected(std::move(manifest.error()));
    MigrationArchive archive;
    // The whole archive is built in memory beside the snapshot and its tree, so a failed
    // allocation or a string past its maximum size becomes a refusal instead of an exception for
    // the caller.
    try {
        archive.bytes = archive_text(snapshot, *pictures);
    } catch (const std::bad_alloc&) {
        return refuse(kArchiveNotWrittenText);
    } catch (const std::length_error&) {
        return refuse(kArchiveNotWrittenText);
    }
    // The limit applies to the finished bytes, which outgrow the snapshot: a quotation mark in it
    // takes two bytes here, and base64 turns three picture bytes into four characters.
    if (archive.bytes.size() > kMaxMigrationArchiveBytes) return refuse(kArchiveTooLargeText);
    archive.manifest = *manifest;
    return archive;
}

}  // namespace orvix
