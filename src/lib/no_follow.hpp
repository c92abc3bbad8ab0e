#pragma once

#include <filesystem>
#include <string>

namespace orvix {

// The program opens the names it keeps in its own folders (the data folder,
// the database, the signed-out marker) without following a symbolic link at
// the name (O_NOFOLLOW), so a link planted there is refused instead of
// followed to a file elsewhere. After such an open failed: whether `path` is
// a symbolic link, so the failure can say so.
bool is_symbolic_link(const std::filesystem::path& path);

// The reason given for such a refusal: "<path> es un enlace simbólico y no se sigue".
std::string link_refusal_reason(const std::filesystem::path& path);

}  // namespace orvix
