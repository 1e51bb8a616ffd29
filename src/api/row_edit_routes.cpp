#include "api/routes.h"

namespace korvex {

void registerRowEditRoutes(Router&, Api&) {}

}  // namespace korvex
