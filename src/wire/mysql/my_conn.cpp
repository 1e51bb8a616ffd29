/*
 * Frames MySQL packets over the connection's stream: readPacket joins the chunks of one payload
 * and writePacket splits a payload into them, both keeping the shared `seq` in step so the next
 * packet written follows the last one read. rollbackOpenTransaction ends an open transaction
 * through the session's own ROLLBACK handling.
 */
#include "wire/mysql/my_conn.h"

#include <algorithm>

namespace korvex::mywire {
namespace {

Error readError(tcp::IoStatus st) {
  switch (st) {
    case tcp::IoStatus::Eof:
      return Error("EOF", Code::EndOfFile);
    case tcp::IoStatus::Timeout:
      return Error("read timed out");
    case tcp::IoStatus::Shutdown:
      return Error("server stopping");
    default:
      return Error("read failed");
  }
}

}  // namespace

Result<std::string> MyConn::readPacket(size_t maxPayload) {
  std::string payload;
  for (;;) {
    std::string head;
    if (tcp::IoStatus st = stream.readExact(head, 4, readDeadline); st != tcp::IoStatus::Ok) return fail(readError(st));
    const auto* h = reinterpret_cast<const unsigned char*>(head.data());
    const size_t length = size_t(h[0]) | (size_t(h[1]) << 8) | (size_t(h[2]) << 16);
    // The next id follows the last header read; the uint8_t cast wraps 255 to 0.
    seq = static_cast<uint8_t>(h[3] + 1);
    // The running total is checked before the chunk is read, so an oversized payload is never
    // read.
    if (payload.size() + length > maxPayload) return fail(Error("packet too large"));
    if (length > 0) {
      if (tcp::IoStatus st = stream.readExact(payload, length, readDeadline); st != tcp::IoStatus::Ok) return fail(readError(st));
    }
    // A chunk shorter than 0xFFFFFF ends the payload; a 0xFFFFFF-byte payload arrives as one full
    // chunk and then an empty one, whose zero length ends the loop.
    if (length < kMyMaxPacketChunk) return payload;
  }
}

void MyConn::rollbackOpenTransaction() {
  if (!session || !db.db || !session->inTransaction()) return;
  // The session answers ROLLBACK itself; the executors are never reached.
  const SessionExec exec = [](Database&, std::string_view) -> Result<StatementResult> {
    return fail(Error("ROLLBACK reached the executor"));
  };
  const SessionExecView execView = [](Database&, std::string_view, const ReadView*) -> Result<StatementResult> {
    return fail(Error("ROLLBACK reached the executor"));
  };
  (void)session->execDialect(*db.db, "ROLLBACK", exec, execView);
}

void MyConn::writePacket(std::string_view payload) {
  std::string& out = stream.out();
  for (;;) {
    // A payload of 0xFFFFFF + 5 bytes goes out as a full chunk with id n, then a 5-byte chunk with
    // id n+1.
    const size_t chunk = std::min(payload.size(), kMyMaxPacketChunk);
    out.push_back(static_cast<char>(chunk & 0xff));
    out.push_back(static_cast<char>((chunk >> 8) & 0xff));
    out.push_back(static_cast<char>((chunk >> 16) & 0xff));
    out.push_back(static_cast<char>(seq++));
    out.append(payload.substr(0, chunk));
    payload.remove_prefix(chunk);
    // A chunk of the full size says "more follows": a payload that ends on one gets an empty packet.
    if (chunk < kMyMaxPacketChunk) return;
  }
}

}  // namespace korvex::mywire
