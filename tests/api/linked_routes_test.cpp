// /api/fsbrowse and /api/opendbpath: off without link roots; listings confined to the roots (a
// symbolic link cannot lead out of them), ordered folders, databases, other files; linking a file
// under a local name, each refusal, and a file another process holds.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/database.h"
#include "support/recording_response.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;
using testing::makeRequest;
using testing::RecordingResponse;

// Writes n 'x' characters, giving a file of exactly n bytes on POSIX.
void writeBytes(const std::string& path, size_t n) { std::ofstream(path) << std::string(n, 'x'); }

// Each test gets its own temporary folder holding a link root and an "outside" folder. The root
// path is canonicalized because the server reports paths after resolving them, and the expected
// strings must match that form.
class LinkedRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir.file("root"));
    fs::create_directories(dir.file("outside"));
    root = fs::canonical(dir.file("root")).string();
    start({root});
  }
  void TearDown() override { stop(); }

  // Stops any running server first, so only one server uses the data folder at a time. Each call
  // builds a new server with the given link roots.
  void start(std::vector<std::string> roots) {
    stop();
    Config cfg;
    cfg.DataDir = dir.file("data");
    cfg.LinkRoots = std::move(roots);
    auto made = Server::NewServer(std::move(cfg));
    ASSERT_TRUE(made.has_value());
    s = std::move(*made);
  }
  // Closes every pooled database, with a deadline, before the server is destroyed. The null check
  // makes a second call harmless, which lets both start and TearDown call it.
  void stop() {
    if (s) s->services().pool.closeAll(std::chrono::steady_clock::now() + std::chrono::seconds(60));
    s.reset();
  }

  RecordingResponse browse(const std::string& path) {
    auto r = makeRequest("GET", "/api/fsbrowse?path=" + path);
    RecordingResponse w;
    s->ServeHTTP(r, w);
    return w;
  }
  // Posts the form as url-encoded, but the values are not encoded here. A caller that needs a
  // blank in a path must write %20 itself.
  RecordingResponse link(const std::string& form) {
    auto r = makeRequest("POST", "/api/opendbpath");
    r.header.set("Content-Type", "application/x-www-form-urlencoded");
    r.body = std::make_unique<http::StringBody>(form);
    RecordingResponse w;
    s->ServeHTTP(r, w);
    return w;
  }
  // A real database file of `name` in the root.
  std::string makeDatabase(const std::string& name) {
    // Opening a missing path creates the database file. The file is closed at once so that it
    // holds no lock when the server later opens it.
    const std::string path = root + "/" + name;
    auto db = Database::OpenDatabase(path);
    EXPECT_TRUE(db.has_value());
    if (db) (void)(*db)->Close();
    return path;
  }

  testing::TempDir dir;
  std::string root;
  std::unique_ptr<Server> s;
};

// An empty root list turns both routes off, and browse and link answer with the same message.
TEST_F(LinkedRoutesTest, OffWithoutRoots) {
  start({});
  const std::string off =
      "{\"success\":false,\"error\":\"связывание баз по пути выключено: на сервере не заданы каталоги для него "
      "(настройка \\\"link_roots\\\" или параметр -link-root)\"}\n";
  EXPECT_EQ(browse("").body, off);
  EXPECT_EQ(browse("/").body, off);
  EXPECT_EQ(link("source_path=/etc/passwd").body, off);
}

TEST_F(LinkedRoutesTest, BrowsesInsideTheRootsOnly) {
  // An empty path lists the roots themselves as folders, with empty parent and path. A path of two
  // encoded blanks answers the same as an empty one.
  EXPECT_EQ(browse("").body, "{\"success\":true,\"data\":{\"entries\":[{\"name\":\"" + root + "\",\"path\":\"" + root +
                                 "\",\"is_dir\":true}],\"parent\":\"\",\"path\":\"\"}}\n");
  EXPECT_EQ(browse("%20%20").body, browse("").body);

  // The listing expected below puts folders first, then .kvx files (the extension matched in any
  // case), then other files, and leaves out the dot file. Sizes are 1024 → "1.0 КБ", 1023 → "1023
  // Б" and 1048576 → "1.0 МБ". The symlink is not followed: it is listed as a file whose size is
  // the length of its target path.
  fs::create_directories(root + "/sub");
  writeBytes(root + "/b.kvx", 1024);
  writeBytes(root + "/A.txt", 1023);
  writeBytes(root + "/c.KVX", 1048576);
  writeBytes(root + "/.hidden", 1);
  fs::create_symlink(dir.file("outside"), root + "/escape");
  EXPECT_EQ(browse(root).body,
            "{\"success\":true,\"data\":{\"entries\":["
            "{\"name\":\"sub\",\"path\":\"" + root + "/sub\",\"is_dir\":true},"
            "{\"name\":\"b.kvx\",\"path\":\"" + root + "/b.kvx\",\"is_dir\":false,\"size\":\"1.0 КБ\",\"is_kvx\":true},"
            "{\"name\":\"c.KVX\",\"path\":\"" + root + "/c.KVX\",\"is_dir\":false,\"size\":\"1.0 МБ\",\"is_kvx\":true},"
            "{\"name\":\"A.txt\",\"path\":\"" + root + "/A.txt\",\"is_dir\":false,\"size\":\"1023 Б\"},"
            "{\"name\":\"escape\",\"path\":\"" + root + "/escape\",\"is_dir\":false,\"size\":\"" +
            std::to_string(fs::read_symlink(root + "/escape").string().size()) + " Б\"}"
            "],\"parent\":\"\",\"path\":\"" + root + "\"}}\n");
  // A sub-folder has its parent; an empty one lists null.
  EXPECT_EQ(browse(root + "/sub").body,
            "{\"success\":true,\"data\":{\"entries\":null,\"parent\":\"" + root + "\",\"path\":\"" + root + "/sub\"}}\n");

  // The symlink and "/.." both resolve outside the root, and "/" is outside it too. The error
  // quotes the path as it was asked for, not its resolved form. A regular file is refused as not
  // being a folder.
  const std::pair<std::string, std::string> refusals[] = {
      {root + "/escape", "путь вне каталогов, разрешённых для связывания: " + root + "/escape"},
      {root + "/..", "путь вне каталогов, разрешённых для связывания: " + root + "/.."},
      {"/", "путь вне каталогов, разрешённых для связывания: /"},
      {root + "/b.kvx", "указанный путь — не каталог"},
  };
  for (const auto& [path, error] : refusals) {
    EXPECT_EQ(browse(path).body, "{\"success\":false,\"error\":\"" + error + "\"}\n") << path;
  }
  // A path that does not exist fails inside realpath, whose system message ends the error, so only
  // the start is compared.
  EXPECT_TRUE(browse(root + "/nothing").body.starts_with(
      "{\"success\":false,\"error\":\"не удалось открыть путь: realpath " + root + "/nothing: "));
}

// The link is registered under the file name plus ".kvx", so "sales.db" becomes "sales.db.kvx". It
// becomes the current database, and no copy is made in the data folder.
TEST_F(LinkedRoutesTest, LinksAFileAndOpensIt) {
  const std::string file = makeDatabase("sales.db");
  RecordingResponse w = link("source_path=" + file);
  ASSERT_TRUE(w.body.starts_with("{\"success\":true,\"data\":{\"path\":\"" + file + "\",\"filename\":\"sales.db\","))
      << w.body;
  EXPECT_NE(w.body.find("\"version\":\"Korvex "), std::string::npos);
  EXPECT_EQ(s->services().linked.Get("sales.db.kvx"), file);
  EXPECT_EQ(s->services().pool.current().name, "sales.db.kvx");
  EXPECT_FALSE(fs::exists(dir.file("data") + "/sales.db.kvx"));

  // The same link again opens it; a named link of another file under that name is refused.
  EXPECT_TRUE(link("source_path=" + file + "&name=sales.db.kvx").body.starts_with("{\"success\":true"));
  // The name "sales.db" also gets ".kvx" added and so collides with the link already made to a
  // different path. The request is refused and the existing link is kept.
  const std::string other = makeDatabase("other.kvx");
  EXPECT_EQ(link("source_path=" + other + "&name=sales.db").body,
            "{\"success\":false,\"error\":\"имя \\\"sales.db.kvx\\\" уже связано с другим путём: " + file + "\"}\n");
  EXPECT_EQ(s->services().linked.Get("sales.db.kvx"), file);
}

TEST_F(LinkedRoutesTest, Refusals) {
  writeBytes(root + "/empty.kvx", 0);
  writeBytes(root + "/with blank.kvx", 10);
  writeBytes(dir.file("outside") + "/far.kvx", 10);
  fs::create_symlink(dir.file("outside") + "/far.kvx", root + "/near.kvx");
  fs::create_directories(dir.file("data"));
  writeBytes(dir.file("data") + "/taken.kvx", 10);
  writeBytes(root + "/taken.kvx", 10);
  // Each case trips one rule: a blank path, a folder, an empty file, a link inside the root whose
  // target is outside it, a path outside the roots, a file name with a blank (not allowed in a
  // database name), and a name already present in the data folder.
  const std::pair<std::string, std::string> cases[] = {
      {"source_path=%20", "укажите путь к файлу базы на сервере"},
      {"source_path=" + root, "указанный путь — каталог, а не файл"},
      {"source_path=" + root + "/empty.kvx", "файл пуст"},
      {"source_path=" + root + "/near.kvx", "путь вне каталогов, разрешённых для связывания: " + root + "/near.kvx"},
      {"source_path=" + dir.file("outside") + "/far.kvx",
       "путь вне каталогов, разрешённых для связывания: " + dir.file("outside") + "/far.kvx"},
      {"source_path=" + root + "/with%20blank.kvx",
       "некорректное имя базы: name contains disallowed character ' '"},
      {"source_path=" + root + "/taken.kvx",
       "база с таким именем уже существует в каталоге данных — укажите другое имя"},
  };
  for (const auto& [form, error] : cases) {
    EXPECT_EQ(link(form).body, "{\"success\":false,\"error\":\"" + error + "\"}\n") << form;
  }
  // As with browsing, a missing file fails in realpath with a system message, so only the prefix
  // is compared.
  EXPECT_TRUE(link("source_path=" + root + "/missing.kvx")
                  .body.starts_with("{\"success\":false,\"error\":\"файл не найден: realpath "));
  // None of the refused requests left a link behind.
  EXPECT_TRUE(s->services().linked.All().empty());

  // A GET never links: any page could send one with the browser's credentials.
  RecordingResponse get = [&] {
    // The file is a valid database inside the root, so the 405 comes from the method alone.
    auto r = makeRequest("GET", "/api/opendbpath?source_path=" + makeDatabase("viaget.kvx"));
    RecordingResponse w;
    s->ServeHTTP(r, w);
    return w;
  }();
  EXPECT_EQ(get.status(), 405);
  EXPECT_TRUE(s->services().linked.All().empty());
}

// The holder keeps the file open for the whole check, so the server cannot open it. The long
// explanation is checked only at its start and end, and no link entry is left afterwards.
TEST_F(LinkedRoutesTest, AFileHeldByAnotherProcessExplainsAndLeavesNoLink) {
  const std::string file = makeDatabase("busy.kvx");
  auto holder = Database::OpenDatabase(file);  // the engine's lock file refuses a second opener
  ASSERT_TRUE(holder.has_value());
  RecordingResponse w = link("source_path=" + file);
  EXPECT_TRUE(w.body.starts_with("{\"success\":false,\"error\":\"файл " + file +
                                 " уже открыт другим процессом (скорее всего, тем сервисом, который использует его "
                                 "как свою рабочую базу). Korvex намеренно"))
      << w.body;
  EXPECT_TRUE(w.body.ends_with("а не открывать тот же файл ещё раз.\"}\n"));
  EXPECT_EQ(s->services().linked.Get("busy.kvx"), std::nullopt);
  (void)(*holder)->Close();
}

}  // namespace
}  // namespace korvex
