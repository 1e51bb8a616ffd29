// The console texts of start-up: the banner box and the address report that tells the operator
// where everything listens.
#pragma once

#include <string>
#include <string_view>

#include "base/version.h"

namespace korvex {

// One banner content line: the text centred in 42 columns (counting characters, not bytes), cut to
// its first 42 characters when longer.
std::string centerBannerLine(std::string_view text);

// The banner box, starting with an empty line; no line end after the bottom border.
std::string startupBanner(std::string_view version);

// ":8080" is shown as "localhost:8080"; any other address as written.
std::string displayAddress(std::string_view addr);

struct AddressReport {
  bool tls = false;
  std::string addr;      // -addr as written
  std::string dataDir;
  bool demoMode = false;
  bool usersFileExists = false;
  bool passwordSet = false;
  bool remote = false;
  std::string program;   // the program path as started, for the remote log-in hint
  std::string certPath;
  std::string keyPath;
  // The front ends that run; empty when they do not.
  std::string rpcAddr;
  std::string pgAddr;
  std::string mysqlAddr;
};

// The lines printed when the HTTP listener is open, from the leading empty line to the trailing
// empty line.
std::string addressReport(const AddressReport& r);

}  // namespace korvex
