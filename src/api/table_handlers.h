// The handlers of the table, row and schema endpoints that live in files of their own.
#pragma once

#include "api/api.h"

namespace korvex {

// /api/table: one page of rows (offset or keyset), with search and sort.
void handleTableData(Api& api, http::Request& r, http::Response& w);
// /api/row, /api/save, /api/delete: one row read, saved or deleted by its row id.
void handleRow(Api& api, http::Request& r, http::Response& w);
void handleSaveRow(Api& api, http::Request& r, http::Response& w);
void handleDeleteRow(Api& api, http::Request& r, http::Response& w);

}  // namespace korvex
