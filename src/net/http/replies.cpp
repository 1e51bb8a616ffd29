/*
 * Encodes HTTP API replies as JSON into a string buffer and writes the buffer in one call.
 * writeJSON and jsonResp drop the whole body when the writer reports a failure. writeErr sets its
 * status first and always writes its fixed object.
 */
#include "net/http/replies.h"

namespace korvex {

void writeJSON(http::Response& w, const JsonEncoder& value) {
  w.header().set("Content-Type", "application/json");
  std::string body;
  JsonWriter jw(body);
  if (value) {
    value(jw);
  } else {
    jw.null();
  }
  // On an encoding failure nothing is written. Content-Type is already set, so the response
  // carries that header and an empty body.
  if (!jw.ok()) return;
  body.push_back('\n');
  (void)w.write(body);
}

void writeErr(http::Response& w, int status, std::string_view message) {
  w.header().set("Content-Type", "application/json");
  w.writeHeader(status);
  std::string body;
  JsonWriter jw(body);
  jw.beginObject();
  jw.key("error");
  jw.string(message);
  jw.key("ok");
  jw.boolean(false);
  jw.endObject();
  body.push_back('\n');
  (void)w.write(body);
}

void jsonResp(http::Response& w, bool success, const JsonEncoder& data, std::string_view error,
              std::string_view query) {
  w.header().set("Content-Type", "application/json; charset=utf-8");
  if (!error.empty()) success = false;
  std::string body;
  JsonWriter jw(body);
  jw.beginObject();
  jw.key("success");
  jw.boolean(success);
  // An empty encoder leaves out the "data" key entirely, where writeJSON would write null instead.
  if (data) {
    jw.key("data");
    data(jw);
  }
  if (!error.empty()) {
    jw.key("error");
    jw.string(error);
  }
  if (!query.empty()) {
    jw.key("query");
    jw.string(query);
  }
  jw.endObject();
  if (!jw.ok()) return;
  body.push_back('\n');
  (void)w.write(body);
}

}  // namespace korvex
