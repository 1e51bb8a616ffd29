// HTTPS settings: TLS 1.2 at least, a fixed list of forward-secret AEAD suites for TLS 1.2 in the
// server's order of preference, and a certificate that is re-read from disk when its files change,
// so a renewed certificate takes effect at the next handshake without a restart.
#pragma once

#include <memory>
#include <shared_mutex>
#include <string>
#include <sys/stat.h>

#include "base/error.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace korvex {

// A certificate chain with its private key, loaded from PEM files.
struct CertPair;

// Holds the pair now served and reloads it when either file's modification time changes.
class CertReloader {
 public:
  // Loads the pair once; there is no reloader without a loaded pair.
  static Result<std::shared_ptr<CertReloader>> newCertReloader(std::string certPath, std::string keyPath);
  ~CertReloader();

  // Loads the pair from the files and stores it with their modification times.
  Status reload();
  // The pair for a handshake: the stored one, reloaded first when the files changed. A change that
  // does not load (a half-written file) keeps the old pair in service; the next handshake retries.
  std::shared_ptr<const CertPair> GetCertificate();

  // Installs the pair on a connection being set up.
  static bool applyTo(SSL* ssl, const CertPair& pair);

 private:
  CertReloader(std::string certPath, std::string keyPath);

  std::string certPath_;
  std::string keyPath_;
  std::shared_mutex mu_;
  std::shared_ptr<const CertPair> cert_;
  timespec certMod_{};
  timespec keyMod_{};
};

// The TLS context of the HTTPS listener.
class TlsConfig {
 public:
  ~TlsConfig();
  SSL_CTX* context() const { return ctx_; }
  CertReloader& reloader() { return *reloader_; }

  friend Result<std::unique_ptr<TlsConfig>> SetupHardenedTLS(const std::string& certPath,
                                                             const std::string& keyPath);

 private:
  TlsConfig() = default;
  SSL_CTX* ctx_ = nullptr;
  std::shared_ptr<CertReloader> reloader_;
};

// Errors: "load TLS pair: <cause>", or the file-status error.
Result<std::unique_ptr<TlsConfig>> SetupHardenedTLS(const std::string& certPath, const std::string& keyPath);

}  // namespace korvex
