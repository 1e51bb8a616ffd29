// The Range header's choices over a body of known size.
#include <gtest/gtest.h>

#include "net/http/byte_ranges.h"

namespace korvex::http {
namespace {

using Kind = ByteRangeChoice::Kind;

struct RangeCase {
  const char* header;
  Kind kind;
  int64_t start = 0;
  int64_t length = 0;
};

TEST(ByteRangesTest, ChoicesOverTenBytes) {
  const RangeCase cases[] = {
      {"", Kind::Whole},
      {"bytes=0-3", Kind::Partial, 0, 4},
      {"bytes= 4 - 20 ", Kind::Partial, 4, 6},  // the end is cut to the last byte
      {"bytes=7-", Kind::Partial, 7, 3},
      {"bytes=-3", Kind::Partial, 7, 3},
      {"bytes=-30", Kind::Partial, 0, 10},
      {"bytes=0-1,4-5", Kind::Whole},  // several ranges: the whole body
      {"bytes=10-", Kind::Unsatisfiable},
      {"bytes=-0", Kind::Unsatisfiable},
      {"bytes=5-2", Kind::Unsatisfiable},
      {"bytes=x-2", Kind::Unsatisfiable},
      {"items=0-1", Kind::Unsatisfiable},
      {"bytes=3", Kind::Unsatisfiable},
  };
  for (const RangeCase& c : cases) {
    ByteRangeChoice got = chooseByteRange(c.header, 10);
    EXPECT_EQ(got.kind, c.kind) << c.header;
    if (c.kind == Kind::Partial) {
      EXPECT_EQ(got.start, c.start) << c.header;
      EXPECT_EQ(got.length, c.length) << c.header;
    }
  }
}

}  // namespace
}  // namespace korvex::http
