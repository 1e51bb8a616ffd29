// Named parameters of RPC requests: a parameter of the wrong JSON type counts as absent.
#include <gtest/gtest.h>

#include "base/json_read.h"
#include "rpc/rpc_params.h"

namespace korvex {
namespace {

boost::json::object paramsOf(std::string_view json) { return parseJson(json)->as_object(); }

TEST(RpcParams, Text) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"table":"users"})", "users"}, {R"({"table":""})", ""},   {R"({"table":5})", ""},
      {R"({"table":null})", ""},         {R"({"table":["a"]})", ""}, {R"({"Table":"users"})", ""},
      {"{}", ""},
  };
  // Only the exact-case key holding a JSON string counts. Any other value, and a missing key,
  // gives "".
  for (const auto& [json, want] : cases) EXPECT_EQ(rpcTextParam(paramsOf(json), "table"), want) << json;
}

TEST(RpcParams, NumbersAreCutTowardZero) {
  const std::pair<std::string, int64_t> cases[] = {
      {R"({"limit":2})", 2},        {R"({"limit":2.9})", 2},     {R"({"limit":-2.9})", -2},
      {R"({"limit":"5"})", 0},      {R"({"limit":true})", 0},    {R"({"limit":null})", 0},
      {"{}", 0},                    {R"({"limit":1e300})", 0},   {R"({"limit":9007199254740993})", 9007199254740993},
      {R"({"limit":18446744073709551615})", 0},
  };
  // Non-numbers give 0. Doubles are cut toward zero. Out-of-range values (1e300, and 2^64−1 above
  // int64) give 0. 9007199254740993 (2^53+1) comes back exact, so integers are not read through a
  // double.
  for (const auto& [json, want] : cases) EXPECT_EQ(rpcIntParam(paramsOf(json), "limit"), want) << json;
}

TEST(RpcParams, Rows) {
  Result<Row> row = rpcRowParam(paramsOf(R"({"data":{"n":3,"t":"x","b":true,"z":null}})"), "data");
  ASSERT_TRUE(row.has_value());
  ASSERT_EQ(row->size(), 4u);
  // Numbers arrive as floats, as they read back from storage.
  EXPECT_EQ(row->get("n")->kind(), ValueKind::Float64);
  EXPECT_EQ(row->get("n")->float64(), 3.0);
  EXPECT_EQ(row->get("t")->text(), "x");
  EXPECT_EQ(row->get("b")->kind(), ValueKind::Bool);
  EXPECT_EQ(row->get("z")->kind(), ValueKind::Null);

  // A data value that is not an object, or no data at all, gives an empty row rather than an
  // error.
  for (const char* json : {R"({"data":[1]})", R"({"data":"x"})", R"({"data":null})", "{}"}) {
    Result<Row> empty = rpcRowParam(paramsOf(json), "data");
    ASSERT_TRUE(empty.has_value()) << json;
    EXPECT_TRUE(empty->empty()) << json;
  }

  Result<Row> nested = rpcRowParam(paramsOf(R"({"data":{"a":1,"tags":["x"]}})"), "data");
  ASSERT_FALSE(nested.has_value());
  // A nested array makes the whole row fail, and the error names the column.
  EXPECT_EQ(nested.error().message(), "column tags: a JSON array is not a column value");
}

}  // namespace
}  // namespace korvex
