/*
 * Turns request payloads into RpcRequest values and RpcReply values into length-prefixed frames.
 * parseRpcRequest walks the members of the JSON object and keeps the keys it knows. encodeRpcReply
 * reserves a four-byte header and appends the reply object after it through writeReplyObject. It
 * fills the header last with putFrameLength, so the length counts exactly the JSON bytes. When the
 * writer fails, or the JSON is longer than 32 bits can count, the buffer is cut back to the header
 * and a failure reply is written in its place.
 */
#include "rpc/rpc_frame.h"

#include <limits>

#include "base/json_read.h"
#include "base/text/ascii.h"

namespace korvex {

RpcReply RpcReply::text(std::string_view data) {
  // The view is copied into an owned string because the encoder runs later, when the caller's
  // buffer may be gone.
  return ok([data = std::string(data)](JsonWriter& w) { w.string(data); });
}

uint32_t rpcFrameLength(const unsigned char header[kRpcFrameHeader]) {
  // Bytes are read most significant first, so a header of 00 00 01 2C gives 300.
  return (uint32_t(header[0]) << 24) | (uint32_t(header[1]) << 16) | (uint32_t(header[2]) << 8) | uint32_t(header[3]);
}

Result<RpcRequest> parseRpcRequest(std::string_view payload) {
  KVX_ASSIGN(boost::json::value doc, parseJson(payload));
  RpcRequest out;
  // A payload that is just JSON null gives a request with an empty method and empty params.
  if (doc.is_null()) return out;
  if (!doc.is_object()) return fail(Error("request is not an object"));
  // Keys match without regard to case; when several spell one key, the last one counts.
  for (auto& member : doc.as_object()) {
    const std::string_view key(member.key().data(), member.key().size());
    boost::json::value& v = member.value();
    if (equalFoldAscii(key, "method")) {
      if (v.is_null()) continue;
      if (!v.is_string()) return fail(Error("method is not text"));
      out.method.assign(v.get_string().data(), v.get_string().size());
    } else if (equalFoldAscii(key, "params")) {
      if (v.is_null()) continue;
      if (!v.is_object()) return fail(Error("params is not an object"));
      // The object is moved out of the local document rather than copied, and the document is not
      // read again.
      out.params = std::move(v.get_object());
    } else if (equalFoldAscii(key, "token")) {
      // Only the type of the token is checked; its value is never stored in the request.
      if (!v.is_null() && !v.is_string()) return fail(Error("token is not text"));
    }
  }
  return out;
}

namespace {

// Appends the reply object; on a writer error `out` is left holding a partial text.
Status writeReplyObject(std::string& out, const RpcReply& reply) {
  JsonWriter w(out);
  w.beginObject();
  w.key("success");
  w.boolean(reply.success);
  if (reply.data) {
    w.key("data");
    reply.data(w);
  }
  if (!reply.error.empty()) {
    w.key("error");
    w.string(reply.error);
  }
  w.endObject();
  return w.status();
}

void putFrameLength(std::string& frame) {
  // encodeRpcReply has already replaced any payload longer than uint32_t can count, so this cast
  // loses no bytes.
  const auto n = static_cast<uint32_t>(frame.size() - kRpcFrameHeader);
  frame[0] = static_cast<char>(n >> 24);
  frame[1] = static_cast<char>(n >> 16);
  frame[2] = static_cast<char>(n >> 8);
  frame[3] = static_cast<char>(n);
}

}  // namespace

std::string encodeRpcReply(const RpcReply& reply) {
  // These four placeholder bytes are overwritten by putFrameLength once the JSON length is known.
  std::string frame(kRpcFrameHeader, '\0');
  if (Status written = writeReplyObject(frame, reply); !written) {
    // The writer refused a value: the reply says which, in place of the result.
    frame.resize(kRpcFrameHeader);
    (void)writeReplyObject(frame, RpcReply::failure(written.error().message()));
  } else if (frame.size() - kRpcFrameHeader > std::numeric_limits<uint32_t>::max()) {
    const size_t bytes = frame.size() - kRpcFrameHeader;
    frame.resize(kRpcFrameHeader);
    (void)writeReplyObject(frame, RpcReply::failure(fmt::format("reply too large for one frame: {} bytes", bytes)));
  }
  // This runs after every branch, so a replacement failure reply also gets its own true length.
  putFrameLength(frame);
  return frame;
}

std::string rpcPayloadTooLargeFrame(uint64_t announced, uint32_t max) {
  return encodeRpcReply(RpcReply::failure(fmt::format("payload too large: {} bytes (max {})", announced, max)));
}

}  // namespace korvex
