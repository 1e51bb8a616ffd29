// The database a client of a wire protocol (PostgreSQL, MySQL) works on, and the file behind a
// pool key.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "service/pool.h"

namespace korvex {

class Services;

// The file a pool key opens: the registered file of a database linked by path, else the key in
// the data directory.
std::string databaseFilePath(Services& services, const std::string& key);

// Whether the pool key is pooled or has a file to open.
bool databaseExists(Services& services, const std::string& key);

// Whether a name is one of those clients send when they mean no database in particular: empty,
// "postgres", "template1", "mysql" or "information_schema", in any letter case, blanks around.
bool isSystemDatabaseName(std::string_view name);

// The pool key a wire session's database name leads to: for a system name the current database's
// key, or "default.kvx" when there is none; otherwise the validated key ("shop" gives "shop.kvx"),
// or the trimmed name itself when it is no valid name (opening it fails later). Access checks use
// this key, so that the database checked is the one the connection reaches.
std::string wireDatabaseKey(Services& services, std::string_view name);

// The database a wire session asks for by name. A system name gives the current database, or
// "default" when there is none. Other names are opened through the pool without becoming current.
// A name without a database file is created only with `mayCreate` (the password-less local mode);
// otherwise it fails with `database "x" does not exist`, the words PostgreSQL and MySQL clients
// know. Other failures read "cannot open database "x": <cause>".
Result<DatabaseHandle> resolveWireDB(Services& services, std::string_view name, bool mayCreate);

}  // namespace korvex
