#include "api/routes.h"

namespace korvex {

void registerAuthRoutes(Router&, Api&) {}

}  // namespace korvex
