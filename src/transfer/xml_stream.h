// Streaming XML decoding (expat) by element path: the handler learns each element's start with its
// attributes and its end with the character data directly inside it. Names are local names; an
// attribute also carries its namespace URI, as some attributes are told apart by namespace only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace korvex {

struct XmlAttribute {
  std::string_view ns;  // namespace URI, empty when none
  std::string_view name;
  std::string_view value;
};

// The local names from the document's root element down to the current one.
using XmlPath = std::vector<std::string>;

class XmlHandler {
 public:
  virtual ~XmlHandler() = default;
  // An error stops the decoding and becomes its result.
  virtual Status start(const XmlPath& path, const std::vector<XmlAttribute>& attributes) = 0;
  // Whether the character data directly inside the element at `path` is wanted at its end.
  virtual bool wantsText(const XmlPath& path) const = 0;
  virtual Status end(const XmlPath& path, std::string_view text) = 0;
};

// Decodes the whole document. Syntax errors read "XML syntax error on line N: <reason>".
Status decodeXml(std::string_view data, XmlHandler& handler);

// The value of the attribute named `name` outside any namespace, or nullptr.
const XmlAttribute* findAttribute(const std::vector<XmlAttribute>& attributes, std::string_view name,
                                  std::string_view ns = {});

}  // namespace korvex
