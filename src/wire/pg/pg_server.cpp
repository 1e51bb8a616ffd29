#include "wire/pg/pg_server.h"

namespace korvex {

Result<std::unique_ptr<PgWireServer>> startPgWireServer(Services&, Access&, PgWireOptions) {
  return fail(Error("not available in this build"));
}

}  // namespace korvex
