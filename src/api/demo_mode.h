// Demo mode: a read-only showcase. Every page and reading endpoint keeps working; every request
// and SQL statement that could change data is refused with one fixed message.
#pragma once

#include <string>
#include <string_view>

#include "net/http/http.h"
#include "service/config.h"

namespace korvex {

inline constexpr std::string_view kDemoModeMessage =
    "Korvex работает в демо-режиме: создание, изменение и сохранение данных отключены. Доступен только "
    "просмотр и read-only SQL.";

// The request filter: false lets the request go on (demo mode off, GET, HEAD and OPTIONS, and the
// paths that only read or log in); otherwise answers 403 {"success":false,"error":<message>}
// and returns true.
bool demoModeBlocked(const Config& config, const http::Request& r, http::Response& w);

// The statement gate: "" when the statement may run (demo mode off, a transaction statement, a
// read-only statement), else the message followed by the refusal's reason in parentheses.
std::string demoRejectWriteSQL(const Config& config, std::string_view sql);

}  // namespace korvex
