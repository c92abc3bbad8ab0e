/*
 * Tests the manifest reader, its bounds check and the cleaning of release notes. The cases start
 * from one valid manifest and change a member, or give raw text where the shape itself is wrong.
 * Shape breaches must fail in parsing, while bound breaches must parse first and fail in the
 * second step, which keeps the two stages apart.
 */
#include "zelto_updater/release_manifest.hpp"

#include <gtest/gtest.h>

#include "framework/core/json.hpp"

namespace orvix {
namespace {

using framework::Json;

// The other tests replace members of this object, so it has to stay valid in shape and within the
// bounds; otherwise a refusal could come from the wrong member.
Json valid_manifest() {
    return Json{{"version", "0.4.4"},
                {"url", "https://files.quolvane.mx/orvix/quolvane_orvix_0_4_4_x64_setup_0123456789.exe"},
                {"signature", "c2lnbmF0dXJl"},
                {"notes", "Mejoras"},
                {"pub_date", "2026-12-01T00:00:00Z"},
                {"sha256", std::string(64, 'a')},
                {"size", 4096}};
}

TEST(ReleaseManifest, ReadsEveryMemberAndNullOptionals) {
    const auto full = parse_release_manifest(valid_manifest().dump());
    ASSERT_TRUE(full);
    EXPECT_EQ(full->version, "0.4.4");
    EXPECT_EQ(full->notes, "Mejoras");
    EXPECT_EQ(full->size, 4096u);

    auto nulls = valid_manifest();
    // Null must read the same as an absent member, and the bounds check must accept a manifest
    // without the four optional values.
    for (const auto* name : {"notes", "pub_date", "sha256", "size"}) nulls[name] = nullptr;
    const auto bare = parse_release_manifest(nulls.dump());
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->notes || bare->pub_date || bare->sha256 || bare->size);
    EXPECT_TRUE(check_manifest_bounds(*bare));
}

TEST(ReleaseManifest, RefusesShapeBreaches) {
    // Raw text is needed here because a Json object holds a name once and could not express the
    // repeated member.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"not JSON", "{"},
        {"an array", "[]"},
        {"an extra member", R"({"version":"0.4.4","url":"u","signature":"s","extra":1})"},
        {"a repeated member", R"({"version":"0.4.4","version":"0.4.5","url":"u","signature":"s"})"},
        {"no url", R"({"version":"0.4.4","signature":"s"})"},
        {"a null version", R"({"version":null,"url":"u","signature":"s"})"},
        {"a numeric version", R"({"version":1,"url":"u","signature":"s"})"},
        {"a negative size", R"({"version":"0.4.4","url":"u","signature":"s","size":-1})"},
        {"a fractional size", R"({"version":"0.4.4","url":"u","signature":"s","size":1.5})"},
        {"a size in text", R"({"version":"0.4.4","url":"u","signature":"s","size":"10"})"},
        {"notes as a list", R"({"version":"0.4.4","url":"u","signature":"s","notes":[]})"},
    };
    for (const auto& [name, body] : cases) EXPECT_FALSE(parse_release_manifest(body)) << name;
}

TEST(ReleaseManifest, ChecksTheBounds) {
    // The lengths and the upper size lie one past their limits, such as 8,193 bytes against 8,192,
    // so an off-by-one in a comparison shows up.
    const std::vector<std::pair<std::string, Json>> cases = {
        {"an empty signature", {{"signature", ""}}},
        {"a signature over 8192 bytes", {{"signature", std::string(8193, 's')}}},
        {"notes over 8000 bytes", {{"notes", std::string(8001, 'n')}}},
        {"a date over 64 bytes", {{"pub_date", std::string(65, '1')}}},
        {"a 65-digit digest", {{"sha256", std::string(65, 'a')}}},
        {"a 63-digit digest", {{"sha256", std::string(63, 'a')}}},
        {"a digest that is not hexadecimal", {{"sha256", std::string(63, 'a') + "g"}}},
        {"size 0", {{"size", 0}}},
        {"a size over 256 MiB", {{"size", 268'435'457}}},
    };
    for (const auto& [name, change] : cases) {
        auto manifest = valid_manifest();
        manifest.update(change);
        const auto parsed = parse_release_manifest(manifest.dump());
        // Parsing must succeed, or the refusal below would not come from the bounds.
        ASSERT_TRUE(parsed) << name;
        EXPECT_FALSE(check_manifest_bounds(*parsed)) << name;
    }
    // The same limits met exactly must pass together. The digest of "F" also shows that upper-case
    // hexadecimal digits are accepted.
    auto edges = valid_manifest();
    edges.update(Json{{"signature", std::string(8192, 's')},
                      {"notes", std::string(8000, 'n')},
                      {"pub_date", std::string(64, '1')},
                      {"sha256", std::string(64, 'F')},
                      {"size", 268'435'456}});
    EXPECT_TRUE(check_manifest_bounds(*parse_release_manifest(edges.dump())));
}

TEST(ReleaseManifest, NotesLoseControlCharactersButKeepTabsAndLineFeeds) {
    // The carriage return, the bell and 7F go, while the line feed and the tab after them stay.
    EXPECT_EQ(sanitize_release_notes("Uno\r\n\tDos\a\x7F fin"), "Uno\n\tDos fin");
    // U+0085 (C1) goes; U+00A0 and the accented letters stay.
    EXPECT_EQ(sanitize_release_notes("a\xC2\x85" "b\xC2\xA0" "canción"), "ab\xC2\xA0" "canción");
}

}  // namespace
}  // namespace orvix
