#include "api/routes.h"

namespace korvex {

void registerBackupRoutes(Router&, Api&) {}

}  // namespace korvex
