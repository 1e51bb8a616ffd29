// The handlers of the database endpoints that live in files of their own.
#pragma once

#include <cstdint>
#include <string>

#include "api/api.h"

namespace korvex {

// The largest request an upload may send; for /api/upload it replaces the general body cap.
inline constexpr int64_t kUploadBodyCap = int64_t(512) << 20;

// /api/upload: multipart file field `dbfile` streamed into the data directory under its file
// name, replacing any database of that name; the database is then opened and made current.
void handleUploadDB(Api& api, http::Request& r, http::Response& w);

// The size of a listed database for people: "10 Б", "1.5 КБ", "2.0 МБ".
std::string listingSizeText(int64_t bytes);

}  // namespace korvex
