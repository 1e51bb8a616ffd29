#include "wire/pg/pg_conn.h"

namespace korvex::pgwire {

void pgMessageLoop(PgConn&) {}

}  // namespace korvex::pgwire
