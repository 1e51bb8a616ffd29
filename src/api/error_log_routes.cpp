#include "api/routes.h"

namespace korvex {

void registerErrorLogRoutes(Router&, Api&) {}

}  // namespace korvex
