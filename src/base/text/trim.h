// Trimming: each function removes one set of characters from both ends, named by that set.
#pragma once

#include <string_view>

namespace korvex {

// The text without the white space (ASCII and Unicode spaces) around it.
std::string_view trimWhiteSpace(std::string_view s);

}  // namespace korvex
