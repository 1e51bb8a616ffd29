#include "api/routes.h"

namespace korvex {

void registerRemoteRoutes(Router&, Api&) {}

}  // namespace korvex
