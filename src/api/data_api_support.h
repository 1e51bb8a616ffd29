// What the database, table and row endpoints share: the refusal of changes sent as GET, the
// statistics reply, the write gate around engine writes, where a database's file lives, and JSON
// request bodies whose keys match without regard to case.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "base/error.h"
#include "net/http/http.h"

namespace korvex {

class Api;
class Database;
class Services;

// Answers 405 "POST only" to a GET or HEAD and returns true. Links, images and prefetches send
// GETs on a page's behalf, and the credentials a browser adds by itself (the password-less local
// admission, the session cookie) are only refused for cross-site requests of other methods: a
// change must never ride on a GET.
bool refuseChangeByGet(http::Response& w, const http::Request& r);

// The current database after the database gate, or null when the request has been answered: by
// the gate, or with "база не открыта" when there is no current database.
std::shared_ptr<Database> currentDBOrAnswer(Api& api, http::Response& w, http::Request& r);
// The same for the database named by the `db` query parameter, else the current database.
std::shared_ptr<Database> requestDBOrAnswer(Api& api, http::Response& w, http::Request& r);

// The envelope with the database's statistics, its version replaced by the server's.
void answerDBStats(http::Response& w, Database& db);

// Runs `write` holding the database's write gate, waiting at most 10 seconds for it, so that the
// write never lands inside another client's open SQL transaction. When the wait runs out the
// gate's error is returned and nothing is written.
Status gatedWrite(Database& db, const std::function<Status()>& write);

// Parses a JSON request body with the keys of every object lower-cased, so that records read
// their fields whatever the letter case the client used (of keys that differ only in case, the
// last one wins).
Result<boost::json::value> parseJsonFoldedKeys(std::string_view body);

}  // namespace korvex
