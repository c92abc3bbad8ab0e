/*
 * Saves a text document or a base64 PDF from the page as a new file in the user's folder under
 * downloads, and answers its path. Both commands look up the downloads folder first and do the
 * rest as blocking work: check the content, clean the proposed name, read the clock, open the
 * folder and write. The content is checked before the folder is opened, so a refused document does
 * not touch the disk. The time goes into the file name, so that repeated saves of one document get
 * different names.
 */
#include "documents/document_saving.hpp"

#include <sodium.h>

#include <ctime>
#include <vector>

#include "lib/ascii.hpp"
#include "lib/refusal.hpp"
#include "lib/unicode_space.hpp"
#include "platform/user_files.hpp"

namespace orvix {
namespace {

constexpr std::string_view kDocumentPrefix = "Quolvane-";
constexpr std::string_view kFallbackName = "Documento";
constexpr std::string_view kPdfSuffix = ".pdf";
constexpr std::string_view kSavedPdfSignature = "%PDF-";
constexpr std::size_t kMaxTextNameChars = 80;
constexpr std::size_t kMaxPdfNameChars = 100;
constexpr std::uint64_t kNanosecondsPerSecond = 1'000'000'000;
constexpr std::uint64_t kTickNanoseconds = 100;

std::string_view extension_of(TextDocumentFormat format) { return format == TextDocumentFormat::csv ? "csv" : "xml"; }

// Collects the allowed characters up to `limit`, then trims spaces at both ends, so the result can
// be shorter than the limit. It works byte by byte on ASCII: the two UTF-8 bytes of "ñ" are both
// dropped and "Año 2025" becomes "Ao 2025". A slash is not kept either, so the result is never
// more than one path component.
std::string kept_characters(std::string_view name, bool keep_dots, std::size_t limit) {
    std::string kept;
    for (const char c : name) {
        if (kept.size() == limit) break;
        if (is_ascii_alnum(c) || c == ' ' || c == '-' || c == '_' || (keep_dots && c == '.')) kept += c;
    }
    const auto first = kept.find_first_not_of(' ');
    // Nothing but spaces, or nothing at all; both callers put the fallback name in its place.
    if (first == std::string::npos) return {};
    return kept.substr(first, kept.find_last_not_of(' ') - first + 1);
}

// Whatever the cause, a failure is answered with one text. The open descriptor, not the path, is
// handed to write_new_file.
std::expected<UniqueFd, std::string> open_documents_folder(const std::filesystem::path& downloads) {
    auto opened = open_user_folder(downloads / kUserFilesFolderName);
    if (!opened) return refuse(kDocumentFolderText);
    return opened;
}

// For 1123456700, "Factura" and "pdf" the name is the prefix followed by "1123456700-Factura.pdf".
std::string document_file_name(std::uint64_t nanoseconds, std::string_view cleaned, std::string_view extension) {
    return std::string(kDocumentPrefix) + std::to_string(nanoseconds) + "-" + std::string(cleaned) + "." +
           std::string(extension);
}

std::expected<std::uint64_t, std::string> now_nanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return document_time_nanoseconds(now);
}

// Drops CR and LF first, because the decoder is given no characters to ignore. Base64 broken into
// lines therefore passes, while a space inside it is refused.
std::optional<std::string> decode_pdf_base64(std::string_view text) {
    std::string compact;
    compact.reserve(text.size());
    for (const char c : text) {
        if (c != '\r' && c != '\n') compact += c;
    }
    // The division drops an incomplete group of four, and the extra 3 bytes make room for it: 10
    // characters give 2 * 3 + 3 = 9 bytes, more than they can decode to.
    std::string bytes(compact.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    // When it is given an end pointer, libsodium reports success even if it stopped at a foreign
    // character, so the end must also be compared with the end of the text. This variant requires
    // the '=' fill.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), compact.data(), compact.size(),
                          nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != compact.data() + compact.size()) {
        return std::nullopt;
    }
    bytes.resize(length);
    return bytes;
}

}  // namespace

std::string clean_text_document_name(std::string_view proposed, TextDocumentFormat format) {
    const auto extension = extension_of(format);
    // The extension is cut before the dots are dropped; otherwise "Reporte.csv" would become
    // "Reportecsv". It is cut once and in either case, and only if it belongs to `format`.
    const auto dot = proposed.rfind('.');
    if (dot != std::string_view::npos && proposed.size() - dot - 1 == extension.size() &&
        equals_ascii_nocase(proposed.substr(dot + 1), extension)) {
        proposed = proposed.substr(0, dot);
    }
    auto kept = kept_characters(proposed, false, kMaxTextNameChars);
    return kept.empty() ? std::string(kFallbackName) : kept;
}

std::string clean_pdf_document_name(std::string_view proposed) {
    // Endings are removed after the trimming, so "Factura .pdf" keeps its space and becomes
    // "Factura ". Only lower-case endings match, and a bare ".pdf" leaves nothing and gets the
    // fallback name.
    auto kept = kept_characters(proposed, true, kMaxPdfNameChars);
    while (kept.ends_with(kPdfSuffix)) kept.resize(kept.size() - kPdfSuffix.size());
    return kept.empty() ? std::string(kFallbackName) : kept;
}

std::expected<std::uint64_t, std::string> document_time_nanoseconds(const timespec& reading) {
    // Cast to unsigned, a negative second would turn into a huge number.
    if (reading.tv_sec < 0) return refuse(kNoDateText);
    // Integer division drops the rest: 123,456,789 gives 1,234,567 steps, which count as
    // 123,456,700 nanoseconds.
    const auto ticks = static_cast<std::uint64_t>(reading.tv_nsec) / kTickNanoseconds;
    return static_cast<std::uint64_t>(reading.tv_sec) * kNanosecondsPerSecond + ticks * kTickNanoseconds;
}

CommandResult save_text_document(TaskContext& context, std::string content, std::string file_name,
                                 TextDocumentFormat format) {
    const auto downloads = downloads_folder();
    if (!downloads) return refuse(kNoDownloadsText);
    return context.blocking_or(kDocumentCreateText, [&]() -> CommandResult {
        if (content.empty() || content.size() > kMaxDocumentBytes) return refuse(kDocumentSizeText);
        // The trimmed view serves this check only; the content is written with its leading white
        // space.
        if (format == TextDocumentFormat::xml && !trim_unicode_space(content).starts_with('<')) {
            return refuse(kXmlInvalidText);
        }
        const auto cleaned = clean_text_document_name(file_name, format);
        const auto nanoseconds = now_nanoseconds();
        if (!nanoseconds) return std::unexpected(nanoseconds.error());
        const auto folder = open_documents_folder(*downloads);
        if (!folder) return std::unexpected(folder.error());
        const auto name = document_file_name(*nanoseconds, cleaned, extension_of(format));
        // A failed write and a failed flush share one text here, unlike in the PDF save.
        if (auto written = write_new_file(folder->get(), name, content); !written) {
            return refuse(written.error() == NewFileFailure::create ? kDocumentCreateText : kDocumentIncompleteText);
        }
        return path_text(*downloads / kUserFilesFolderName / name);
    });
}

CommandResult save_pdf_document(TaskContext& context, std::string base64, std::string file_name) {
    // Refused before any decoding, by the length of the base64 text with its line breaks.
    if (base64.size() > kMaxDocumentBytes) return refuse(kPdfTooLargeText);
    const auto downloads = downloads_folder();
    if (!downloads) return refuse(kNoDownloadsText);
    // The text given here answers when the work ends without a result, for example when decoding
    // runs out of memory.
    return context.blocking_or(kPdfLostText, [&]() -> CommandResult {
        const auto bytes = decode_pdf_base64(base64);
        if (!bytes) return refuse(kPdfBase64Text);
        // The signature must stand at the very first byte. Empty input decodes to no bytes and is
        // refused here, not as bad base64.
        if (!bytes->starts_with(kSavedPdfSignature)) return refuse(kNotPdfText);
        const auto cleaned = clean_pdf_document_name(file_name);
        const auto nanoseconds = now_nanoseconds();
        if (!nanoseconds) return std::unexpected(nanoseconds.error());
        const auto folder = open_documents_folder(*downloads);
        if (!folder) return std::unexpected(folder.error());
        const auto name = document_file_name(*nanoseconds, cleaned, "pdf");
        if (auto written = write_new_file(folder->get(), name, *bytes); !written) {
            switch (written.error()) {
                case NewFileFailure::create:
                    return refuse(kDocumentCreateText);
                case NewFileFailure::write:
                    return refuse(kPdfIncompleteText);
                case NewFileFailure::flush:
                    return refuse(kPdfUnconfirmedText);
            }
        }
        return path_text(*downloads / kUserFilesFolderName / name);
    });
}

}  // namespace orvix
