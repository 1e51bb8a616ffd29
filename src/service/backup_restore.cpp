// Restoring a backup file into a database file.
//
// The content is written to a new private file beside the destination and renamed over it only
// once the copy is complete: every byte written and synced and, for a compressed backup, every
// gzip member's checksum and length verified. Any failure before that leaves the destination
// exactly as it was and removes the new file.
//
// The old write-ahead log goes before the rename, and the removal is made durable first: a crash
// between the two steps leaves the old page file without its log (work that was never
// checkpointed is lost, but that file was being replaced anyway), never the new page file with
// the old log, whose replay would write the old database's pages into the restored one.
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>

#include "base/file_lock.h"
#include "base/random_id.h"
#include "service/backup.h"

namespace korvex {
namespace {

constexpr size_t kRestoreChunk = 256 * 1024;
constexpr size_t kRestoreGzipHeaderLen = 10;

// Reads until `buf` holds at least `want` bytes or the file ends; returns how many it holds.
Result<size_t> restoreReadAtLeast(int fd, std::string& buf, size_t want, std::string_view path) {
  size_t have = 0;
  while (have < want) {
    ssize_t n = ::read(fd, buf.data() + have, buf.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(sysError("read", path, errno));
    }
    if (n == 0) break;
    have += size_t(n);
  }
  return have;
}

Error restoreInflateError(const z_stream& z, int rc) {
  std::string_view msg = z.msg != nullptr ? z.msg : "";
  if (msg == "incorrect header check" || msg == "unknown compression method") return Error("gzip: invalid header");
  if (msg == "incorrect data check" || msg == "incorrect length check") return Error("gzip: invalid checksum");
  if (rc == Z_MEM_ERROR) return Error("gzip: out of memory");
  return errorf("flate: corrupt input ({})", msg.empty() ? "zlib error" : msg);
}

// Inflates every gzip member from `fd` into `sink`; `in` already holds the first `have` bytes,
// whose header was checked by the caller. A stream that stops short is "unexpected EOF".
Status restoreGunzip(int fd, std::string& in, size_t have, const ByteSink& sink, std::string_view path) {
  z_stream z{};
  if (int rc = inflateInit2(&z, 16 + MAX_WBITS); rc != Z_OK) return fail(restoreInflateError(z, rc));
  struct EndInflate {
    z_stream& z;
    ~EndInflate() { inflateEnd(&z); }
  } endInflate{z};

  std::string out(kRestoreChunk, '\0');
  z.next_in = reinterpret_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(have);
  bool eof = false;
  bool memberEnded = false;
  bool outputFull = false;  // the last call filled the output: more may come without input
  for (;;) {
    if (z.avail_in == 0 && !eof) {
      ssize_t n = ::read(fd, in.data(), in.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(sysError("read", path, errno));
      }
      eof = n == 0;
      z.next_in = reinterpret_cast<Bytef*>(in.data());
      z.avail_in = static_cast<uInt>(n);
    }
    if (memberEnded) {
      if (z.avail_in == 0) {
        if (eof) return {};
        continue;
      }
      // More bytes after a member: they must be another whole gzip member.
      inflateReset(&z);
      memberEnded = false;
    }
    if (z.avail_in == 0 && eof && !outputFull) return fail(Error("unexpected EOF"));

    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    int rc = inflate(&z, Z_NO_FLUSH);
    size_t produced = out.size() - z.avail_out;
    outputFull = z.avail_out == 0;
    if (produced > 0) KVX_TRY(sink(std::string_view(out.data(), produced)));
    if (rc == Z_STREAM_END) {
      memberEnded = true;
    } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
      return fail(restoreInflateError(z, rc));
    }
  }
}

std::string restoreTempPath(const std::string& dest) {
  std::string dir = backupDirOf(dest);
  size_t slash = dest.find_last_of('/');
  std::string base = slash == std::string::npos ? dest : dest.substr(slash + 1);
  return backupJoin(dir, "." + base + ".restore-" + randomHex(8) + ".tmp");
}

}  // namespace

Status RestoreBackup(const std::string& source, const std::string& dest) {
  auto src = openForReading(source);
  if (!src) return fail(wrap("open backup", src.error()));

  const bool compressed = source.ends_with(".gz");
  std::string in(kRestoreChunk, '\0');
  size_t have = 0;
  if (compressed) {
    // The header is checked before anything is created, so a file that is not gzip at all is
    // reported as such.
    auto got = restoreReadAtLeast(src->get(), in, kRestoreGzipHeaderLen, source);
    if (!got) return fail(wrap("decompress", got.error()));
    have = *got;
    if (have == 0) return fail(wrap("decompress", Error("EOF", Code::EndOfFile)));
    if (have < kRestoreGzipHeaderLen) return fail(wrap("decompress", Error("unexpected EOF")));
    if (uint8_t(in[0]) != 0x1f || uint8_t(in[1]) != 0x8b || in[2] != 8) {
      return fail(wrap("decompress", Error("gzip: invalid header")));
    }
  }

  // Whoever holds the lock has the database open and would keep using the old file (and write
  // its log) after the rename: such a destination is refused, and nobody can open it meanwhile.
  auto lock = FileLock::Acquire(dest + ".lock");
  if (!lock) return fail(wrap("lock dest", lock.error()));  // released (and removed) on return

  // Beside the destination, so that the final rename stays within one file system.
  std::string tmpPath;
  Result<BackupFd> out = fail(Error("no name tried"));
  for (int attempt = 0; attempt < 100; ++attempt) {
    tmpPath = restoreTempPath(dest);
    bool taken = false;
    out = createPrivateFile(tmpPath, &taken);
    if (out || !taken) break;
  }
  if (!out) return fail(wrap("create dest", out.error()));
  auto discard = [&](Error err) -> Status {
    (void)out->close(tmpPath);
    ::unlink(tmpPath.c_str());
    return fail(std::move(err));
  };

  ByteSink sink = fdSink(out->get(), tmpPath);
  Status copied = compressed ? restoreGunzip(src->get(), in, have, sink, source) : copyFdToSink(src->get(), sink);
  if (!copied) return discard(wrap("copy", copied.error()));
  if (auto closed = syncAndClose(*out, tmpPath); !closed) return discard(wrap("close dest", closed.error()));
  const std::string walPath = dest + ".wal";
  if (::unlink(walPath.c_str()) != 0 && errno != ENOENT) {
    return discard(wrap("remove old log", sysError("remove", walPath, errno)));
  }
  if (auto synced = syncDir(backupDirOf(dest)); !synced) return discard(wrap("sync dest folder", synced.error()));
  if (::rename(tmpPath.c_str(), dest.c_str()) != 0) {
    return discard(wrap("replace dest", sysError("rename", tmpPath, errno)));
  }
  // The rename itself must survive a crash, or the old file could come back.
  if (auto synced = syncDir(backupDirOf(dest)); !synced) return fail(wrap("sync dest folder", synced.error()));
  return {};
}

}  // namespace korvex
