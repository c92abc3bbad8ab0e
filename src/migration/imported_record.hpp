#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "framework/core/json.hpp"

namespace orvix {

inline constexpr std::size_t kMaxImportedRecordBytes = 26'214'400;
// Levels below the root object that a record may use; JSON nested as text in
// a string counts one level below that string.
inline constexpr std::size_t kMaxImportedRecordDepth = 64;
inline constexpr std::size_t kMaxImportedRecordSourceIdBytes = 200;
inline constexpr std::size_t kImportedRecordStemCharacters = 80;
inline constexpr std::string_view kImportedRecordFilePrefix = "zelto-importado-";
inline constexpr std::string_view kImportedRecordFileExtension = ".json";

inline constexpr std::string_view kImportedRecordDownloadsText = "No se pudo abrir Descargas para exportar el registro.";
inline constexpr std::string_view kImportedRecordTooLargeText = "El registro supera el tamaño permitido para exportación.";
inline constexpr std::string_view kImportedRecordNotJsonText = "El archivo del registro no es JSON válido.";
inline constexpr std::string_view kImportedRecordNotObjectText =
    "Selecciona un registro comercial válido para exportarlo.";
inline constexpr std::string_view kImportedRecordTooComplexText =
    "El archivo del registro es demasiado complejo para exportarlo.";
inline constexpr std::string_view kImportedRecordPrivateKeyText =
    "El archivo contiene una clave privada y no se puede exportar como registro comercial.";
inline constexpr std::string_view kImportedRecordCredentialsText =
    "El archivo contiene credenciales y no se puede exportar como registro comercial.";
inline constexpr std::string_view kImportedRecordSourceIdText =
    "La referencia del registro no es válida para crear el archivo.";
inline constexpr std::string_view kImportedRecordFolderText = "No se pudo crear la carpeta de exportaciones.";
inline constexpr std::string_view kImportedRecordCreateText = "No se pudo crear un archivo nuevo para este registro.";
inline constexpr std::string_view kImportedRecordIncompleteText = "No se pudo completar la exportación del registro.";

// Refuses a value that holds a secret: a member named like a credential, a
// private-key marker in a string, or either inside JSON written as text in a
// string. `depth` is the value's level (0 for the root); values deeper than
// kMaxImportedRecordDepth are refused. Members are looked at in byte order of
// their names, so the first refusal does not depend on how the record was
// written.
std::expected<void, std::string> scan_record_for_secrets(const framework::Json& value, std::size_t depth);

}  // namespace orvix
