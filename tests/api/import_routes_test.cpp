// /api/import/*: the answers and error texts of upload, preview, run, profiles and suggestion, and
// the upload store's ownership, bounds and expiry.
#include <filesystem>
#include <fstream>

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "api/upload_store.h"
#include "base/json_read.h"
#include "support/data_ops_fixture.h"
#include "support/row_fixtures.h"

namespace korvex {
namespace {

// Writes the row with the production JSON writer and parses the text back, so a row read from the
// database can be compared by its serialized form. The .value() call assumes the writer's output
// always parses.
boost::json::value rowJson(const Row& row) {
  std::string out;
  JsonWriter w(out);
  writeRowObject(w, row);
  return parseJson(out).value();
}

// Adds upload helpers on top of DataOpsTest, whose openDB, serve, send and jsonRequest do the
// database and request plumbing for every test below.
class ImportRoutesTest : public testing::DataOpsTest {
 protected:
  // Builds a multipart request with a single part and the fixed boundary B0undary. The field name
  // and the file name are parameters so that a test can send a field other than "file". The part's
  // Content-Type is always text/csv, whatever the file name says.
  static http::Request upload(const std::string& field, const std::string& filename, const std::string& content) {
    std::string body = "--B0undary\r\nContent-Disposition: form-data; name=\"" + field + "\"; filename=\"" + filename +
                       "\"\r\nContent-Type: text/csv\r\n\r\n" + content + "\r\n--B0undary--\r\n";
    http::Request r = testing::makeRequest("POST", "/api/import/upload");
    r.header.set("Content-Type", "multipart/form-data; boundary=B0undary");
    // The length is taken from the body before std::move hands it to the request, because the
    // string is empty after the move.
    r.contentLength = static_cast<int64_t>(body.size());
    r.body = std::make_unique<http::StringBody>(std::move(body));
    return r;
  }
  // Uploads a file and returns its id. A non-200 answer is only an EXPECT failure, so the test
  // goes on, and a missing id comes back as "". The later requests then fail with their own error
  // instead of crashing here.
  std::string uploadId(const std::string& filename, const std::string& content) {
    auto w = serve(upload("file", filename, content));
    EXPECT_EQ(w.status(), 200) << w.body;
    auto doc = parseJson(w.body);
    if (!doc || !doc->is_object() || !doc->as_object().contains("upload_id")) return "";
    return std::string(doc->at("upload_id").as_string());
  }
  // For example, n = 2 gives "id,name\n1,n1\n2,n2\n". The header line is always present, so n = 0
  // still yields a file with headers and no rows.
  static std::string csvRows(int n) {
    std::string csv = "id,name\n";
    for (int i = 1; i <= n; ++i) csv += std::to_string(i) + ",n" + std::to_string(i) + "\n";
    return csv;
  }
};

// Twenty-five data rows are uploaded, but the preview holds only the first twenty while total_rows
// still counts all of them. The CSV text "1" comes back as the JSON number 1.
TEST_F(ImportRoutesTest, UploadAnswersHeadersCountsAndTwentyPreviewRows) {
  openDB("shop");
  auto w = serve(upload("file", "people.csv", csvRows(25)));
  ASSERT_EQ(w.status(), 200) << w.body;
  auto doc = parseJson(w.body).value();
  EXPECT_EQ(doc.at("upload_id").as_string().size(), 24u);
  EXPECT_EQ(doc.at("filename").as_string(), "people.csv");
  EXPECT_EQ(doc.at("format").as_string(), "csv");
  EXPECT_EQ(boost::json::serialize(doc.at("headers")), R"(["id","name"])");
  EXPECT_EQ(doc.at("total_rows").as_int64(), 25);
  ASSERT_EQ(doc.at("preview").as_array().size(), 20u);
  EXPECT_EQ(boost::json::serialize(doc.at("preview").as_array()[0]), R"({"id":1,"name":"n1"})");

  // An empty file answers null, not empty arrays, for headers and preview, and 0 for total_rows.
  // The check is a substring match because upload_id changes on every run.
  w = serve(upload("file", "data.csv", ""));
  EXPECT_NE(w.body.find(R"("headers":null,"total_rows":0,"preview":null)"), std::string::npos) << w.body;
}

TEST_F(ImportRoutesTest, RefusalsAnswerTheirStatusAndText) {
  struct Case {
    const char* name;
    std::function<http::Request()> request;
    bool openDatabase;
    int status;
    std::string body;  // the whole answer, or its start when it ends in "…"
  };
  // The exact error body: "error" comes before "ok", and the body ends in a newline.
  auto err = [](const std::string& m) { return "{\"error\":\"" + m + "\",\"ok\":false}\n"; };
  // Each case holds a factory instead of a request. A request owns its body through a unique_ptr,
  // which makes it move-only, and std::function needs a copyable callable. The target and body are
  // captured by value so that they outlive this helper.
  auto post = [this](std::string target, std::string body) {
    return [this, target, body] { return jsonRequest("POST", target, body); };
  };
  // Run and preview answer "POST only", while profiles, which takes GET, POST and DELETE, answers
  // "method not allowed". Preview of an unknown id needs no open database, but run does. The
  // unknown-id text for suggest has no hint about expiry.
  const Case cases[] = {
      {"run by GET", [this] { return jsonRequest("GET", "/api/import/run", ""); }, true, 405, err("POST only")},
      {"preview by PUT", [this] { return jsonRequest("PUT", "/api/import/preview", ""); }, true, 405, err("POST only")},
      {"profiles by PATCH", [this] { return jsonRequest("PATCH", "/api/import/profiles", ""); }, true, 405,
       err("method not allowed")},
      {"upload without database", [] { return upload("file", "a.csv", "x\n1\n"); }, false, 400,
       err("no database is open")},
      {"run without database", post("/api/import/run", "{}"), false, 400, err("no database is open")},
      {"profiles without database", [this] { return jsonRequest("GET", "/api/import/profiles", ""); }, false, 400,
       err("no database is open")},
      {"suggest without database", post("/api/import/ai-suggest", "{}"), false, 400, err("no database is open")},
      {"upload of another field", [] { return upload("other", "a.csv", "x\n"); }, true, 400,
       err("form field 'file' is required")},
      {"upload not multipart", post("/api/import/upload", "{}"), true, 400,
       err("multipart: request Content-Type isn't multipart/form-data")},
      {"upload cut off", [] {
         // The request keeps the headers from a well-formed upload, but its body stops inside the
         // part's data with no closing boundary, so the reader runs out of input.
         http::Request r = upload("file", "a.csv", "x\n");
         r.body = std::make_unique<http::StringBody>("--B0undary\r\nContent-Disposition: form-data; name=\"file\"; "
                                                     "filename=\"a.csv\"\r\n\r\nx,y");
         return r;
       },
       true, 400, err("multipart: NextPart: EOF")},
      {"upload unparsable", [] { return upload("file", "a.json", "[1,"); }, true, 400, R"({"error":"parse: …)"},
      {"preview bad json", post("/api/import/preview", "{"), true, 400, R"({"error":"json: …)"},
      {"preview unknown id", post("/api/import/preview", R"({"upload_id":"nope"})"), false, 404,
       err("unknown upload_id (file may have expired)")},
      {"run unknown id", post("/api/import/run", R"({"upload_id":"nope"})"), true, 404,
       err("unknown upload_id (file may have expired)")},
      {"suggest unknown id", post("/api/import/ai-suggest", R"({"upload_id":"nope"})"), true, 404,
       err("unknown upload_id")},
      {"profile without name", post("/api/import/profiles", R"({"profile":{}})"), true, 400, err("name is required")},
      {"profile bad json", post("/api/import/profiles", R"({"name":5})"), true, 400,
       err("json: cannot unmarshal number into field name of type string")},
      {"delete without name", [this] { return jsonRequest("DELETE", "/api/import/profiles", ""); }, true, 400,
       err("name query param is required")},
  };
  // The cases that need no database run first, then "shop" is opened once for the rest. The loop
  // never closes it, so the false pass must come before the true pass.
  for (bool withDatabase : {false, true}) {
   if (withDatabase) openDB("shop");
   for (const Case& c : cases) {
    // A case runs only in the pass whose database state matches its openDatabase flag.
    if (c.openDatabase != withDatabase) continue;
    auto w = serve(c.request());
    EXPECT_EQ(w.status(), c.status) << c.name << ": " << w.body;
    // A trailing "…" means the expected body is only a prefix. The ellipsis takes several bytes in
    // UTF-8, so its byte length is cut off rather than a single char.
    if (c.body.ends_with("…")) {
      EXPECT_TRUE(w.body.starts_with(c.body.substr(0, c.body.size() - std::string_view("…").size())))
          << c.name << ": " << w.body;
    } else {
      EXPECT_EQ(w.body, c.body) << c.name;
    }
   }
  }
}

// The upload is taken while "shop" is open, then the database is closed. The preview that follows
// works from the stored upload alone, and its target table "t" does not exist anywhere.
TEST_F(ImportRoutesTest, PreviewCountsOkSkippedAndErrorRowsWithoutADatabase) {
  openDB("shop");
  const std::string id = uploadId("p.csv", "id,name\n1,a\n2,\n3,c\n4,d\n");
  s->services().pool.close("shop.kvx");
  auto w = send("POST", "/api/import/preview", R"({"upload_id":")" + id + R"(","profile":{"target_table":"t",
      "column_mappings":[{"source_col":"id","target_col":"id"},{"source_col":"name","target_col":"n","required":true}],
      "row_filters":["id <> 4"]}})");
  ASSERT_EQ(w.status(), 200) << w.body;
  auto doc = parseJson(w.body).value();
  // Trace of the four rows. Row 1 maps to {id:1,n:"a"} and is counted as an insert. Row 2 has an
  // empty name, which maps to null in the required column n, so it is an error. Row 3 is another
  // insert. Row 4 fails the filter "id <> 4" and is skipped. That gives 2 inserts, 1 skip and 1
  // error; rows[2] is not checked.
  EXPECT_EQ(doc.at("sample_size").as_int64(), 4);
  EXPECT_EQ(doc.at("total_rows").as_int64(), 4);
  EXPECT_EQ(doc.at("would_insert").as_int64(), 2);
  EXPECT_EQ(doc.at("would_skip").as_int64(), 1);
  EXPECT_EQ(doc.at("would_error").as_int64(), 1);
  const auto& rows = doc.at("preview").as_array();
  EXPECT_EQ(boost::json::serialize(rows[0]), R"({"status":"ok","mapped":{"id":1,"n":"a"}})");
  EXPECT_EQ(boost::json::serialize(rows[1]), R"({"status":"error","error":"required column \"n\" is null"})");
  EXPECT_EQ(boost::json::serialize(rows[3]), R"({"status":"skipped"})");
}

// All three runs reuse one upload against one table, so each case starts from the state the
// previous case left behind.
TEST_F(ImportRoutesTest, RunHonoursTheDuplicatePolicies) {
  auto db = openDB("shop");
  ASSERT_TRUE(db->CreateTable("people", {makeColumn("id", "INT", true), makeColumn("name", "TEXT")}).has_value());
  ASSERT_TRUE(db->Insert("people", makeRow({{"id", 1}, {"name", "old"}})).has_value());
  const std::string id = uploadId("p.csv", "id,name\n1,new\n2,b\n");
  struct Case {
    const char* policy;
    std::string expect;  // the answer's start
    const char* firstName;
  };
  const Case cases[] = {
      {"skip", R"({"ok":true,"progress":{"total":2,"inserted":1,"skipped":1,"failed":0)", "old"},
      {"update", R"({"ok":true,"progress":{"total":2,"inserted":2,"skipped":0,"failed":0)", "new"},
      {"error", R"({"ok":true,"progress":{"total":2,"inserted":0,"skipped":0,"failed":2)", "new"},
  };
  // The order matters. After "skip", row 1 keeps "old" and row 2 is inserted. After "update", both
  // rows exist and both are counted as inserted, and row 1 now reads "new". Under "error", both
  // ids already exist, so both rows fail and row 1 stays "new".
  for (const Case& c : cases) {
    auto w = send("POST", "/api/import/run",
                  R"({"upload_id":")" + id + R"(","profile":{"target_table":"people","on_duplicate":")" + c.policy +
                      R"(","column_mappings":[{"source_col":"id","target_col":"id"},)"
                      R"({"source_col":"name","target_col":"name"}]}})");
    EXPECT_EQ(w.status(), 200);
    EXPECT_TRUE(w.body.starts_with(c.expect)) << c.policy << ": " << w.body;
    // GetRow looks a row up by its key written as text, so the key here is "1" and not the
    // integer.
    auto row = db->GetRow("people", "1");
    ASSERT_TRUE(row.has_value()) << c.policy;
    EXPECT_EQ(boost::json::serialize(rowJson(*row)), std::string(R"({"id":1,"name":")") + c.firstName + "\"}") << c.policy;
    EXPECT_EQ(db->TableRowCount("people"), 2) << c.policy;
  }
  // A profile with no target table still gets a run answer shaped like a normal one: ok is false,
  // and the error sits next to the progress object.
  auto w = send("POST", "/api/import/run", R"({"upload_id":")" + id + R"(","profile":{}})");
  EXPECT_TRUE(w.body.starts_with(R"({"ok":false,"error":"target_table is required","progress":)")) << w.body;
}

// The first listing answers null because nothing is saved yet.
TEST_F(ImportRoutesTest, ProfilesSaveReplaceListAndDelete) {
  auto db = openDB("shop");
  EXPECT_EQ(send("GET", "/api/import/profiles").body, "{\"profiles\":null}\n");
  // Names are case-sensitive. The third save of "Sales" replaces the first one instead of adding a
  // copy, so the listing below holds exactly two profiles.
  for (const char* name : {"Sales", "sales", "Sales"}) {
    auto w = send("POST", "/api/import/profiles",
                  std::string(R"({"name":")") + name + R"(","profile":{"target_table":"t_)" + name + R"("}})");
    EXPECT_EQ(w.body, std::string("{\"ok\":true,\"saved\":\"") + name + "\"}\n");
  }
  auto list = parseJson(send("GET", "/api/import/profiles").body).value().at("profiles").as_array();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].at("name").as_string(), "Sales");
  EXPECT_EQ(list[1].at("name").as_string(), "sales");
  EXPECT_EQ(list[1].at("profile").at("target_table").as_string(), "t_sales");

  // Deleting a name that was never saved still answers ok, echoing the name back.
  EXPECT_EQ(send("DELETE", "/api/import/profiles?name=ghost").body, "{\"ok\":true,\"deleted\":\"ghost\"}\n");
  EXPECT_EQ(send("DELETE", "/api/import/profiles?name=Sales").body, "{\"ok\":true,\"deleted\":\"Sales\"}\n");
  list = parseJson(send("GET", "/api/import/profiles").body).value().at("profiles").as_array();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].at("name").as_string(), "sales");
}

// An unknown target table answers 404 first. For "people", the headers ID and Name are paired with
// the columns id and name regardless of case. Extra matches no column and is left out.
TEST_F(ImportRoutesTest, SuggestionMatchesNamesWithoutALanguageModel) {
  auto db = openDB("shop");
  ASSERT_TRUE(db->CreateTable("people", {makeColumn("id", "INT", true), makeColumn("name", "TEXT")}).has_value());
  const std::string id = uploadId("p.csv", "ID,Name,Extra\n1,a,x\n");
  auto w = send("POST", "/api/import/ai-suggest", R"({"upload_id":")" + id + R"(","target_table":"ghost"})");
  EXPECT_EQ(w.status(), 404);
  EXPECT_EQ(w.body, "{\"error\":\"target_table not found\",\"ok\":false}\n");
  w = send("POST", "/api/import/ai-suggest", R"({"upload_id":")" + id + R"(","target_table":"people"})");
  EXPECT_EQ(w.body,
            R"({"ok":true,"mappings":[{"source_col":"ID","target_col":"id"},{"source_col":"Name","target_col":"name"}],)"
            R"("source":"heuristic","note":"Heuristic name-match — LLM not configured. Set up an AI preset in )"
            R"(Настройки → Ai, or EMBED_API_KEY, to enable AI mapping."})"
            "\n");
}

// The upload id is taken before refuseRoles({"write"}), because the upload itself is refused
// afterwards. Preview and listing profiles still pass, while saving, deleting, running, suggesting
// and uploading answer 403.
TEST_F(ImportRoutesTest, ReadRoleMayPreviewAndListButNotChange) {
  openDB("shop");
  const std::string id = uploadId("p.csv", "id\n1\n");
  refuseRoles({"write"});
  struct Case {
    const char* method;
    const char* target;
    std::string body;
    int status;
  };
  const Case cases[] = {
      {"POST", "/api/import/preview", R"({"upload_id":")" + id + R"("})", 200},
      {"GET", "/api/import/profiles", "", 200},
      {"POST", "/api/import/profiles", R"({"name":"x"})", 403},
      {"DELETE", "/api/import/profiles?name=x", "", 403},
      {"POST", "/api/import/run", R"({"upload_id":")" + id + R"("})", 403},
      {"POST", "/api/import/ai-suggest", R"({"upload_id":")" + id + R"("})", 403},
  };
  for (const Case& c : cases) EXPECT_EQ(send(c.method, c.target, c.body).status(), c.status) << c.target;
  EXPECT_EQ(serve(upload("file", "a.csv", "x\n1\n")).status(), 403);
}

TEST(UploadStoreTest, EntriesBelongToTheirOwnerExpireAndAreBounded) {
  // As the checks below show, the store holds at most 2 entries and at most 100 bytes in total.
  // Each id returned by put is 24 lowercase hex digits.
  UploadStore store(2, 100);
  const TimePoint t0 = std::chrono::system_clock::now();
  auto file = std::make_shared<const ParsedFile>();
  auto a = store.put({file, "a.csv", t0, "ann", 10}, t0);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->size(), 24u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);

  struct Lookup {
    UploadCaller caller;
    bool found;
  };
  // The owner finds the entry and another user does not. A caller with the admin flag finds it
  // whatever its user name. An empty user finds nothing.
  for (const Lookup& l : {Lookup{{"ann", false}, true}, Lookup{{"bob", false}, false}, Lookup{{"bob", true}, true},
                          Lookup{{"", false}, false}}) {
    EXPECT_EQ(store.get(*a, l.caller).has_value(), l.found) << l.caller.user << l.caller.admin;
  }

  // Here 10 + 91 = 101 bytes is over the 100-byte bound, while 10 + 90 = 100 fits exactly. The
  // third put then fails even with 0 bytes, because two entries are already held.
  EXPECT_FALSE(store.put({file, "big.csv", t0, "bob", 91}, t0).has_value()) << "byte bound";
  ASSERT_TRUE(store.put({file, "b.csv", t0 + std::chrono::minutes(30), "bob", 90}, t0).has_value());
  auto refused = store.put({file, "c.csv", t0, "bob", 0}, t0);
  ASSERT_FALSE(refused.has_value()) << "count bound";
  EXPECT_EQ(refused.error().message(), "too many uploads held; try again later");

  // The entry made at t0 survives gc at exactly t0 + kUploadLifetime and is gone one second later.
  // b is dated 30 minutes later, so it stays and the size drops to 1. The freed 10 bytes then let
  // d fit, bringing the total back to 100.
  store.gc(t0 + kUploadLifetime);
  EXPECT_TRUE(store.get(*a, {"ann", false}).has_value()) << "an upload lives a full hour";
  store.gc(t0 + kUploadLifetime + std::chrono::seconds(1));
  EXPECT_FALSE(store.get(*a, {"ann", false}).has_value());
  EXPECT_EQ(store.size(), 1u);
  EXPECT_TRUE(store.put({file, "d.csv", t0, "ann", 10}, t0 + kUploadLifetime).has_value()) << "space came back";
}

}  // namespace
}  // namespace korvex
