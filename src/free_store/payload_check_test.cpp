/*
 * Tests validate_free_state from one sound workspace that the helpers build afresh on each call.
 * The refusal test applies one change at a time and compares the exact text, while the last test
 * applies changes that must still pass. The figures of the helpers depend on each other: the
 * product's price, the sale totals, the cash received and the change have to agree, or each test
 * would fail for a reason other than its own.
 */
#include "free_store/payload_check.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "free_store/sale_check.hpp"

namespace orvix {
namespace {

using framework::Json;

// The price of 11600 includes tax at 1600 basis points, or 16%: 11600 / 1.16 = 10000 net and 1600
// tax, the figures in kSaleTotals.
Json product(const std::string& id) {
    return {{"id", id}, {"kind", "product"}, {"trackInventory", true}, {"priceCents", 11600},
            {"image", "/images/a.webp"}, {"tax", {{"kind", "included"}, {"basisPoints", 1600}}}};
}

// Meets each rule for quick lines, some at their limit: the line id -1 is the highest allowed and
// the cost 0 the lowest. The id has the full 42 characters.
Json quick_product() {
    return {{"id", "quick-0f8fad5b-d9cb-469f-a165-70867728950e"}, {"quickLineId", -1}, {"kind", "product"},
            {"trackInventory", false}, {"stock", 0}, {"category", ""}, {"subcategory", ""}, {"priceCents", 500},
            {"costCents", 0}, {"image", "/images/quick.svg"}, {"tax", {{"kind", "exempt"}}}};
}

// The same figures appear for the sale, its only line and the tax summary: 10000 x 0.16 = 1600 and
// 10000 + 1600 = 11600. A change to one place alone breaks the agreement, which some of the cases
// rely on.
const char* const kSaleTotals = R"({"grossCents":11600,"discountCents":0,"subtotalCents":10000,"taxCents":1600,
  "totalCents":11600,"units":1,"lines":[{"productId":"p1","grossCents":11600,"discountCents":0,"subtotalCents":10000,
  "taxCents":1600,"totalCents":11600,"taxLines":[{"code":"included:1600","name":"Impuesto incluido","rate":0.16,
  "amount":1600,"base":10000,"inclusive":true,"compound":false,"zoneCode":""}]}],"fiscal":{"version":2,
  "pricingMode":"taxInclusive","roundingMode":"perLine","taxSummary":[{"code":"included:1600","name":"Impuesto incluido",
  "rate":0.16,"amount":1600,"base":10000,"inclusive":true,"compound":false,"zoneCode":""}]}})";

// A cash sale of 11600 received 20000 with 8400 change.
Json cash_sale() {
    // The payment and the single history record both say 20000 received, and 20000 - 11600 = 8400
    // is the change.
    return {{"id", "s"}, {"mode", "local"}, {"idempotencyKey", "local:1"},
            {"order", {{"lines", {{{"product", product("p1")}, {"quantity", 1}}}}, {"discount", {{"kind", "none"}}}}},
            {"totals", Json::parse(kSaleTotals)}, {"payment", {{"method", "cash"}, {"receivedCents", 20000}}},
            {"changeCents", 8400},
            {"payments", {{{"method", "cash"}, {"amountCents", 11600}, {"receivedCents", 20000}}}}};
}

// Sound, yet close to several rules. "p1" and "P1" differ only in case, so catalogue ids must be
// compared exactly. The current order mixes a catalogue product with a quick one, and the controls
// cover both a closed shift and the open current one. There are no `audit` and `settings` members,
// which shows that both are optional.
Json workspace() {
    return {{"version", 1},
            {"mode", "local"},
            {"revision", 1},
            {"catalogOverrides", {product("p1"), product("P1")}},
            {"customers", Json::array()},
            {"heldOrders", Json::array({Json{{"lines", Json::array()}}})},
            {"sales", {cash_sale()}},
            {"closedShifts", {{{"id", "shift-1"}}}},
            {"currentShift", {{"id", "shift-2"}}},
            {"quotes", Json::array()},
            {"discountApprovals", Json::array()},
            {"currentOrder", {{"lines", {{{"product", product("p1")}, {"quantity", 2}}, {{"product", quick_product()}, {"quantity", 1}}}}}},
            {"cashControls", {{"shift-1", {{"shiftId", "shift-1"}, {"status", "closed"}, {"closed", Json::object()}, {"events", Json::array()}}},
                              {"shift-2", {{"shiftId", "shift-2"}, {"status", "open"}, {"events", Json::array()}}}}}};
}

TEST(PayloadCheck, ASoundLocalWorkspacePasses) {
    EXPECT_TRUE(validate_free_state(workspace()));
    // The base workspace has no audit, so this adds an empty one; together the two checks show
    // that absent and empty both pass.
    auto without_audit = workspace();
    without_audit["audit"] = Json::array();
    EXPECT_TRUE(validate_free_state(without_audit));
}

using Change = std::function<void(Json&)>;

// Returns a reference into the given workspace, so assignments through it change that workspace.
Json& first_sale(Json& w) { return w["sales"][0]; }

// Each case must reach the check it is meant for, so the rest of the workspace has to stay sound
// up to that point. "sale breakdown" shows this: only a line's productId changes, the sale's
// totals and payment still agree, and the fault comes to light in validate_sale. When a new check
// is added ahead of others, cases may start to report its text instead.
TEST(PayloadCheck, EachFaultIsRefusedWithItsText) {
    // Several amounts sit just past a limit: tax 1601 makes 10000 + 1601 = 11601 against a total
    // of 11600, cash of 11599 is 1 short, the reference " ab " trims to 2 of the 3 needed, and 101
    // characters exceed the card limit of 100. The change 8400.0 has the right value but is a
    // floating-point number, so it is refused as an amount and not as a mismatch.
    const struct {
        // Printed when a case fails, since the cases share one loop.
        const char* what;
        Change change;
        std::string_view text;
    } cases[] = {
        {"demo mode", [](Json& w) { w["mode"] = "demo"; }, kLocalWorkspaceInvalidText},
        {"version 2", [](Json& w) { w["version"] = 2; }, kLocalWorkspaceInvalidText},
        {"no quotes list", [](Json& w) { w.erase("quotes"); }, kLocalIncompleteText},
        {"quick id in catalogue", [](Json& w) { w["catalogOverrides"][0]["id"] = "quick-x"; }, kQuickInCatalogText},
        {"quick line id in catalogue", [](Json& w) { w["catalogOverrides"][0]["quickLineId"] = -3; }, kQuickInCatalogText},
        {"remote id", [](Json& w) { w["catalogOverrides"][0]["remoteId"] = "r"; }, kRemoteIdentityText},
        {"no inventory flag", [](Json& w) { w["catalogOverrides"][0].erase("trackInventory"); }, kRemoteIdentityText},
        {"service images", [](Json& w) { w["catalogOverrides"][0]["imageIds"] = {4}; }, kRemoteIdentityText},
        {"image not text", [](Json& w) { w["catalogOverrides"][0]["image"] = nullptr; }, kProductImageInvalidText},
        {"web image", [](Json& w) { w["catalogOverrides"][0]["image"] = "https://cdn.example/a.png"; }, kProductImageFormatText},
        {"protocol-relative image", [](Json& w) { w["catalogOverrides"][0]["image"] = "//cdn/a.png"; }, kProductImageFormatText},
        {"duplicate id", [](Json& w) { w["catalogOverrides"][1]["id"] = "p1"; }, kDuplicateCatalogText},
        {"foreign order line", [](Json& w) { w["currentOrder"]["lines"][0]["product"]["id"] = "zz"; }, kForeignOrderProductText},
        {"order without lines", [](Json& w) { w["heldOrders"][0].erase("lines"); }, kOrderInvalidText},
        {"quick line with stock", [](Json& w) { w["currentOrder"]["lines"][1]["product"]["stock"] = 1; }, kQuickLineText},
        {"quick line short id", [](Json& w) { w["currentOrder"]["lines"][1]["product"]["id"] = "quick-1"; }, kQuickLineText},
        {"quick line positive id", [](Json& w) { w["currentOrder"]["lines"][1]["product"]["quickLineId"] = 1; }, kQuickLineText},
        {"live sale", [](Json& w) { first_sale(w)["mode"] = "live"; }, kSaleNotLocalText},
        {"demo key", [](Json& w) { first_sale(w)["idempotencyKey"] = "demo:1"; }, kSaleNotLocalText},
        {"fractional total", [](Json& w) { first_sale(w)["totals"]["totalCents"] = 11600.5; }, kLocalAmountInvalidText},
        {"totals disagree", [](Json& w) { first_sale(w)["totals"]["taxCents"] = 1601; }, kLocalAmountsMismatchText},
        {"payment without method", [](Json& w) { first_sale(w)["payment"].erase("method"); }, kLocalPaymentInvalidText},
        {"unknown method", [](Json& w) { first_sale(w)["payment"]["method"] = "barter"; }, kLocalPaymentInvalidText},
        {"cash extra key", [](Json& w) { first_sale(w)["payment"]["reference"] = "x"; }, kLocalCashPaymentInvalidText},
        {"cash short", [](Json& w) { first_sale(w)["payment"]["receivedCents"] = 11599; }, kStoredChangeMismatchText},
        {"change wrong", [](Json& w) { first_sale(w)["changeCents"] = 8000; }, kStoredChangeMismatchText},
        {"change fraction", [](Json& w) { first_sale(w)["changeCents"] = 8400.0; }, kLocalAmountInvalidText},
        {"history not list", [](Json& w) { first_sale(w)["payments"] = Json::object(); }, kPaymentHistoryInvalidText},
        {"history received", [](Json& w) { first_sale(w)["payments"][0]["receivedCents"] = 11600; }, kPaymentHistoryMismatchText},
        {"history two", [](Json& w) { first_sale(w)["payments"].push_back(first_sale(w)["payments"][0]); }, kPaymentHistoryMismatchText},
        {"history attachment", [](Json& w) { first_sale(w)["payments"][0]["attachmentId"] = 1; }, kPaymentHistoryMismatchText},
        {"card unconfirmed", [](Json& w) { first_sale(w)["payment"] = {{"method", "card"}}; }, kManualPaymentUnconfirmedText},
        {"card simulated", [](Json& w) { first_sale(w)["payment"] = {{"method", "card"}, {"operatorConfirmed", true}, {"simulationAcknowledged", true}}; },
         kManualPaymentUnconfirmedText},
        {"transfer no reference", [](Json& w) { first_sale(w)["payment"] = {{"method", "transfer"}, {"operatorConfirmed", true}}; },
         kTransferReferenceMissingText},
        {"transfer numeric reference", [](Json& w) { first_sale(w)["payment"] = {{"method", "transfer"}, {"operatorConfirmed", true}, {"reference", 123}}; },
         kPaymentReferenceInvalidText},
        {"transfer short reference", [](Json& w) { first_sale(w)["payment"] = {{"method", "transfer"}, {"operatorConfirmed", true}, {"reference", " ab "}}; },
         kLocalReferenceInvalidText},
        {"card long reference", [](Json& w) { first_sale(w)["payment"] = {{"method", "card"}, {"operatorConfirmed", true}, {"reference", std::string(101, 'r')}}; },
         kLocalReferenceInvalidText},
        {"sale breakdown", [](Json& w) { first_sale(w)["totals"]["lines"][0]["productId"] = "p2"; }, kLocalBreakdownMismatchText},
        {"logo web", [](Json& w) { w["settings"] = {{"receipt", {{"logo", "https://x/logo.png"}}}}; }, kReceiptLogoText},
        {"controls list", [](Json& w) { w["cashControls"] = Json::array(); }, kCashControlInvalidText},
        {"control of unknown shift", [](Json& w) { w["cashControls"]["shift-9"] = w["cashControls"]["shift-2"]; }, kCashControlShiftText},
        {"control shift differs", [](Json& w) { w["cashControls"]["shift-2"]["shiftId"] = "shift-1"; }, kCashControlShiftText},
        {"open with close", [](Json& w) { w["cashControls"]["shift-2"]["closed"] = Json::object(); }, kOpenShiftClosedText},
        {"closed without count", [](Json& w) { w["cashControls"]["shift-1"].erase("closed"); }, kClosedCountMissingText},
        {"events not list", [](Json& w) { w["cashControls"]["shift-1"]["events"] = nullptr; }, kCashEventsInvalidText},
        {"audit object", [](Json& w) { w["audit"] = Json::object(); }, kLocalAuditInvalidText},
    };
    for (const auto& [what, change, text] : cases) {
        // A fresh workspace for each case keeps one change from carrying over into the next.
        auto changed = workspace();
        change(changed);
        const auto checked = validate_free_state(changed);
        // An ASSERT, because error() may not be called on a result that holds a value. It ends the
        // whole test, so the cases after a wrongly accepted one do not run.
        ASSERT_FALSE(checked) << what;
        EXPECT_EQ(checked.error(), text) << what;
    }
}

// Covers the payments without a cash count. Card and transfer count as paid in full, so their
// change must be 0. Mixed, credit and cash on delivery skip the change and the history, which is
// why a credit sale passes with the text "n/a" as its change and a cash-on-delivery sale passes
// with the cash record still in place.
TEST(PayloadCheck, ManualAndDeferredPaymentsThatHoldTogetherPass) {
    const Change sound[] = {
        [](Json& w) { first_sale(w)["payment"] = {{"method", "transfer"}, {"operatorConfirmed", true}, {"reference", "ABC"}};
                      // The reference "ABC" has just the 3 characters a transfer needs. The
                      // history is emptied because the cash record from cash_sale would not match
                      // a transfer.
                      first_sale(w)["changeCents"] = 0; first_sale(w)["payments"] = Json::array(); },
        [](Json& w) { first_sale(w)["payment"] = {{"method", "card"}, {"operatorConfirmed", true}};
                      // The card payment has no reference, which only a transfer requires.
                      first_sale(w)["changeCents"] = 0;
                      // Here the history is kept but rewritten: with the total standing in for the
                      // money received, both amounts must be 11600.
                      first_sale(w)["payments"] = {{{"method", "card"}, {"amountCents", 11600}, {"receivedCents", 11600}}}; },
        // Mixed, credit and cash-on-delivery sales: their totals are checked, their records are the page's.
        [](Json& w) { first_sale(w)["payment"] = {{"method", "mixed"}, {"parts", Json::array()}}; first_sale(w).erase("payments"); },
        [](Json& w) { first_sale(w)["payment"] = {{"method", "credit"}}; first_sale(w)["changeCents"] = "n/a"; },
        [](Json& w) { first_sale(w)["payment"] = {{"method", "cod"}}; },
        [](Json& w) { w["settings"] = {{"receipt", {{"logo", ""}}}}; },
    };
    for (std::size_t i = 0; i < std::size(sound); ++i) {
        auto changed = workspace();
        sound[i](changed);
        const auto checked = validate_free_state(changed);
        // The conditional reads error() only when the check failed; the index tells which change
        // it was.
        EXPECT_TRUE(checked) << i << ": " << (checked ? "" : checked.error());
    }
    auto mixed_wrong_totals = workspace();
    // Despite the variable's name the method is cash on delivery, which leaves the change and
    // history unchecked but not the sale's breakdown.
    first_sale(mixed_wrong_totals)["payment"] = {{"method", "cod"}};
    // Only the line's tax drops to 1599. The sale's own totals still add up, 10000 + 1600 = 11600,
    // so the payment check passes and validate_sale is what refuses.
    first_sale(mixed_wrong_totals)["totals"]["lines"][0]["taxCents"] = 1599;
    EXPECT_EQ(validate_free_state(mixed_wrong_totals).error(), kLocalBreakdownMismatchText);
}

}  // namespace
}  // namespace orvix
