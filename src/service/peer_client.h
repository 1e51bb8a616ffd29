// HTTP calls to another instance of this server (a remote database's peer), over libcurl.
//
// One client per peer link: its exchanges share a connection cache, so forwarded requests reuse
// their connections, and several threads may use one client at once. Every exchange is limited to
// 30 seconds as a whole (connect, send, the answer's headers and body) and is not cancelled by the
// client that caused it going away. TLS certificates are verified as the system's defaults say;
// redirects are not followed.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace korvex {

inline constexpr std::chrono::seconds kPeerTimeout{30};

struct PeerRequest {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// The parts of a peer's answer that callers use or relay.
struct PeerAnswerHead {
  int status = 0;
  std::string contentType;
  std::string contentDisposition;
};

struct PeerAnswer {
  PeerAnswerHead head;
  std::string body;
};

// Whether a password may be sent to the peer at `baseURL`: over https, or over plain http only to
// this machine (127.0.0.0/8, ::1, localhost), where nobody can listen in on the way.
Status checkPeerAddress(std::string_view baseURL);

class PeerClient {
 public:
  PeerClient();
  ~PeerClient();
  PeerClient(const PeerClient&) = delete;
  PeerClient& operator=(const PeerClient&) = delete;

  // One exchange with the whole answer in memory. A transport failure (no connection, time-out,
  // TLS) is the error; any HTTP status is an answer.
  Result<PeerAnswer> exchange(const PeerRequest& request);

  // One exchange whose answer is passed on as it arrives: `onHead` once, before the first chunk
  // of the body (or at the end when there is none); it returns false to drop the body. `onBody`
  // gets each chunk and returns false to stop the transfer. A failure after `onHead` ran (the
  // time-out cutting a long body) is still returned.
  Status stream(const PeerRequest& request, const std::function<bool(const PeerAnswerHead&)>& onHead,
                const std::function<bool(std::string_view)>& onBody);

 private:
  struct Shared;
  std::unique_ptr<Shared> shared_;
};

}  // namespace korvex
