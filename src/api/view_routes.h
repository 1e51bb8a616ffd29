// The stored views of a database over HTTP, for the browser interface:
//   GET    /api/views?db=<name>                      the views: [{name, columns, body}, …]
//   POST   /api/views  {"db", "name", "body", "or_replace"}   creates or replaces a view
//   DELETE /api/views/<view>?db=<name>               drops a view
//   GET    /api/views/preview?db=<name>&name=<view>  the view's first 10 rows
// Every answer is the JSON envelope. The database is one the pool holds open (".kvx" added to the
// name when missing), after the database gate; listing and preview need the role "read", creating
// and dropping the role "write" and the database's write slot, as every writer does. Names and
// bodies go to the view executors as values of their own, never written into statement text.
#pragma once

#include "api/api.h"

namespace korvex {

void registerViewRoutes(Router& mux, Api& api);

void handleViews(Api& api, http::Request& r, http::Response& w);
void handleViewByName(Api& api, http::Request& r, http::Response& w);
void handleViewPreview(Api& api, http::Request& r, http::Response& w);

}  // namespace korvex
