/*
 * Checks with lstat, which examines the name itself and not its target, and words the refusal for
 * a link.
 */
#include "lib/no_follow.hpp"

#include <sys/stat.h>

namespace orvix {

bool is_symbolic_link(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

std::string link_refusal_reason(const std::filesystem::path& path) {
    return path.string() + " es un enlace simbólico y no se sigue";
}

}  // namespace orvix
