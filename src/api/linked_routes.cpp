// Databases linked by path: /api/fsbrowse lists the server's folders so that a file can be picked,
// /api/opendbpath links a file under a local name and opens it as the current database.
//
// Both reach files outside the data directory, so both work only inside the folders the operator
// configured as link roots (realpath containment, see service/link_roots.h), and only for admins.
// Without a root the feature is off and says so.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "api/data_api_support.h"
#include "api/routes.h"
#include "auth/audit_events.h"
#include "base/text/trim.h"
#include "base/unicode_case.h"
#include "net/http/forms.h"
#include "net/http/replies.h"

namespace korvex {
namespace {

constexpr std::string_view kLinkingOff =
    "связывание баз по пути выключено: на сервере не заданы каталоги для него "
    "(настройка \"link_roots\" или параметр -link-root)";

// One line of a folder listing.
struct FsEntry {
  std::string name;
  std::string path;
  bool isDir = false;
  std::string size;  // files only; empty when unknown
  bool isKvx = false;
};

std::string fsHumanFileSize(int64_t n) {
  if (n < 1024) return fmt::format("{} Б", n);
  if (n >= 1048576) return fmt::format("{:.1f} МБ", static_cast<double>(n) / 1048576);
  return fmt::format("{:.1f} КБ", static_cast<double>(n) / 1024);
}

std::string friendlyOpenDBPathErr(const Error& err, const std::string& path) {
  if (!err.is(Code::FileLocked)) return err.message();
  return "файл " + path +
         " уже открыт другим процессом (скорее всего, тем сервисом, который использует его как свою рабочую "
         "базу). Korvex намеренно не даёт двум процессам одновременно писать в один файл — так незаметно "
         "портятся данные. Варианты: 1) остановить тот процесс перед тем как открывать базу здесь; 2) если "
         "нужен постоянный одновременный доступ — подключаться к уже работающему серверу по сети "
         "(PostgreSQL/MySQL wire-протокол или REST API), а не открывать тот же файл ещё раз.";
}

void writeFsEntries(JsonWriter& jw, const std::vector<FsEntry>& entries) {
  // An empty folder answers null, as an unfilled list does.
  if (entries.empty()) {
    jw.null();
    return;
  }
  jw.beginArray();
  for (const FsEntry& e : entries) {
    jw.beginObject();
    jw.key("name");
    jw.string(e.name);
    jw.key("path");
    jw.string(e.path);
    jw.key("is_dir");
    jw.boolean(e.isDir);
    if (!e.size.empty()) {
      jw.key("size");
      jw.string(e.size);
    }
    if (e.isKvx) {
      jw.key("is_kvx");
      jw.boolean(true);
    }
    jw.endObject();
  }
  jw.endArray();
}

void fsAnswerListing(http::Response& w, const std::string& path, const std::string& parent,
                   const std::vector<FsEntry>& entries) {
  jsonResp(
      w, true,
      [&](JsonWriter& jw) {
        jw.beginObject();
        jw.key("entries");
        writeFsEntries(jw, entries);
        jw.key("parent");
        jw.string(parent);
        jw.key("path");
        jw.string(path);
        jw.endObject();
      },
      "", "");
}

// The folder's entries without the hidden ones. Entries are described as they are, symbolic links
// not followed: a link leading out of the roots shows as a file and cannot be browsed or linked.
Result<std::vector<FsEntry>> fsReadFolder(const std::string& dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return fail(Error("open " + dir + ": " + ec.message()));
  std::vector<FsEntry> entries;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with('.')) continue;
    FsEntry e;
    e.name = name;
    e.path = (std::filesystem::path(dir) / name).string();
    struct stat st{};
    const bool known = ::lstat(e.path.c_str(), &st) == 0;
    e.isDir = known && S_ISDIR(st.st_mode);
    if (!e.isDir) {
      if (known) e.size = fsHumanFileSize(static_cast<int64_t>(st.st_size));
      e.isKvx = toLowerUnicode(name).ends_with(".kvx");
    }
    entries.push_back(std::move(e));
  }
  if (ec) return fail(Error("readdir " + dir + ": " + ec.message()));
  std::stable_sort(entries.begin(), entries.end(), [](const FsEntry& a, const FsEntry& b) {
    if (a.isDir != b.isDir) return a.isDir;
    if (a.isKvx != b.isKvx) return a.isKvx;
    return toLowerUnicode(a.name) < toLowerUnicode(b.name);
  });
  return entries;
}


}  // namespace

void handleFSBrowse(Api& api, http::Request& r, http::Response& w);
void handleOpenDBPath(Api& api, http::Request& r, http::Response& w);

void registerLinkedRoutes(Router& mux, Api& api) {
  mux.handle("/api/fsbrowse", api.auth(api.bind(handleFSBrowse)));
  mux.handle("/api/opendbpath", api.auth(api.bind(handleOpenDBPath)));
}

void handleFSBrowse(Api& api, http::Request& r, http::Response& w) {
  if (!api.access.passesRoleGate(w, r, "admin")) return;
  if (api.services.config().DemoMode) {
    api.jsonErr(w, r, "просмотр файловой системы сервера недоступен в demo-режиме");
    return;
  }
  const LinkRoots& roots = api.services.linked.roots();
  if (!roots.enabled()) {
    api.jsonErr(w, r, kLinkingOff);
    return;
  }
  const std::string asked(trimWhiteSpace(r.queryValue("path")));
  if (asked.empty()) {
    std::vector<FsEntry> entries;
    for (const std::string& root : roots.resolvedRoots()) entries.push_back(FsEntry{root, root, true, "", false});
    fsAnswerListing(w, "", "", entries);
    return;
  }
  Result<std::string> real = LinkRoots::resolve(asked);
  if (!real) {
    api.jsonErr(w, r, "не удалось открыть путь: " + real.error().message());
    return;
  }
  if (!roots.contains(*real)) {
    api.jsonErr(w, r, std::string(kOutsideLinkRoots) + ": " + asked);
    return;
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(*real, ec)) {
    api.jsonErr(w, r, "указанный путь — не каталог");
    return;
  }
  Result<std::vector<FsEntry>> entries = fsReadFolder(*real);
  if (!entries) {
    api.jsonErr(w, r, "не удалось прочитать каталог: " + entries.error().message());
    return;
  }
  // Going up from a root would leave the roots: a root has no parent here.
  std::string parent = std::filesystem::path(*real).parent_path().string();
  if (roots.isRoot(*real) || parent == *real) parent.clear();
  fsAnswerListing(w, *real, parent, *entries);
}

void handleOpenDBPath(Api& api, http::Request& r, http::Response& w) {
  // Linking switches the current database for every client: never on a GET, which any page the
  // user visits can send with the browser's credentials.
  if (r.method != "POST") {
    w.header().set("Allow", "POST");
    writeErr(w, 405, "POST only");
    return;
  }
  if (!api.access.passesRoleGate(w, r, "admin")) return;
  LinkedDatabases& linked = api.services.linked;
  if (!linked.roots().enabled()) {
    api.jsonErr(w, r, kLinkingOff);
    return;
  }
  FormValues form = parseFormValues(r);
  const std::string source(trimWhiteSpace(form.get("source_path")));
  if (source.empty()) {
    api.jsonErr(w, r, "укажите путь к файлу базы на сервере");
    return;
  }
  Result<std::string> real = LinkRoots::resolve(source);
  if (!real) {
    api.jsonErr(w, r, "файл не найден: " + real.error().message());
    return;
  }
  if (!linked.roots().contains(*real)) {
    api.jsonErr(w, r, std::string(kOutsideLinkRoots) + ": " + source);
    return;
  }
  struct stat st{};
  if (::stat(real->c_str(), &st) != 0) {
    api.jsonErr(w, r, "файл не найден: " + sysError("stat", *real, errno).message());
    return;
  }
  if (S_ISDIR(st.st_mode)) {
    api.jsonErr(w, r, "указанный путь — каталог, а не файл");
    return;
  }
  if (st.st_size == 0) {
    api.jsonErr(w, r, "файл пуст");
    return;
  }
  std::string name(trimWhiteSpace(form.get("name")));
  if (name.empty()) name = std::filesystem::path(source).filename().string();
  Result<std::string> key = validateDBName(name);
  if (!key) {
    api.jsonErr(w, r, "некорректное имя базы: " + key.error().message());
    return;
  }
  if (!api.access.passesDBGate(w, r, *key)) return;
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::path(api.services.config().DataDir) / *key, ec)) {
    api.jsonErr(w, r, "база с таким именем уже существует в каталоге данных — укажите другое имя");
    return;
  }
  if (Status set = linked.Set(*key, *real); !set) {
    api.jsonErr(w, r, set.error().message());
    return;
  }
  Result<std::shared_ptr<Database>> db = api.services.pool.open(*key, true);
  if (!db) {
    (void)linked.Delete(*key);  // a link that cannot open is no link
    api.jsonErr(w, r, friendlyOpenDBPathErr(db.error(), *real));
    return;
  }
  auditDB(api.access, r, "linked_by_path", *key);
  answerDBStats(w, **db);
}

}  // namespace korvex
