#include "api/routes.h"

namespace korvex {

void registerSnippetRoutes(Router&, Api&) {}

}  // namespace korvex
