#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "framework/core/json.hpp"

namespace orvix {

inline constexpr std::uint64_t kMaxLocalAmountCents = 1'000'000'000'000;
inline constexpr std::size_t kMaxSaleLines = 200;
inline constexpr std::uint64_t kMaxLineQuantity = 9999;
inline constexpr std::uint64_t kMaxBasisPoints = 10000;

inline constexpr std::string_view kLocalAmountInvalidText = "El importe del pago local no es válido.";
inline constexpr std::string_view kFiscalVersionUnsupportedText = "La versión fiscal local no es compatible.";
inline constexpr std::string_view kFiscalVersionMissingText = "El desglose local necesita su versión fiscal.";
inline constexpr std::string_view kSaleLinesMissingText = "Faltan los productos de la venta.";
inline constexpr std::string_view kSaleTooManyLinesText = "La venta local supera el límite de productos.";
inline constexpr std::string_view kLocalQuantityInvalidText = "Cantidad local inválida.";
inline constexpr std::string_view kLocalAmountRangeText = "Importe local fuera de rango.";
inline constexpr std::string_view kLocalDiscountInvalidText = "Descuento local inválido.";
inline constexpr std::string_view kLocalRateInvalidText = "Tasa local inválida.";
inline constexpr std::string_view kLocalTaxTreatmentInvalidText = "Tratamiento fiscal local inválido.";
inline constexpr std::string_view kLocalBreakdownMismatchText =
    "El desglose fiscal local no coincide con sus productos y versión.";

// A JSON number that is a non-negative integer of at most 10^12.
bool is_amount_value(const framework::Json& value);

// Equality of JSON values in which numbers are equal only in value and kind
// (an integer never equals a fraction, so 1 and 1.0 differ); member order is
// free.
bool same_json(const framework::Json& a, const framework::Json& b);

// Recomputes a stored sale's totals from its lines and discount (tax
// contained in the price, rounded per line) and requires the stored totals
// to be exactly those; totals stored without a fiscal part are kept as they are.
std::expected<void, std::string> validate_sale(const framework::Json& sale);

}  // namespace orvix
