/*
 * Drives expat over a document and forwards element events to an XmlHandler, keeping the path of
 * local names from the root. At each element's start, wantsText fixes a flag for that element;
 * when the flag is set, the character data directly inside the element is gathered and handed to
 * end, then cleared. The first error a handler returns stops the parser and becomes decodeXml's
 * result, ahead of any syntax error.
 */
#include "transfer/xml_stream.h"

#include <expat.h>

#include <climits>
#include <fmt/format.h>

namespace korvex {
namespace {

// Expat joins the namespace URI and the local name with this byte; a name without it is in no
// namespace.
constexpr char kNamespaceSeparator = '\x01';

// "uri\x01local" as expat reports names in namespace mode.
std::pair<std::string_view, std::string_view> splitName(const char* qualified) {
  std::string_view s(qualified);
  const size_t sep = s.find(kNamespaceSeparator);
  if (sep == std::string_view::npos) return {{}, s};
  return {s.substr(0, sep), s.substr(sep + 1)};
}

struct Decoder {
  XML_Parser parser = nullptr;
  XmlHandler* handler = nullptr;
  XmlPath path;
  std::vector<bool> collecting;  // per open element: whether its text is wanted
  std::string text;              // text of the innermost collecting element
  std::vector<XmlAttribute> attributes;
  Status failure;

  void stop(Status st) {
    // Only the first failure is kept; callbacks that still run after the stop cannot replace it.
    if (failure) failure = std::move(st);
    XML_StopParser(parser, XML_FALSE);
  }

  static void onStart(void* self, const XML_Char* name, const XML_Char** attrs) {
    auto* d = static_cast<Decoder*>(self);
    d->path.emplace_back(splitName(name).second);
    d->attributes.clear();
    for (const XML_Char** a = attrs; *a != nullptr; a += 2) {
      auto [ns, local] = splitName(a[0]);
      // The attribute views point into expat's buffers and are valid only during the start call.
      d->attributes.push_back({ns, local, a[1]});
    }
    const bool wants = d->handler->wantsText(d->path);
    d->collecting.push_back(wants);
    // One buffer serves all levels, so a collecting element nested inside another collecting one
    // clears the text the outer element has gathered so far.
    if (wants) d->text.clear();
    if (Status st = d->handler->start(d->path, d->attributes); !st) d->stop(std::move(st));
  }

  static void onEnd(void* self, const XML_Char*) {
    auto* d = static_cast<Decoder*>(self);
    const bool wanted = d->collecting.back();
    // Elements that did not ask for text get an empty view.
    Status st = d->handler->end(d->path, wanted ? std::string_view(d->text) : std::string_view());
    if (wanted) d->text.clear();
    d->collecting.pop_back();
    // The handler still sees the ending element on the path; it is popped only afterwards.
    d->path.pop_back();
    if (!st) d->stop(std::move(st));
  }

  static void onText(void* self, const XML_Char* s, int len) {
    auto* d = static_cast<Decoder*>(self);
    // Character data inside a non-collecting child is not added to its collecting parent.
    if (!d->collecting.empty() && d->collecting.back()) d->text.append(s, static_cast<size_t>(len));
  }
};

}  // namespace

Status decodeXml(std::string_view data, XmlHandler& handler) {
  Decoder d;
  d.handler = &handler;
  d.parser = XML_ParserCreateNS(nullptr, kNamespaceSeparator);
  if (d.parser == nullptr) return fail(Error("XML decoder could not be created"));
  XML_SetUserData(d.parser, &d);
  XML_SetElementHandler(d.parser, &Decoder::onStart, &Decoder::onEnd);
  XML_SetCharacterDataHandler(d.parser, &Decoder::onText);
  // Fed in pieces: XML_Parse takes an int length.
  constexpr size_t kPiece = 1 << 24;
  XML_Status status = XML_STATUS_OK;
  do {
    const size_t n = std::min(kPiece, data.size());
    // Each piece is at most 1 << 24 bytes, and only the last is marked final; an empty document
    // makes one final call with zero bytes.
    status = XML_Parse(d.parser, data.data(), static_cast<int>(n), n == data.size() ? XML_TRUE : XML_FALSE);
    data.remove_prefix(n);
  } while (status == XML_STATUS_OK && !data.empty());
  Status result;
  // A handler error is returned in preference to the syntax error that the stop itself causes.
  if (!d.failure) {
    result = std::move(d.failure);
  } else if (status != XML_STATUS_OK) {
    result = fail(Error(fmt::format("XML syntax error on line {}: {}", XML_GetCurrentLineNumber(d.parser),
                                    XML_ErrorString(XML_GetErrorCode(d.parser)))));
  }
  XML_ParserFree(d.parser);
  return result;
}

const XmlAttribute* findAttribute(const std::vector<XmlAttribute>& attributes, std::string_view name,
                                  std::string_view ns) {
  for (const XmlAttribute& a : attributes) {
    if (a.name == name && a.ns == ns) return &a;
  }
  return nullptr;
}

}  // namespace korvex
