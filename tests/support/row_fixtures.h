// Short builders for columns and rows in engine tests.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

#include "engine/row.h"
#include "engine/schema.h"

namespace korvex {

// Only the name, type and the three flags are set; every other field keeps the value a default
// Column has.
inline Column makeColumn(std::string name, std::string type, bool pk = false, bool autoInc = false,
                         bool notNull = false) {
  Column c;
  c.Name = std::move(name);
  c.Type = std::move(type);
  c.PrimaryKey = pk;
  c.AutoInc = autoInc;
  c.NotNull = notNull;
  return c;
}

// Each pair goes through Row::set in list order, so a repeated name is handled as Row::set handles
// it.
inline Row makeRow(std::initializer_list<std::pair<const char*, Value>> values) {
  Row r;
  for (const auto& [name, value] : values) r.set(name, value);
  return r;
}

}  // namespace korvex
