/*
 * Runs HTTP exchanges with a peer server over libcurl. checkPeerAddress decides which base URLs
 * may carry a password. PeerClient keeps a curl share of connections and DNS answers that all its
 * exchanges reuse. stream configures one easy handle per request and lets curl's callbacks feed a
 * PeerTransfer, which hands the head to the caller once, before the body streams.
 */
#include "service/peer_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <array>
#include <mutex>

#include "base/text/ascii.h"
#include "base/text/trim.h"
#include "service/curl_transfer.h"

namespace korvex {
namespace {

void peerGlobalInit() {
  static std::once_flag once;
  // curl_global_init must run before any handle or share is made; call_once keeps concurrent first
  // callers from running it twice.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool peerIsLoopbackHost(std::string host) {
  if (equalFoldAscii(host, "localhost")) return true;
  // A bracketed IPv6 literal is unwrapped so that inet_pton can parse it.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  unsigned char addr[16];
  if (inet_pton(AF_INET, host.c_str(), addr) == 1) return addr[0] == 127;
  if (inet_pton(AF_INET6, host.c_str(), addr) == 1) {
    static constexpr unsigned char kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::equal(addr, addr + 16, kLoopback6);
  }
  return false;
}

// What one exchange collects while curl runs it.
struct PeerTransfer {
  const std::function<bool(const PeerAnswerHead&)>* onHead = nullptr;
  const std::function<bool(std::string_view)>* onBody = nullptr;
  PeerAnswerHead head;
  bool headDelivered = false;
  // Set from onHead's answer; when false, later body chunks are consumed and dropped.
  bool keepBody = true;

  void deliverHead() {
    if (headDelivered) return;
    headDelivered = true;
    keepBody = (*onHead)(head);
  }
};

size_t peerHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<PeerTransfer*>(user);
  const size_t n = size * count;
  std::string_view line = trimAsciiSpace(std::string_view(data, n));
  if (line.starts_with("HTTP/")) {
    // A new status line: an interim answer's headers are forgotten.
    t->head = PeerAnswerHead{};
    size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      int status = 0;
      // Reads the three characters after the first space: "HTTP/1.1 404 Not Found" gives 404, and
      // any non-digit resets the sum to 0.
      for (char c : line.substr(sp + 1, 3)) status = isAsciiDigit(c) ? status * 10 + (c - '0') : 0;
      t->head.status = status;
    }
    return n;
  }
  size_t colon = line.find(':');
  // The blank line that ends the headers has no colon and is skipped; returning n tells curl that
  // every byte was taken.
  if (colon == std::string_view::npos) return n;
  std::string_view name = line.substr(0, colon);
  std::string_view value = trimAsciiSpace(line.substr(colon + 1));
  if (equalFoldAscii(name, "Content-Type")) t->head.contentType = value;
  if (equalFoldAscii(name, "Content-Disposition")) t->head.contentDisposition = value;
  return n;
}

size_t peerBodyChunk(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<PeerTransfer*>(user);
  const size_t n = size * count;
  t->deliverHead();
  if (!t->keepBody) return n;
  // Returning less than n makes curl stop the transfer with a write error, which is how a false
  // from onBody aborts it.
  return (*t->onBody)(std::string_view(data, n)) ? n : 0;
}

}  // namespace

Status checkPeerAddress(std::string_view baseURL) {
  if (baseURL.starts_with("https://")) return {};
  peerGlobalInit();
  CURLU* h = curl_url();
  if (h == nullptr) return fail(Error("out of memory"));
  std::string host;
  if (curl_url_set(h, CURLUPART_URL, std::string(baseURL).c_str(), 0) == CURLUE_OK) {
    char* value = nullptr;
    if (curl_url_get(h, CURLUPART_HOST, &value, 0) == CURLUE_OK) {
      // A URL curl cannot parse leaves host empty, which the loopback test rejects, so the URL is
      // refused.
      host = value;
      curl_free(value);
    }
  }
  curl_url_cleanup(h);
  if (baseURL.starts_with("http://") && peerIsLoopbackHost(host)) return {};
  return fail(Error("пароль передаётся только по https:// — адрес http:// допустим лишь для сервера на этой же "
                    "машине (127.0.0.1, ::1, localhost)"));
}

// The connection cache the exchanges of one client share; curl asks for a lock around each use.
struct PeerClient::Shared {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks[static_cast<size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Shared*>(user)->locks[static_cast<size_t>(data)].unlock();
  }
};

PeerClient::PeerClient() : shared_(std::make_unique<Shared>()) {
  peerGlobalInit();
  shared_->share = curl_share_init();
  if (shared_->share != nullptr) {
    curl_share_setopt(shared_->share, CURLSHOPT_LOCKFUNC, &Shared::lock);
    curl_share_setopt(shared_->share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
    // The Shared object is on the heap and owned by the client, so this pointer lives as long as
    // the share.
    curl_share_setopt(shared_->share, CURLSHOPT_USERDATA, shared_.get());
    curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }
}

PeerClient::~PeerClient() {
  if (shared_->share != nullptr) curl_share_cleanup(shared_->share);
}

Status PeerClient::stream(const PeerRequest& request, const std::function<bool(const PeerAnswerHead&)>& onHead,
                          const std::function<bool(std::string_view)>& onBody) {
  CurlTransfer http;
  CURL* curl = http.handle();
  if (curl == nullptr) return fail(Error("cannot create an HTTP client"));

  bool hasContentType = false;
  for (const auto& [name, value] : request.headers) {
    hasContentType = hasContentType || equalFoldAscii(name, "Content-Type");
    http.addHeader(name + ": " + value);
  }
  // Only the headers asked for: no content type of curl's own, no 100-continue round, no Accept.
  if (!hasContentType) http.addHeader("Content-Type:");
  http.addHeader("Expect:");
  http.addHeader("Accept:");

  PeerTransfer transfer;
  transfer.onHead = &onHead;
  transfer.onBody = &onBody;
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // NOSIGNAL keeps curl from using signals for timeouts when several threads run transfers.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(kPeerTimeout.count()));
  if (shared_->share != nullptr) curl_easy_setopt(curl, CURLOPT_SHARE, shared_->share);
  if (request.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET" || !request.body.empty()) {
    // POSTFIELDS switches the method to POST and sends the body, even an empty one for DELETE; the
    // custom request below then sets the real verb back.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  if (request.method != "GET" && request.method != "HEAD" && request.method != "POST") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "GET" && !request.body.empty()) {
    // A GET with a body was switched to POST by POSTFIELDS, so the verb is set back to GET.
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "GET");
  }
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, peerHeaderLine);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, peerBodyChunk);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);

  KVX_TRY(http.perform());
  // Answers with no body, such as HEAD or 204, never call peerBodyChunk, so the head is delivered
  // here; after a body it was already delivered and this does nothing.
  transfer.deliverHead();
  return {};
}

Result<PeerAnswer> PeerClient::exchange(const PeerRequest& request) {
  // Keeps the whole body in memory, unlike stream, which hands out chunks as they arrive.
  PeerAnswer answer;
  KVX_TRY(stream(
      request,
      [&answer](const PeerAnswerHead& head) {
        answer.head = head;
        return true;
      },
      [&answer](std::string_view chunk) {
        answer.body.append(chunk);
        return true;
      }));
  return answer;
}

}  // namespace korvex
