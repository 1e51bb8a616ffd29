#include "api/routes.h"

namespace korvex {

void registerRestRoutes(Router&, Api&) {}

}  // namespace korvex
