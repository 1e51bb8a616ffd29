/*
 * Tests the S3 backup path: byte escaping and query canonicalisation, SigV4 signing checked
 * against fixed hash and signature vectors, endpoint, region and object-key resolution from a
 * BackupConfig, and whole backupDatabase uploads. S3StandIn listens on a loopback port and serves
 * one connection on its own thread, recording the request head and body. Tests read those only
 * after the client call has returned. S3UploadTest opens a fresh database per test and closes it
 * in TearDown. The upload tests compare what the server received with the page file on disk, and
 * they re-sign the received headers to confirm the Authorization value.
 */
#include "service/s3.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <thread>

#include "service/backup.h"
#include "support/civil_time.h"
#include "support/loopback_socket.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

using testing::civilTime;
using testing::CivilZone;

// Turns each byte into two lowercase hex digits, so raw HMAC output can be compared with hex
// strings; empty input gives an empty string.
std::string s3Hex(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
  return out;
}

// The two escapers differ only on '/': awsURLEscape encodes every byte outside A-Z, a-z, 0-9 and
// "-_.~", while awsURLEscapePath leaves every '/' as it is, including leading, doubled and
// trailing ones. Multi-byte characters are escaped byte by byte in uppercase hex.
TEST(S3EscapeTest, UnreservedBytesOnly) {
  struct Case {
    const char* in;
    const char* escaped;
    const char* path;
  };
  for (const Case& c : {Case{"daily/shop 1.kvx", "daily%2Fshop%201.kvx", "daily/shop%201.kvx"},
                        Case{"a-b_c.d~e", "a-b_c.d~e", "a-b_c.d~e"},
                        Case{"bucket/x", "bucket%2Fx", "bucket/x"},
                        Case{"й+=&?%", "%D0%B9%2B%3D%26%3F%25", "%D0%B9%2B%3D%26%3F%25"},
                        Case{"/lead//trail/", "%2Flead%2F%2Ftrail%2F", "/lead//trail/"}}) {
    EXPECT_EQ(awsURLEscape(c.in), c.escaped) << c.in;
    EXPECT_EQ(awsURLEscapePath(c.in), c.path) << c.in;
  }
}

// Names sort bytewise, so "B" comes before "uploads" and "x y". Repeated names keep their input
// order ("a=2" stays before "a=1"). A name without '=' gets an empty value. '+' becomes a space
// that is re-escaped as %20.
TEST(S3EscapeTest, CanonicalQuerySortsNamesButKeepsValueOrder) {
  EXPECT_EQ(canonicaliseQuery(parseQueryParams("a=2&b=1&a=1")), "a=2&a=1&b=1");
  EXPECT_EQ(canonicaliseQuery(parseQueryParams("")), "");
  EXPECT_EQ(canonicaliseQuery(parseQueryParams("x+y=a%2Fb&B=&uploads")), "B=&uploads=&x%20y=a%2Fb");
}

// The key derivation of AWS's published example (secret wJalr...EXAMPLEKEY, 20120215, us-east-1,
// iam), chained through hmacSHA256.
TEST(S3SignTest, SigningKeyMatchesPublishedExample) {
  // Each HMAC output becomes the key of the next step: date, region, service, then "aws4_request".
  // hmacSHA256 returns raw bytes, which is why every step goes through s3Hex.
  std::string key = hmacSHA256("AWS4wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "20120215");
  EXPECT_EQ(s3Hex(key), "969fbb94feb542b71ede6f87fe4d5fa29c789342b0f407474670f0c2489e0a0d");
  key = hmacSHA256(key, "us-east-1");
  EXPECT_EQ(s3Hex(key), "69daa0209cd9c5ff5c8ced464a696fd4252e981430b10e3d3fd8e2f197d7a70c");
  key = hmacSHA256(key, "iam");
  EXPECT_EQ(s3Hex(key), "f72cfd46f26bc4643f06a11eabb6c0ba18780c19a8da0c31ace671265e3c87fa");
  key = hmacSHA256(key, "aws4_request");
  EXPECT_EQ(s3Hex(key), "f4780e2d9f65fa895f9c67b32ce1baf0b0d8a43505a000a1a9e090d414db404d");
  // The SHA-256 of an empty payload; the suite cases below use it as the payload hash of requests
  // without a body.
  EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// The expected hash and signature were computed independently with `openssl dgst -sha256` and
// `openssl dgst -sha256 -mac HMAC` over the texts below.
TEST(S3SignTest, UploadSignatureMatchesIndependentComputation) {
  SigV4Request request;
  request.method = "PUT";
  request.host = "s3.eu-central-1.amazonaws.com";
  request.path = "/my-bucket/daily/shop%201.kvx";
  // The canonical request expects this header name lowercased and its value without the
  // surrounding spaces.
  request.setHeader("Content-Type", " application/octet-stream ");  // trimmed when signed
  request.setHeader("X-Amz-Content-Sha256", "UNSIGNED-PAYLOAD");
  request.setHeader("X-Amz-Date", "20260305T070809Z");
  // A leftover Authorization header; the loop at the end checks that signing leaves exactly one
  // header with that exact name.
  request.setHeader("Authorization", "stale");
  SigV4Parts parts = signRequestSigV4(request, "AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY",
                                      "eu-central-1", "s3", civilTime(CivilZone::Utc, 2026, 3, 5, 7, 8, 9),
                                      "UNSIGNED-PAYLOAD");
  // The layout is: method, escaped path, an empty query line, the sorted "name:value" headers, a
  // blank line, the signed-header list, and the payload hash.
  EXPECT_EQ(parts.canonicalRequest,
            "PUT\n/my-bucket/daily/shop%201.kvx\n\n"
            "content-type:application/octet-stream\nhost:s3.eu-central-1.amazonaws.com\n"
            "x-amz-content-sha256:UNSIGNED-PAYLOAD\nx-amz-date:20260305T070809Z\n\n"
            "content-type;host;x-amz-content-sha256;x-amz-date\nUNSIGNED-PAYLOAD");
  // The scope line is date/region/service/aws4_request, and the last line is the hex SHA-256 of
  // the canonical request above.
  EXPECT_EQ(parts.stringToSign,
            "AWS4-HMAC-SHA256\n20260305T070809Z\n20260305/eu-central-1/s3/aws4_request\n"
            "1f02315ddcb17c132a8edc44ba5d8f2a7a0fb0ae0c72d23787f01c48be0d0394");
  // The lookup is lowercase here, while the loop below matches "Authorization" exactly, so
  // header() ignores case.
  EXPECT_EQ(request.header("authorization"),
            "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20260305/eu-central-1/s3/aws4_request, "
            "SignedHeaders=content-type;host;x-amz-content-sha256;x-amz-date, "
            "Signature=9812028b50a5e579646f16b511fa63612a3205cf364caeefd9d40d5fded9a12c");
  size_t authorizations = 0;
  for (const auto& [name, value] : request.headers) authorizations += name == "Authorization" ? 1 : 0;
  EXPECT_EQ(authorizations, 1u);
}

// The published SigV4 test suite (aws-sig-v4-test-suite: secret wJalr...EXAMPLEKEY, key id
// AKIDEXAMPLE, 20150830T123600Z, us-east-1, service "service"): each case's request, the hash of
// its canonical request and its signature, as the suite gives them.
TEST(S3SignTest, PublishedTestSuiteVectors) {
  const std::string emptyHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  struct Case {
    const char* name;
    const char* method;
    const char* rawQuery;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string payloadHash;
    const char* signedHeaders;
    const char* canonicalHash;
    const char* signature;
  };
  // Used as both the name and the value of one query parameter, so the case checks that none of
  // these characters gets escaped.
  const std::string unreserved = "-._~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  const std::vector<Case> cases = {
      {"get-vanilla", "GET", "", {}, emptyHash, "host;x-amz-date",
       "bb579772317eb040ac9ed261061d46c1f17a8133879d6129b6e1c25292927e63",
       "5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31"},
      {"post-vanilla", "POST", "", {}, emptyHash, "host;x-amz-date",
       "553f88c9e4d10fc9e109e2aeb65f030801b70c2f6468faca261d401ae622fc87",
       "5da7c1a2acd57cee7505fc6676e4e544621c30862966e37dddb68e92efbe5d6b"},
      {"get-vanilla-query-order-key-case", "GET", "Param2=value2&Param1=value1", {}, emptyHash, "host;x-amz-date",
       "816cd5b414d056048ba4f7c5386d6e0533120fb1fcfa93762cf0fc39e2cf19e0",
       "b97d918cfa904a5beff61c982a1b6f458b799221646efd99d3219ec94cdf2500"},
      {"get-vanilla-query-unreserved", "GET", "", {}, emptyHash, "host;x-amz-date",
       "c30d4703d9f799439be92736156d47ccfb2d879ddf56f5befa6d1d6aab979177",
       "9c3e54bfcdf0b19771a7f523ee5669cdf59bc7cc0884027167c21bb143a40197"},
      {"get-header-value-trim", "GET", "", {{"My-Header1", " value1"}, {"My-Header2", "\"a   b   c\""}}, emptyHash,
       "host;my-header1;my-header2;x-amz-date", "a726db9b0df21c14f559d0a978e563112acb1b9e05476f0a6a1c7d68f28605c7",
       "acc3ed3afb60bb290fc8d2dd0098b9911fcaa05412b367055dee359757a9c736"},
      {"post-x-www-form-urlencoded", "POST", "", {{"Content-Type", "application/x-www-form-urlencoded"}},
       sha256Hex("Param1=value1"), "content-type;host;x-amz-date",
       "42a5e5bb34198acb3e84da4f085bb7927f2bc277ca766e6d19c73c2154021281",
       "ff11897932ad3f4e8b18135d722051e5ac45fc38421b1da7b9d196a0fe09473a"},
  };
  for (const Case& c : cases) {
    SigV4Request request;
    request.method = c.method;
    request.host = "example.amazonaws.com";
    request.path = "/";
    // Only this case builds its query from the unreserved set; its rawQuery entry in the table is
    // empty.
    request.rawQuery = std::string_view(c.name) == "get-vanilla-query-unreserved" ? unreserved + "=" + unreserved
                                                                                   : std::string(c.rawQuery);
    // The case headers replace any existing ones, then X-Amz-Date is added. host still appears in
    // every expected signedHeaders, so the signer takes it from request.host.
    request.headers = c.headers;
    request.setHeader("X-Amz-Date", "20150830T123600Z");
    SigV4Parts parts = signRequestSigV4(request, "AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY",
                                        "us-east-1", "service", civilTime(CivilZone::Utc, 2015, 8, 30, 12, 36, 0),
                                        c.payloadHash);
    EXPECT_EQ(parts.signedHeaders, c.signedHeaders) << c.name;
    // On failure the canonical request is printed too, so it can be diffed against the suite's
    // text.
    EXPECT_EQ(sha256Hex(parts.canonicalRequest), c.canonicalHash) << c.name << "\n" << parts.canonicalRequest;
    EXPECT_EQ(request.header("Authorization"),
              fmt::format("AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/service/aws4_request, "
                          "SignedHeaders={}, Signature={}",
                          c.signedHeaders, c.signature))
        << c.name;
  }
}

TEST(S3TargetTest, EndpointAndRegion) {
  struct Case {
    const char* endpoint;
    const char* region;
    const char* wantEndpoint;
    const char* wantRegion;
  };
  for (const Case& c : {
           Case{"", "eu-central-1", "https://s3.eu-central-1.amazonaws.com", "eu-central-1"},
           Case{"", "", "https://s3.us-east-1.amazonaws.com", "us-east-1"},
           Case{"", "Yandex", "https://storage.yandexcloud.net", "ru-central1"},
           Case{"", "ru-central2", "https://storage.yandexcloud.net", "ru-central2"},
           Case{"http://minio.local:9000//", "", "http://minio.local:9000", "us-east-1"},
           Case{"https://storage.yandexcloud.net/", "", "https://storage.yandexcloud.net", "ru-central1"},
           Case{"http://minio.local", "eu-west-3", "http://minio.local", "eu-west-3"},
       }) {
    BackupConfig config;
    config.S3Endpoint = c.endpoint;
    config.S3Region = c.region;
    S3Target target = resolveS3Target(config);
    EXPECT_EQ(target.endpoint, c.wantEndpoint) << c.endpoint << " " << c.region;
    EXPECT_EQ(target.region, c.wantRegion) << c.endpoint << " " << c.region;
  }
}

TEST(S3TargetTest, ObjectKey) {
  // The key's timestamp is built from local civil time, so the expected digits hold in any time
  // zone the test runs in.
  const TimePoint local = civilTime(CivilZone::Local, 2026, 3, 5, 7, 8, 9);
  BackupConfig config;
  config.Compress = true;
  // The default key is "korvex-backups/", the file's stem, then _YYYYMMDD_HHMMSS, then its
  // extension, with ".gz" when Compress is set. For example, shop.kvx at 07:08:09 on 2026-03-05
  // gives shop_20260305_070809.kvx.gz.
  EXPECT_EQ(s3ObjectKey(config, "/data/shop.kvx", local), "korvex-backups/shop_20260305_070809.kvx.gz");
  config.Compress = false;
  EXPECT_EQ(s3ObjectKey(config, "/data/shop.kvx", local), "korvex-backups/shop_20260305_070809.kvx");
  config.S3ObjectKey = "daily/shop 1.kvx";
  // A configured S3ObjectKey is returned as written; its space is escaped only when the request
  // path is built.
  EXPECT_EQ(s3ObjectKey(config, "/data/shop.kvx", local), "daily/shop 1.kvx");
}

// A one-request S3 stand-in on loopback: reads one request and answers with a fixed reply.
class S3StandIn {
 public:
  // bindLoopbackSocket reports the bound port through port_. The serving thread starts last, so it
  // only ever sees a listening descriptor.
  S3StandIn(int status, std::string replyBody) : status_(status), replyBody_(std::move(replyBody)) {
    fd_ = testing::bindLoopbackSocket(port_);
    EXPECT_EQ(::listen(fd_, 1), 0);
    thread_ = std::thread([this] { serveOne(); });
  }
  // Shutting the socket down first wakes an accept that no client ever reached, as in the
  // closed-port setup below, so join cannot hang. The descriptor is closed only after the thread
  // has stopped using it.
  ~S3StandIn() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }

  int port() const { return port_; }
  // Available once the client call has returned.
  const std::string& head() const { return head_; }
  const std::string& body() const { return body_; }
  // Both the head and the key are lowercased, so the match ignores case. The key starts with CRLF,
  // so it can only match at the start of a header line and never the request line. The value is
  // cut from the original head and keeps its case; an empty string means the header is absent.
  std::string header(const std::string& name) const {
    std::string lowerHead = head_;
    for (char& ch : lowerHead) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    std::string key = "\r\n" + name + ": ";
    for (char& ch : key) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    size_t at = lowerHead.find(key);
    if (at == std::string::npos) return {};
    size_t start = at + key.size();
    return head_.substr(start, head_.find("\r\n", start) - start);
  }

 private:
  void serveOne() {
    int conn = ::accept(fd_, nullptr, nullptr);
    if (conn < 0) return;
    timeval timeout{10, 0};  // a client that stalls cannot hang the test
    ::setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string data;
    char buf[65536];
    size_t headEnd;
    // Reads until the blank line that ends the head. An error, a timeout or the peer closing
    // leaves headEnd at npos, and the reply is still sent.
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(conn, buf, sizeof buf, 0);
      if (n <= 0) break;
      data.append(buf, size_t(n));
    }
    if (headEnd != std::string::npos) {
      // The head keeps the CRLF of its last line, so header() finds the end of the last value too.
      // Bytes already read past the blank line start the body.
      head_ = data.substr(0, headEnd + 2);
      body_ = data.substr(headEnd + 4);
      // The "0" prefix makes a missing header parse as 0 instead of making stoul throw on an empty
      // string: absent gives "0", and "12" gives "012", which is 12.
      size_t length = std::stoul("0" + header("Content-Length"));
      while (body_.size() < length) {
        ssize_t n = ::recv(conn, buf, sizeof buf, 0);
        if (n <= 0) break;
        body_.append(buf, size_t(n));
      }
    }
    // The reason phrase is fixed and ignored. MSG_NOSIGNAL keeps a client that already hung up
    // from raising SIGPIPE.
    std::string reply = fmt::format("HTTP/1.1 {} X\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}", status_,
                                     replyBody_.size(), replyBody_);
    ::send(conn, reply.data(), reply.size(), MSG_NOSIGNAL);
    ::close(conn);
  }

  int status_;
  std::string replyBody_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::string head_;
  std::string body_;
};

class S3UploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dbPath_ = dir_.file("shop.kvx");
    db_ = Database::OpenDatabase(dbPath_).value();
  }
  // An ASSERT here marks the test failed when closing the database fails.
  void TearDown() override { ASSERT_TRUE(db_->Close()); }

  BackupConfig s3Config(int port) {
    BackupConfig config;
    config.Target = "s3";
    // The trailing slash is stripped by resolveS3Target; no region is set, so signing uses
    // us-east-1.
    config.S3Endpoint = fmt::format("http://127.0.0.1:{}/", port);
    // The slash in the bucket name is escaped as %2F in the request line, unlike the slashes in
    // the object key.
    config.S3Bucket = "my/bucket";
    config.S3Key = "AKIDEXAMPLE";
    config.S3Secret = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
    config.S3ObjectKey = "daily/shop 1.kvx";
    return config;
  }
  std::string pageFile() {
    std::ifstream in(dbPath_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  testing::TempDir dir_;
  std::string dbPath_;
  std::unique_ptr<Database> db_;
};

TEST_F(S3UploadTest, SignedPutReachesTheStore) {
  S3StandIn store(200, "");
  BackupResult result = backupDatabase(*db_, s3Config(store.port()));
  ASSERT_TRUE(result.Success) << result.Error;
  // An S3 backup reports no local path.
  EXPECT_EQ(result.Path, "");

  EXPECT_TRUE(store.head().starts_with("PUT /my%2Fbucket/daily/shop%201.kvx HTTP/1.1\r\n")) << store.head();
  EXPECT_EQ(store.body(), pageFile());
  EXPECT_EQ(store.header("Content-Length"), std::to_string(pageFile().size()));
  EXPECT_EQ(store.header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(store.header("X-Amz-Content-Sha256"), "UNSIGNED-PAYLOAD");
  const std::string host = fmt::format("127.0.0.1:{}", store.port());
  EXPECT_EQ(store.header("Host"), host);

  // The store checks the signature from what it received, as a real one does.
  std::string date = store.header("X-Amz-Date");
  // Parses X-Amz-Date back into a time point (timegm reads it as UTC), so re-signing uses the
  // exact second the client signed with.
  std::tm tm{};
  ASSERT_NE(strptime(date.c_str(), "%Y%m%dT%H%M%SZ", &tm), nullptr) << date;
  SigV4Request received;
  received.method = "PUT";
  received.host = store.header("Host");
  received.path = "/my%2Fbucket/daily/shop%201.kvx";
  for (const char* name : {"Content-Type", "X-Amz-Content-Sha256", "X-Amz-Date"}) {
    received.setHeader(name, store.header(name));
  }
  signRequestSigV4(received, "AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "us-east-1", "s3",
                   std::chrono::system_clock::from_time_t(timegm(&tm)), "UNSIGNED-PAYLOAD");
  EXPECT_EQ(store.header("Authorization"), received.header("Authorization"));
  EXPECT_NE(store.header("Authorization").find("Credential=AKIDEXAMPLE/" + date.substr(0, 8) +
                                               "/us-east-1/s3/aws4_request, SignedHeaders=content-type;host;"
                                               "x-amz-content-sha256;x-amz-date, Signature="),
            std::string::npos);
  // The head is checked for the example secret's tail; only the derived signature should appear.
  EXPECT_EQ(store.head().find("EXAMPLEKEY"), std::string::npos);  // the secret never travels
}

TEST_F(S3UploadTest, CompressedBodyIsTheGzipOfThePageFile) {
  S3StandIn store(200, "");
  BackupConfig config = s3Config(store.port());
  config.Compress = true;
  BackupResult result = backupDatabase(*db_, config);
  ASSERT_TRUE(result.Success) << result.Error;
  // Size is the uncompressed page file size, not the size of the gzip body the store received.
  EXPECT_EQ(result.Size, int64_t(pageFile().size()));
  std::string gz = dir_.file("object.kvx.gz");
  {
    std::ofstream out(gz, std::ios::binary);
    out << store.body();
  }
  std::string restored = dir_.file("restored.kvx");
  // Restoring from the stored body and getting the page file back proves the body is a gzip of it.
  ASSERT_TRUE(RestoreBackup(gz, restored));
  std::ifstream in(restored, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), pageFile());
}

TEST_F(S3UploadTest, ErrorReplyCarriesStatusAndBody) {
  const std::string xml = "<?xml version=\"1.0\"?><Error><Code>AccessDenied</Code></Error>";
  S3StandIn store(403, xml);
  BackupResult result = backupDatabase(*db_, s3Config(store.port()));
  EXPECT_FALSE(result.Success);
  // The error text is "s3 error", the status, then the reply body unchanged.
  EXPECT_EQ(result.Error, "s3 error 403: " + xml);
}

TEST_F(S3UploadTest, RefusedConfigurationsAndTransportFailures) {
  int closedPort;
  {
    S3StandIn store(200, "");
    // Used by "nobody listening", which expects a failed connection to this port.
    closedPort = store.port();  // closed again when the stand-in goes
  }
  struct Case {
    const char* what;
    std::function<void(BackupConfig&)> change;
    std::string errorPrefix;
  };
  // Only prefixes are checked, because the end of the transport error varies. The first four cases
  // are rejected before any connection is made.
  const std::vector<Case> cases = {
      {"no bucket", [](BackupConfig& c) { c.S3Bucket = ""; }, "s3_bucket is required"},
      {"no key", [](BackupConfig& c) { c.S3Key = ""; }, "s3_key and s3_secret are required"},
      {"no secret", [](BackupConfig& c) { c.S3Secret = ""; }, "s3_key and s3_secret are required"},
      {"not a url", [](BackupConfig& c) { c.S3Endpoint = "not a url"; }, "create request: "},
      {"nobody listening", [](BackupConfig&) {}, "s3 upload: Put \"http://127.0.0.1:"},
  };
  for (const Case& c : cases) {
    BackupConfig config = s3Config(closedPort);
    c.change(config);
    BackupResult result = backupDatabase(*db_, config);
    EXPECT_FALSE(result.Success) << c.what;
    EXPECT_TRUE(result.Error.starts_with(c.errorPrefix)) << c.what << ": " << result.Error;
    // No error text, including the transport failure, may contain the secret.
    EXPECT_EQ(result.Error.find("EXAMPLEKEY"), std::string::npos) << c.what;
  }
}

}  // namespace
}  // namespace korvex
