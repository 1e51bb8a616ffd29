/*
 * Decides whether a MySQL statement can be answered without running it. mysqlLocalAnswer trims the
 * text and one trailing semicolon, upper-cases it once, then tries in turn an empty statement, a
 * SET, a USE and finally localSelect. localSelect checks the upper-cased copy but takes column
 * names from the original text at the same offsets. Each select item is resolved by localValue,
 * which hands @@ names to mysqlSystemVarValue. A single unrecognised item turns the whole answer
 * into Kind::None, so the statement runs as SQL.
 */
#include "wire/mysql/my_local_answers.h"

#include <optional>

#include "base/text/trim.h"

namespace korvex::mywire {
namespace {

// Only ASCII letters change, so the result keeps the input's length and offsets; localSelect
// relies on this to cut the original text at positions found in the upper-cased copy.
std::string asciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool isNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Splits a text at blanks.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && isBlank(s[i])) ++i;
    const size_t start = i;
    while (i < s.size() && !isBlank(s[i])) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

// The value of one select-list expression, upper-cased; nullopt when it is not a local one.
std::optional<std::string> localValue(std::string_view expr, std::string_view database) {
  // expr is already upper-cased by the caller, so "database()" typed in lower case matches too.
  if (expr == "DATABASE()" || expr == "SCHEMA()") return std::string(database);
  if (expr == "VERSION()") return std::string(kMyServerVersion);
  if (expr == "CONNECTION_ID()") return std::string("1");
  if (expr == "CURRENT_USER()" || expr == "CURRENT_USER") return std::string("korvex@localhost");
  if (expr == "FOUND_ROWS()") return std::string("0");
  if (expr == "1") return std::string("1");
  if (expr.starts_with("@@")) {
    std::string_view name = expr.substr(2);
    // The prefixes are tried in this order, each at most once, so "@@session.autocommit" looks up
    // AUTOCOMMIT.
    for (std::string_view scope : {"SESSION.", "GLOBAL.", "LOCAL."}) {
      if (name.starts_with(scope)) name.remove_prefix(scope.size());
    }
    if (name.empty()) return std::nullopt;
    for (char c : name) {
      if (!isNameChar(c)) return std::nullopt;
    }
    // Unknown names still get a value (an empty text), so any well-formed @@name counts as local.
    return mysqlSystemVarValue(name);
  }
  return std::nullopt;
}

// A SELECT made only of local expressions (each with an optional alias) and an optional LIMIT.
LocalAnswer localSelect(std::string_view text, std::string_view upper, std::string_view database) {
  // A blank must follow SELECT, so "SELECTED" or "SELECT@@x" are not local; this also keeps
  // substr(7) below in range.
  if (!upper.starts_with("SELECT") || upper.size() < 7 || !isBlank(upper[6])) return {};
  // Quotes, backticks, comments and parentheses other than the empty call "()" are never local.
  for (size_t i = 0; i < upper.size(); ++i) {
    const char c = upper[i];
    // A ';' here means more than the one trailing semicolon removed earlier.
    if (c == '\'' || c == '"' || c == '`' || c == '#' || c == '/' || c == '-' || c == ';') return {};
    // "VERSION()" passes, but "COUNT(*)" or a "(" at the very end does not.
    if (c == '(' && (i + 1 >= upper.size() || upper[i + 1] != ')')) return {};
  }
  std::string_view list = text.substr(7);
  std::string_view listUpper = upper.substr(7);
  // An optional trailing "LIMIT n".
  std::vector<std::string_view> tail = words(listUpper);
  if (tail.size() >= 2 && tail[tail.size() - 2] == "LIMIT" && allDigits(tail.back())) {
    // This is the offset of the word "LIMIT" within listUpper, valid in list too. For "SELECT 1
    // LIMIT 5", listUpper is "1 LIMIT 5" and at = 2, so list becomes "1 ". The count is only
    // checked to be digits.
    const size_t at = static_cast<size_t>(tail[tail.size() - 2].data() - listUpper.data());
    list = list.substr(0, at);
    listUpper = listUpper.substr(0, at);
  }
  LocalAnswer answer;
  answer.kind = LocalAnswer::Kind::Row;
  size_t start = 0;
  for (;;) {
    const size_t comma = listUpper.find(',', start);
    const size_t end = comma == std::string_view::npos ? listUpper.size() : comma;
    // Both split the same range, so they have the same number of words and itemText[k] is item[k]
    // as the client spelled it.
    const std::vector<std::string_view> item = words(listUpper.substr(start, end - start));
    const std::vector<std::string_view> itemText = words(list.substr(start, end - start));
    std::optional<std::string> value;
    if (!item.empty()) value = localValue(item[0], database);
    // An empty item, as in "SELECT 1,,2" or a trailing comma, has no value and makes the whole
    // statement non-local.
    if (!value) return {};
    // Without an alias the column is the expression as written, e.g. "@@version".
    std::string column(itemText[0]);
    // Accepts "expr", "expr alias" and "expr AS alias"; "SELECT @@version AS v" yields column "v".
    if (item.size() == 3 && item[1] == "AS") {
      column = std::string(itemText[2]);
    } else if (item.size() == 2 && item[1] != "AS") {
      column = std::string(itemText[1]);
    } else if (item.size() != 1) {
      return {};
    }
    for (char c : column) {
      if (!isNameChar(c) && c != '@' && c != '.' && c != '(' && c != ')') return {};
    }
    answer.columns.push_back(std::move(column));
    answer.row.emplace_back(std::move(*value));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return answer;
}

}  // namespace

// The name is upper-cased here, so callers may pass any case. The CHARACTER_SET and COLLATION
// prefixes cover every variable starting with them, such as CHARACTER_SET_CLIENT.
std::string mysqlSystemVarValue(std::string_view upperName) {
  const std::string n = asciiUpper(upperName);
  if (n == "VERSION_COMMENT") return std::string(kMyVersionComment);
  if (n == "VERSION") return std::string(kMyServerVersion);
  if (n == "MAX_ALLOWED_PACKET") return "67108864";
  if (n == "AUTOCOMMIT" || n == "AUTO_INCREMENT_INCREMENT" || n == "AUTO_INCREMENT_OFFSET") return "1";
  if (n == "WAIT_TIMEOUT" || n == "INTERACTIVE_TIMEOUT") return "28800";
  if (n == "NET_WRITE_TIMEOUT") return "60";
  if (n == "TX_ISOLATION" || n == "TRANSACTION_ISOLATION") return "READ-COMMITTED";
  if (n == "TX_READ_ONLY" || n == "TRANSACTION_READ_ONLY" || n == "LOWER_CASE_TABLE_NAMES") return "0";
  if (n.starts_with("CHARACTER_SET")) return "utf8mb4";
  if (n.starts_with("COLLATION")) return "utf8mb4_general_ci";
  if (n == "TIME_ZONE" || n == "SYSTEM_TIME_ZONE") return "SYSTEM";
  return "";  // SQL_MODE and the variables the server has no use for
}

std::string mysqlDatabaseDisplayName(std::string_view poolKey) {
  if (poolKey.empty()) return "korvex";
  std::string_view name = poolKey;
  // Keeps what follows the last slash or backslash: "/data/shop.kvx" becomes "shop".
  if (size_t slash = name.find_last_of("/\\"); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  if (name.ends_with(".kvx")) name.remove_suffix(4);
  return std::string(name);
}

LocalAnswer mysqlLocalAnswer(std::string_view sql, std::string_view database) {
  std::string_view text = trimWhiteSpace(sql);
  // Only one semicolon is removed; "SELECT 1;;" keeps one, and localSelect then rejects it.
  if (text.ends_with(';')) text = trimWhiteSpace(text.substr(0, text.size() - 1));
  const std::string upper = asciiUpper(text);
  if (upper.empty()) return {LocalAnswer::Kind::Ok, {}, {}, {}};
  // SET TRANSACTION goes to SQL; any other SET is acknowledged with OK and has no effect.
  if (upper.starts_with("SET") && upper.size() > 3 && isBlank(upper[3]) &&
      upper.find("TRANSACTION") == std::string::npos) {
    return {LocalAnswer::Kind::Ok, {}, {}, {}};
  }
  // Matches "USE", "USE`db`" and "USE db"; "USER" is excluded because a blank must follow.
  if (upper == "USE" || upper.starts_with("USE`") || (upper.starts_with("USE") && upper.size() > 3 && isBlank(upper[3]))) {
    std::string_view name = trimWhiteSpace(text.substr(3));
    while (!name.empty() && (name.front() == '`' || name.front() == '"' || name.front() == '\'')) name.remove_prefix(1);
    while (!name.empty() && (name.back() == '`' || name.back() == '"' || name.back() == '\'')) name.remove_suffix(1);
    // Quote characters are stripped from both ends, so "USE `shop`" switches to "shop".
    if (name.empty()) return {LocalAnswer::Kind::UseWithoutName, {}, {}, {}};
    return {LocalAnswer::Kind::Use, {}, {}, std::string(name)};
  }
  return localSelect(text, upper, database);
}

}  // namespace korvex::mywire
