// Splitting follows the quoting of both dialects at once, since one importer reads PostgreSQL and
// MySQL dumps alike: ' " and ` runs, doubled quotes, backslash escapes inside '...', $tag$ bodies,
// -- and /* */ comments.
#include "transfer/sql_script.h"

#include "base/text/ascii.h"
#include "base/text/trim.h"

namespace korvex {

namespace {

bool isTagByte(char c) { return isAsciiLetter(c) || (c >= '0' && c <= '9') || c == '_'; }

void flushStatement(std::string& buf, std::vector<std::string>& out) {
  std::string_view t = trimWhiteSpace(buf);
  if (!t.empty()) out.emplace_back(t);
  buf.clear();
}

// Adds one statement per ";"-separated piece of the pending text to `ops`.
void flushPending(std::string& pending, std::vector<ImportOp>& ops) {
  if (pending.empty()) return;
  for (std::string& stmt : splitSQLScript(pending)) ops.push_back(ImportOp{.sql = std::move(stmt), .copy = nullptr});
  pending.clear();
}

}  // namespace

std::optional<std::string_view> dollarTag(std::string_view text, size_t pos) {
  if (pos >= text.size() || text[pos] != '$') return std::nullopt;
  size_t end = pos + 1;
  while (end < text.size() && isTagByte(text[end])) ++end;
  if (end >= text.size() || text[end] != '$') return std::nullopt;
  return text.substr(pos, end - pos + 1);
}

std::vector<std::string> splitSQLScript(std::string_view text) {
  std::vector<std::string> out;
  std::string buf;
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    const char c = text[i];
    if (c == '-' && i + 1 < n && text[i + 1] == '-') {
      size_t nl = text.find('\n', i);
      i = nl == std::string_view::npos ? n : nl;
      continue;
    }
    if (c == '/' && i + 1 < n && text[i + 1] == '*') {
      size_t close = text.find("*/", i + 2);
      i = close == std::string_view::npos ? n : close + 2;
      continue;
    }
    if (c == '\'' || c == '"' || c == '`') {
      size_t j = i + 1;
      while (j < n) {
        if (c == '\'' && text[j] == '\\' && j + 1 < n) {
          j += 2;
          continue;
        }
        if (text[j] == c) {
          if (j + 1 < n && text[j + 1] == c) {
            j += 2;
            continue;
          }
          ++j;
          break;
        }
        ++j;
      }
      buf.append(text.substr(i, std::min(j, n) - i));
      i = j;
      continue;
    }
    if (c == '$') {
      if (std::optional<std::string_view> tag = dollarTag(text, i)) {
        size_t close = text.find(*tag, i + tag->size());
        size_t end = close == std::string_view::npos ? n : close + tag->size();
        buf.append(text.substr(i, end - i));
        i = end;
        continue;
      }
    }
    if (c == ';') {
      flushStatement(buf, out);
      ++i;
      continue;
    }
    buf.push_back(c);
    ++i;
  }
  flushStatement(buf, out);
  return out;
}

Result<std::vector<ImportOp>> parseImportScript(std::string_view text) {
  std::vector<ImportOp> ops;
  std::string pending;
  size_t pos = 0;
  size_t lineNo = 0;
  // The next line without its line feed and carriage return; false at the end of the text.
  auto nextLine = [&](std::string_view& line) -> Result<bool> {
    if (pos >= text.size()) return false;
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    size_t withFeed = (nl == std::string_view::npos ? end : end + 1) - pos;
    ++lineNo;
    if (withFeed > kMaxScriptLine) {
      return fail(errorf("script line {} is longer than {} MiB", lineNo, kMaxScriptLine >> 20));
    }
    line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    return true;
  };

  std::string_view line;
  while (true) {
    KVX_ASSIGN(bool more, nextLine(line));
    if (!more) break;
    std::string_view trimmed = trimWhiteSpace(line);
    if (std::optional<CopyData> header = parseCopyHeader(trimmed)) {
      flushPending(pending, ops);
      auto block = std::make_shared<CopyData>(std::move(*header));
      while (true) {
        KVX_ASSIGN(bool data, nextLine(line));
        if (!data || trimWhiteSpace(line) == "\\.") break;
        block->lines.push_back(line);
      }
      ops.push_back(ImportOp{.sql = {}, .copy = std::move(block)});
      continue;
    }
    if (!trimmed.empty() && trimmed.front() == '\\') {
      flushPending(pending, ops);
      ops.push_back(ImportOp{.sql = std::string(trimmed), .copy = nullptr});
      continue;
    }
    pending.append(line);
    pending.push_back('\n');
    // Statements ending on this line are split off now, so the pending text stays one statement
    // long instead of growing to the size of the script.
    if (trimmed.ends_with(';')) {
      std::vector<std::string> stmts = splitSQLScript(pending);
      // Only safe when the ";" really ended a statement: re-splitting must not change the result,
      // which holds when nothing after the last ";" is left open (checked by splitting the text
      // with a sentinel statement appended).
      std::vector<std::string> probe = splitSQLScript(pending + "x");
      if (!probe.empty() && probe.back() == "x" && probe.size() == stmts.size() + 1) {
        for (std::string& s : stmts) ops.push_back(ImportOp{.sql = std::move(s), .copy = nullptr});
        pending.clear();
      }
    }
  }
  flushPending(pending, ops);
  return ops;
}

}  // namespace korvex
