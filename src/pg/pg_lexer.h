// The lexical rules of PostgreSQL-flavoured SQL, in one scanner that every PostgreSQL-side pass
// shares (statement splitting, white-space collapsing, parameter markers): a backslash is an
// ordinary character inside '…' (escapes exist only in E'…'), a doubled quote stays inside its
// literal, "identifiers" may hold anything but an undoubled double quote, $tag$…$tag$ bodies are
// opaque, /* */ comments nest, and -- starts a comment only outside literals.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace korvex {

// The statements of a text, split at semicolons outside literals, identifiers, dollar-quoted
// bodies and comments; each trimmed; statements that hold nothing but comments and white space are
// left out.
std::vector<std::string> pgSplitStatements(std::string_view text);

// The highest $n parameter marker outside literals, identifiers and comments; 0 when none.
size_t pgCountParams(std::string_view sql);

}  // namespace korvex
