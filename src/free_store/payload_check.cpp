/*
 * Checks an offline workspace and stops at the first failure, whose text travels up unchanged
 * through the returned Check. validate_free_state first proves the version, mode and required
 * lists, then walks catalogue, current order, held orders, sales, receipt logo, cash controls and
 * audit. The order matters twice: later steps index members that earlier ones have proved present,
 * and the catalogue step fills the set of product ids that the current order is held against. Each
 * sale goes through the order check, then the payment arithmetic, and last validate_sale.
 */
#include "free_store/payload_check.hpp"

#include <set>

#include "free_store/json_members.hpp"
#include "free_store/sale_check.hpp"
#include "lib/ascii.hpp"
#include "lib/refusal.hpp"
#include "lib/unicode_space.hpp"
#include "lib/utf8.hpp"
#include "handover/handover_helpers.hpp"

namespace orvix {
namespace {

using framework::Json;
using Check = std::expected<void, std::string>;

constexpr std::string_view kQuickPrefix = "quick-";
// The 6 characters of the prefix plus 36 of hyphenated hexadecimal: 6 + 36 = 42.
constexpr std::size_t kQuickIdLength = 42;
constexpr std::int64_t kMinQuickLineId = -9'007'199'254'740'991;  // -(2^53 - 1)
constexpr std::uint64_t kMaxQuickPrice = 100'000'000;
constexpr std::uint64_t kMaxQuickCost = 1'000'000'000'000;
constexpr std::size_t kMinTransferReference = 3;
constexpr std::size_t kMaxTransferReference = 64;
constexpr std::size_t kMaxCardReference = 100;

constexpr std::array<std::string_view, 7> kWorkspaceLists = {"catalogOverrides", "customers",  "heldOrders",
                                                             "sales",            "closedShifts", "quotes",
                                                             "discountApprovals"};
constexpr std::array<std::string_view, 4> kRemoteIdentities = {"remoteId", "remoteNumericId", "remoteTenantId",
                                                               "remoteBranchId"};
// The order is fixed: check_sale_payment unpacks the amounts by position into gross, discount,
// subtotal, tax and total.
constexpr std::array<std::string_view, 5> kTotalsAmounts = {"grossCents", "discountCents", "subtotalCents", "taxCents",
                                                            "totalCents"};

bool is_nonempty_text(const Json* value) {
    return value != nullptr && value->is_string() && !value->get_ref<const std::string&>().empty();
}

bool is_absent_or_null(const Json* value) { return value == nullptr || value->is_null(); }

bool is_absent_or_empty_list(const Json* value) { return value == nullptr || (value->is_array() && value->empty()); }

// Floating-point numbers are rejected even when whole, such as 1.0. An unsigned value above
// INT64_MAX is rejected too, since a signed integer cannot hold it.
std::optional<std::int64_t> integer_of(const Json* value) {
    if (value == nullptr || !value->is_number_integer()) return std::nullopt;
    if (value->is_number_unsigned() && value->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
        return std::nullopt;
    }
    return value->get<std::int64_t>();
}

std::optional<std::uint64_t> amount_of(const Json* value) {
    if (value == nullptr || !is_amount_value(*value)) return std::nullopt;
    return value->get<std::uint64_t>();
}

// Either mark is enough, so a malformed quick product still counts as one: in an order, the id
// "quick-1" leads to is_sound_quick_line and is refused there, instead of being looked up in the
// catalogue.
bool is_quick_product(const Json& product) {
    if (json_member(product, "quickLineId") != nullptr) return true;
    const auto* id = json_member(product, "id");
    if (id == nullptr || !id->is_string()) return false;
    const auto& text = id->get_ref<const std::string&>();
    return text.size() >= kQuickPrefix.size() && text.starts_with(kQuickPrefix);
}

bool is_quick_id(std::string_view id) {
    if (id.size() != kQuickIdLength || !id.starts_with(kQuickPrefix)) return false;
    for (std::size_t i = kQuickPrefix.size(); i < id.size(); ++i) {
        // Positions count from the start of the whole id: after the 6 characters of the prefix,
        // groups of 8, 4, 4, 4 and 12 digits put the hyphens at 6 + 8 = 14, then 19, 24 and 29.
        const bool hyphen_place = i == 14 || i == 19 || i == 24 || i == 29;
        if (hyphen_place ? id[i] != '-' : !is_ascii_hex_digit(id[i])) return false;
    }
    return true;
}

// "/images/a.webp" passes. "//cdn/a.png" does not, because a browser reads it as a path on another
// host; backslashes are refused because browsers treat them like slashes.
bool is_local_image_path(std::string_view text) {
    return text.starts_with('/') && !text.starts_with("//") && text.find('\\') == std::string_view::npos &&
           !has_control_character(text);
}

Check check_product(const Json& product) {
    const auto* kind = json_member(product, "kind");
    const auto* track = json_member(product, "trackInventory");
    // The chain stops at its first false part, so `track` is tested for null before it is read.
    bool sound = product.is_object() && is_nonempty_text(json_member(product, "id")) &&
                 (is_json_text(kind, "product") || is_json_text(kind, "service")) && track != nullptr && track->is_boolean() &&
                 is_absent_or_empty_list(json_member(product, "images")) &&
                 is_absent_or_empty_list(json_member(product, "imageIds"));
    for (const auto key : kRemoteIdentities) sound = sound && is_absent_or_null(json_member(product, key));
    if (!sound) return refuse(kRemoteIdentityText);
    const auto* image = json_member(product, "image");
    if (image == nullptr || !image->is_string()) return refuse(kProductImageInvalidText);
    const auto& text = image->get_ref<const std::string&>();
    if (!is_local_image_path(text) && !is_portable_image_data_url(text)) return refuse(kProductImageFormatText);
    return {};
}

// A quick line stands outside catalogue and inventory: trackInventory must be false, stock exactly
// 0, both category texts present but empty, and their document ids absent or null. Its line id
// must be negative, and its price at least 1, while its cost may be 0.
bool is_sound_quick_line(const Json& product) {
    const auto* id = json_member(product, "id");
    const auto quick_line_id = integer_of(json_member(product, "quickLineId"));
    const auto* track = json_member(product, "trackInventory");
    const auto stock = integer_of(json_member(product, "stock"));
    const auto price = amount_of(json_member(product, "priceCents"));
    const auto cost = amount_of(json_member(product, "costCents"));
    return id != nullptr && id->is_string() && is_quick_id(id->get_ref<const std::string&>()) && quick_line_id &&
           *quick_line_id >= kMinQuickLineId && *quick_line_id <= -1 && is_json_text(json_member(product, "kind"), "product") &&
           track != nullptr && track->is_boolean() && !track->get<bool>() && stock && *stock == 0 &&
           is_json_text(json_member(product, "category"), "") && is_json_text(json_member(product, "subcategory"), "") && price &&
           *price >= 1 && *price <= kMaxQuickPrice && cost && *cost <= kMaxQuickCost &&
           is_absent_or_null(json_member(product, "categoryDocumentId")) &&
           is_absent_or_null(json_member(product, "subcategoryDocumentId"));
}

Check check_order(const Json& order) {
    const auto* lines = json_member(order, "lines");
    if (lines == nullptr || !lines->is_array()) return refuse(kOrderInvalidText);
    for (const auto& line : *lines) {
        const auto* product = json_member(line, "product");
        // A line without a product is checked as a JSON null, which is not an object, so it gets
        // check_product's refusal instead of a null dereference.
        static const Json kMissing;
        const Json& checked = product == nullptr ? kMissing : *product;
        if (auto sound = check_product(checked); !sound) return sound;
        if (is_quick_product(checked) && !is_sound_quick_line(checked)) return refuse(kQuickLineText);
    }
    return {};
}

// Also fills `ids`, which check_current_order needs complete. The quick test comes before
// check_product, so a quick product gets its own text whatever else is wrong with it. Ids are
// compared exactly: "p1" and "P1" are two products.
Check check_catalogue(const Json& catalogue, std::set<std::string, std::less<>>& ids) {
    for (const auto& product : catalogue) {
        if (is_quick_product(product)) return refuse(kQuickInCatalogText);
        if (auto sound = check_product(product); !sound) return sound;
        const auto* id = json_member(product, "id");
        if (!is_nonempty_text(id)) return refuse(kLocalProductInvalidText);
        if (!ids.insert(id->get<std::string>()).second) return refuse(kDuplicateCatalogText);
    }
    return {};
}

// An absent order is checked as null and so refused. Held orders go through check_order alone, so
// unlike this one they may name products that the catalogue does not list.
Check check_current_order(const Json* order, const std::set<std::string, std::less<>>& ids) {
    static const Json kMissing;
    const Json& current = order == nullptr ? kMissing : *order;
    if (auto sound = check_order(current); !sound) return sound;
    // Indexing without a check relies on check_order having proved that `lines` is a list and that
    // each line's product has a non-empty text id.
    for (const auto& line : current["lines"]) {
        const auto& product = line["product"];
        // Quick products are barred from the catalogue, so looking one up would refuse an order
        // that is in fact sound.
        if (is_quick_product(product)) continue;
        if (!ids.contains(product["id"].get_ref<const std::string&>())) return refuse(kForeignOrderProductText);
    }
    return {};
}

// Counts code points, not bytes: "ñ" as a single code point counts 1 although it takes 2 bytes in
// UTF-8.
std::size_t trimmed_length(std::string_view text) { return code_point_count(trim_unicode_space(text)); }

// A transfer must carry a reference of 3 to 64 code points after trimming, so " ab " fails with 2.
// A card payment may leave it out or blank, and is held only to the upper limit of 100.
Check check_reference(const Json& payment, bool transfer) {
    const auto* reference = json_member(payment, "reference");
    if (reference == nullptr) {
        if (transfer) return refuse(kTransferReferenceMissingText);
        return {};
    }
    if (!reference->is_string()) return refuse(kPaymentReferenceInvalidText);
    const auto length = trimmed_length(reference->get_ref<const std::string&>());
    const bool fits = transfer ? length >= kMinTransferReference && length <= kMaxTransferReference
                               : length <= kMaxCardReference;
    if (!fits) return refuse(kLocalReferenceInvalidText);
    return {};
}

bool has_only_keys(const Json& object, std::initializer_list<std::string_view> keys) {
    for (const auto& [key, value] : object.items()) {
        if (std::ranges::find(keys, key) == keys.end()) return false;
    }
    return true;
}

// The money actually received for a sale of `total`, by method; none for the
// methods whose records the page alone checks.
std::expected<std::optional<std::uint64_t>, std::string> check_payment_method(const Json& payment,
                                                                             std::uint64_t total) {
    // The caller has already proved that the method is present and is text.
    const auto& method = payment["method"].get_ref<const std::string&>();
    if (method == "cash") {
        if (!has_only_keys(payment, {"method", "receivedCents"})) return refuse(kLocalCashPaymentInvalidText);
        const auto received = amount_of(json_member(payment, "receivedCents"));
        if (!received) return refuse(kLocalAmountInvalidText);
        // Besides refusing a short payment, such as 11599 for 11600, this keeps the caller's
        // unsigned subtraction of the total from wrapping.
        if (*received < total) return refuse(kStoredChangeMismatchText);
        return std::optional<std::uint64_t>(*received);
    }
    if (method == "card" || method == "transfer") {
        const auto* confirmed = json_member(payment, "operatorConfirmed");
        if (confirmed == nullptr || !confirmed->is_boolean() || !confirmed->get<bool>() ||
            !has_only_keys(payment, {"method", "reference", "operatorConfirmed"})) {
            return refuse(kManualPaymentUnconfirmedText);
        }
        if (auto reference = check_reference(payment, method == "transfer"); !reference) {
            return std::unexpected(std::move(reference.error()));
        }
        // Card and transfer payments may not carry a received amount, so the total stands in for
        // it and the change has to come out as 0.
        return std::optional<std::uint64_t>(total);
    }
    // An empty optional is a success without a figure, not a failure; the caller then skips the
    // change and the payment history.
    if (method == "mixed" || method == "credit" || method == "cod") return std::optional<std::uint64_t>{};
    return refuse(kLocalPaymentInvalidText);
}

Check check_sale_payment(const Json& sale) {
    const auto* totals = json_member(sale, "totals");
    std::array<std::uint64_t, kTotalsAmounts.size()> amounts{};
    for (std::size_t i = 0; i < kTotalsAmounts.size(); ++i) {
        const auto amount = totals == nullptr ? std::nullopt : amount_of(json_member(*totals, kTotalsAmounts[i]));
        if (!amount) return refuse(kLocalAmountInvalidText);
        amounts[i] = *amount;
    }
    const auto [gross, discount, subtotal, tax, total] = amounts;
    // The discount is compared before the subtraction because the amounts are unsigned. For gross
    // 11600, discount 0, subtotal 10000 and tax 1600, both 10000 + 1600 and 11600 - 0 give the
    // total of 11600.
    if (subtotal + tax != total || gross < discount || gross - discount != total) return refuse(kLocalAmountsMismatchText);

    const auto* payment = json_member(sale, "payment");
    const auto* method = payment == nullptr ? nullptr : json_member(*payment, "method");
    if (method == nullptr || !method->is_string()) {
        return refuse(kLocalPaymentInvalidText);
    }
    const auto received = check_payment_method(*payment, total);
    if (!received) return std::unexpected(received.error());
    if (!*received) return {};

    const auto* change_value = json_member(sale, "changeCents");
    const auto change = amount_of(change_value);
    if (!change) return refuse(kLocalAmountInvalidText);
    // For example, 20000 received for 11600 needs a stored change of 8400.
    if (*change != **received - total) return refuse(kStoredChangeMismatchText);

    // The history is optional: absent or empty passes. Otherwise it must hold one record that
    // repeats the payment.
    const auto* history = json_member(sale, "payments");
    if (history == nullptr) return {};
    if (!history->is_array()) return refuse(kPaymentHistoryInvalidText);
    if (history->empty()) return {};
    const auto& record = history->front();
    // A sale with a total of 0 may not have a record. An amount that amount_of rejects is an empty
    // optional, which compares unequal to the expected number, so it ends as a mismatch.
    const bool matches = total > 0 && history->size() == 1 && record.is_object() &&
                         is_json_text(json_member(record, "method"), (*payment)["method"].get_ref<const std::string&>()) &&
                         json_member(record, "attachmentId") == nullptr && amount_of(json_member(record, "amountCents")) == total &&
                         amount_of(json_member(record, "receivedCents")) == **received;
    if (!matches) return refuse(kPaymentHistoryMismatchText);
    return {};
}

// The order of the steps decides which text a sale with several faults gets. validate_sale comes
// last, when the order, the totals and the payment are known to hold together, and it runs for the
// deferred payment methods too.
Check check_sale(const Json& sale) {
    static const Json kMissing;
    const auto* order = json_member(sale, "order");
    if (auto sound = check_order(order == nullptr ? kMissing : *order); !sound) return sound;
    const auto* key = json_member(sale, "idempotencyKey");
    if (!is_json_text(json_member(sale, "mode"), "local") || key == nullptr || !key->is_string() ||
        !key->get_ref<const std::string&>().starts_with("local:")) {
        return refuse(kSaleNotLocalText);
    }
    if (auto paid = check_sale_payment(sale); !paid) return paid;
    return validate_sale(sale);
}

Check check_receipt_logo(const Json& workspace) {
    const auto* settings = json_member(workspace, "settings");
    const auto* receipt = settings == nullptr ? nullptr : json_member(*settings, "receipt");
    const auto* logo = receipt == nullptr ? nullptr : json_member(*receipt, "logo");
    if (logo == nullptr) return {};
    if (!logo->is_string()) return refuse(kReceiptLogoText);
    const auto& text = logo->get_ref<const std::string&>();
    // An empty text is accepted as well as an absent logo. Local paths, which check_product
    // accepts for product images, are not tried here.
    if (!text.empty() && !is_portable_image_data_url(text)) return refuse(kReceiptLogoText);
    return {};
}

// Status and closing record must agree: an open shift has no `closed` value or a null one, a
// closed shift has an object there.
Check check_cash_control(const Json& control) {
    const auto* status = json_member(control, "status");
    const auto* closed = json_member(control, "closed");
    if (is_json_text(status, "open") && !is_absent_or_null(closed)) return refuse(kOpenShiftClosedText);
    if (is_json_text(status, "closed") && (closed == nullptr || !closed->is_object())) return refuse(kClosedCountMissingText);
    const auto* events = json_member(control, "events");
    if (events == nullptr || !events->is_array()) return refuse(kCashEventsInvalidText);
    return {};
}

Check check_cash_controls(const Json& workspace) {
    const auto* controls = json_member(workspace, "cashControls");
    if (controls == nullptr) return {};
    if (!controls->is_object()) return refuse(kCashControlInvalidText);
    // Gathers the ids of the current shift and the closed shifts, since a control may belong to
    // either. Shifts without a usable id are passed over, so a control cannot be matched to them.
    std::set<std::string, std::less<>> shifts;
    const auto* current = json_member(workspace, "currentShift");
    if (current != nullptr && is_nonempty_text(json_member(*current, "id"))) shifts.insert((*current)["id"].get<std::string>());
    for (const auto& shift : workspace["closedShifts"]) {
        if (is_nonempty_text(json_member(shift, "id"))) shifts.insert(shift["id"].get<std::string>());
    }
    for (const auto& [key, control] : controls->items()) {
        // The shift id is stored twice, as the key and as `shiftId`; both must name the same known
        // shift.
        if (!shifts.contains(key) || !is_json_text(json_member(control, "shiftId"), key)) return refuse(kCashControlShiftText);
        if (auto sound = check_cash_control(control); !sound) return sound;
    }
    return {};
}

}  // namespace

Check validate_free_state(const Json& workspace) {
    const auto version = integer_of(json_member(workspace, "version"));
    if (!is_json_text(json_member(workspace, "mode"), "local") || !version || *version != 1) return refuse(kLocalWorkspaceInvalidText);
    // Proves that each of these lists is there before the code below, check_cash_controls
    // included, indexes them directly.
    for (const auto list : kWorkspaceLists) {
        const auto* value = json_member(workspace, list);
        if (value == nullptr || !value->is_array()) return refuse(kLocalIncompleteText);
    }
    // Filled by check_catalogue and then read by check_current_order, so these two calls cannot
    // change places.
    std::set<std::string, std::less<>> catalogue_ids;
    if (auto sound = check_catalogue(workspace["catalogOverrides"], catalogue_ids); !sound) return sound;
    if (auto sound = check_current_order(json_member(workspace, "currentOrder"), catalogue_ids); !sound) return sound;
    for (const auto& order : workspace["heldOrders"]) {
        if (auto sound = check_order(order); !sound) return sound;
    }
    for (const auto& sale : workspace["sales"]) {
        if (auto sound = check_sale(sale); !sound) return sound;
    }
    if (auto sound = check_receipt_logo(workspace); !sound) return sound;
    if (auto sound = check_cash_controls(workspace); !sound) return sound;
    const auto* audit = json_member(workspace, "audit");
    // The audit may be missing, but when present it must be a list; its entries are not looked
    // into.
    if (audit != nullptr && !audit->is_array()) return refuse(kLocalAuditInvalidText);
    return {};
}

}  // namespace orvix
