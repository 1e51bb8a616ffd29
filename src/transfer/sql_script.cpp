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

void ImportScriptReader::flushPending() {
  if (pending_.empty()) return;
  for (std::string& stmt : splitSQLScript(pending_)) ready_.push_back(ImportOp{.sql = std::move(stmt), .copy = nullptr});
  pending_.clear();
}

void ImportScriptReader::flushEndedStatements() {
  std::vector<std::string> stmts = splitSQLScript(pending_);
  // Only safe when the ";" really ended a statement: re-splitting must not change the result,
  // which holds when nothing after the last ";" is left open (checked by splitting the text with
  // a sentinel statement appended).
  std::vector<std::string> probe = splitSQLScript(pending_ + "x");
  if (!probe.empty() && probe.back() == "x" && probe.size() == stmts.size() + 1) {
    for (std::string& s : stmts) ready_.push_back(ImportOp{.sql = std::move(s), .copy = nullptr});
    pending_.clear();
  }
}

Result<std::optional<std::string_view>> ImportScriptReader::nextLine() {
  if (!inCopy_) return std::nullopt;
  KVX_ASSIGN(std::optional<std::string_view> line, lines_.next());
  if (!line) atEnd_ = true;  // an unterminated block ends with the script
  if (!line || trimWhiteSpace(*line) == "\\.") {
    inCopy_ = false;
    return std::nullopt;
  }
  return line;
}

Result<std::optional<ImportOp>> ImportScriptReader::nextOp() {
  while (inCopy_) {
    KVX_ASSIGN(std::optional<std::string_view> skipped, nextLine());
    if (!skipped) break;
  }
  while (ready_.empty() && !atEnd_) {
    KVX_ASSIGN(std::optional<std::string_view> line, lines_.next());
    if (!line) {
      atEnd_ = true;
      flushPending();
      break;
    }
    std::string_view trimmed = trimWhiteSpace(*line);
    if (std::optional<CopyData> header = parseCopyHeader(trimmed)) {
      flushPending();
      ready_.push_back(ImportOp{.sql = {}, .copy = std::make_shared<CopyData>(std::move(*header))});
      break;  // its data lines are read once the operation is handed out
    }
    if (!trimmed.empty() && trimmed.front() == '\\') {
      flushPending();
      ready_.push_back(ImportOp{.sql = std::string(trimmed), .copy = nullptr});
      continue;
    }
    pending_.append(*line);
    pending_.push_back('\n');
    // Statements ending on this line are split off now, so the pending text stays one statement
    // long instead of growing to the size of the script.
    if (trimmed.ends_with(';')) flushEndedStatements();
  }
  if (ready_.empty()) return std::nullopt;
  ImportOp op = std::move(ready_.front());
  ready_.pop_front();
  inCopy_ = op.copy != nullptr;
  return op;
}

Result<std::vector<ImportOp>> parseImportScript(std::string_view text) {
  TextLines lines(text);
  ImportScriptReader reader(lines);
  std::vector<ImportOp> ops;
  for (;;) {
    KVX_ASSIGN(std::optional<ImportOp> op, reader.nextOp());
    if (!op) return ops;
    if (op->copy) {
      // TextLines hands out views into `text`, which the caller keeps.
      for (;;) {
        KVX_ASSIGN(std::optional<std::string_view> line, reader.nextLine());
        if (!line) break;
        op->copy->lines.push_back(*line);
      }
    }
    ops.push_back(std::move(*op));
  }
}

Result<int64_t> countImportOps(ScriptLines& lines) {
  ImportScriptReader reader(lines);
  int64_t n = 0;
  for (;;) {
    KVX_ASSIGN(std::optional<ImportOp> op, reader.nextOp());
    if (!op) return n;
    ++n;
  }
}

}  // namespace korvex
