#include "api/routes.h"

namespace korvex {

void registerLinkedRoutes(Router&, Api&) {}

}  // namespace korvex
