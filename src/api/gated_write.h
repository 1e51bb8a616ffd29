// Engine writes made outside an SQL session (the REST v1 endpoints, the benchmark) hold the
// database's write gate for the call, so none of them lands inside another client's open SQL
// transaction. The gate waits at most as long as a statement's write does.
#pragma once

#include "engine/database.h"
#include "service/statements.h"

namespace korvex {

// Runs `write` holding the write gate of `db`; the gate's error when the wait runs out, and then
// `write` does not run.
template <class Write>
auto gatedWrite(Database& db, Write&& write) -> decltype(write()) {
  Result<WriteGate> gate = db.txWrite().GateWrite(kQueryWriteGateWait);
  if (!gate) return fail(gate.error());
  auto out = write();
  gate->release();
  return out;
}

}  // namespace korvex
