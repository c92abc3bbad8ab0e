/*
 * Tests the sale check through validate_sale and same_json, the functions its header offers. Most
 * sales are built by line and sale_of, with the stored totals given as JSON text so that the kind
 * of each number is the one written there. Accepted sales are shown first, then one valid sale is
 * spoiled in a single way per case to reach each refusal. The last test covers JSON equality by
 * itself.
 */
#include "free_store/sale_check.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orvix {
namespace {

using framework::Json;

// A negative basis_points asks for an exempt product. The rate is stored as a signed JSON number
// while price and quantity are unsigned, so both integer forms reach the check.
Json line(std::uint64_t price, std::uint64_t quantity, int basis_points, std::string id = "p1") {
    Json tax = basis_points < 0 ? Json{{"kind", "exempt"}} : Json{{"kind", "included"}, {"basisPoints", basis_points}};
    return {{"product", {{"id", id}, {"priceCents", price}, {"tax", tax}}}, {"quantity", quantity}};
}

// Parsing the totals from text keeps 1 and 1.0 apart, which the rate comparison depends on.
Json sale_of(Json lines, Json discount, const std::string& totals) {
    return {{"order", {{"lines", std::move(lines)}, {"discount", std::move(discount)}}}, {"totals", Json::parse(totals)}};
}

// One line of 11600 with 16 % included, as the page stores it.
const std::string kSixteenTotals = R"({"grossCents":11600,"discountCents":0,"subtotalCents":10000,"taxCents":1600,
  "totalCents":11600,"units":1,"lines":[{"productId":"p1","grossCents":11600,"discountCents":0,"subtotalCents":10000,
  "taxCents":1600,"totalCents":11600,"taxLines":[{"code":"included:1600","name":"Impuesto incluido","rate":0.16,
  "amount":1600,"base":10000,"inclusive":true,"compound":false,"zoneCode":""}]}],"fiscal":{"version":2,
  "pricingMode":"taxInclusive","roundingMode":"perLine","taxSummary":[{"code":"included:1600","name":"Impuesto incluido",
  "rate":0.16,"amount":1600,"base":10000,"inclusive":true,"compound":false,"zoneCode":""}]}})";

const Json kNoDiscount = {{"kind", "none"}};

TEST(SaleCheck, PageTotalsOfAnIncludedRateMatch) {
    EXPECT_TRUE(validate_sale(sale_of({line(11600, 1, 1600)}, kNoDiscount, kSixteenTotals)));
}

// Two lines sharing 10 % off: 3000 + 1000 = 4000, 400 split 300 / 100; one
// exempt line keeps an empty tax list; a full rate is written as the integer 1.
TEST(SaleCheck, DiscountSharesExemptLinesAndWholeRates) {
    // Line a is 3000 less 300, so 2700, and at 10000 basis points half of it is tax: 1350 and
    // 1350. Line b is 1000 less 100 and exempt, so 900 is all net. The subtotal is 1350 + 900 =
    // 2250, and the tax summary lists only the rate of line a.
    const std::string totals = R"({"grossCents":4000,"discountCents":400,"subtotalCents":2250,"taxCents":1350,
      "totalCents":3600,"units":5,"lines":[
      {"productId":"a","grossCents":3000,"discountCents":300,"subtotalCents":1350,"taxCents":1350,"totalCents":2700,
       "taxLines":[{"code":"included:10000","name":"Impuesto incluido","rate":1,"amount":1350,"base":1350,
       "inclusive":true,"compound":false,"zoneCode":""}]},
      {"productId":"b","grossCents":1000,"discountCents":100,"subtotalCents":900,"taxCents":0,"totalCents":900,
       "taxLines":[]}],
      "fiscal":{"version":2,"pricingMode":"taxInclusive","roundingMode":"perLine","taxSummary":[
       {"code":"included:10000","name":"Impuesto incluido","rate":1,"amount":1350,"base":1350,"inclusive":true,
        "compound":false,"zoneCode":""}]}})";
    const Json lines = {line(1000, 3, 10000, "a"), line(500, 2, -1, "b")};
    const Json percent = {{"kind", "percent"}, {"basisPoints", 1000}};
    EXPECT_TRUE(validate_sale(sale_of(lines, percent, totals)));
    std::string fraction = totals;
    // Rewrites the rate in both the line and the summary. The 9 is the length of the searched
    // text, and the replacement no longer matches it, so the loop ends.
    for (auto at = fraction.find("\"rate\":1,"); at != std::string::npos; at = fraction.find("\"rate\":1,", at + 1)) {
        fraction.replace(at, 9, "\"rate\":1.0,");
    }
    // Only the kind of the number has changed, not its value, and that alone must be a mismatch.
    EXPECT_EQ(validate_sale(sale_of(lines, percent, fraction)).error(), kLocalBreakdownMismatchText);
}

TEST(SaleCheck, TotalsWithoutFiscalPartAreKeptUnlessTheyCarryTaxLines) {
    const Json any = {{"grossCents", 5}, {"lines", Json::array({Json{{"productId", "x"}}})}};
    // The order's lines are not even a list here, which shows that the order is left unread when
    // the totals have no fiscal part.
    EXPECT_TRUE(validate_sale({{"order", {{"lines", "not a list"}}}, {"totals", any}}));
    Json with_tax_lines = any;
    // An empty list is enough, since the check asks only whether the member exists. The sale below
    // has no order either, so this refusal must come without reading one.
    with_tax_lines["lines"][0]["taxLines"] = Json::array();
    EXPECT_EQ(validate_sale({{"totals", with_tax_lines}}).error(), kFiscalVersionMissingText);
}

TEST(SaleCheck, RefusalsInTheirOrder) {
    // Takes the sale by value, so a change made for one case does not leak into the next.
    const auto with = [](Json sale, const std::function<void(Json&)>& change) {
        change(sale);
        return validate_sale(sale);
    };
    const Json sale = sale_of({line(11600, 1, 1600)}, kNoDiscount, kSixteenTotals);
    // The cases follow the check from the fiscal part through lines, discount and tax to the final
    // comparison. The stored totals are not adjusted when an order is changed, so a specific text
    // also proves that its rule runs before the comparison. Of the two range cases, the first
    // exceeds the limit within one line (10^9 times 1001), the second only by the sum of two lines
    // (10^12 plus 11600).
    const struct {
        std::function<void(Json&)> change;
        std::string_view text;
    } cases[] = {
        {[](Json& s) { s["totals"]["fiscal"]["roundingMode"] = "perOrder"; }, kFiscalVersionUnsupportedText},
        {[](Json& s) { s["totals"]["fiscal"]["version"] = 2.0; }, kFiscalVersionUnsupportedText},
        {[](Json& s) { s["totals"]["fiscal"] = "v2"; }, kFiscalVersionUnsupportedText},
        {[](Json& s) { s["order"].erase("lines"); }, kSaleLinesMissingText},
        {[](Json& s) { s["order"]["lines"] = Json::array(); for (int i = 0; i < 201; ++i) s["order"]["lines"].push_back(line(1, 1, 0)); },
         kSaleTooManyLinesText},
        {[](Json& s) { s["order"]["lines"][0]["quantity"] = 10000; }, kLocalQuantityInvalidText},
        {[](Json& s) { s["order"]["lines"][0]["quantity"] = 0; }, kLocalQuantityInvalidText},
        {[](Json& s) { s["order"]["lines"][0]["quantity"] = 1.0; }, kLocalQuantityInvalidText},
        {[](Json& s) { s["order"]["lines"][0]["product"]["priceCents"] = 1'000'000'000'001; }, kLocalAmountInvalidText},
        {[](Json& s) { s["order"]["lines"][0]["product"]["priceCents"] = 1'000'000'000; s["order"]["lines"][0]["quantity"] = 1001; },
         kLocalAmountRangeText},
        {[](Json& s) { s["order"]["lines"].push_back(s["order"]["lines"][0]); s["order"]["lines"][0]["product"]["priceCents"] = 1'000'000'000'000; },
         kLocalAmountRangeText},
        {[](Json& s) { s["order"]["discount"] = {{"kind", "percent"}, {"basisPoints", 10001}}; }, kLocalDiscountInvalidText},
        {[](Json& s) { s["order"]["discount"] = {{"kind", "coupon"}}; }, kLocalDiscountInvalidText},
        {[](Json& s) { s["order"].erase("discount"); }, kLocalDiscountInvalidText},
        {[](Json& s) { s["order"]["discount"] = {{"kind", "fixed"}, {"amountCents", -1}}; }, kLocalAmountInvalidText},
        {[](Json& s) { s["order"]["lines"][0]["product"]["tax"]["basisPoints"] = 10001; }, kLocalRateInvalidText},
        {[](Json& s) { s["order"]["lines"][0]["product"]["tax"]["kind"] = "added"; }, kLocalTaxTreatmentInvalidText},
        {[](Json& s) { s["totals"]["units"] = 2; }, kLocalBreakdownMismatchText},
        {[](Json& s) { s["totals"]["extra"] = 0; }, kLocalBreakdownMismatchText},
        {[](Json& s) { s["totals"]["lines"][0]["productId"] = "p2"; }, kLocalBreakdownMismatchText},
    };
    for (const auto& [change, text] : cases) EXPECT_EQ(with(sale, change).error(), text);
}

TEST(SaleCheck, JsonSameness) {
    EXPECT_TRUE(same_json(Json::parse(R"({"a":[1,{"b":2}],"c":1})"), Json::parse(R"({"c":1,"a":[1,{"b":2}]})")));
    EXPECT_FALSE(same_json(Json::parse("1"), Json::parse("1.0")));
    // Compares a parsed negative integer with one built from an int; neither is unsigned.
    EXPECT_TRUE(same_json(Json::parse("-1"), Json(-1)));
    EXPECT_TRUE(same_json(Json::parse("0.5"), Json(0.5)));
    // A member holding null is not the same as a missing member.
    EXPECT_FALSE(same_json(Json::parse(R"({"a":1})"), Json::parse(R"({"a":1,"b":null})")));
}

}  // namespace
}  // namespace orvix
