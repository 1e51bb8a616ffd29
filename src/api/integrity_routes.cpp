#include "api/routes.h"

namespace korvex {

void registerIntegrityRoutes(Router&, Api&) {}

}  // namespace korvex
