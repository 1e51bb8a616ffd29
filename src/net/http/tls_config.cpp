/*
 * Loads a PEM certificate chain and key from disk and serves them to TLS handshakes through a
 * reloader. SetupHardenedTLS first makes the reloader load once, then builds a server context of
 * TLS 1.2 and above and registers a certificate callback. On each handshake the callback asks the
 * reloader for the pair, which re-stats both files and reloads when either modification time
 * differs. The pair is held through shared_ptr, so a reload swaps it under a write lock while
 * handshakes that already hold the old pair keep using it.
 */
#include "net/http/tls_config.h"

#include <cerrno>
#include <cstdio>
#include <mutex>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace korvex {

struct CertPair {
  X509* leaf = nullptr;
  STACK_OF(X509)* chain = nullptr;  // the certificates after the leaf
  EVP_PKEY* key = nullptr;

  // Owns all three objects and frees whichever were loaded, so an early failure return in
  // tlsLoadPair frees its partial pair.
  ~CertPair() {
    if (leaf) X509_free(leaf);
    if (chain) sk_X509_pop_free(chain, X509_free);
    if (key) EVP_PKEY_free(key);
  }
};

namespace {

// TLS 1.2 suites, strongest-first as the server prefers them: ECDHE key exchange and AEAD only.
constexpr const char* kTlsCipherList =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

// ERR_get_error takes the earliest queued error. The rest of the queue is cleared so it cannot
// leak into a later message.
std::string tlsOpensslError() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown error";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

// Reads in 8 KiB chunks until fread returns 0. ferror gives no errno, so a read failure is
// reported as EIO.
Result<std::string> tlsReadFile(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return fail(sysError("open", path, errno));
  std::string out;
  char buf[8192];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  bool bad = std::ferror(f) != 0;
  std::fclose(f);
  if (bad) return fail(sysError("read", path, EIO));
  return out;
}

Result<std::shared_ptr<CertPair>> tlsLoadPair(const std::string& certPath, const std::string& keyPath) {
  KVX_ASSIGN(std::string certPem, tlsReadFile(certPath));
  KVX_ASSIGN(std::string keyPem, tlsReadFile(keyPath));
  auto pair = std::make_shared<CertPair>();
  ERR_clear_error();
  // The BIO reads directly from certPem, which outlives it. The first certificate in the input is
  // the leaf.
  BIO* bio = BIO_new_mem_buf(certPem.data(), static_cast<int>(certPem.size()));
  pair->leaf = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  if (pair->leaf == nullptr) {
    BIO_free(bio);
    ERR_clear_error();
    return fail(Error("tls: failed to find any PEM data in certificate input"));
  }
  // Every further certificate in the same PEM input goes into the chain, and the loop stops at the
  // first read that finds none.
  pair->chain = sk_X509_new_null();
  while (X509* extra = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) sk_X509_push(pair->chain, extra);
  ERR_clear_error();  // the loop ends on "no start line"
  BIO_free(bio);

  bio = BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size()));
  pair->key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (pair->key == nullptr) {
    ERR_clear_error();
    return fail(Error("tls: failed to find any PEM data in key input"));
  }
  // Rejects a key that does not belong to the leaf, so a certificate replaced without its key, or
  // the reverse, never loads.
  if (X509_check_private_key(pair->leaf, pair->key) != 1) {
    ERR_clear_error();
    return fail(Error("tls: private key does not match public key"));
  }
  return pair;
}

Result<timespec> tlsModTime(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(sysError("stat", path, errno));
  // st_mtim carries nanoseconds, so two writes within the same second still compare as a change.
  return st.st_mtim;
}

bool tlsSameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Called by OpenSSL for every handshake, before the certificate is chosen.
int tlsCertCallback(SSL* ssl, void* arg) {
  // arg is the reloader registered in SetupHardenedTLS. Returning 0 fails the handshake when no
  // pair can be installed.
  auto* reloader = static_cast<CertReloader*>(arg);
  std::shared_ptr<const CertPair> pair = reloader->GetCertificate();
  return pair && CertReloader::applyTo(ssl, *pair) ? 1 : 0;
}

}  // namespace

CertReloader::CertReloader(std::string certPath, std::string keyPath)
    : certPath_(std::move(certPath)), keyPath_(std::move(keyPath)) {}

CertReloader::~CertReloader() = default;

Result<std::shared_ptr<CertReloader>> CertReloader::newCertReloader(std::string certPath, std::string keyPath) {
  // Built with new because the constructor is private, which make_shared cannot reach.
  std::shared_ptr<CertReloader> r(new CertReloader(std::move(certPath), std::move(keyPath)));
  KVX_TRY(r->reload());
  return r;
}

Status CertReloader::reload() {
  // The files are read and stat'ed before locking, so handshakes keep reading the old pair during
  // the file I/O. The exclusive lock is held only for the swap.
  auto pair = tlsLoadPair(certPath_, keyPath_);
  if (!pair) return fail(wrap("load TLS pair", pair.error()));
  KVX_ASSIGN(timespec certMod, tlsModTime(certPath_));
  KVX_ASSIGN(timespec keyMod, tlsModTime(keyPath_));
  std::unique_lock lock(mu_);
  cert_ = std::move(*pair);
  certMod_ = certMod;
  keyMod_ = keyMod;
  return {};
}

std::shared_ptr<const CertPair> CertReloader::GetCertificate() {
  std::shared_ptr<const CertPair> current;
  timespec certMod, keyMod;
  {
    // Copies under the shared lock so concurrent handshakes do not block each other, and the stat
    // calls below run unlocked.
    std::shared_lock lock(mu_);
    current = cert_;
    certMod = certMod_;
    keyMod = keyMod_;
  }
  auto certNow = tlsModTime(certPath_);
  auto keyNow = tlsModTime(keyPath_);
  // A file that cannot be stat'ed, for example while it is being replaced, keeps the current pair.
  if (!certNow || !keyNow) return current;
  if (tlsSameTime(*certNow, certMod) && tlsSameTime(*keyNow, keyMod)) return current;
  if (!reload()) return current;
  // Reads cert_ again because reload has just stored the new pair there.
  std::shared_lock lock(mu_);
  return cert_;
}

bool CertReloader::applyTo(SSL* ssl, const CertPair& pair) {
  if (SSL_use_certificate(ssl, pair.leaf) != 1) return false;
  if (SSL_use_PrivateKey(ssl, pair.key) != 1) return false;
  if (SSL_set1_chain(ssl, pair.chain) != 1) return false;
  return true;
}

TlsConfig::~TlsConfig() {
  // ctx_ is freed here, before the reloader_ member is destroyed, so the callback's pointer to the
  // reloader is valid for the whole life of the context.
  if (ctx_ != nullptr) SSL_CTX_free(ctx_);
}

Result<std::unique_ptr<TlsConfig>> SetupHardenedTLS(const std::string& certPath, const std::string& keyPath) {
  KVX_ASSIGN(std::shared_ptr<CertReloader> reloader, CertReloader::newCertReloader(certPath, keyPath));
  std::unique_ptr<TlsConfig> cfg(new TlsConfig());
  cfg->reloader_ = std::move(reloader);
  cfg->ctx_ = SSL_CTX_new(TLS_server_method());
  if (cfg->ctx_ == nullptr) return fail(Error("tls: " + tlsOpensslError()));
  SSL_CTX* ctx = cfg->ctx_;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // The list governs TLS 1.2 suites only; OpenSSL sets TLS 1.3 suites through a separate call. A
  // failure return destroys cfg, which frees ctx_.
  if (SSL_CTX_set_cipher_list(ctx, kTlsCipherList) != 1) return fail(Error("tls: " + tlsOpensslError()));
  SSL_CTX_set_options(ctx, SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
  // Partial writes let SSL_write report each piece sent, and the moving-buffer mode lets a retried
  // write pass the same data from a different address.
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL_CTX_set_cert_cb(ctx, tlsCertCallback, cfg->reloader_.get());
  return cfg;
}

}  // namespace korvex
