// The server's configuration, settled once at start-up from the command line, settings.json and
// the environment, and never changed while the server runs (handlers read it without a lock).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvex {

struct Config {
  std::string DataDir;                      // database files and the data-directory stores
  std::string Password;                     // the shared password; empty means none
  bool AllowRemote = false;                 // serve requests from other hosts
  std::string ListenAddr;                   // HTTP listen address
  std::string BackupDir;                    // empty: "backups" under DataDir (filled by NewServer)
  std::vector<std::string> TrustedProxies;  // addresses / CIDR blocks whose forwarding headers count
  std::vector<std::string> AllowedOrigins;  // CORS origins; "*" admits any origin
  std::string AuditLogPath;                 // empty: no audit log
  bool PprofEnabled = false;                // register the profiling routes
  int64_t LoginRatePerMinute = 0;           // login and share-link limiter rate and burst
  std::string ImportDir;                    // server-side SQL script folder; empty: its default
  bool DemoMode = false;                    // read-only showcase: every change refused
  bool SeedDemo = false;                    // create and periodically rebuild the demo databases
  // Folders under which database files may be linked by path and browsed; empty: linking is off.
  std::vector<std::string> LinkRoots;
};

}  // namespace korvex
