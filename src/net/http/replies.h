// The two JSON reply forms of the HTTP API.
//
// The envelope {"success":…,"data":…,"error":…,"query":…} (jsonResp; jsonErr of Server adds the
// error log) is what most endpoints answer. The plain form (writeJSON / writeErr) is any JSON value
// as the whole body, and {"error":…,"ok":false} under an error status.
//
// Values are written by an encoder function so that large results stream into the buffer without
// building a document first. The whole body is encoded before anything is sent: a value that cannot
// be encoded (a NaN, say) leaves the body empty rather than half-written.
#pragma once

#include <functional>
#include <string_view>

#include "base/json_writer.h"
#include "net/http/http.h"

namespace korvex {


// Content-Type "application/json", the encoded value and a line feed; no status of its own.
void writeJSON(http::Response& w, const JsonEncoder& value);

// Content-Type "application/json", the status, {"error":message,"ok":false} and a line feed.
void writeErr(http::Response& w, int status, std::string_view message);

// The envelope with Content-Type "application/json; charset=utf-8". `data` may be empty (absent);
// a non-empty error forces success to false. No status of its own.
void jsonResp(http::Response& w, bool success, const JsonEncoder& data, std::string_view error,
              std::string_view query);

}  // namespace korvex
