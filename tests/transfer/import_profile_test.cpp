/*
 * Tests how an import profile read from JSON maps one source row: row filters, column mappings
 * with defaults, required checks and transforms, and also lenient JSON reading, writing back, and
 * mapping suggestions with or without a model advisor. profileFromJson turns text into a profile.
 * mapRow applies that profile to a fixed source row and flattens the outcome into strings.
 * Table-driven cases then compare those strings. A profile that fails to decode is recorded as a
 * non-fatal failure and replaced by an empty profile, so the remaining cases still run.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json_read.h"
#include "base/json_writer.h"
#include "transfer/import_profile.h"
#include "transfer/mapping_suggestion.h"
#include "transfer/value_text.h"

namespace korvex {
namespace {

using testing::describeValue;

// Failures are reported through EXPECT rather than ASSERT so the caller still gets a profile back,
// a default one when decoding fails.
ImportProfile profileFromJson(std::string_view json) {
  Result<boost::json::value> doc = parseJson(json);
  EXPECT_TRUE(doc) << json;
  Result<ImportProfile> p = importProfileFromJson(*doc);
  EXPECT_TRUE(p) << (p ? "" : p.error().message());
  return p ? *p : ImportProfile{};
}

// Shared input for every case. Email and email2 differ in case to test source lookup, zero and
// gone supply a zero and a null for filters, and amount is an integer.
Row sourceRow() {
  Row r;
  r.set("Email", Value("a@b.c"));
  r.set("email2", Value("lower@b.c"));
  r.set("name", Value("ann"));
  r.set("last", Value("lee"));
  r.set("amount", Value(int64_t{5}));
  r.set("zero", Value(int64_t{0}));
  r.set("gone", Value());
  return r;
}

// "key=kind:text" for every entry of the mapped row, or "filtered", or "error: <message>".
std::vector<std::string> mapRow(std::string_view profileJson, const Row& source) {
  Result<std::optional<Row>> mapped = applyProfile(source, profileFromJson(profileJson));
  if (!mapped) return {"error: " + mapped.error().message()};
  if (!*mapped) return {"filtered"};
  std::vector<std::string> out;
  // Entries are listed in the mapped row's own order, so comparing whole vectors also checks
  // column order; describeValue renders each value as kind:text, or as null alone.
  for (const auto& e : **mapped) out.push_back(e.name() + "=" + describeValue(e.value));
  return out;
}

TEST(ApplyProfileTest, FiltersMappingsDefaultsAndTransforms) {
  // The cases pin these rules. No mappings gives an empty row. A blank filter is ignored. A filter
  // on a zero, missing or null column drops the row. A default fills a missing source and is read
  // as a literal: 0 becomes an int, quoted text becomes text, and NULL with surrounding spaces
  // becomes null.
  struct Case {
    std::string profile;
    std::vector<std::string> result;
  } cases[] = {
      {R"~({"target_table":"t"})~", {}},
      {R"~({"row_filters":["amount > 3","   "],"column_mappings":[{"source_col":"name","target_col":"n"}]})~",
       {"n=text:ann"}},
      {R"~({"row_filters":["zero > 0"]})~", {"filtered"}},
      {R"~({"row_filters":["missing > 0"]})~", {"filtered"}},
      {R"~({"row_filters":["gone"]})~", {"filtered"}},
      {R"~({"row_filters":["amount >"]})~", {"error: row filter \"amount >\": "}},
      {R"~({"column_mappings":[{"source_col":"price","target_col":"p","default_value":"0","required":true}]})~",
       {"p=int:0"}},
      {R"~({"column_mappings":[{"source_col":"price","target_col":"p","required":true}]})~",
       {"error: required column \"p\" is null"}},
      {R"~({"column_mappings":[{"source_col":"price","target_col":"p","default_value":"'n/a'"}]})~", {"p=text:n/a"}},
      {R"~({"column_mappings":[{"source_col":"price","target_col":"p","default_value":" NULL "}]})~", {"p=null"}},
      {R"~({"column_mappings":[{"source_col":"name","target_col":"n","transform_expr":"UPPER(value)"}]})~",
       {"n=text:ANN"}},
      {R"~({"column_mappings":[{"source_col":"name","target_col":"n","transform_expr":"value || ' ' || last"}]})~",
       {"n=text:ann lee"}},
      {R"~({"column_mappings":[{"target_col":"full","transform_expr":"name || '/' || last"}]})~", {"full=text:ann/lee"}},
      {R"~({"column_mappings":[{"source_col":"name","target_col":"n","transform_expr":"value +"}]})~",
       {"error: transform \"value +\": "}},
      {R"~({"column_mappings":[{"source_col":"Email","target_col":"e"},{"source_col":"email","target_col":"f"},)~"
       R"~({"source_col":"EMAIL2","target_col":"g"}]})~",
       {"e=text:a@b.c", "f=null", "g=text:lower@b.c"}},
      {R"~({"column_mappings":[{"source_col":"name","target_col":"x"},{"source_col":"last","target_col":"x"}]})~",
       {"x=text:lee"}},
      {R"~({"column_mappings":[{"source_col":"gone","target_col":"x","required":true,"transform_expr":"'t'"}]})~",
       {"error: required column \"x\" is null"}},
      {R"~({"column_mappings":[{"source_col":"name","target_col":"x","transform_expr":"NULL"}]})~", {"x=null"}},
      {R"~({"column_mappings":[{"source_col":"name","target_col":""}]})~", {"=text:ann"}},
  };
  // More rules. A transform sees the source as value and other columns by name, and a mapping with
  // no source uses only its transform. For lookups, an exact key matches and otherwise only a
  // lowercase key does: email misses Email, but EMAIL2 finds email2. A later mapping to the same
  // target overwrites an earlier one. A required column with a null source fails even when its
  // transform gives text. An empty target name is kept as it is.
  const Row source = sourceRow();
  for (const Case& c : cases) {
    std::vector<std::string> got = mapRow(c.profile, source);
    // Error messages end with the expression parser's own text, so error cases compare only the
    // prefix; every other case, including an error case that produced several entries, compares
    // the whole vector.
    if (c.result.size() == 1 && c.result[0].starts_with("error: ") && got.size() == 1) {
      EXPECT_TRUE(got[0].starts_with(c.result[0])) << c.profile << " gave " << got[0];
    } else {
      EXPECT_EQ(got, c.result) << c.profile;
    }
  }
}

TEST(ApplyProfileTest, CurrentDateDefaultIsEvaluated) {
  std::vector<std::string> got =
      mapRow(R"~({"column_mappings":[{"source_col":"x","target_col":"d","default_value":"CURRENT_DATE"}]})~", Row());
  ASSERT_EQ(got.size(), 1u);
  // CURRENT_DATE is evaluated rather than copied as text; because the day varies, the test pins
  // only a year starting with 20 and a ten-character YYYY-MM-DD length.
  EXPECT_TRUE(got[0].starts_with("d=text:20")) << got[0];
  EXPECT_EQ(got[0].size(), std::string("d=text:2025-01-01").size()) << got[0];
}

TEST(ImportProfileJsonTest, ReadsLenientlyAndWritesBackTheSameFields) {
  const std::string in =
      R"~({"NAME":"p","Target_Table":"t","column_mappings":[{"source_col":"a","target_col":"b","required":true}],)~"
      R"~("row_filters":["x > 1"],"on_duplicate":"skip","embed_on_import":true,"embed_text_expr":"a",)~"
      R"~("max_rows":10,"dry_run":true,"ai_model_hint":"m","unknown":[1,2]})~";
  ImportProfile p = profileFromJson(in);
  std::string out;
  JsonWriter w(out);
  writeImportProfile(w, p);
  EXPECT_EQ(out,
            R"~({"name":"p","target_table":"t","column_mappings":[{"source_col":"a","target_col":"b","required":true}],)~"
            R"~("row_filters":["x \u003e 1"],"on_duplicate":"skip","embed_on_import":true,"embed_text_expr":"a",)~"
            R"~("max_rows":10,"dry_run":true,"ai_model_hint":"m"})~");
  // An empty profile writes only target_table and a null column_mappings, so the other fields are
  // omitted while unset.
  std::string bare;
  JsonWriter w2(bare);
  writeImportProfile(w2, ImportProfile{});
  EXPECT_EQ(bare, R"~({"target_table":"","column_mappings":null})~");
  // A type mismatch is refused with a message naming the field and the type it expected.
  Result<ImportProfile> wrong = importProfileFromJson(*parseJson(R"~({"max_rows":"ten"})~"));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "cannot unmarshal string into field ImportProfile.max_rows of type int");
}

// Scripted advisor that records how many sample rows it was handed, fails while answer is empty
// and otherwise returns answer; its provider name and hint end up in the suggestion's source and
// note.
class FailingAdvisor final : public MappingAdvisor {
 public:
  Result<std::vector<ColumnMapping>> suggest(const std::vector<std::string>&, const std::vector<Row>& sample,
                                             const std::vector<TargetColumn>&, TimePoint) override {
    sampled = sample.size();
    if (answer.empty()) return fail(Error("provider down"));
    return answer;
  }
  std::string provider() const override { return "openai"; }
  std::string modelHint() const override { return hint; }
  std::vector<ColumnMapping> answer;
  std::string hint;
  size_t sampled = 0;
};

// ID, Name and the second name header match target columns regardless of case, while Extra matches
// nothing; each matching header keeps its own mapping, so the target name appears twice.
TEST(MappingSuggestionTest, NameMatchWithoutALanguageModel) {
  ParsedFile f;
  f.headers = {"ID", "Name", "Extra", "name"};
  std::vector<ColumnInfo> columns(2);
  columns[0].Name = "id";
  columns[1].Name = "name";
  // The advisor is expected to receive exactly kSuggestionSampleRows rows, so this row count must
  // not fall below that constant.
  for (int i = 0; i < 8; ++i) f.rows.emplace_back();
  const std::vector<ColumnMapping> expected{{.sourceCol = "ID", .targetCol = "id"},
                                            {.sourceCol = "Name", .targetCol = "name"},
                                            {.sourceCol = "name", .targetCol = "name"}};
  // Compares only the source and target columns and ignores every other ColumnMapping field.
  auto same = [](const std::vector<ColumnMapping>& a, const std::vector<ColumnMapping>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (a[i].sourceCol != b[i].sourceCol || a[i].targetCol != b[i].targetCol) return false;
    }
    return true;
  };
  // With a null advisor, the result comes from name matching and the note says that no model is
  // configured.
  MappingSuggestion none = suggestMappings(f, columns, nullptr, {});
  EXPECT_EQ(none.source, "heuristic");
  EXPECT_TRUE(none.note.starts_with("Heuristic name-match — LLM not configured.")) << none.note;
  EXPECT_TRUE(same(none.mappings, expected));

  FailingAdvisor advisor;  // a failing model falls back to the name match, unreported
  MappingSuggestion fellBack = suggestMappings(f, columns, &advisor, {});
  // The advisor received its sample before it failed and the result fell back to the name match.
  EXPECT_EQ(advisor.sampled, kSuggestionSampleRows);
  EXPECT_EQ(fellBack.source, "heuristic");
  EXPECT_TRUE(same(fellBack.mappings, expected));

  // Once the advisor answers, its mappings replace the name match entirely, and the source and
  // note are built from its provider name and hint.
  advisor.answer = {{.sourceCol = "Extra", .targetCol = "name"}};
  advisor.hint = "gpt";
  MappingSuggestion llm = suggestMappings(f, columns, &advisor, {});
  EXPECT_EQ(llm.source, "llm:openai");
  EXPECT_EQ(llm.note, "Suggested by LLM (gpt). Review before applying.");
  EXPECT_TRUE(same(llm.mappings, advisor.answer));
}

}  // namespace
}  // namespace korvex
