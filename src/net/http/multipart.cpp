#include "net/http/multipart.h"

#include "base/text/ascii.h"
#include "base/text/trim.h"
#include "net/http/forms.h"

namespace korvex::http {
namespace {

// Reads a parameter value at the start of `s`: a quoted string (backslash escapes a byte) or a
// token up to the next ';'. `s` moves past it.
std::string takeParamValue(std::string_view& s) {
  std::string out;
  if (!s.empty() && s.front() == '"') {
    size_t i = 1;
    for (; i < s.size() && s[i] != '"'; ++i) {
      if (s[i] == '\\' && i + 1 < s.size()) ++i;
      out.push_back(s[i]);
    }
    s.remove_prefix(std::min(s.size(), i + 1));
    return out;
  }
  const size_t end = s.find(';');
  out = std::string(trimAsciiSpace(s.substr(0, end)));
  s.remove_prefix(end == std::string_view::npos ? s.size() : end);
  return out;
}

// The parameters after the first ';' of a header value, names lower-cased; the first of a name wins.
std::vector<std::pair<std::string, std::string>> headerParams(std::string_view value) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t semi = value.find(';');
  if (semi == std::string_view::npos) return out;
  std::string_view rest = value.substr(semi + 1);
  while (!rest.empty()) {
    rest = trimLeftBytes(rest, " \t;");
    const size_t eq = rest.find_first_of("=;");
    if (eq == std::string_view::npos || rest[eq] == ';') {
      rest.remove_prefix(eq == std::string_view::npos ? rest.size() : eq);
      continue;
    }
    std::string name = toAsciiLower(trimAsciiSpace(rest.substr(0, eq)));
    rest.remove_prefix(eq + 1);
    rest = trimLeftBytes(rest, " \t");
    std::string v = takeParamValue(rest);
    bool seen = false;
    for (const auto& [k, _] : out) seen = seen || k == name;
    if (!seen && !name.empty()) out.emplace_back(std::move(name), std::move(v));
  }
  return out;
}

std::string paramOf(const std::vector<std::pair<std::string, std::string>>& params, std::string_view name) {
  for (const auto& [k, v] : params) {
    if (k == name) return v;
  }
  return "";
}

// The line at `pos` without its ending; `pos` moves past the ending. None at the end of the text.
std::optional<std::string_view> takeLine(std::string_view body, size_t& pos) {
  if (pos >= body.size()) return std::nullopt;
  const size_t nl = body.find('\n', pos);
  if (nl == std::string_view::npos) return std::nullopt;
  std::string_view line = body.substr(pos, nl - pos);
  if (line.ends_with('\r')) line.remove_suffix(1);
  pos = nl + 1;
  return line;
}

// Whether the text after a delimiter closes its line ("--" for the last one, then blanks up to
// the line's end): "--b" followed by "b" is a longer boundary, part of the data.
bool endsDelimiterLine(std::string_view rest) {
  if (rest.starts_with("--")) rest.remove_prefix(2);
  rest = trimLeftBytes(rest, " \t");
  return rest.empty() || rest.front() == '\n' || rest.starts_with("\r\n");
}

}  // namespace

std::optional<std::string> multipartBoundary(std::string_view contentType) {
  if (!mediaType(contentType).starts_with("multipart/")) return std::nullopt;
  std::string boundary = paramOf(headerParams(contentType), "boundary");
  if (boundary.empty()) return std::nullopt;
  return boundary;
}

Result<std::vector<MultipartPart>> parseMultipart(std::string_view body, std::string_view boundary) {
  const std::string delimiter = "--" + std::string(boundary);
  // The first delimiter starts a line; anything before it is a preamble to skip.
  size_t pos = 0;
  for (;;) {
    auto line = takeLine(body, pos);
    if (!line) return fail(Error("multipart: NextPart: EOF"));
    if (trimRightBytes(*line, " \t") == delimiter) break;
    if (trimRightBytes(*line, " \t") == delimiter + "--") return std::vector<MultipartPart>{};
  }
  std::vector<MultipartPart> parts;
  for (;;) {
    MultipartPart part;
    for (;;) {
      auto line = takeLine(body, pos);
      if (!line) return fail(Error("multipart: NextPart: EOF"));
      if (line->empty()) break;
      const size_t colon = line->find(':');
      if (colon == std::string_view::npos) return fail(Error("multipart: malformed MIME header line: " + std::string(*line)));
      std::string_view name = trimAsciiSpace(line->substr(0, colon));
      std::string_view value = trimAsciiSpace(line->substr(colon + 1));
      if (equalFoldAscii(name, "Content-Disposition")) {
        const auto params = headerParams(value);
        part.name = paramOf(params, "name");
        part.filename = paramOf(params, "filename");
      } else if (equalFoldAscii(name, "Content-Type")) {
        part.contentType = std::string(value);
      }
    }
    // The content runs up to the line break before the next delimiter line (pos is past the blank
    // line, so the break before an empty content sits at pos - 1).
    size_t at = body.find("\n" + delimiter, pos - 1);
    while (at != std::string_view::npos && !endsDelimiterLine(body.substr(at + 1 + delimiter.size()))) {
      at = body.find("\n" + delimiter, at + 1);
    }
    if (at == std::string_view::npos) return fail(Error("multipart: NextPart: EOF"));
    size_t end = at > pos && body[at - 1] == '\r' ? at - 1 : at;
    const size_t next = at + 1;
    part.data = std::string(body.substr(pos, end > pos ? end - pos : 0));
    pos = next;
    auto line = takeLine(body, pos);
    std::string_view delim = line ? trimRightBytes(*line, " \t") : body.substr(next);
    parts.push_back(std::move(part));
    if (delim == delimiter + "--") return parts;
    if (delim != delimiter) return fail(Error("multipart: NextPart: EOF"));
  }
}

}  // namespace korvex::http
