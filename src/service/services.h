// The application without its transports: what every front end (the HTTP API, the wire servers,
// RPC) reaches to serve a client — the configuration, the database pool, the running-query
// registry, the statement service, the transactions that span requests, the metrics and the error
// log.
//
// One object per process, made before any front end starts and destroyed after the last one has
// stopped. Each member keeps its own lock; none is held across a call into another member except
// as the members document (the pool's lock before any database lock).
#pragma once

#include <memory>

#include "base/error.h"
#include "service/config.h"
#include "service/error_log.h"
#include "service/http_transactions.h"
#include "service/linked_databases.h"
#include "service/metrics.h"
#include "service/pool.h"
#include "service/query_registry.h"
#include "service/statements.h"

namespace korvex {

class Services {
 public:
  // Settles the folders of the configuration (BackupDir defaults to "backups" under DataDir; both
  // are created when missing) and builds the services.
  static std::unique_ptr<Services> create(Config config);

  Services(const Services&) = delete;
  Services& operator=(const Services&) = delete;

  const Config& config() const { return config_; }

 private:
  // First of all members: the ones below read it while they are built.
  const Config config_;

 public:
  // Declared in construction order: each member may use the ones above it.
  Metrics metrics;
  ErrorLog errorLog;
  // Databases linked by path; the pool opens a linked name from its file.
  LinkedDatabases linked;
  DatabasePool pool;
  QueryRegistry queries;
  StatementService statements;
  // Transactions that span HTTP requests; the statement service runs statements that carry a
  // token through it.
  HttpTransactions transactions;

 private:
  explicit Services(Config config);
};

}  // namespace korvex
