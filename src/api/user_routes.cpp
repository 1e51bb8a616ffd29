#include "api/routes.h"

namespace korvex {

void registerUserRoutes(Router&, Api&) {}

}  // namespace korvex
