/*
 * Exercises the encoder and decoder directly on JSON texts, without a database. Fixed cases cover
 * which members count as pictures, how paths are written and which envelopes are refused; a seeded
 * random test then checks the round trip. A text stored as sent must come back byte for byte,
 * while an envelope must come back in compact form with sorted members.
 */
#include "free_store/local_storage.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "handover/handover_helpers.hpp"

namespace orvix {
namespace {

using framework::Json;

// 422 and 322 bytes long, so storing either one once instead of twice outweighs the envelope's own
// overhead only for a large enough workspace.
const std::string kLogo = "data:image/png;base64," + std::string(400, 'A');
const std::string kOther = "data:image/png;base64," + std::string(300, 'B');

std::string sorted_compact(const std::string& text) { return nlohmann::json::parse(text).dump(); }

std::expected<std::string, std::string> encode(const std::string& text) {
    // Text and parsed value come from the same string, as the encoder measures the one and walks
    // the other.
    return encode_local_storage(text, Json::parse(text));
}

// The extra text goes right before the closing brace, so a case can add a sixth member or write an
// existing one twice.
std::string envelope_of(const std::string& data, const std::string& images, const std::string& references,
                        const std::string& extra = "") {
    return R"({"format":"quolvane-zelto-local-storage","version":1,"data":)" + data + R"(,"images":)" + images +
           R"(,"references":)" + references + extra + "}";
}

TEST(LocalStorage, TextsWithoutRepeatedPicturesAreStoredAsSent) {
    // The first text has uneven spacing that any rewriting would lose; the second holds two
    // different pictures once each, so 2 occurrences meet 2 distinct ones.
    for (const std::string& text : {std::string(R"({ "mode" : "local",  "z": 1, "a": [] })"),
                                   R"({"mode":"local","settings":{"receipt":{"logo":")" + kLogo +
                                       R"("}},"catalogOverrides":[{"image":")" + kOther + R"("}]})"}) {
        EXPECT_EQ(encode(text).value(), text);
        EXPECT_EQ(decode_local_storage(text).value(), text);
    }
}

TEST(LocalStorage, ARepeatedPictureIsKeptOnceAndPutBack) {
    const std::string text = R"({"mode":"local","settings":{"receipt":{"logo":")" + kLogo +
                             R"("}},"catalogOverrides":[{"id":"a","image":")" + kLogo + R"("},{"id":"b","image":")" +
                             kLogo + R"("}]})";
    const auto stored = encode(text).value();
    const auto envelope = Json::parse(stored);
    ASSERT_EQ(envelope["format"], "quolvane-zelto-local-storage");
    EXPECT_EQ(envelope["images"].size(), 1u);
    EXPECT_EQ(envelope["images"].begin().key(), sha256_base64url(kLogo));
    // The walk follows key order, so catalogOverrides comes before settings although the text has
    // them the other way round.
    const Json paths = Json::array({"/catalogOverrides/0/image", "/catalogOverrides/1/image", "/settings/receipt/logo"});
    Json found = Json::array();
    for (const auto& reference : envelope["references"]) found.push_back(reference["path"]);
    EXPECT_EQ(found, paths);
    EXPECT_LT(stored.size(), text.size());
    EXPECT_EQ(decode_local_storage(stored).value(), sorted_compact(text));
}

TEST(LocalStorage, OnlyLogoAndImageMembersHoldingDataImagesAreExtracted) {
    // White space after the value makes any envelope the shorter text.
    const auto stored_of = [](const std::string& key, const std::string& value) {
        // The same member appears under both x and y, so a value that counts as a picture is
        // always a repeat.
        const std::string member = "\"" + key + "\":\"" + value + "\"";
        return encode(R"({"mode":"local","x":{)" + member + R"(},"y":{)" + member + "}}" + std::string(2000, ' '));
    };
    // Names must match exactly: a capital letter or a plural is enough to leave the picture in
    // place.
    for (const std::string key : {"Logo", "images", "picture"}) {
        EXPECT_FALSE(stored_of(key, kLogo)->starts_with(R"({"format")")) << key;
    }
    // The bare prefix of 11 bytes counts as a picture; one byte less does not.
    EXPECT_TRUE(stored_of("logo", "data:image/")->starts_with(R"({"format")"));
    EXPECT_FALSE(stored_of("logo", "data:image")->starts_with(R"({"format")"));
}

TEST(LocalStorage, PointerSegmentsEscapeTildeFirst) {
    const std::string text =
        R"({"mode":"local","a/b~c":{"image":")" + kLogo + R"("},"b":{"image":")" + kLogo + R"("}})";
    const auto envelope = Json::parse(encode(text).value());
    // Escaping the slash first would turn its "~1" into "~01". This entry is first because "a/b~c"
    // sorts before "b".
    EXPECT_EQ(envelope["references"][0]["path"], "/a~1b~0c/image");
    EXPECT_EQ(decode_local_storage(envelope.dump()).value(), sorted_compact(text));
}

TEST(LocalStorage, OtherTextsComeBackUnchangedOrAreDamage) {
    // The last text has a space after the format name, so it is no envelope and its live mode is
    // not checked.
    for (const std::string plain : {"[1,2]", "7", R"({"format":"quolvane-zelto-local-storage ","mode":"live"})"}) {
        EXPECT_EQ(decode_local_storage(plain).value(), plain);
    }
    const std::string hash = sha256_base64url(kLogo);
    const std::string images = R"({")" + hash + R"(":")" + kLogo + R"("})";
    const std::string reference = R"([{"path":"/a","hash":")" + hash + R"("}])";
    // A valid envelope built from the same parts, so the failures below come from what each entry
    // changes.
    ASSERT_EQ(decode_local_storage(envelope_of(R"({"mode":"local","a":null})", images, reference)).value(),
              R"({"a":")" + kLogo + R"(","mode":"local"})");
    // Each entry breaks one rule, among them a sixth member, a version other than the integer 1, a
    // key that is not the hash, a path used twice or leading nowhere, a target that is not null
    // and the index "00". In the last one the parser would keep just one version member, so only
    // the scan of the raw text can see the repeat.
    const std::string damaged[] = {
        "not json",
        envelope_of(R"({"mode":"local","a":null})", images, reference, R"(,"extra":1)"),
        std::string(R"({"format":"quolvane-zelto-local-storage","version":2,"data":{"mode":"local"},"images":{},"references":[]})"),
        std::string(R"({"format":"quolvane-zelto-local-storage","version":256,"data":{"mode":"local"},"images":{},"references":[]})"),
        std::string(R"({"format":"quolvane-zelto-local-storage","version":1.0,"data":{"mode":"local"},"images":{},"references":[]})"),
        envelope_of(R"({"mode":"live","a":null})", images, reference),
        envelope_of(R"({"mode":"local","a":null})", R"({"wrong":")" + kLogo + R"("})",
                    R"([{"path":"/a","hash":"wrong"}])"),
        envelope_of(R"({"mode":"local","a":null})", images, R"([{"path":"/a","hash":")" + hash +
                                                                 R"("},{"path":"/a","hash":")" + hash + R"("}])"),
        envelope_of(R"({"mode":"local","a":null})", images, R"([{"path":"/b","hash":")" + hash + R"("}])"),
        envelope_of(R"({"mode":"local","a":1})", images, reference),
        envelope_of(R"({"mode":"local","a":[null]})", images, R"([{"path":"/a/00","hash":")" + hash + R"("}])"),
        envelope_of(R"({"mode":"local","a":null})", images, R"([{"path":"/a","hash":")" + hash + R"(","x":1}])"),
        envelope_of(R"({"mode":"local","a":null})", images, reference, R"(,"version":1)"),
    };
    for (const auto& text : damaged) EXPECT_EQ(decode_local_storage(text).error(), kLocalStorageDamagedText) << text.substr(0, 120);
}

// Random workspaces: whatever is stored decodes to the workspace, and the
// stored text is never longer than the text sent.
TEST(LocalStorage, RoundTripProperty) {
    // A fixed seed gives the same workspaces on each run, so a failing round can be repeated.
    std::mt19937 random(20261214);
    // The last entry is a path, not a data URL, so it must stay where it is even under image or
    // logo.
    const std::vector<std::string> pictures = {kLogo, kOther, "data:image/webp;base64,UklGRg==", "/images/a.webp"};
    const std::vector<std::string> keys = {"image", "logo", "a/b", "t~x", "n", "Logo", "list"};
    // A std::function, because the lambda has to call itself by name.
    std::function<Json(int)> value = [&](int depth) -> Json {
        // Below depth 3 only the three leaf kinds can be picked, which ends the recursion.
        const auto pick = random() % (depth > 3 ? 3 : 6);
        if (pick == 0) return pictures[random() % pictures.size()];
        if (pick == 1) return static_cast<int>(random() % 100);
        if (pick == 2) return nullptr;
        if (pick == 3) {
            Json list = Json::array();
            for (auto n = random() % 4; n > 0; --n) list.push_back(value(depth + 1));
            return list;
        }
        Json object = Json::object();
        for (auto n = random() % 5; n > 0; --n) object[keys[random() % keys.size()]] = value(depth + 1);
        return object;
    };
    for (int round = 0; round < 300; ++round) {
        Json workspace = value(0);
        // An envelope's data must be an object with local mode, so other values are wrapped first.
        if (!workspace.is_object()) workspace = Json::object({{"x", workspace}});
        workspace["mode"] = "local";
        // Alternates compact and indented text, since the spacing counts towards the length an
        // envelope has to beat.
        const auto text = round % 2 == 0 ? workspace.dump() : workspace.dump(1);
        const auto stored = encode(text).value();
        EXPECT_LE(stored.size(), text.size());
        const auto decoded = decode_local_storage(stored).value();
        // Equal texts mean that no envelope was made, so even the spacing must survive.
        if (stored == text) {
            EXPECT_EQ(decoded, text);
        } else {
            EXPECT_EQ(decoded, sorted_compact(text));
        }
    }
}

}  // namespace
}  // namespace orvix
