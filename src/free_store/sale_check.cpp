/*
 * Checks the totals stored with a sale by computing them again from the order's lines and discount
 * and comparing the two JSON trees. validate_sale first looks at the stored fiscal part; without
 * one the order is not read at all, otherwise expected_totals prices the lines, spreads the
 * discount over them and takes the tax out of each discounted line. Amounts are whole cents capped
 * at 10^12, which keeps the 64-bit products from overflowing. The first rule that fails ends the
 * check with a text, so the order of the steps decides which refusal a caller sees.
 */
#include "free_store/sale_check.hpp"

#include <algorithm>
#include <numeric>
#include <optional>
#include <vector>

#include "free_store/json_members.hpp"
#include "lib/refusal.hpp"

namespace orvix {
namespace {

using framework::Json;

// These three values are both required of the stored fiscal part and written into the recomputed
// one, so the two uses cannot drift apart.
constexpr std::string_view kFiscalPricingMode = "taxInclusive";
constexpr std::string_view kFiscalRoundingMode = "perLine";
constexpr std::int64_t kFiscalVersion = 2;
// Discount shares multiply two amounts of up to 10^12 each.
__extension__ using WideAmount = unsigned __int128;

// A JSON integer (never a fraction) as unsigned, when it is one.
std::optional<std::uint64_t> whole_number(const Json* value) {
    if (value == nullptr) return std::nullopt;
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    // A number built from a plain int is held as signed even when it is positive, so it has to be
    // accepted here as well as the unsigned form.
    if (value->is_number_integer() && value->get<std::int64_t>() >= 0) return value->get<std::uint64_t>();
    return std::nullopt;
}

// A null pointer gives no amount, so callers can pass on the result of a failed member lookup and
// refuse missing and malformed values in one place.
std::optional<std::uint64_t> sale_amount_of(const Json* value) {
    if (value == nullptr || !is_amount_value(*value)) return std::nullopt;
    return whole_number(value);
}

std::expected<void, std::string> check_fiscal_version(const Json& totals) {
    if (const auto* fiscal = json_member(totals, "fiscal"); fiscal != nullptr) {
        const auto* version = json_member(*fiscal, "version");
        // The integer test comes before the value test, so a stored 2.0 is refused although it
        // equals 2.
        const bool integer_two = version != nullptr && version->is_number_integer() &&
                                 version->get<std::int64_t>() == kFiscalVersion;
        if (!fiscal->is_object() || !integer_two || !is_json_text(json_member(*fiscal, "pricingMode"), kFiscalPricingMode) ||
            !is_json_text(json_member(*fiscal, "roundingMode"), kFiscalRoundingMode)) {
            return refuse(kFiscalVersionUnsupportedText);
        }
    }
    return {};
}

// The mere presence of taxLines counts, even as an empty list.
bool any_line_has_tax_lines(const Json& totals) {
    const auto* lines = json_member(totals, "lines");
    if (lines == nullptr || !lines->is_array()) return false;
    return std::ranges::any_of(*lines, [](const Json& line) { return json_member(line, "taxLines") != nullptr; });
}

struct PricedLine {
    // Points into the sale being checked, so the sale must outlive the list. It is not null once
    // stored, because a line without a product has no price and is refused earlier.
    const Json* product;
    std::uint64_t amount;
};

// The result may exceed gross; expected_totals caps it afterwards. A missing discount has no kind
// and ends in the last refusal, so "none" must be stated.
std::expected<std::uint64_t, std::string> requested_discount(const Json* discount, std::uint64_t gross) {
    const auto* kind = discount == nullptr ? nullptr : json_member(*discount, "kind");
    if (is_json_text(kind, "none")) return 0;
    if (is_json_text(kind, "fixed")) {
        const auto amount = sale_amount_of(json_member(*discount, "amountCents"));
        if (!amount) return refuse(kLocalAmountInvalidText);
        return *amount;
    }
    if (is_json_text(kind, "percent")) {
        const auto basis_points = sale_amount_of(json_member(*discount, "basisPoints"));
        if (!basis_points) return refuse(kLocalAmountInvalidText);
        if (*basis_points > kMaxBasisPoints) return refuse(kLocalDiscountInvalidText);
        // Rounds half up: 1000 basis points of 1005 give (1005000 + 5000) / 10000 = 101. With
        // gross at most 10^12 the product stays near 10^16 and fits 64 bits.
        return (gross * *basis_points + kMaxBasisPoints / 2) / kMaxBasisPoints;
    }
    return refuse(kLocalDiscountInvalidText);
}

// Each line's share of the applied discount in proportion to its amount; the
// centavos left over go one each to the largest remainders, ties to the
// earlier line.
std::vector<std::uint64_t> pro_rata_shares(const std::vector<PricedLine>& lines, std::uint64_t gross,
                                           std::uint64_t applied) {
    std::vector<std::uint64_t> shares(lines.size(), 0);
    // Free products or an empty order make gross zero, which would otherwise be a divisor below.
    if (gross == 0) return shares;
    std::vector<std::uint64_t> remainders(lines.size(), 0);
    std::uint64_t given = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const WideAmount product = static_cast<WideAmount>(applied) * lines[i].amount;
        // Rounding down never gives out more than applied, and the shortfall is smaller than the
        // number of lines. Three lines of 100 sharing 100 get 33 each with remainder 100, and the
        // one left over makes it 34, 33, 33.
        shares[i] = static_cast<std::uint64_t>(product / gross);
        remainders[i] = static_cast<std::uint64_t>(product % gross);
        given += shares[i];
    }
    std::vector<std::size_t> order(lines.size());
    std::iota(order.begin(), order.end(), 0);
    std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) { return remainders[a] > remainders[b]; });
    // One pass is enough, and only lines with a remainder above zero gain a cent. As applied is at
    // most gross, no share can exceed its line's amount, which the unsigned subtraction in
    // expected_totals relies on.
    for (std::size_t i = 0; given < applied && i < order.size(); ++i, ++given) shares[order[i]] += 1;
    return shares;
}

// The ends of the range are written as integers because same_json tells 1 from 1.0. Between them
// 1600 gives 0.16, the same double that reading the text 0.16 yields.
Json tax_rate(std::uint64_t basis_points) {
    if (basis_points == 0) return 0;
    if (basis_points == kMaxBasisPoints) return 1;
    return static_cast<double>(basis_points) / static_cast<double>(kMaxBasisPoints);
}

// net and tax add up to the discounted line total. An exempt line has no rate, which differs from
// a rate of 0: that one still produces a tax line.
struct LineTax {
    std::uint64_t net = 0;
    std::uint64_t tax = 0;
    std::optional<std::uint64_t> basis_points;  // none: exempt
};

std::expected<LineTax, std::string> line_tax(const Json& product, std::uint64_t total) {
    const auto* tax = json_member(product, "tax");
    const auto* kind = tax == nullptr ? nullptr : json_member(*tax, "kind");
    if (is_json_text(kind, "exempt")) return LineTax{total, 0, std::nullopt};
    if (!is_json_text(kind, "included")) return refuse(kLocalTaxTreatmentInvalidText);
    const auto basis_points = sale_amount_of(json_member(*tax, "basisPoints"));
    if (!basis_points) return refuse(kLocalAmountInvalidText);
    if (*basis_points > kMaxBasisPoints) return refuse(kLocalRateInvalidText);
    const std::uint64_t divisor = kMaxBasisPoints + *basis_points;
    // Divides the tax out of the price, rounding half up: 11600 at 1600 gives (116000000 + 5800) /
    // 11600 = 10000. The tax is then the rest, 1600, so no cent is lost between the two parts.
    const std::uint64_t net = (total * kMaxBasisPoints + divisor / 2) / divisor;
    return LineTax{net, total - net, *basis_points};
}

Json tax_line(std::uint64_t basis_points, std::uint64_t amount, std::uint64_t base) {
    Json line = Json::object();
    line["code"] = "included:" + std::to_string(basis_points);
    line["name"] = basis_points == 0 ? "Tasa cero" : "Impuesto incluido";
    line["rate"] = tax_rate(basis_points);
    line["amount"] = amount;
    line["base"] = base;
    line["inclusive"] = true;
    line["compound"] = false;
    line["zoneCode"] = "";
    return line;
}

std::expected<Json, std::string> expected_totals(const Json& sale) {
    const auto* order = json_member(sale, "order");
    const auto* lines = order == nullptr ? nullptr : json_member(*order, "lines");
    if (lines == nullptr || !lines->is_array()) return refuse(kSaleLinesMissingText);
    if (lines->size() > kMaxSaleLines) return refuse(kSaleTooManyLinesText);

    std::vector<PricedLine> priced;
    std::uint64_t gross = 0;
    std::uint64_t units = 0;
    for (const auto& line : *lines) {
        const auto* product = json_member(line, "product");
        const auto price = sale_amount_of(product == nullptr ? nullptr : json_member(*product, "priceCents"));
        if (!price) return refuse(kLocalAmountInvalidText);
        const auto* quantity_value = json_member(line, "quantity");
        const auto quantity = whole_number(quantity_value);
        if (!quantity || *quantity < 1 || *quantity > kMaxLineQuantity) return refuse(kLocalQuantityInvalidText);
        // Both factors are bounded (10^12 and 9999), so the product fits.
        const std::uint64_t amount = *price * *quantity;
        // gross is at most 10^12 before each addition and amount is below 10^16, so the sum cannot
        // wrap before it is compared.
        if (amount > kMaxLocalAmountCents || gross + amount > kMaxLocalAmountCents) return refuse(kLocalAmountRangeText);
        gross += amount;
        units += *quantity;
        priced.push_back({product, amount});
    }

    const auto requested = requested_discount(json_member(*order, "discount"), gross);
    if (!requested) return std::unexpected(requested.error());
    // A fixed discount of 5000 on a gross of 4000 applies as 4000, so the sale total stops at
    // zero.
    const std::uint64_t applied = std::min(gross, *requested);
    const auto shares = pro_rata_shares(priced, gross, applied);

    Json expected_lines = Json::array();
    Json summary = Json::array();
    // Runs parallel to summary: the rate at an index belongs to the summary entry at the same
    // index. Rates appear in the order the lines first use them, and the stored summary must
    // follow that order since arrays are compared by position.
    std::vector<std::uint64_t> summary_rates;
    std::uint64_t total_tax = 0;
    for (std::size_t i = 0; i < priced.size(); ++i) {
        const std::uint64_t total = priced[i].amount - shares[i];
        const auto tax = line_tax(*priced[i].product, total);
        if (!tax) return std::unexpected(tax.error());
        Json tax_lines = Json::array();
        if (tax->basis_points) {
            tax_lines.push_back(tax_line(*tax->basis_points, tax->tax, tax->net));
            const auto seen = std::ranges::find(summary_rates, *tax->basis_points);
            if (seen == summary_rates.end()) {
                summary_rates.push_back(*tax->basis_points);
                // Copies the tax line, which has to happen before tax_lines is moved into its line
                // below.
                summary.push_back(tax_lines.back());
            } else {
                auto& merged = summary[static_cast<std::size_t>(seen - summary_rates.begin())];
                merged["amount"] = merged["amount"].get<std::uint64_t>() + tax->tax;
                merged["base"] = merged["base"].get<std::uint64_t>() + tax->net;
            }
        }
        // The sale's tax is the sum of the rounded line taxes. Two lines of 3 at 1600 carry no tax
        // each, while 6 taxed at once would carry 1.
        total_tax += tax->tax;
        const auto* product_id = json_member(*priced[i].product, "id");
        Json line = Json::object();
        line["productId"] = product_id == nullptr ? Json() : *product_id;
        line["grossCents"] = priced[i].amount;
        line["discountCents"] = shares[i];
        line["subtotalCents"] = tax->net;
        line["taxCents"] = tax->tax;
        line["totalCents"] = total;
        line["taxLines"] = std::move(tax_lines);
        expected_lines.push_back(std::move(line));
    }

    Json fiscal = Json::object();
    fiscal["version"] = kFiscalVersion;
    fiscal["pricingMode"] = kFiscalPricingMode;
    fiscal["roundingMode"] = kFiscalRoundingMode;
    fiscal["taxSummary"] = std::move(summary);
    Json totals = Json::object();
    totals["grossCents"] = gross;
    totals["discountCents"] = applied;
    // Equals the sum of the line nets, because each net plus its tax is the line total and those
    // totals add up to gross less the discount.
    totals["subtotalCents"] = gross - applied - total_tax;
    totals["taxCents"] = total_tax;
    totals["totalCents"] = gross - applied;
    totals["units"] = units;
    totals["fiscal"] = std::move(fiscal);
    totals["lines"] = std::move(expected_lines);
    return totals;
}

}  // namespace

bool is_amount_value(const Json& value) {
    const auto number = whole_number(&value);
    return number && *number <= kMaxLocalAmountCents;
}

bool same_json(const Json& a, const Json& b) {
    const bool a_integer = a.is_number_integer();  // unsigned counts as integer too
    const bool b_integer = b.is_number_integer();
    // Numbers are handled before the type test because signed and unsigned integers are different
    // JSON types, and a signed 5 must still equal an unsigned 5.
    if (a.is_number() && b.is_number()) {
        if (a_integer != b_integer) return false;
        return a == b;
    }
    if (a.type() != b.type()) return false;
    if (a.is_array()) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const Json& x, const Json& y) {
                   return same_json(x, y);
               });
    }
    if (a.is_object()) {
        // Keys are unique within an object, so equal sizes and finding each key of one in the
        // other prove the same set of members.
        if (a.size() != b.size()) return false;
        for (const auto& [key, value] : a.items()) {
            const auto other = b.find(key);
            if (other == b.end() || !same_json(value, *other)) return false;
        }
        return true;
    }
    return a == b;
}

std::expected<void, std::string> validate_sale(const Json& sale) {
    const Json* totals = json_member(sale, "totals");
    static const Json kNoTotals = Json::object();
    // A sale without totals is treated as one with empty totals and so passes; the static object
    // keeps the pointer valid.
    if (totals == nullptr) totals = &kNoTotals;
    if (auto checked = check_fiscal_version(*totals); !checked) return checked;
    if (json_member(*totals, "fiscal") == nullptr) {
        if (any_line_has_tax_lines(*totals)) return refuse(kFiscalVersionMissingText);
        return {};
    }
    const auto expected = expected_totals(sale);
    if (!expected) return std::unexpected(expected.error());
    // The comparison covers the whole tree, so an additional member in the stored totals is a
    // mismatch too.
    if (!same_json(*totals, *expected)) return refuse(kLocalBreakdownMismatchText);
    return {};
}

}  // namespace orvix
