// The streamed multipart reader agrees with the whole-body parser on every body, whatever the
// sizes of the pieces the body arrives in, and refuses what that parser refuses.
#include <algorithm>

#include <gtest/gtest.h>

#include "api/multipart_file.h"
#include "net/http/multipart.h"

namespace korvex {
namespace {

// Hands out at most `piece` bytes per read, as a slow network does.
class PieceBody : public http::BodyReader {
 public:
  // A read of 0 bytes, once pos_ reaches the end, is how the reader sees end of input.
  PieceBody(std::string data, size_t piece) : data_(std::move(data)), piece_(piece) {}
  Result<size_t> read(std::span<char> buf) override {
    // For example, with 10 bytes of data, a 7-byte piece and a 4096-byte buffer, the reads return
    // 7, then 3, then 0.
    const size_t n = std::min({buf.size(), piece_, data_.size() - pos_});
    std::copy_n(data_.data() + pos_, n, buf.data());
    pos_ += n;
    return n;
  }

 private:
  std::string data_;
  size_t piece_;
  size_t pos_ = 0;
};

// Streams the "dbfile" part through the reader with boundary XyZ and joins everything the sink
// receives. The reported size must equal the number of bytes the sink actually got.
Result<std::string> streamed(const std::string& body, size_t piece, std::string* filename = nullptr) {
  PieceBody reader(body, piece);
  std::string out;
  size_t pieces = 0;
  auto got = streamMultipartFile(reader, "XyZ", "dbfile", [&](std::string_view data) {
    out += data;
    ++pieces;
    return Status{};
  });
  // The reader's error is passed through unchanged, so the tests compare its exact message.
  if (!got) return fail(got.error());
  EXPECT_EQ(got->size, static_cast<int64_t>(out.size()));
  if (filename) *filename = got->filename;
  return out;
}

// What the whole-body parser finds in the first "dbfile" part with a file name.
std::optional<std::string> wholeBody(const std::string& body) {
  // Serves as the reference: it takes the first part named "dbfile" that has a file name, skipping
  // a "dbfile" part without one, as the streaming reader must.
  auto parts = http::parseMultipart(body, "XyZ");
  if (!parts) return std::nullopt;
  for (const auto& p : *parts) {
    if (p.name == "dbfile" && !p.filename.empty()) return p.data;
  }
  return std::nullopt;
}

// Builds one file part followed by the closing delimiter. The line ending is a parameter so that
// bare "\n" bodies can be tested too.
std::string filePart(std::string_view content, std::string_view eol = "\r\n") {
  std::string e(eol);
  return "--XyZ" + e + "Content-Disposition: form-data; name=\"dbfile\"; filename=\"a.kvx\"" + e +
         "Content-Type: application/octet-stream" + e + e + std::string(content) + e + "--XyZ--" + e;
}

TEST(MultipartFile, StreamsWhatTheWholeBodyParserReads) {
  std::string big;
  // Repeats lines until the text passes 300 << 10 = 307200 bytes. Each line holds
  // "--XyZ-not-a-delimiter" and a trailing "--Xy", so the reader keeps meeting near-delimiters
  // that are split across reads of every size tried below.
  for (int i = 0; big.size() < (300 << 10); ++i) big += "row " + std::to_string(i) + "\r\n--XyZ-not-a-delimiter\n--Xy";
  const std::string cases[] = {
      filePart("hello"),
      filePart("hello", "\n"),
      filePart(""),
      filePart("ends in a break\r\n"),
      filePart("--XyZX is a longer boundary\r\n--XyZ\tx\r\nstill data"),
      filePart(big),
      // A preamble, a plain value and another file before the one asked for.
      "preamble line\r\n--XyZ\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nvalue\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"other\"; filename=\"o.bin\"\r\n\r\n--XyZ-ish\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"dbfile\"\r\n\r\nnot a file\r\n" +
          filePart("the file"),
      // Padding after a delimiter and a closing delimiter without a line break.
      "--XyZ  \r\nContent-Disposition: form-data; name=\"dbfile\"; filename=\"x\"\r\n\r\nabc\r\n--XyZ--",
  };
  for (const std::string& body : cases) {
    std::optional<std::string> expected = wholeBody(body);
    // The reference parser must accept every body; otherwise the comparison would prove nothing.
    ASSERT_TRUE(expected.has_value()) << body.substr(0, 200);
    // Piece sizes run from 1 byte, where every delimiter is split, up to 1 MiB, where the whole
    // body arrives in one read.
    for (size_t piece : {size_t(1), size_t(7), size_t(4096), size_t(1) << 20}) {
      Result<std::string> got = streamed(body, piece);
      ASSERT_TRUE(got.has_value()) << got.error().message() << " piece " << piece << ": " << body.substr(0, 200);
      EXPECT_EQ(*got, *expected) << "piece " << piece << ": " << body.substr(0, 200);
    }
  }
}

TEST(MultipartFile, RefusesWhatIsNotAWholeFile) {
  const std::pair<std::string, std::string> cases[] = {
      {filePart("cut off").substr(0, 90), "multipart: NextPart: EOF"},
      {"--XyZ\r\nContent-Disposition: form-data; name=\"dbfile\"; filename=\"a\"\r\n\r\nno closing", "multipart: NextPart: EOF"},
      {"--XyZ\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nv\r\n--XyZ--\r\n", "http: no such file"},
      {"--XyZ--\r\n", "http: no such file"},
      {"no delimiter at all", "multipart: NextPart: EOF"},
      {"--XyZ\r\nbroken header\r\n\r\nv\r\n--XyZ--\r\n", "multipart: malformed MIME header line: broken header"},
  };
  for (const auto& [body, message] : cases) {
    // Each refusal is checked both one byte at a time and in a single read, and must give the same
    // message either way.
    for (size_t piece : {size_t(1), size_t(1) << 20}) {
      Result<std::string> got = streamed(body, piece);
      ASSERT_FALSE(got.has_value()) << body;
      EXPECT_EQ(got.error().message(), message) << body;
    }
  }
}

TEST(MultipartFile, ReportsTheClientsFileNameAndStopsOnSinkFailure) {
  // In the C++ source the file name is written with "\\\\", so the header carries a doubled
  // backslash. The reader reports a single backslash, "C:\data\sales.kvx", which shows that the
  // quoted value is unescaped.
  const std::string body =
      "--XyZ\r\nContent-Disposition: form-data; name=\"dbfile\"; filename=\"C:\\\\data\\\\sales.kvx\"\r\n\r\n" +
      std::string(200000, 'x') + "\r\n--XyZ--\r\n";
  std::string name;
  ASSERT_TRUE(streamed(body, 4096, &name).has_value());
  EXPECT_EQ(name, "C:\\data\\sales.kvx");

  // The 200000 bytes arrive in 4096-byte reads and reach the sink in several calls. The second
  // call fails, and the reader stops at once and returns that error unchanged, so there is no
  // third call.
  PieceBody reader(body, 4096);
  int calls = 0;
  auto got = streamMultipartFile(reader, "XyZ", "dbfile", [&](std::string_view) {
    return ++calls == 2 ? fail(Error("disk full")) : Status{};
  });
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "disk full");
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace korvex
