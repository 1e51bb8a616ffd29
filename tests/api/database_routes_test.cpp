// The database endpoints: the listing, creation, statistics, deletion and upload, with the role
// gates, the refusal of changes by GET, and the replacement of a database file that never lets
// an old write-ahead log meet a new file.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "api/database_handlers.h"
#include "data_api_fixture.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;
using testing::makeRequest;

// Tests the base fixture's server over a temporary data folder, with helpers for raw files, row
// counts, multipart uploads and leftover upload temporaries.
class DatabaseRoutesTest : public testing::DataApiTest {
 protected:
  void writeBytes(const std::string& name, size_t n) {
    // Fills the file with n x bytes: enough for the listing's size, not a readable database.
    std::ofstream(dir.path() / name, std::ios::binary) << std::string(n, 'x');
  }
  int64_t tableRows(const std::shared_ptr<Database>& db) { return db->TableRowCount("t"); }

  // A multipart upload of `content` as the file `filename`.
  static http::Request upload(const std::string& filename, const std::string& content) {
    // The field must be named dbfile, and the boundary in the header and in the body must match
    // for the upload to parse.
    std::string body = "--B0undary\r\nContent-Disposition: form-data; name=\"dbfile\"; filename=\"" + filename +
                       "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n--B0undary--\r\n";
    http::Request r = makeRequest("POST", "/api/upload");
    r.header.set("Content-Type", "multipart/form-data; boundary=B0undary");
    // The length header matches the body here; the failing-upload test raises it past the cap.
    r.contentLength = static_cast<int64_t>(body.size());
    r.body = std::make_unique<http::StringBody>(std::move(body));
    return r;
  }

  // Files of the data folder whose names start with a dot and are not the probe: temporaries.
  std::vector<std::string> temporaries() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir.path())) {
      // Only names beginning with .upload count, so the data folder's databases and logs never
      // show up.
      if (e.path().filename().string().starts_with(".upload")) out.push_back(e.path().filename().string());
    }
    return out;
  }
};

TEST_F(DatabaseRoutesTest, ListingSizeText) {
  // Below 1024 the raw byte count shows; from 1024 the count is divided by 1024 with one decimal,
  // so 1536 gives 1.5; 1048575 stays in the second unit as 1024.0 because the third unit starts
  // only at 1048576.
  const std::pair<int64_t, std::string> cases[] = {
      {10, "10 Б"}, {0, "0 Б"}, {1023, "1023 Б"}, {1024, "1.0 КБ"}, {1536, "1.5 КБ"},
      {1048575, "1024.0 КБ"}, {1048576, "1.0 МБ"}, {2097152, "2.0 МБ"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(listingSizeText(bytes), text) << bytes;
}

TEST_F(DatabaseRoutesTest, ListingShowsFilesLinkedAndRemoteDatabases) {
  // Of these, only a.kvx, a regular file with the lowercase extension, appears in the expected
  // reply: b.KVX, the folder c.kvx and notes.txt are all absent.
  writeBytes("a.kvx", 1536);
  writeBytes("b.KVX", 10);
  fs::create_directory(dir.path() / "c.kvx");
  writeBytes("notes.txt", 10);
  open("main");  // pooled and current
  open("side", false);
  auto& remotes = installRemotes();
  remotes.dbs.push_back({"far.kvx", "https://peer.example", "sales.kvx", "pw"});
  remotes.dbs.push_back({"a.kvx", "https://peer.example", "dup.kvx", "pw"});  // a file of that name wins

  auto w = serve(makeRequest("GET", "/api/databases"));
  const std::string mainSize = listingSizeText(static_cast<int64_t>(fs::file_size(dir.path() / "main.kvx")));
  const std::string sideSize = listingSizeText(static_cast<int64_t>(fs::file_size(dir.path() / "side.kvx")));
  // Expected: a.kvx at 1536 bytes, then the two pooled databases with only main active, then the
  // remote far.kvx with a fixed size text and a path joining its base address and remote name; the
  // remote a.kvx is dropped.
  EXPECT_EQ(w.body,
            "{\"success\":true,\"data\":["
            "{\"name\":\"a.kvx\",\"size\":\"1.5 КБ\",\"active\":false,\"pooled\":false},"
            "{\"name\":\"main.kvx\",\"size\":\"" + mainSize + "\",\"active\":true,\"pooled\":true},"
            "{\"name\":\"side.kvx\",\"size\":\"" + sideSize + "\",\"active\":false,\"pooled\":true},"
            "{\"name\":\"far.kvx\",\"size\":\"по сети\",\"active\":false,\"pooled\":false,"
            "\"path\":\"https://peer.example → sales.kvx\",\"remote\":true}]}\n");
}

TEST_F(DatabaseRoutesTest, CreateOpensNewDatabasesOnly) {
  auto w = serve(form("POST", "/api/createdb", "name=shop"));
  // Creating shop stores shop.kvx, makes it current and reports the server version.
  EXPECT_NE(w.body.find("\"filename\":\"shop.kvx\""), std::string::npos) << w.body;
  EXPECT_NE(w.body.find("\"version\":\"Korvex dev\""), std::string::npos) << w.body;
  EXPECT_EQ(s->services().pool.current().name, "shop.kvx");

  w = serve(form("POST", "/api/createdb", "name=shop"));
  // A second create of an existing name is refused rather than reopening it.
  EXPECT_EQ(w.body, "{\"success\":false,\"error\":\"база уже существует\"}\n");
  // The form plus decodes to a space, which the name check refuses by quoting the character.
  w = serve(form("POST", "/api/createdb", "name=my+shop"));
  EXPECT_EQ(w.body, "{\"success\":false,\"error\":\"name contains disallowed character ' '\"}\n");

  // What a link or an image sends changes nothing.
  w = serve(makeRequest("GET", "/api/createdb?name=planted"));
  EXPECT_EQ(w.status(), 405);
  EXPECT_FALSE(fs::exists(dir.path() / "planted.kvx"));
}

TEST_F(DatabaseRoutesTest, InfoAnswersTheCurrentDatabase) {
  // With nothing current the info route refuses; after main opens the reply gives its file name,
  // size and a table count of zero.
  auto w = serve(makeRequest("GET", "/api/dbinfo"));
  EXPECT_EQ(w.body, "{\"success\":false,\"error\":\"база не открыта\"}\n");
  open("main");
  w = serve(makeRequest("GET", "/api/dbinfo"));
  EXPECT_NE(w.body.find("\"filename\":\"main.kvx\",\"size\":"), std::string::npos) << w.body;
  EXPECT_NE(w.body.find("\"table_count\":0,\"version\":\"Korvex dev\""), std::string::npos) << w.body;
}

TEST_F(DatabaseRoutesTest, DeleteRemovesFilesOrSaysThereIsNothing) {
  auto db = open("main");
  ASSERT_TRUE(db->CreateTable("t", {makeColumn("id", "INT", true)}).has_value());
  // Creating the table has produced a log beside the database, so deletion can be shown to remove
  // both.
  ASSERT_TRUE(fs::exists(dir.path() / "main.kvx.wal"));

  // The JSON key is upper case, so the name key is matched without regard to case; main gains the
  // extension.
  auto w = serve(json("/api/deletedb", R"({"NAME":"main"})"));
  EXPECT_EQ(w.body, "{\"success\":true,\"data\":\"database deleted: main.kvx\"}\n");
  // Deleting closes the pooled instance, clears the current slot and drops it from the pool, then
  // removes the file and its log.
  EXPECT_TRUE(db->closed());
  EXPECT_FALSE(s->services().pool.current().db);
  EXPECT_EQ(s->services().pool.find("main.kvx"), nullptr);
  EXPECT_FALSE(fs::exists(dir.path() / "main.kvx"));
  EXPECT_FALSE(fs::exists(dir.path() / "main.kvx.wal"));

  // A second delete finds nothing and does not create the file while looking.
  w = serve(form("POST", "/api/deletedb", "name=main"));
  EXPECT_EQ(w.body, "{\"success\":false,\"error\":\"database not found\"}\n");
  EXPECT_FALSE(fs::exists(dir.path() / "main.kvx"));  // and nothing was created on the way
  // An empty name is refused before any lookup.
  w = serve(form("POST", "/api/deletedb", "name="));
  EXPECT_EQ(w.body, "{\"success\":false,\"error\":\"name required\"}\n");
  // Delete by GET is refused by method, like create.
  w = serve(makeRequest("GET", "/api/deletedb?name=main"));
  EXPECT_EQ(w.status(), 405);
}

TEST_F(DatabaseRoutesTest, DeleteOfARemoteNameUnlinksIt) {
  auto& remotes = installRemotes();
  remotes.dbs.push_back({"far.kvx", "https://peer.example", "sales.kvx", "pw"});
  // A name found only among remote databases is passed to the registry's remove with its extension
  // added.
  auto w = serve(form("POST", "/api/deletedb", "name=far"));
  EXPECT_EQ(w.body, "{\"success\":true,\"data\":\"remote database unlinked: far.kvx\"}\n");
  EXPECT_EQ(remotes.removed, std::vector<std::string>{"far.kvx"});
}

TEST_F(DatabaseRoutesTest, RoleGates) {
  // Under the header gate a writer meets only write and read needs; each refusal names the need
  // the route asked for.
  gateRolesByHeader();
  writeBytes("junk.kvx", 10);
  // Captureless lambdas convert to plain function pointers, so each case builds a fresh request
  // when called.
  const std::pair<http::Request (*)(), std::string> refused[] = {
      {[] { return as(form("POST", "/api/createdb", "name=x"), "write"); }, "ddl"},
      {[] { return as(form("POST", "/api/deletedb", "name=junk"), "write"); }, "ddl"},
      {[] { return as(upload("x.kvx", "data"), "write"); }, "admin"},
      {[] { return as(makeRequest("DELETE", "/api/pool?name=junk.kvx"), "write"); }, "admin"},
  };
  // createdb and deletedb need ddl, upload and pool removal need admin, and every refusal is a 403
  // carrying that need.
  for (const auto& [make, need] : refused) {
    auto w = serve(make());
    EXPECT_EQ(w.status(), 403);
    EXPECT_EQ(w.body, "{\"error\":\"forbidden: needs " + need + "\",\"ok\":false}\n");
  }
  // No refused request created x.kvx or removed junk.kvx.
  EXPECT_FALSE(fs::exists(dir.path() / "x.kvx"));
  EXPECT_TRUE(fs::exists(dir.path() / "junk.kvx"));
}

TEST_F(DatabaseRoutesTest, OpeningANameWithoutAFileNeedsTheRightToCreate) {
  gateRolesByHeader();
  // A writer lacks the right to create, so a name with no file is answered as not found and
  // neither the database nor its log appears.
  auto w = serve(as(form("POST", "/api/opendb", "name=ghost"), "write"));
  EXPECT_EQ(w.body, "{\"success\":false,\"error\":\"database not found\"}\n");
  EXPECT_FALSE(fs::exists(dir.path() / "ghost.kvx"));
  EXPECT_FALSE(fs::exists(dir.path() / "ghost.kvx.wal"));

  // An existing database opens for anyone the database gate lets in.
  ASSERT_TRUE(open("real", false));
  // Closing real in the pool leaves its file on disk, so the next open reads an existing database.
  s->services().pool.close("real.kvx");
  w = serve(as(form("POST", "/api/opendb", "name=real"), "read"));
  EXPECT_NE(w.body.find("\"filename\":\"real.kvx\""), std::string::npos) << w.body;

  // The admin role may create, so the same missing name now opens as a new file.
  w = serve(as(form("POST", "/api/opendb", "name=ghost"), "admin"));
  EXPECT_NE(w.body.find("\"filename\":\"ghost.kvx\""), std::string::npos) << w.body;
  EXPECT_TRUE(fs::exists(dir.path() / "ghost.kvx"));
}

TEST_F(DatabaseRoutesTest, OpeningARemoteNameActivatesIt) {
  auto& remotes = installRemotes();
  remotes.dbs.push_back({"far.kvx", "https://peer.example", "sales.kvx", "pw"});
  // An empty base address makes the fake activation fail.
  remotes.dbs.push_back({"down.kvx", "", "x.kvx", "pw"});
  auto w = serve(form("POST", "/api/opendb", "name=far"));
  // Activation's answer becomes the data field as it stands.
  EXPECT_EQ(w.body, "{\"success\":true,\"data\":{\"filename\":\"sales.kvx\"}}\n");
  w = serve(form("POST", "/api/opendb", "name=down"));
  // The failure message is the registry's error behind a fixed prefix, and no local file is made
  // for the remote name.
  EXPECT_EQ(w.body, "{\"success\":false,\"error\":\"не удалось подключиться к удалённой базе: connection refused\"}\n");
  EXPECT_FALSE(fs::exists(dir.path() / "far.kvx"));
}

TEST_F(DatabaseRoutesTest, UploadStoresTheFileUnderItsNameAndOpensIt) {
  const std::string bytes = databaseBytes("src.kvx", {1, 2, 3});
  // The filename carries a Windows-style path; only its last part, sales.kvx, names the stored
  // file.
  auto w = serve(upload("C:\\\\Users\\\\me\\\\sales.kvx", bytes));
  EXPECT_NE(w.body.find("\"filename\":\"sales.kvx\""), std::string::npos) << w.body;
  EXPECT_EQ(s->services().pool.current().name, "sales.kvx");
  EXPECT_EQ(tableRows(s->services().pool.current().db), 3);
  // The stored file is readable and writable by its owner alone, and no upload temporary is left.
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "sales.kvx").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(temporaries().empty());

  // A name with a space is refused with the name check's message behind an invalid filename
  // prefix, and no temporary remains.
  w = serve(upload("my sales.kvx", bytes));
  EXPECT_EQ(w.body, "{\"success\":false,\"error\":\"invalid filename: name contains disallowed character ' '\"}\n");
  EXPECT_TRUE(temporaries().empty());
}

TEST_F(DatabaseRoutesTest, UploadOverAPooledDatabaseNeverReplaysItsOldLog) {
  // Ten rows, 100 to 109, sit only in the write-ahead log of the pooled sales database.
  auto old = open("sales");
  ASSERT_TRUE(old->CreateTable("t", {makeColumn("id", "INT", true)}).has_value());
  for (int id = 100; id < 110; ++id) ASSERT_TRUE(old->Insert("t", makeRow({{"id", id}})).has_value());
  ASSERT_GT(fs::file_size(dir.path() / "sales.kvx.wal"), 0u);  // the rows live in the log so far

  // Uploading a two-row database over it closes the old instance and opens a new one.
  auto w = serve(upload("sales.kvx", databaseBytes("new.kvx", {1, 2})));
  EXPECT_NE(w.body.find("\"filename\":\"sales.kvx\""), std::string::npos) << w.body;
  EXPECT_TRUE(old->closed());
  auto now = s->services().pool.current().db;
  ASSERT_NE(now, old);
  // Only the uploaded rows are present; row 100 from the old log is not replayed.
  EXPECT_EQ(tableRows(now), 2);
  EXPECT_FALSE(now->GetRow("t", "100").has_value());

  // And after a restart, too.
  s->services().pool.close("sales.kvx");
  // Reopening from disk after closing gives the same two rows, and no renamed copy of the old log
  // remains.
  EXPECT_EQ(tableRows(open("sales")), 2);
  EXPECT_FALSE(fs::exists(dir.path() / "sales.kvx.wal.replaced"));
}

TEST_F(DatabaseRoutesTest, UploadOverAFileWithALeftoverLogNeverReplaysIt) {
  // What a crash leaves behind: the file and a log whose commits never reached it.
  {
    // The file and log are copied while the scratch database is still open, so the copies hold ten
    // committed rows only in the log, as after a crash; closing comes after the copy.
    const fs::path scratch = dir.path() / "scratch";
    fs::create_directories(scratch);
    auto running = Database::OpenDatabase((scratch / "crash.kvx").string());
    ASSERT_TRUE(running.has_value());
    ASSERT_TRUE((*running)->CreateTable("t", {makeColumn("id", "INT", true)}).has_value());
    for (int id = 100; id < 110; ++id) ASSERT_TRUE((*running)->Insert("t", makeRow({{"id", id}})).has_value());
    fs::copy_file(scratch / "crash.kvx", dir.path() / "sales.kvx");
    fs::copy_file(scratch / "crash.kvx.wal", dir.path() / "sales.kvx.wal");
    ASSERT_TRUE((*running)->Close().has_value());
  }
  ASSERT_GT(fs::file_size(dir.path() / "sales.kvx.wal"), 0u);
  // Uploading a one-row database must come up with one table and one row, with none of rows 100 to
  // 109 from the copied log.
  auto w = serve(upload("sales.kvx", databaseBytes("new.kvx", {7})));
  EXPECT_NE(w.body.find("\"table_count\":1,"), std::string::npos) << w.body;
  EXPECT_EQ(tableRows(s->services().pool.current().db), 1);
  EXPECT_FALSE(s->services().pool.current().db->GetRow("t", "100").has_value());
}

TEST_F(DatabaseRoutesTest, FailedUploadLeavesTheOldDatabase) {
  auto old = open("sales");
  ASSERT_TRUE(old->CreateTable("t", {makeColumn("id", "INT", true)}).has_value());
  const std::string bytes = databaseBytes("new.kvx", {1});

  http::Request cut = upload("sales.kvx", bytes);
  // readAll consumes the body, so a shortened copy is put back; the last 20 bytes cover the
  // closing delimiter.
  std::string body = *cut.readAll();
  cut.body = std::make_unique<http::StringBody>(body.substr(0, body.size() - 20));  // no closing delimiter
  http::Request huge = upload("sales.kvx", bytes);
  // The declared length is one past the upload cap, so the body is refused by size.
  huge.contentLength = kUploadBodyCap + 1;
  // A form-encoded body has no multipart part to read.
  http::Request plain = form("POST", "/api/upload", "dbfile=x");
  for (http::Request* r : {&cut, &huge, &plain}) {
    auto w = serve(std::move(*r));
    // All three failures share one error reply.
    EXPECT_EQ(w.body, "{\"success\":false,\"error\":\"не удалось прочитать файл\"}\n");
  }
  // The old database stays open and current, and no temporary file is left behind.
  EXPECT_FALSE(old->closed());
  EXPECT_EQ(s->services().pool.current().db, old);
  EXPECT_TRUE(temporaries().empty());
}

}  // namespace
}  // namespace korvex
