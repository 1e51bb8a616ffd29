// A response writer that records what a handler sent, with the rules of the real one that
// handlers depend on: the first status wins and the headers are taken as of that moment.
#pragma once

#include <string>

#include "net/http/http.h"
#include "app/server.h"

namespace korvex::testing {

class RecordingResponse : public http::Response {
 public:
  http::Headers& header() override { return live_; }
  void writeHeader(int status) override {
    if (status_ != 0) return;
    status_ = status;
    sent_ = live_;
  }
  Status write(std::string_view data) override {
    if (status_ == 0) writeHeader(200);
    body += data;
    return {};
  }
  Status flush() override {
    if (status_ == 0) writeHeader(200);
    ++flushes;
    return {};
  }
  void closeAfterReply() override { closing = true; }

  int status() const { return status_ == 0 ? 200 : status_; }
  // The headers the client would see.
  const http::Headers& sentHeaders() const { return status_ == 0 ? live_ : sent_; }
  std::string_view sent(std::string_view name) const { return sentHeaders().get(name); }

  std::string body;
  int flushes = 0;
  bool closing = false;

 private:
  http::Headers live_;
  http::Headers sent_;
  int status_ = 0;
};

// A request from `peer` ("127.0.0.1:5000") for `target` ("/api/x?y=1") with Host `host`.
inline http::Request makeRequest(std::string method, std::string target,
                                 std::string peer = "127.0.0.1:50000", std::string host = "localhost:8080") {
  http::Request r;
  r.method = std::move(method);
  r.target = target;
  size_t q = target.find('?');
  r.path = target.substr(0, q);
  if (q != std::string::npos) r.rawQuery = target.substr(q + 1);
  r.remoteAddr = std::move(peer);
  r.host = host;
  r.header.set("Host", host);
  return r;
}

}  // namespace korvex::testing
