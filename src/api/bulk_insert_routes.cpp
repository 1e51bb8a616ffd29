#include "api/routes.h"

namespace korvex {

void registerBulkInsertRoutes(Router&, Api&) {}

}  // namespace korvex
