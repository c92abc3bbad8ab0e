/*
 * Checks how an offline register is frozen into an archive, which registers are refused and with
 * what text, and how the archive is cut into chunks. Most tests take the register from
 * workspace(), change one part, build the archive and compare the exact bytes or the refusal.
 * Expected archive text is put together by hand, so a change in member order, escaping or asset
 * order shows up as a difference.
 */
#include "migration/migration_archive.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "free_store/sale_check.hpp"
#include "handover/handover_helpers.hpp"
#include "testing/test_support.hpp"

namespace orvix {
namespace {

using framework::Json;

// The archive up to the opening quotation mark of the snapshot text. It is written out in full
// rather than made from kArchiveFormat, so a change of that constant fails here.
constexpr std::string_view kArchiveHead = R"({"format":"quolvane-zelto-migration","version":1,"originalSnapshot":")";

// A register that can be handed over as it stands: local mode, no shift entry and every list
// empty. Each call gives a new value, so one case cannot affect the next.
Json workspace() {
    return Json::parse(R"({"version":1,"mode":"local","catalogOverrides":[],"customers":[],"heldOrders":[],
      "sales":[],"closedShifts":[],"currentOrder":{"lines":[]}})");
}

// The image doubles as the id, which is enough because these tests vary only the picture.
Json product(const std::string& image) { return {{"id", image}, {"image", image}}; }
Json order_of(const std::string& image) { return {{"lines", Json::array({Json{{"product", product(image)}}})}}; }

// A PNG data URL of `bytes` decoded bytes.
std::string png_data_url(std::size_t bytes) {
    // Only the 8-byte signature is that of a real PNG; the rest is filler. `bytes` must be at
    // least 8, or the resize would cut the signature.
    std::string image("\x89PNG\r\n\x1a\n", 8);
    image.resize(bytes, 'p');
    return "data:image/png;base64," + base64_text(image);
}

// Success comes back as "(built)", so a table of refusals can also hold a case that must be
// accepted.
std::string refusal_of(std::string_view snapshot) {
    const auto archive = build_migration_archive(snapshot);
    return archive ? "(built)" : archive.error();
}

TEST(MigrationArchive, BuiltinPicturesAreThePagesOwnFiles) {
    const std::string folder = QUOLVANE_PAGE_PUBLIC_DIR;
    for (const std::string path : {"/images/agua.webp", "/images/latte.webp", "/images/sandwich.webp",
                                   "/images/americano.webp", "/images/capuchino.webp", "/images/croissant.webp"}) {
        const auto picture = builtin_picture(path);
        ASSERT_TRUE(picture) << path;
        EXPECT_EQ(picture->path, path);
        EXPECT_EQ(picture->mime, "image/webp");
        const auto file = testing::read_file(folder + path);
        // An empty read fails here, so two empty texts cannot pass as equal below.
        ASSERT_FALSE(file.empty()) << path;
        EXPECT_EQ(picture->bytes, file) << path;
    }
    const auto icon = testing::read_file(folder + "/brand/app-icon.png");
    ASSERT_FALSE(icon.empty());
    // Both paths give the bytes of the PNG icon. The second ends in ".svg" but is still
    // "image/png": the type follows the bytes, not the extension.
    for (const std::string path : {"/brand/app-icon.png", "/brand/zelto-isotype.svg"}) {
        const auto picture = builtin_picture(path);
        ASSERT_TRUE(picture) << path;
        EXPECT_EQ(picture->mime, "image/png");
        EXPECT_EQ(picture->bytes, icon) << path;
    }
    // Paths are matched exactly. A capital letter, a missing leading slash or an empty path finds
    // nothing, and neither do two files that have no built-in picture.
    for (const std::string path : {"/images/product-placeholder.svg", "/brand/quolvane-light.svg",
                                   "/images/Latte.webp", "images/latte.webp", ""}) {
        EXPECT_FALSE(builtin_picture(path)) << path;
    }
}

TEST(MigrationArchive, RefusalsInTheirOrder) {
    // A sale whose totals hold a line with an empty tax list, which the sale check refuses.
    const Json invalid_sale = {{"totals", {{"lines", Json::array({Json{{"taxLines", Json::array()}}})}}}};
    // Cases with two faults fix the order of the checks. Without sales and catalogue, the sales
    // are named first; an invalid sale is named before a catalogue that is not a list. An unknown
    // path in the catalogue gives way to an empty image in the current order, so all images are
    // checked for their form before any path is looked up. Version 1.0 is refused although it
    // equals 1, and a null shift counts as closed.
    const struct {
        const char* why;
        std::function<void(Json&)> change;
        std::string_view text;
    } cases[] = {
        {"array root", [](Json& w) { w = Json::array(); }, "Cierra el turno de caja antes de preparar la migración."},
        {"demo mode", [](Json& w) { w["mode"] = "demo"; }, "Cierra el turno de caja antes de preparar la migración."},
        {"version 1.0", [](Json& w) { w["version"] = 1.0; }, "Cierra el turno de caja antes de preparar la migración."},
        {"version text", [](Json& w) { w["version"] = "1"; }, "Cierra el turno de caja antes de preparar la migración."},
        {"open shift", [](Json& w) { w["currentShift"] = Json::object(); },
         "Cierra el turno de caja antes de preparar la migración."},
        {"closed shift", [](Json& w) { w["currentShift"] = nullptr; }, "(built)"},
        {"no sales", [](Json& w) { w.erase("sales"); w.erase("catalogOverrides"); }, "Falta el historial local."},
        {"invalid sale first",
         [&](Json& w) { w["sales"] = Json::array({invalid_sale}); w["catalogOverrides"] = 1; },
         kFiscalVersionMissingText},
        {"catalogue object", [](Json& w) { w["catalogOverrides"] = Json::object(); }, "El catálogo local está incompleto."},
        {"held orders object", [](Json& w) { w["heldOrders"] = Json::object(); },
         "Las órdenes guardadas no son válidas."},
        {"no current order", [](Json& w) { w.erase("currentOrder"); }, "La orden local no es válida."},
        {"sale without order", [](Json& w) { w["sales"] = Json::array({Json{{"totals", Json::object()}}}); },
         "La orden local no es válida."},
        {"held order without lines", [](Json& w) { w["heldOrders"] = Json::array({Json::object()}); },
         "La orden local no es válida."},
        {"product without image", [](Json& w) { w["catalogOverrides"] = Json::array({Json{{"id", "a"}}}); },
         "Un producto no conserva su imagen local."},
        {"numeric image", [](Json& w) { w["catalogOverrides"] = Json::array({Json{{"image", 5}}}); },
         "Un producto no conserva su imagen local."},
        {"line without product", [](Json& w) { w["currentOrder"]["lines"] = Json::array({Json{{"quantity", 1}}}); },
         "Un producto no conserva su imagen local."},
        {"empty image", [](Json& w) { w["catalogOverrides"] = Json::array({product("")}); },
         "El catálogo contiene una imagen que no es portable; los datos se conservan."},
        {"web address", [](Json& w) { w["catalogOverrides"] = Json::array({product("https://x.example/a.png")}); },
         "El catálogo contiene una imagen que no es portable; los datos se conservan."},
        {"unknown path after a bad line",
         [](Json& w) { w["catalogOverrides"] = Json::array({product("/images/otra.webp")}); w["currentOrder"] = order_of(""); },
         "El catálogo contiene una imagen que no es portable; los datos se conservan."},
        {"unknown path", [](Json& w) { w["heldOrders"] = Json::array({order_of("/images/otra.webp")}); },
         "Una imagen local no se puede incluir en el respaldo portable. Selecciona una imagen local del producto y "
         "vuelve a preparar la migración."},
        {"no customers", [](Json& w) { w.erase("customers"); },
         "La caja local está incompleta; los datos se conservan."},
        {"closed shifts object", [](Json& w) { w["closedShifts"] = Json::object(); },
         "La caja local está incompleta; los datos se conservan."},
    };
    // Text that does not parse has its own refusal and cannot be made by changing a parsed
    // register, so it stands outside the table.
    EXPECT_EQ(refusal_of("{\"mode\":"), "La caja local no es válida; conserva el respaldo original.");
    for (const auto& c : cases) {
        Json snapshot = workspace();
        c.change(snapshot);
        EXPECT_EQ(refusal_of(snapshot.dump()), c.text) << c.why;
    }
}

// Puts pictures in the catalogue, the current order, a held order and a sale, to show that all
// four places are searched and that a path used several times is stored once.
TEST(MigrationArchive, PicturesByPathBecomeOneSortedAssetEach) {
    Json snapshot = workspace();
    // 2,097,152 decoded bytes is the largest data URL picture accepted; the end of this test tries
    // one byte more.
    const auto portable = png_data_url(2'097'152);
    // Seven products, three with the same picture. The placeholder and the light logo have no
    // built-in picture, yet they are accepted and add no asset.
    snapshot["catalogOverrides"] = {product("/images/latte.webp"), product("/images/latte.webp"),
                                    product("/images/latte.webp"), product("/brand/zelto-isotype.svg"),
                                    product("/images/product-placeholder.svg"), product("/brand/quolvane-light.svg"),
                                    product(portable)};
    snapshot["currentOrder"]["lines"] = {{{"product", product("/images/latte.webp")}},
                                         {{"product", product("/images/latte.webp")}}};
    snapshot["heldOrders"] = {order_of("/images/agua.webp")};
    snapshot["sales"] = {{{"totals", Json::object()}, {"order", order_of("/brand/app-icon.png")}}};
    snapshot["customers"] = {Json::object(), Json::object()};
    snapshot["closedShifts"] = {Json::object()};
    // Indented on purpose: if the builder wrote the parsed register out again, the spacing would
    // be lost and the comparison below would fail.
    const auto text = snapshot.dump(2);
    const auto archive = build_migration_archive(text);
    ASSERT_TRUE(archive) << archive.error();

    // Products count catalogue entries, so the repeated ones count and order lines do not: 7
    // products and 2 customers, then one sale, one closed shift and one held order. The 4 assets
    // are the icon, the isotype, the water and the latte.
    EXPECT_EQ(archive->manifest, (MigrationManifest{1, 7, 2, 1, 1, 1, 4}));
    EXPECT_TRUE(archive->bytes.starts_with(kArchiveHead));
    const auto parsed = Json::parse(archive->bytes);
    std::vector<std::string> keys;
    for (const auto& [key, value] : parsed.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"format", "version", "originalSnapshot", "assets"}));
    // The data URL picture stays inside the snapshot, which travels verbatim.
    EXPECT_EQ(parsed["originalSnapshot"].get<std::string>(), text);

    // Assets are sorted by path. The first two have the same bytes but remain two entries, since
    // they are merged by path and not by content.
    std::string expected_assets = "[";
    for (const std::string path : {"/brand/app-icon.png", "/brand/zelto-isotype.svg", "/images/agua.webp",
                                   "/images/latte.webp"}) {
        const auto picture = builtin_picture(path).value();
        if (expected_assets.size() > 1) expected_assets.append(",");
        expected_assets.append(R"({"path":")").append(path).append(R"(","mime":")").append(picture.mime);
        expected_assets.append(R"(","sha256":")").append(sha256_base64url(picture.bytes));
        expected_assets.append(R"(","base64":")").append(base64_text(picture.bytes)).append(R"("})");
    }
    expected_assets.append("]}");
    EXPECT_TRUE(archive->bytes.ends_with(R"(","assets":)" + expected_assets));

    // One byte over the limit gets the same refusal as a picture that is not portable.
    snapshot["catalogOverrides"] = Json::array({product(png_data_url(2'097'153))});
    EXPECT_EQ(refusal_of(snapshot.dump()),
              "El catálogo contiene una imagen que no es portable; los datos se conservan.");
}

TEST(MigrationArchive, SnapshotTextIsCarriedWithOnlyTheNeededEscapes) {
    // Whitespace between tokens, quotation marks, reverse solidi, a solidus,
    // DEL and characters beyond ASCII, as the stored text may hold them.
    const std::string snapshot = "{\"mode\":\"local\",\n\t\"version\":1,\r\n\"note\":\"ñ€😀 \\\" \\\\ / \\u0001\x7f\","
                                 "\"catalogOverrides\":[],\"customers\":[],\"heldOrders\":[],\"sales\":[],"
                                 "\"closedShifts\":[],\"currentOrder\":{\"lines\":[]}}";
    const std::string escaped = "{\\\"mode\\\":\\\"local\\\",\\n\\t\\\"version\\\":1,\\r\\n\\\"note\\\":\\\"ñ€😀 "
                                "\\\\\\\" \\\\\\\\ / \\\\u0001\x7f\\\",\\\"catalogOverrides\\\":[],\\\"customers\\\":[],"
                                "\\\"heldOrders\\\":[],\\\"sales\\\":[],\\\"closedShifts\\\":[],"
                                "\\\"currentOrder\\\":{\\\"lines\\\":[]}}";
    const auto archive = build_migration_archive(snapshot);
    ASSERT_TRUE(archive) << archive.error();
    EXPECT_EQ(archive->bytes, std::string(kArchiveHead) + escaped + R"(","assets":[]})");
    // Reading the archive back must give the stored text byte for byte.
    EXPECT_EQ(Json::parse(archive->bytes)["originalSnapshot"].get<std::string>(), snapshot);
}

TEST(MigrationArchive, SizeLimitIsExact) {
    // Each "x" needs no escape, so one more character in the note makes the archive exactly one
    // byte longer.
    const auto snapshot_with_note = [](std::size_t length) {
        Json snapshot = workspace();
        snapshot["customers"] = {{{"note", std::string(length, 'x')}}};
        return snapshot.dump();
    };
    const auto probe = build_migration_archive(snapshot_with_note(1000));
    ASSERT_TRUE(probe);
    // The probe shows how much the archive holds besides the note. Were it 1,500 bytes, 500 would
    // be fixed, and a note of 26,213,900 characters would fill the limit exactly.
    const std::size_t fitting = 1000 + kMaxMigrationArchiveBytes - probe->bytes.size();
    const auto largest = build_migration_archive(snapshot_with_note(fitting));
    ASSERT_TRUE(largest) << largest.error();
    // The limit is written as a number, so a change of the constant is noticed here.
    EXPECT_EQ(largest->bytes.size(), 26'214'400u);
    EXPECT_EQ(refusal_of(snapshot_with_note(fitting + 1)),
              "La información supera el tamaño permitido para la migración. El respaldo original se conserva; "
              "consulta con Quolvane.");
}

TEST(MigrationChunks, ChunksCutTheArchiveIn256KiBParts) {
    std::string archive(600'000, '\0');
    // The pattern repeats every 251 bytes, which does not divide the chunk size: chunk 0 starts
    // with value 0 and chunk 1 with 198. A chunk cut at the wrong place therefore gives other
    // bytes.
    for (std::size_t i = 0; i < archive.size(); ++i) archive[i] = static_cast<char>(i * 7 % 251);
    // Two full chunks take 524,288 of the 600,000 bytes and leave 75,712 for the third.
    const std::size_t sizes[] = {262'144, 262'144, 75'712};
    for (std::uint64_t index = 0; index < 3; ++index) {
        const auto chunk = read_migration_chunk(archive, index);
        ASSERT_TRUE(chunk) << index;
        const auto bytes = std::string_view(archive).substr(index * 262'144, sizes[index]);
        EXPECT_EQ(chunk->index, index);
        EXPECT_EQ(chunk->chunk_base64, base64_text(bytes)) << index;
        EXPECT_EQ(chunk->chunk_hash, sha256_base64url(bytes)) << index;
    }
    // Index 3 would start at 786,432, past the end. Index 2^46 - 1 is the last whose start does
    // not overflow, and it is past the end too. From 2^46 on, the product would wrap, to 0 for
    // 2^46 itself, so these must be refused before multiplying.
    for (const std::uint64_t index : {std::uint64_t{3}, (std::uint64_t{1} << 46) - 1, std::uint64_t{1} << 46,
                                      std::numeric_limits<std::uint64_t>::max()}) {
        EXPECT_EQ(read_migration_chunk(archive, index).error(), kChunkInvalidText) << index;
    }
    EXPECT_EQ(migration_chunk_count(600'000), 3u);
    // An exact multiple adds no empty chunk; a single byte more adds one.
    EXPECT_EQ(migration_chunk_count(262'144), 1u);
    EXPECT_EQ(migration_chunk_count(262'145), 2u);
    const auto last = read_migration_chunk(archive, 2).value();
    // Compares the whole text, so the member order and the absence of spaces are fixed as well.
    EXPECT_EQ(migration_chunk_json(last), R"({"index":2,"chunkBase64":")" + last.chunk_base64 + R"(","chunkHash":")" +
                                              last.chunk_hash + R"("})");
}

}  // namespace
}  // namespace orvix
