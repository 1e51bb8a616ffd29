// The product version compiled into the program.
#pragma once

#include <string_view>

namespace korvex {

// The version compiled into the program, "dev" for a development build.
std::string_view versionText();

}  // namespace korvex
