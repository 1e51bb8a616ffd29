#include "wire/mysql/my_server.h"

namespace korvex {

Result<std::unique_ptr<MySQLWireServer>> startMySQLWireServer(Services&, Access&, MySQLWireOptions) {
  return fail(Error("not available in this build"));
}

}  // namespace korvex
