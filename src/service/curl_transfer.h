// One libcurl transfer: its easy handle, header list and error text, released together however
// the transfer ends.
#pragma once

#include <curl/curl.h>

#include <string>

#include "base/error.h"

namespace korvex {

class CurlTransfer {
 public:
  CurlTransfer() : curl_(curl_easy_init()) {}
  ~CurlTransfer() {
    curl_slist_free_all(headers_);
    curl_easy_cleanup(curl_);
  }
  CurlTransfer(const CurlTransfer&) = delete;
  CurlTransfer& operator=(const CurlTransfer&) = delete;

  // Null when curl could not make a handle.
  CURL* handle() const { return curl_; }

  // A header line as curl takes it ("Name: value"; "Name:" drops a header curl would add).
  void addHeader(const std::string& line) { headers_ = curl_slist_append(headers_, line.c_str()); }

  // Runs the transfer with the headers added so far. A failure reads curl's own detailed message
  // where it wrote one, else the text of its error code.
  Status perform() {
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, errbuf_);
    const CURLcode rc = curl_easy_perform(curl_);
    if (rc == CURLE_OK) return {};
    return fail(Error(errbuf_[0] != '\0' ? std::string(errbuf_) : std::string(curl_easy_strerror(rc))));
  }

 private:
  CURL* curl_;
  curl_slist* headers_ = nullptr;
  char errbuf_[CURL_ERROR_SIZE] = {};
};

}  // namespace korvex
