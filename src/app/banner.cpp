/*
 * Builds the start-up console text. startupBanner frames six content lines with box-drawing
 * characters, and each line is padded by centerBannerLine to the same width the borders use, so
 * the rows align when each character takes one column. addressReport lists the listeners, the data
 * directory, the authentication mode, a remote log-in hint when no credentials exist, and the
 * URLs, building those URLs through displayAddress.
 */
#include "app/banner.h"

#include "base/gofmt.h"

namespace korvex {
namespace {

// The borders and centerBannerLine share this width, which keeps the frame and content lines
// equally wide.
constexpr size_t kBannerWidth = 42;

std::string bannerRepeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace

std::string centerBannerLine(std::string_view text) {
  // Count characters; remember where the 42nd one ends in case the text must be cut.
  size_t chars = 0;
  size_t cut = text.size();
  // Each step advances by the byte width decodeRune reports, so a multi-byte character such as "·"
  // counts as one.
  for (size_t i = 0; i < text.size();) {
    // cut is set only when a 43rd character exists; text of exactly 42 characters leaves the loop
    // with cut at the end.
    if (chars == kBannerWidth) {
      cut = i;
      break;
    }
    i += size_t(decodeRune(text, i).width);
    ++chars;
  }
  if (cut < text.size()) return std::string(text.substr(0, cut));
  // Exactly 42 characters: returned unpadded.
  if (chars >= kBannerWidth) return std::string(text);
  // Odd leftovers go to the right: 30 characters give 6 and 6 spaces, while 31 characters give 5
  // on the left and 6 on the right.
  size_t left = (kBannerWidth - chars) / 2;
  size_t right = kBannerWidth - chars - left;
  return std::string(left, ' ') + std::string(text) + std::string(right, ' ');
}

std::string startupBanner(std::string_view version) {
  const std::string lines[] = {
      "K O R V E X  v" + std::string(version),
      "B-Tree \u00b7 WAL \u00b7 Crash-safe recovery",
      "JOIN \u00b7 Aggregation \u00b7 Transactions",
      "HTTP/HTTPS \u00b7 RPC \u00b7 Web UI \u00b7 Metrics",
      "PostgreSQL + MySQL SQL compatibility",
      "Embeddings \u00b7 File Import \u00b7 Backups",
  };
  std::string out = "\n  \u2554" + bannerRepeat("\u2550", kBannerWidth) + "\u2557\n";
  for (const auto& line : lines) out += "  \u2551" + centerBannerLine(line) + "\u2551\n";
  out += "  \u255a" + bannerRepeat("\u2550", kBannerWidth) + "\u255d";
  return out;
}

std::string displayAddress(std::string_view addr) {
  if (!addr.empty() && addr.front() == ':') return "localhost" + std::string(addr);
  return std::string(addr);
}

std::string addressReport(const AddressReport& r) {
  const std::string scheme = r.tls ? "https" : "http";
  // base carries the displayAddress form for the URLs, while the listener line just below prints
  // r.addr as written.
  const std::string base = scheme + "://" + displayAddress(r.addr);
  std::string out = "\n  \u25b6 " + std::string(r.tls ? "HTTPS" : "HTTP") + " on " + r.addr + "\n";
  if (!r.rpcAddr.empty()) out += "  \u25b6 RPC  on " + r.rpcAddr + " (binary TCP, local clients)\n";
  if (!r.pgAddr.empty()) out += "  \u25b6 PostgreSQL wire on " + r.pgAddr + " (point any PG client here)\n";
  if (!r.mysqlAddr.empty()) {
    out += "  \u25b6 MySQL wire on " + r.mysqlAddr + " (point any MySQL client here)\n";
  }
  out += "  \u25b6 Data dir: " + r.dataDir + "\n";
  if (r.demoMode) {
    out += "  \u25b6 DEMO MODE: read-only витрина \u2014 все изменения отклоняются, на страницах баннер\n";
  }
  // The users file takes precedence over a shared password, and the none line appears only when
  // neither is present.
  if (r.usersFileExists) {
    out += "  \u25b6 Auth: user accounts (users.json) \u2014 log in at /login\n";
  } else if (r.passwordSet) {
    out += "  \u25b6 Auth: shared password required\n";
  } else {
    out += "  \u25b6 Auth: NONE set \u2014 localhost has full access, no default password\n";
  }
  if (r.remote) {
    out += "  \u25b6 Remote access: ENABLED\n";
    // The log-in hint appears only when remote access is on and no password or users file exists.
    if (!r.usersFileExists && !r.passwordSet) {
      out += "  \u26a0 Remote clients cannot log in: no password and no users.\n";
      out += "    Create a superadmin, then restart, e.g.:\n";
      out += "      " + r.program + " -data " + r.dataDir +
             " -admin-user admin -admin-password-file FILE -remote -addr " + r.addr + "\n";
      out += "    (FILE holds the password; - reads it from standard input. Or set -password-file FILE\n";
      out += "    for a single shared password.)\n";
    }
  }
  if (r.tls) out += "  \u25b6 TLS: cert=" + r.certPath + " key=" + r.keyPath + "\n";
  out += "\n";
  out += "  Web UI:     " + base + "\n";
  out += "  Admin:      " + base + "/admin\n";
  out += "  REST API:   " + base + "/api/v1/tables\n";
  out += "  SQL:        POST " + base + "/api/query\n";
  if (!r.rpcAddr.empty()) out += "  RPC:        tcp://" + displayAddress(r.rpcAddr) + " (binary)\n";
  out += "  Metrics:    GET  " + base + "/metrics\n";
  out += "  Health:     GET  " + base + "/api/health\n";
  out += "  Ready:      GET  " + base + "/api/ready\n";
  out += "\n";
  return out;
}

}  // namespace korvex
