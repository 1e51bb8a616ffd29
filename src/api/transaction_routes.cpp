#include "api/routes.h"

namespace korvex {

void registerTransactionRoutes(Router&, Api&) {}

}  // namespace korvex
