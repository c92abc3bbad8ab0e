/*
 * Tests parsing and ordering of release versions, first against fixed tables and then against the
 * npm semver package. The two tables serve both purposes: their texts are also the questions put
 * to the package, so a new row is checked by the reference too. The last test needs npm and node,
 * and is skipped when the package cannot be installed.
 */
#include "zelto_updater/semantic_version.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "framework/core/json.hpp"
#include "testing/test_support.hpp"

namespace orvix {
namespace {

using framework::Json;

// The pinned version keeps the reference answers from changing between runs.
constexpr const char* kSemverPackage = "semver@7.6.3";

struct ParseCase {
    std::string text;
    bool valid;
};

// Validity here means the canonical spelling, so " 0.4.4" and "=0.4.4" count as invalid although
// looser readers would take them.
const std::vector<ParseCase> kParseCases = {
    {"0.4.7", true},
    {"0.5.0-beta.1", true},
    {"1.0.0-alpha-1.x.7", true},
    {"10.20.30", true},
    {"1.0.0-0", true},
    {"v0.4.4", false},          // leading letter
    {"01.4.4", false},          // leading zero
    {"0.04.4", false},          // leading zero
    {"0.4.4-01", false},        // numeric pre-release with a leading zero
    {"0.4.4+build.5", false},   // build metadata
    {"0.4", false},
    {"0.4.4.1", false},
    {"0.4.4-", false},
    {"0.4.4-beta..1", false},
    {"0.4.4-bet@", false},
    {" 0.4.4", false},
    {"0.4.4 ", false},
    {"", false},
    {"=0.4.4", false},
};

TEST(SemanticVersion, ParsesOnlyCanonicalReleaseVersions) {
    for (const auto& c : kParseCases) {
        EXPECT_EQ(parse_release_version(c.text).has_value(), c.valid) << c.text;
    }
}

TEST(SemanticVersion, RefusesMoreThanEightyBytes) {
    // "1.0.0-" has 6 bytes, and 74 letters bring it to exactly 80; one more letter must be
    // refused.
    const std::string eighty = "1.0.0-" + std::string(74, 'a');
    ASSERT_EQ(eighty.size(), kMaxReleaseVersionBytes);
    EXPECT_TRUE(parse_release_version(eighty));
    EXPECT_FALSE(parse_release_version(eighty + "a"));
}

// Each pair is ordered a < b.
const std::vector<std::pair<std::string, std::string>> kAscending = {
    {"0.4.6", "0.4.7"},
    {"0.4.7-beta.1", "0.4.7"},
    {"0.4.7", "0.4.8"},
    {"0.4.9", "0.4.10"},
    {"0.9.0", "0.10.0"},
    {"1.0.0-alpha", "1.0.0-alpha.1"},
    {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
    {"1.0.0-alpha.beta", "1.0.0-beta"},
    {"1.0.0-beta", "1.0.0-beta.2"},
    {"1.0.0-beta.2", "1.0.0-beta.11"},
    {"1.0.0-beta.11", "1.0.0-rc.1"},
    {"1.0.0-rc.1", "1.0.0"},
    {"1.0.0-1", "1.0.0-a"},
    {"1.0.0-A", "1.0.0-a"},
    {"1.0.0-99", "1.0.0-100"},
    {"0.5.0-beta.1", "0.5.0"},
    {"1.0.0-x.y", "1.0.0-x-y"},
};

// Both directions and a version against itself are compared, so an ordering that always answers
// "less" cannot pass.
TEST(SemanticVersion, OrdersByPrecedence) {
    for (const auto& [a, b] : kAscending) {
        const auto low = parse_release_version(a);
        const auto high = parse_release_version(b);
        ASSERT_TRUE(low && high) << a << " " << b;
        EXPECT_EQ(compare_precedence(*low, *high), std::strong_ordering::less) << a << " < " << b;
        EXPECT_EQ(compare_precedence(*high, *low), std::strong_ordering::greater) << b << " > " << a;
        EXPECT_EQ(compare_precedence(*low, *low), std::strong_ordering::equal) << a;
    }
}

// The npm `semver` package, installed into a temporary folder for this run,
// answers the same questions: which texts are canonical versions and how
// every pair of them compares.
TEST(SemanticVersion, AgreesWithTheSemverPackage) {
    testing::TempFolder folder;
    const auto prefix = folder.path().string();
    const std::string install = "npm install --silent --no-audit --no-fund --prefix '" + prefix + "' " +
                                kSemverPackage + " > '" + prefix + "/npm.log' 2>&1";
    // A missing npm or network says nothing about this code, so the test is skipped instead of
    // failed.
    if (std::system(install.c_str()) != 0) GTEST_SKIP() << "npm could not install " << kSemverPackage;

    Json texts = Json::array();
    for (const auto& c : kParseCases) texts.push_back(c.text);
    // Some texts occur more than once in the list. The script looks validity up by first position,
    // which gives the same answer for equal texts.
    for (const auto& [a, b] : kAscending) texts.push_back(a), texts.push_back(b);
    std::ofstream(folder.path() / "texts.json") << texts.dump();
    // A text counts as valid only when the package gives it back unchanged, which matches the
    // canonical form asked of parse_release_version. Pairs with an invalid text are answered with
    // null.
    std::ofstream(folder.path() / "ask.js")
        << "const semver = require(process.argv[2] + '/node_modules/semver');\n"
           "const texts = require(process.argv[2] + '/texts.json');\n"
           "const valid = texts.map((t) => semver.valid(t) === t && !t.includes('+'));\n"
           "const order = texts.map((a) => texts.map((b) => valid[texts.indexOf(a)] && valid[texts.indexOf(b)] ? "
           "semver.compare(a, b) : null));\n"
           "process.stdout.write(JSON.stringify({ valid, order }));\n";
    const std::string ask = "node '" + prefix + "/ask.js' '" + prefix + "' > '" + prefix + "/answer.json'";
    // The package is installed by now, so a failing script is a test failure and no longer a
    // reason to skip.
    ASSERT_EQ(std::system(ask.c_str()), 0);
    const auto answer = Json::parse(testing::read_file(folder.path() / "answer.json"));

    for (std::size_t i = 0; i < texts.size(); ++i) {
        const auto a = texts[i].get<std::string>();
        const auto ours = parse_release_version(a);
        // Stops the test on a disagreement, so `ours` holds a value wherever the package gave an
        // order for this text.
        ASSERT_EQ(ours.has_value(), answer["valid"][i].get<bool>()) << a;
        for (std::size_t j = 0; j < texts.size(); ++j) {
            const auto theirs = answer["order"][i][j];
            if (theirs.is_null()) continue;
            const auto b = parse_release_version(texts[j].get<std::string>());
            const auto order = compare_precedence(*ours, *b);
            // Brings the ordering to the package's -1, 0 or 1; the last comparison gives 1 for
            // greater and 0 for equal.
            const int ours_sign = order == std::strong_ordering::less ? -1 : order == std::strong_ordering::greater;
            EXPECT_EQ(ours_sign, theirs.get<int>()) << a << " vs " << texts[j].get<std::string>();
        }
    }
}

}  // namespace
}  // namespace orvix
