#include "api/routes.h"

namespace korvex {

void registerDatabaseRoutes(Router&, Api&) {}

}  // namespace korvex
