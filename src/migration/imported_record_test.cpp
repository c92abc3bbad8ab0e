#include "migration/imported_record.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "testing/command_runner.hpp"
#include "testing/planted_files.hpp"
#include "testing/user_home.hpp"

namespace orvix {
namespace {

using framework::Json;

using testing::kRegisterIdentifier;
const std::string kAccepted;  // the expected outcome of a record that passes

std::string scan(const std::string& record) {
    const auto scanned = scan_record_for_secrets(Json::parse(record), 0);
    return scanned ? kAccepted : scanned.error();
}

// The number 0 inside `arrays` arrays.
std::string chain(std::size_t arrays) { return std::string(arrays, '[') + "0" + std::string(arrays, ']'); }

// A record whose deepest value sits `level` levels below the root.
std::string nested_record(std::size_t level) { return R"({"a":)" + chain(level - 1) + "}"; }

// The same with the arrays written as JSON text in a string member, which
// sits at level 1.
std::string nested_in_text(std::size_t level) { return R"({"a":")" + chain(level - 2) + R"("})"; }

TEST(ImportedRecordScan, CredentialNamesAreFoundHoweverTheyAreWritten) {
    const std::string names[] = {
        "cookie", "passwd", "apikey", "password", "setcookie", "mfasecret", "privatekey",
        "accesstoken", "refreshtoken", "clientsecret", "authorization", "installationkey",
        "deviceprivatekey", "signingprivatekey",
    };
    for (const auto& name : names) {
        std::string decorated = "_";
        for (const char c : name) decorated.append(1, static_cast<char>(c - 'a' + 'A')).append("-");
        EXPECT_EQ(scan(R"({"x":{")" + decorated + R"(":null}})"), kImportedRecordCredentialsText) << decorated;
        EXPECT_EQ(scan(R"({")" + name + R"(s":null})"), kAccepted) << name;
    }
    const std::pair<std::string, std::string> cases[] = {
        {R"({"Api-Key":"k"})", std::string(kImportedRecordCredentialsText)},
        {R"({"apiKeyHint":"últimos 4"})", kAccepted},
        {R"({"Set-Cookie":1})", std::string(kImportedRecordCredentialsText)},
        {R"({"set_cookie":1})", std::string(kImportedRecordCredentialsText)},
        {R"({"SETCOOKIE":1})", std::string(kImportedRecordCredentialsText)},
        {R"({"items":[{"ok":true},{"Authorization":"Bearer x"}]})", std::string(kImportedRecordCredentialsText)},
        {R"({"pass word":1})", std::string(kImportedRecordCredentialsText)},
        {R"({"pass":1,"token":"t","secret":2,"key":3})", kAccepted},
        {R"({"päss-word":1})", kAccepted},  // the ä is dropped: "pssword"
    };
    for (const auto& [record, outcome] : cases) EXPECT_EQ(scan(record), outcome) << record;
}

TEST(ImportedRecordScan, SecretsAreFoundInTextAndInJsonWrittenAsText) {
    const std::pair<std::string, std::string> cases[] = {
        {R"({"note":"{\"access_token\":\"t\"}"})", std::string(kImportedRecordCredentialsText)},
        {R"({"note":"{\"access_token\":\"t\""})", kAccepted},  // not JSON: plain text
        {R"({"note":" \n\t[{\"refresh_token\":1}]"})", std::string(kImportedRecordCredentialsText)},
        {R"({"note":"\u3000\u00a0{\"cookie\":1}"})", std::string(kImportedRecordCredentialsText)},
        {R"({"note":"{\"cookie\":1}\u3000"})", kAccepted},  // not JSON with the space after it
        {R"({"note":"x {\"cookie\":1}"})", kAccepted},
        {R"({"note":"\"{\\\"cookie\\\":1}\""})", kAccepted},  // a JSON string is not looked into again
        {R"({"note":"[\"{\\\"password\\\":1}\"]"})", std::string(kImportedRecordCredentialsText)},
        {R"({"list":["a","-----BEGIN PRIVATE KEY-----\nMIIE"]})", std::string(kImportedRecordPrivateKeyText)},
        {R"({"pem":"texto -----BEGIN RSA PRIVATE KEY----- texto"})", std::string(kImportedRecordPrivateKeyText)},
        {R"({"note":"{\"k\":\"-----END EC PRIVATE KEY-----\"}"})", std::string(kImportedRecordPrivateKeyText)},
        {R"({"pem":"PRIVATE KEY----"})", kAccepted},
        {R"({"pem":"private key-----"})", kAccepted},
        {R"({"pem":"PRIVATE  KEY-----"})", kAccepted},
        {R"({"PRIVATE KEY-----":1})", std::string(kImportedRecordCredentialsText)},  // a name is judged as a name
        {R"({"n":1,"f":1.5,"b":false,"z":null,"e":{},"l":[]})", kAccepted},
    };
    for (const auto& [record, outcome] : cases) EXPECT_EQ(scan(record), outcome) << record;
}

TEST(ImportedRecordScan, MembersAreScannedInByteOrderOfTheirNames) {
    const std::pair<std::string, std::string> cases[] = {
        {R"({"b":{"password":1},"a":"PRIVATE KEY-----"})", std::string(kImportedRecordPrivateKeyText)},
        {R"({"b":"PRIVATE KEY-----","a":[{"cookie":1}]})", std::string(kImportedRecordCredentialsText)},
        // "é" is 0xC3 0xA9, after "z" in byte order.
        {R"({"é":{"password":1},"z":"PRIVATE KEY-----"})", std::string(kImportedRecordPrivateKeyText)},
        {R"({"b":)" + chain(64) + R"(,"a":{"cookie":1}})", std::string(kImportedRecordCredentialsText)},
        {R"({"b":{"cookie":1},"a":)" + chain(64) + "}", std::string(kImportedRecordTooComplexText)},
    };
    for (const auto& [record, outcome] : cases) EXPECT_EQ(scan(record), outcome) << record;
}

TEST(ImportedRecordScan, NestingIsBoundedAlsoThroughText) {
    EXPECT_EQ(scan(nested_record(64)), kAccepted);
    EXPECT_EQ(scan(nested_record(65)), kImportedRecordTooComplexText);
    EXPECT_EQ(scan(nested_in_text(64)), kAccepted);
    EXPECT_EQ(scan(nested_in_text(65)), kImportedRecordTooComplexText);
    // Text far deeper than any stack allows is refused when it is JSON, and
    // read as plain text when it is not.
    const std::string deep(1'000'000, '[');
    EXPECT_EQ(scan(Json{{"a", deep + "0" + std::string(deep.size(), ']')}}.dump()), kImportedRecordTooComplexText);
    EXPECT_EQ(scan(Json{{"a", deep}}.dump()), kAccepted);
    EXPECT_EQ(scan_record_for_secrets(Json::object(), 65).error(), kImportedRecordTooComplexText);
}

class ImportedRecordExport : public ::testing::Test {
protected:
    framework::Reply save(const std::string& payload, const std::string& source_id) {
        return testing::run_table_command("save_zelto_imported_record", {{"payload", payload}, {"sourceId", source_id}},
                                          kRegisterIdentifier);
    }
    std::filesystem::path folder() const { return home_.downloads() / "Quolvane Zelto"; }
    std::set<std::filesystem::path> files() const {
        std::set<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::directory_iterator(folder())) found.insert(entry.path());
        return found;
    }

    testing::ScopedUserHome home_;
};

TEST_F(ImportedRecordExport, RecordsAreWrittenAsSentUnderANewName) {
    const std::string ordered = "{ \"z\" : 1,\n\t\"a\" : [ 1.50 , \"\\u00f1\" ],\r\n\"m\":{} }\n";
    const struct {
        std::string payload;
        std::string source_id;
        std::string stem;
    } cases[] = {
        {ordered, "ord-42", "ord-42"},
        {R"({"apiKeyHint":"1234","note":"{\"access_token\":"})", "  ñoño  ", "o-o"},
        {nested_record(64), std::string(200, 'q'), std::string(80, 'q')},
        {nested_in_text(64), "a.b c", "a-b-c"},
        {R"({"id":1})", "_x_", "_x_"},
        {R"({"id":1})", std::string(79, 'a') + "ññ", std::string(79, 'a')},
        {"{}", "ü" + std::string(80, 'b'), std::string(79, 'b')},  // 80 characters, 81 bytes
    };
    for (const auto& [payload, source_id, stem] : cases) {
        const auto reply = save(payload, source_id);
        ASSERT_TRUE(reply.ok) << source_id << ": " << reply.error;
        const std::filesystem::path path = reply.value.get<std::string>();
        EXPECT_EQ(path.parent_path(), folder());
        const auto name = path.filename().string();
        const std::string prefix = "zelto-importado-" + stem + "-";
        EXPECT_TRUE(name.starts_with(prefix)) << name;
        EXPECT_TRUE(name.ends_with(".json")) << name;
        EXPECT_EQ(name.size(), prefix.size() + 36 + 5) << name;
        EXPECT_TRUE(testing::is_lower_uuid_v4(name.substr(prefix.size(), 36))) << name;
        EXPECT_EQ(testing::read_file(path), payload);
    }
    const auto again = save(ordered, "ord-42");
    ASSERT_TRUE(again.ok) << again.error;
    EXPECT_EQ(testing::read_file(again.value.get<std::string>()), ordered);
    EXPECT_EQ(files().size(), std::size(cases) + 1);  // every export has a file of its own
}

TEST_F(ImportedRecordExport, RefusedRecordsLeaveTheFolderUntouched) {
    std::filesystem::create_directories(folder());
    { std::ofstream(folder() / "existing.json") << "{}"; }
    const std::string deep(200'000, '[');
    const struct {
        std::string payload;
        std::string source_id;
        std::string_view error;
    } cases[] = {
        {"{\"a\":1", "r", kImportedRecordNotJsonText},
        {"", "r", kImportedRecordNotJsonText},
        // The library's reader would stop at the NUL and never see the rest.
        {std::string(R"({"a":1})") + '\0' + R"({"password":"x"})", "r", kImportedRecordNotJsonText},
        {R"([{"a":1}])", "r", kImportedRecordNotObjectText},
        {R"("texto")", "r", kImportedRecordNotObjectText},
        // A member written twice keeps both values in the file: both are scanned.
        {R"({"a":"-----BEGIN PRIVATE KEY-----","a":"x"})", "r", kImportedRecordPrivateKeyText},
        {R"({"a":"x","a":"-----BEGIN PRIVATE KEY-----"})", "r", kImportedRecordPrivateKeyText},
        {R"({"x":{"a":{"cookie":1},"a":2}})", "r", kImportedRecordCredentialsText},
        {R"({"Api-Key":"k"})", "r", kImportedRecordCredentialsText},
        {R"({"note":"{\"access_token\":\"t\"}"})", "r", kImportedRecordCredentialsText},
        {R"({"list":["-----BEGIN PRIVATE KEY-----"]})", "r", kImportedRecordPrivateKeyText},
        {nested_record(65), "r", kImportedRecordTooComplexText},
        {nested_in_text(65), "r", kImportedRecordTooComplexText},
        {R"({"a":)" + deep + std::string(deep.size(), ']') + "}", "r", kImportedRecordTooComplexText},
        // Nesting is met in its place among the members, not before them.
        {R"({"a":{"cookie":1},"b":)" + deep + std::string(deep.size(), ']') + "}", "r",
         kImportedRecordCredentialsText},
        {R"({"a":)" + deep + std::string(deep.size(), ']') + R"(,"b":{"cookie":1}})", "r",
         kImportedRecordTooComplexText},
        // The record is checked before its reference.
        {R"({"cookie":1})", "a/b", kImportedRecordCredentialsText},
        {R"({"id":1})", "", kImportedRecordSourceIdText},
        {R"({"id":1})", "a/b", kImportedRecordSourceIdText},
        {R"({"id":1})", "..\\b", kImportedRecordSourceIdText},
        {R"({"id":1})", "---", kImportedRecordSourceIdText},
        {R"({"id":1})", "ñ ñ", kImportedRecordSourceIdText},
        {R"({"id":1})", std::string(201, 'q'), kImportedRecordSourceIdText},
        {R"({"id":1})", std::string(199, 'q') + "ñ", kImportedRecordSourceIdText},  // 201 bytes
        {R"({"id":1})", "a\tb", kImportedRecordSourceIdText},
        {R"({"id":1})", "a\x7f", kImportedRecordSourceIdText},
        {R"({"id":1})", "a\u0085b", kImportedRecordSourceIdText},
        {R"({"id":1})", "a\u009f", kImportedRecordSourceIdText},
    };
    for (const auto& [payload, source_id, error] : cases) {
        EXPECT_EQ(save(payload, source_id).error, error) << payload.substr(0, 80) << " / " << source_id;
    }
    EXPECT_EQ(files(), std::set<std::filesystem::path>{folder() / "existing.json"});
    EXPECT_EQ(testing::read_file(folder() / "existing.json"), "{}");
}

TEST_F(ImportedRecordExport, APayloadAtTheSizeLimitIsReadAndOneByteMoreIsNot) {
    const std::string frame = R"({"a":""})";
    std::string payload = frame;
    payload.insert(6, kMaxImportedRecordBytes - frame.size(), 'x');
    ASSERT_EQ(payload.size(), kMaxImportedRecordBytes);
    const auto written = save(payload, "big");
    ASSERT_TRUE(written.ok) << written.error;
    EXPECT_EQ(std::filesystem::file_size(written.value.get<std::string>()), kMaxImportedRecordBytes);
    // Not JSON either, but refused for its size before it is read.
    EXPECT_EQ(save(payload + "x", "big").error, kImportedRecordTooLargeText);
    EXPECT_EQ(files().size(), 1u);
}

TEST_F(ImportedRecordExport, AFileOrALinkInPlaceOfTheFolderIsRefused) {
    std::filesystem::create_directories(home_.downloads());
    { std::ofstream(folder()) << "not a folder"; }
    EXPECT_EQ(save(R"({"id":1})", "r").error, kImportedRecordFolderText);
    std::filesystem::remove(folder());
    const auto elsewhere = home_.home() / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    std::filesystem::create_directory_symlink(elsewhere, folder());
    EXPECT_EQ(save(R"({"id":1})", "r").error, kImportedRecordFolderText);
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

TEST_F(ImportedRecordExport, ALinkPlantedAtTheFolderIsRefusedAndItsTargetKeptAsItWas) {
    std::filesystem::create_directories(home_.downloads());
    for (const auto& link : testing::kPlantedLinks) {
        SCOPED_TRACE(link.what);
        const testing::LinkTargets targets;
        std::filesystem::create_symlink((targets.*link.target)(), folder());
        EXPECT_EQ(save(R"({"id":1})", "r").error, kImportedRecordFolderText);
        EXPECT_TRUE(targets.unchanged());
        std::filesystem::remove(folder());
    }
}

TEST_F(ImportedRecordExport, RecordsAreTheOwnersAloneAndAnExistingFolderIsLeftAsTheUserSetIt) {
    using std::filesystem::perms;
    const testing::ScopedUmask open_umask(0);
    const auto saved = save(R"({"id":1})", "r");
    ASSERT_TRUE(saved.ok) << saved.error;
    EXPECT_EQ(testing::own_mode(saved.value.get<std::string>()), perms::owner_read | perms::owner_write);
    EXPECT_EQ(testing::own_mode(folder()), perms::owner_all);
    std::filesystem::permissions(folder(), perms::all);
    ASSERT_TRUE(save(R"({"id":2})", "r").ok);
    EXPECT_EQ(testing::own_mode(folder()), perms::all);
}

}  // namespace
}  // namespace orvix
