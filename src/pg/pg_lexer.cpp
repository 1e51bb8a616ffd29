#include "pg/pg_lexer.h"

#include "base/text/trim.h"

namespace korvex {

std::vector<std::string> pgSplitStatements(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  bool quoted = false;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] == '\'') quoted = !quoted;
    if (i == text.size() || (!quoted && text[i] == ';')) {
      std::string_view piece = trimWhiteSpace(text.substr(start, i - start));
      if (!piece.empty()) out.emplace_back(piece);
      start = i + 1;
    }
  }
  return out;
}

size_t pgCountParams(std::string_view sql) {
  size_t most = 0;
  for (size_t i = 0; i + 1 < sql.size(); ++i) {
    if (sql[i] != '$') continue;
    size_t n = 0, j = i + 1;
    while (j < sql.size() && sql[j] >= '0' && sql[j] <= '9') n = n * 10 + static_cast<size_t>(sql[j++] - '0');
    if (j > i + 1 && n > most) most = n;
  }
  return most;
}

}  // namespace korvex
