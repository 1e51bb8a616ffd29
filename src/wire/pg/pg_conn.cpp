/*
 * Frames PostgreSQL messages on one connection. readMsg reads the 5-byte header, checks the length
 * against maxBody, then reads the body. writeMsg and the send helpers only append to the stream's
 * write buffer, and nothing leaves until flush().
 */
#include "wire/pg/pg_conn.h"

#include <fmt/format.h>

namespace korvex::pgwire {

// Two's complement values go out unchanged: putInt16 of -1 appends 0xFF 0xFF.
void putInt16(std::string& out, int16_t v) {
  const auto u = static_cast<uint16_t>(v);
  out.push_back(static_cast<char>(u >> 8));
  out.push_back(static_cast<char>(u & 0xff));
}

void putInt32(std::string& out, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((u >> shift) & 0xff));
}

int32_t getInt32(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<int32_t>((uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]));
}

namespace {

Error readFailure(tcp::IoStatus st) {
  switch (st) {
    case tcp::IoStatus::Eof: return Error("EOF", Code::EndOfFile);
    case tcp::IoStatus::Timeout: return Error("read timed out");
    case tcp::IoStatus::Shutdown: return Error("server stopping");
    default: return Error("read failed");
  }
}

}  // namespace

Result<PgMessage> PgConn::readMsg(uint32_t maxBody, tcp::Clock::time_point deadline) {
  std::string head;
  // The header is the type byte followed by the Int32 length.
  if (tcp::IoStatus st = stream.readExact(head, 5, deadline); st != tcp::IoStatus::Ok) return fail(readFailure(st));
  const int32_t length = getInt32(head.data() + 1);
  // The length counts its own 4 bytes: 4 means an empty body, 10 means 6 body bytes, and the body
  // size is checked against maxBody before any of it is read.
  if (length < 4 || static_cast<uint32_t>(length) - 4 > maxBody) return fail(errorf("bad message length {}", length));
  PgMessage msg;
  msg.type = head[0];
  if (tcp::IoStatus st = stream.readExact(msg.body, static_cast<size_t>(length) - 4, deadline);
      st != tcp::IoStatus::Ok) {
    return fail(readFailure(st));
  }
  return msg;
}

void PgConn::writeMsg(char type, std::string_view body) {
  std::string& out = stream.out();
  out.push_back(type);
  // The length covers itself and the body but not the type byte.
  putInt32(out, static_cast<int32_t>(body.size() + 4));
  out.append(body);
}

void PgConn::sendError(std::string_view code, std::string_view message) {
  std::string body;
  // Each field is a code letter followed by a NUL-terminated string, and one more NUL ends the
  // list.
  body.append("SERROR").push_back('\0');
  body.push_back('C');
  body.append(code).push_back('\0');
  body.push_back('M');
  body.append(message).push_back('\0');
  body.push_back('\0');
  writeMsg('E', body);
}

void PgConn::sendParameterStatus(std::string_view name, std::string_view value) {
  std::string body;
  body.append(name).push_back('\0');
  body.append(value).push_back('\0');
  writeMsg('S', body);
}

}  // namespace korvex::pgwire
