#pragma once

#include <string_view>

namespace orvix {

// The text without Unicode white space at either end. A malformed UTF-8
// sequence is never white space, so it stops the trim.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace orvix
