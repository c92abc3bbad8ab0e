#pragma once

// One file sent to the service as a multipart upload on behalf of the page:
// product images, payment attachments (images or a PDF) and support
// attachments (any file). Nothing is ever sent twice.

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/core/args.hpp"
#include "lib/command.hpp"

namespace orvix {

inline constexpr std::size_t kMaxUploadBytes = 8'388'608;
// The padded Base64 length of kMaxUploadBytes.
inline constexpr std::size_t kMaxUploadBase64Length = 11'184'812;
inline constexpr std::size_t kMaxUploadFileNameLength = 180;
inline constexpr std::chrono::milliseconds kUploadTimeLimit{60'000};

inline constexpr std::string_view kProductUploadPath = "/api/mobile/pos/upload";
inline constexpr std::string_view kSupportUploadPath = "/api/support/upload";
inline constexpr std::string_view kUploadField = "files";

inline constexpr std::string_view kUploadTooLargeText = "La imagen supera el límite de 8 MB.";
inline constexpr std::string_view kUploadUnreadableText = "No se pudo leer la imagen seleccionada.";
inline constexpr std::string_view kUploadContentRefusedText =
    "Selecciona una fotografía o un PDF válido de hasta 8 MB.";
inline constexpr std::string_view kUploadNameRefusedText = "El nombre de la imagen no es válido.";
inline constexpr std::string_view kUploadTypeRefusedText = "El formato de la imagen no es válido.";
inline constexpr std::string_view kUploadHeaderRefusedText = "Encabezado de imagen no permitido.";
inline constexpr std::string_view kUploadNotSentText =
    "No se pudo subir la imagen. Vuelve a seleccionarla para reintentar.";
inline constexpr std::string_view kUploadReplyInterruptedText = "La respuesta de la imagen se interrumpió.";

// The `request` argument of the three upload commands.
struct ProductImageUploadRequest {
    std::vector<std::pair<std::string, std::string>> headers;
    std::string file_name;
    std::string mime_type;
    std::string data_base64;
};

// Whether the bytes are 1 to kMaxUploadBytes long and match the declared
// image type (compared exactly); the payment variant first accepts a PDF.
bool sniff_upload_content(std::string_view bytes, std::string_view declared_type);
bool sniff_payment_content(std::string_view bytes, std::string_view declared_type);

// The name without C0 and C1 controls, double quotes, slashes and
// backslashes, cut to its first 180 characters; nothing when what remains is
// empty or blank.
std::optional<std::string> clean_upload_file_name(std::string_view name);

// A media type ("type/subtype" with optional parameters) parsed strictly and
// written back in its plain form; nothing when it does not parse.
std::optional<std::string> parse_media_type(std::string_view text);

// The one body of the three commands.
CommandResult upload_to_service(TaskContext& context, ProductImageUploadRequest request, bool payment, bool support);

CommandResult quolvane_upload_product_image(TaskContext& context, ProductImageUploadRequest request);
CommandResult quolvane_upload_payment_attachment(TaskContext& context, ProductImageUploadRequest request);
CommandResult quolvane_upload_support_attachment(TaskContext& context, ProductImageUploadRequest request);

}  // namespace orvix

template <>
struct framework::ArgValue<orvix::ProductImageUploadRequest> {
    static std::expected<orvix::ProductImageUploadRequest, std::string> read(const framework::Json& value);
};
