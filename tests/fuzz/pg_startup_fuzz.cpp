// Fuzz target for what a PostgreSQL client sends before it has authenticated (libFuzzer entry
// point): the start-up packet parser and the server side of the SCRAM exchange.
//
// Build with clang and -DKORVEX_FUZZ=ON; tests/fuzz/run.sh runs it from its seeds.
//
// The input is a start-up packet without its length (request code, then body). Beyond not
// crashing: the parameters of a protocol-3 packet have non-empty names free of NUL bytes, and
// writing them back as a packet body parses to the same parameters. The same bytes are then fed
// to a SCRAM exchange as the client's first and final messages (split at the first newline): no
// message that does not carry the exchange's own nonce may ever be accepted.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "wire/pg/pg_scram.h"
#include "wire/pg/pg_startup_packet.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

const korvex::pgwire::ScramSecret& secret() {
  static const korvex::pgwire::ScramSecret s = korvex::pgwire::scramDecoySecret("fuzz");
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvex::pgwire;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const StartupPacket packet = parseStartupPacket(input);
  if (packet.request == StartupRequest::Startup) {
    std::string body;
    for (const auto& [name, value] : packet.params) {
      check(!name.empty() && name.find('\0') == std::string::npos && value.find('\0') == std::string::npos);
      body += name + '\0' + value + '\0';
    }
    body += '\0';
    check(parseCStringPairs(body) == packet.params);
  } else if (packet.request != StartupRequest::Unsupported) {
    check(packet.params.empty());
  }

  const size_t newline = input.find('\n');
  ScramExchange exchange(secret(), false, "fixednonce");
  if (exchange.start(input.substr(0, newline)).has_value() && newline != std::string_view::npos) {
    std::string serverFinal;
    korvex::Result<bool> ok = exchange.finish(input.substr(newline + 1), serverFinal);
    // The decoy's keys are random: no proof can match them.
    check(!ok.has_value() || !*ok);
    check(serverFinal.empty());
  }
  return 0;
}
