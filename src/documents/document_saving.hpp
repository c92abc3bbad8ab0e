/*
 * Declares the two commands that save a document from the page under the downloads folder, the
 * texts they refuse with, and the name and time helpers that the tests call directly. The ArgValue
 * specialisation turns the page's format string into the enum, so an unknown format is refused
 * while the arguments are read and the command never sees it.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "lib/command.hpp"

namespace orvix {

enum class TextDocumentFormat { csv, xml };

// The limit itself is allowed. For a PDF the base64 text is counted, so the decoded file has at
// most 22,500,000 bytes.
inline constexpr std::size_t kMaxDocumentBytes = 30'000'000;

inline constexpr std::string_view kDocumentSizeText = "El documento está vacío o supera el límite permitido";
inline constexpr std::string_view kPdfTooLargeText = "El documento supera el límite permitido";
inline constexpr std::string_view kXmlInvalidText = "El documento XML no es válido";
inline constexpr std::string_view kNoDownloadsText = "No se encontró la carpeta de descargas";
inline constexpr std::string_view kNoDateText = "No se pudo obtener la fecha";
inline constexpr std::string_view kDocumentFolderText = "No se pudo crear la carpeta de documentos";
inline constexpr std::string_view kDocumentCreateText = "No se pudo guardar el documento";
inline constexpr std::string_view kDocumentIncompleteText = "No se pudo completar el documento";
inline constexpr std::string_view kPdfBase64Text = "El documento no contiene base64 válido";
inline constexpr std::string_view kNotPdfText = "El documento recibido no es un PDF";
inline constexpr std::string_view kPdfIncompleteText = "No se pudo terminar de guardar el PDF";
inline constexpr std::string_view kPdfUnconfirmedText = "No se pudo confirmar el guardado del PDF";
inline constexpr std::string_view kPdfLostText = "No se pudo guardar el PDF";

// The page's proposed name reduced to the characters a file name keeps.
std::string clean_text_document_name(std::string_view proposed, TextDocumentFormat format);
// Unlike the text variant this keeps dots, so "../x" becomes "..x"; the prefix put before it keeps
// the file name from starting with them.
std::string clean_pdf_document_name(std::string_view proposed);

// Nanoseconds since 1970 in whole 100-nanosecond steps; nothing before 1970.
std::expected<std::uint64_t, std::string> document_time_nanoseconds(const timespec& reading);

CommandResult save_text_document(TaskContext& context, std::string content, std::string file_name,
                                 TextDocumentFormat format);
CommandResult save_pdf_document(TaskContext& context, std::string base64, std::string file_name);

}  // namespace orvix

namespace framework {

// Must be visible wherever the command's arguments are read, or the enum has no reader.
template <>
struct ArgValue<orvix::TextDocumentFormat> {
    static std::expected<orvix::TextDocumentFormat, std::string> read(const Json& value) {
        // The match is exact: "CSV" or a value that is not a string falls through to the error,
        // which quotes the value as JSON.
        if (value == "csv") return orvix::TextDocumentFormat::csv;
        if (value == "xml") return orvix::TextDocumentFormat::xml;
        return std::unexpected(std::string(R"(expected one of "csv", "xml", found )") + value.dump());
    }
};

}  // namespace framework
