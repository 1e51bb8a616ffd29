// Fuzz target for the bodies of the PostgreSQL extended-query messages a client sends (libFuzzer
// entry point): Parse and Bind, and the parameter values Bind yields.
//
// Build with clang and -DKORVEX_FUZZ=ON; tests/fuzz/run.sh runs it from its seeds.
//
// The input is a message body. Beyond not crashing: a body that decodes, written back in the
// message's own layout, decodes to the same message, so no field is ever read past its bytes or
// shifted into the next one. Bind's parameters are then converted under type OIDs taken from the
// body's first bytes: either every parameter has a value or the conversion is refused.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "wire/pg/pg_bind_args.h"
#include "wire/pg/pg_conn.h"
#include "wire/pg/pg_messages.h"

namespace {

using namespace korvex::pgwire;

void check(bool ok) {
  if (!ok) std::abort();
}

std::string encodeParse(const PgParseMessage& m) {
  std::string out = m.name + '\0' + m.query + '\0';
  putInt16(out, static_cast<int16_t>(m.paramTypes.size()));
  for (uint32_t t : m.paramTypes) putInt32(out, static_cast<int32_t>(t));
  return out;
}

std::string encodeBind(const PgBindMessage& m) {
  std::string out = m.portal + '\0' + m.statement + '\0';
  putInt16(out, static_cast<int16_t>(m.paramFormats.size()));
  for (int16_t f : m.paramFormats) putInt16(out, f);
  putInt16(out, static_cast<int16_t>(m.params.size()));
  for (const auto& p : m.params) {
    putInt32(out, p ? static_cast<int32_t>(p->size()) : -1);
    if (p) out += *p;
  }
  putInt16(out, static_cast<int16_t>(m.resultFormats.size()));
  for (int16_t f : m.resultFormats) putInt16(out, f);
  return out;
}

bool sameBind(const PgBindMessage& a, const PgBindMessage& b) {
  return a.portal == b.portal && a.statement == b.statement && a.paramFormats == b.paramFormats &&
         a.params == b.params && a.resultFormats == b.resultFormats;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);

  if (auto parse = decodeParse(body)) {
    check(parse->name.find('\0') == std::string::npos && parse->query.find('\0') == std::string::npos);
    auto again = decodeParse(encodeParse(*parse));
    check(again && again->name == parse->name && again->query == parse->query &&
          again->paramTypes == parse->paramTypes);
  }

  auto bind = decodeBind(body);
  if (!bind) {
    check(!bind.error().code.empty() && !bind.error().message.empty());
    return 0;
  }
  check(bind->paramFormats.size() <= 1 || bind->paramFormats.size() == bind->params.size());
  for (int16_t f : bind->paramFormats) check(f == 0 || f == 1);
  auto again = decodeBind(encodeBind(*bind));
  check(again && sameBind(*again, *bind));

  // Declared types from the body's first bytes, among them the ones with a binary reading.
  static constexpr uint32_t kTypes[] = {0, kPgOidInt2, kPgOidInt4, kPgOidInt8, kPgOidFloat4, kPgOidFloat8,
                                        kPgOidBool, kPgOidText, kPgOidOid, 1082};
  std::vector<uint32_t> types;
  for (size_t i = 0; i < bind->params.size() && i < size; ++i) types.push_back(kTypes[data[i] % std::size(kTypes)]);
  auto args = pgBindArguments(*bind, types);
  if (args) {
    check(args->size() == bind->params.size());
    for (size_t i = 0; i < args->size(); ++i) check((*args)[i].isNull() == !bind->params[i].has_value());
  } else {
    check(!args.error().code.empty());
  }
  return 0;
}
