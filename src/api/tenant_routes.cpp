#include "api/routes.h"

namespace korvex {

void registerTenantRoutes(Router&, Api&) {}

}  // namespace korvex
