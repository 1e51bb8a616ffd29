// The login page: a fixed HTML page with the server's version and an optional error block.
#pragma once

#include <string>
#include <string_view>

namespace korvex {

// The page with its first "{{VERSION}}" replaced by `version` and, when `errorHTML` is not empty,
// its first "<!--ERROR-->" replaced by it.
std::string renderLoginPage(std::string_view version, std::string_view errorHTML);

// The error blocks of the form login.
inline constexpr std::string_view kLoginErrorTooMany =
    "<div class=\"error\">⚠ Слишком много попыток. Попробуйте через минуту.</div>";
inline constexpr std::string_view kLoginErrorBadCredentials = "<div class=\"error\">⚠ Неверный логин или пароль</div>";

}  // namespace korvex
