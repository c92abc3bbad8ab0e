/*
 * Declares the single check that an offline workspace passes before it is stored, together with
 * Spanish texts it can refuse with. The check returns the text of the first fault it meets, so a
 * workspace with several faults reports one at a time. The tests compare these texts exactly, and
 * sale faults can also bring texts that are not declared here.
 */
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "framework/core/json.hpp"

namespace orvix {

inline constexpr std::string_view kLocalWorkspaceInvalidText = "El archivo no es una caja de Zelto Local válida.";
inline constexpr std::string_view kLocalIncompleteText = "El archivo local está incompleto.";
inline constexpr std::string_view kQuickInCatalogText = "Los artículos rápidos pertenecen a su orden, no al catálogo.";
// Covers more than remote ids: a product with no id, an unknown kind, no boolean trackInventory or
// a non-empty image list gets this text too.
inline constexpr std::string_view kRemoteIdentityText = "El catálogo local contiene identidades o archivos remotos.";
inline constexpr std::string_view kProductImageInvalidText = "La imagen del producto local no es válida.";
inline constexpr std::string_view kProductImageFormatText = "Usa una imagen PNG, JPEG o WebP local de hasta 2 MB.";
inline constexpr std::string_view kLocalProductInvalidText = "Producto local no válido.";
inline constexpr std::string_view kDuplicateCatalogText = "El catálogo local contiene identidades duplicadas o remotas.";
// Given for the current order only, and not for its quick lines.
inline constexpr std::string_view kForeignOrderProductText = "La orden local contiene productos ajenos al catálogo.";
inline constexpr std::string_view kOrderInvalidText = "La orden no es válida.";
inline constexpr std::string_view kQuickLineText =
    "El artículo rápido debe ser una línea sin inventario ni vínculo de catálogo.";
inline constexpr std::string_view kSaleNotLocalText = "La venta no pertenece a esta caja local.";
inline constexpr std::string_view kLocalAmountsMismatchText = "Los importes de la venta local no coinciden.";
inline constexpr std::string_view kLocalPaymentInvalidText = "El pago local no es válido.";
inline constexpr std::string_view kLocalCashPaymentInvalidText = "El pago en efectivo local no es válido.";
// Also the answer when a card or transfer payment carries a member other than method, reference
// and operatorConfirmed.
inline constexpr std::string_view kManualPaymentUnconfirmedText = "Confirma el registro manual del pago local.";
inline constexpr std::string_view kTransferReferenceMissingText = "Indica la referencia de la transferencia.";
inline constexpr std::string_view kPaymentReferenceInvalidText = "La referencia del pago no es válida.";
// The reference is text but its trimmed length is out of range; a reference that is not text gets
// kPaymentReferenceInvalidText.
inline constexpr std::string_view kLocalReferenceInvalidText = "La referencia del pago local no es válida.";
// Shared by two faults: cash received below the total, and a change that differs from received
// minus total.
inline constexpr std::string_view kStoredChangeMismatchText = "El pago guardado no coincide con el total y su cambio.";
inline constexpr std::string_view kPaymentHistoryInvalidText = "El historial del pago no es válido.";
inline constexpr std::string_view kPaymentHistoryMismatchText = "El historial del pago local no coincide con la venta.";
inline constexpr std::string_view kReceiptLogoText = "Usa un logo PNG, JPEG o WebP local de hasta 2 MB.";
inline constexpr std::string_view kCashControlInvalidText = "El control de caja local no es válido.";
// Given for an unknown shift as well as for a key that differs from the control's own shiftId.
inline constexpr std::string_view kCashControlShiftText = "El control no pertenece a un turno de esta caja local.";
inline constexpr std::string_view kOpenShiftClosedText = "El turno abierto no puede conservar otro cierre.";
inline constexpr std::string_view kClosedCountMissingText = "El cierre local no conserva su conteo.";
inline constexpr std::string_view kCashEventsInvalidText = "La auditoría de caja no es válida.";
inline constexpr std::string_view kLocalAuditInvalidText = "La auditoría local no es válida.";

// Checks the offline register's workspace before it is stored: local data
// only, orders and sales that hold together; the first failure's text.
std::expected<void, std::string> validate_free_state(const framework::Json& workspace);

}  // namespace orvix
