#include "api/routes.h"

namespace korvex {

void registerTableRoutes(Router&, Api&) {}

}  // namespace korvex
