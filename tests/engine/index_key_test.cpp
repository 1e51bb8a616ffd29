/*
 * Checks that encodeIndexField and encodeIndexKey turn values into byte strings whose plain
 * bytewise order is the value order for each column type word, with null first, and that values of
 * other kinds are converted into the column's form. indexKeyHex spells expected bytes, while
 * indexKeyCmp and indexKeyCmpValues reduce byte and value comparisons to a sign. The ordering
 * tests use those signs to compare every pair from fixed edge values plus seeded random ones. The
 * same file also pins defaultText, the text readers toInt64 and toFloat64, and Value copy and
 * move.
 */
#include "engine/index_key.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/value.h"

namespace korvex {
namespace {

// "01 80 0A" -> the three bytes.
std::string indexKeyHex(std::string_view spaced) {
  std::string out;
  // Spaces are skipped and every other position starts a pair of hex digits, so the input must
  // hold whole pairs; a non-hex pair makes std::stoi throw.
  for (size_t i = 0; i < spaced.size();) {
    if (spaced[i] == ' ') {
      ++i;
      continue;
    }
    out += static_cast<char>(std::stoi(std::string(spaced.substr(i, 2)), nullptr, 16));
    i += 2;
  }
  return out;
}

// Sign of a bytewise comparison (unsigned bytes, a prefix first).
int indexKeyCmp(const std::string& a, const std::string& b) {
  // char_traits<char> compares bytes as unsigned char, so 0xFF sorts above a letter, and a proper
  // prefix sorts first.
  int c = a.compare(b);
  // compare may return any magnitude; folding it to -1, 0 or 1 lets it be matched against
  // indexKeyCmpValues.
  return (c > 0) - (c < 0);
}

template <class T>
int indexKeyCmpValues(T a, T b) {
  // A NaN is neither greater nor less than anything, so it gives 0 here; the float test keeps NaN
  // out of its random values for that reason.
  return (a > b) - (a < b);
}

TEST(IndexKeyTest, FieldBytes) {
  struct Case {
    const char* type;
    Value value;
    const char* hex;
  };
  // The INT cases 5 and -1 show the layout: the int64 big-endian with its top bit flipped, so -1
  // starts with 7F and sorts below 5's 80. The FLOAT cases show a positive double's bits with the
  // sign bit flipped (1.5 gives BF F8) and a negative one's bits all inverted (-2.0 gives 3F FF).
  // Null is the single byte 00 for every type word, and every value here starts with 01. Text ends
  // in 00 00, and an embedded zero byte becomes 00 FF.
  const Case cases[] = {
      {"INT", 5, "01 80 00 00 00 00 00 00 05"},
      {"INT", -1, "01 7F FF FF FF FF FF FF FF"},
      {"INT", " 42 ", "01 80 00 00 00 00 00 00 2A"},
      {"FLOAT", 1.5, "01 BF F8 00 00 00 00 00 00"},
      {"FLOAT", -2.0, "01 3F FF FF FF FF FF FF FF"},
      {"FLOAT", 0.0, "01 80 00 00 00 00 00 00 00"},
      {"TEXT", "ab", "01 61 62 00 00"},
      {"TEXT", std::string("a\0b", 3), "01 61 00 FF 62 00 00"},
      {"TEXT", "", "01 00 00"},
      {"BOOL", true, "01 01"},
      {"INT", nullptr, "00"},
      {"FLOAT", nullptr, "00"},
      {"BOOL", nullptr, "00"},
      {"TEXT", nullptr, "00"},
      {"VARCHAR(20)", nullptr, "00"},
      // Conversions into the column's form.
      {"INT", "abc", "01 80 00 00 00 00 00 00 00"},
      {"INT", 3.9, "01 80 00 00 00 00 00 00 03"},
      {"INT", -3.9, "01 7F FF FF FF FF FF FF FD"},
      {"INT", "1e3", "01 80 00 00 00 00 00 03 E8"},
      {"INT", "-7", "01 7F FF FF FF FF FF FF F9"},
      {"INT", uint64_t{7}, "01 80 00 00 00 00 00 00 00"},  // unsigned values read as 0
      {"INT", true, "01 80 00 00 00 00 00 00 00"},
      // Floats outside the integer range clamp to its limits; NaN reads as 0.
      {"INT", 1e300, "01 FF FF FF FF FF FF FF FF"},
      {"INT", -1e300, "01 00 00 00 00 00 00 00 00"},
      {"INT", std::nan(""), "01 80 00 00 00 00 00 00 00"},
      {"INT", "99999999999999999999", "01 FF FF FF FF FF FF FF FF"},
      {"FLOAT", "x", "01 80 00 00 00 00 00 00 00"},
      {"FLOAT", "1e400", "01 80 00 00 00 00 00 00 00"},
      {"FLOAT", "-1e-400", "01 7F FF FF FF FF FF FF FF"},  // underflow keeps its sign
      {"FLOAT", int64_t{-2}, "01 3F FF FF FF FF FF FF FF"},
      {"FLOAT", " 0x1.8p0 ", "01 BF F8 00 00 00 00 00 00"},
      {"FLOAT", "-Infinity", "01 00 0F FF FF FF FF FF FF"},
      {"FLOAT", "NaN", "01 FF F8 00 00 00 00 00 01"},
      {"FLOAT", true, "01 80 00 00 00 00 00 00 00"},
      {"BOOL", "True", "01 01"},
      {"BOOL", " 1 ", "01 01"},
      {"BOOL", "t", "01 01"},
      {"BOOL", "TRUE", "01 01"},
      {"BOOL", "yes", "01 00"},
      {"BOOL", "on", "01 00"},
      {"BOOL", 1, "01 00"},
      {"BOOL", false, "01 00"},
      {"BOOL", 0.5, "01 01"},
      {"BOOL", -0.0, "01 00"},
      {"BOOL", std::nan(""), "01 01"},
      // Type words are exact: anything else is text, non-text values by their default text.
      {"int", 5, "01 35 00 00"},
      // A whole float is the integer it equals (rows read integers back as floats); others keep
      // their default text.
      {"TEXT", 1e6, "01 31 30 30 30 30 30 30 00 00"},
      {"BIGINT", 1000000, "01 31 30 30 30 30 30 30 00 00"},
      {"TEXT", 0.5, "01 30 2E 35 00 00"},
      {"TEXT", 1e300, "01 31 65 2B 33 30 30 00 00"},
      {"TEXT", false, "01 66 61 6C 73 65 00 00"},
      {"", -12, "01 2D 31 32 00 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + defaultText(c.value));
    EXPECT_EQ(encodeIndexField(c.value, c.type), indexKeyHex(c.hex));
  }
}

// Fields are joined in the order of names, each value looked up by name; a name the lookup returns
// nullptr for encodes as the null byte 00, even with type BOOL.
TEST(IndexKeyTest, KeyOfSeveralColumnsWithEntrySuffix) {
  const std::vector<std::string> types = {"INT", "TEXT", "BOOL"};
  const std::vector<std::string> names = {"n", "s", "missing"};
  auto lookup = [](std::string_view name) -> const Value* {
    static const Value n = 5, s = "ab";
    if (name == "n") return &n;
    if (name == "s") return &s;
    return nullptr;
  };
  // The row id text appended after the key stays as its own bytes 31 37 after the null field.
  std::string entry = encodeIndexKey(types, names, lookup) + "17";
  EXPECT_EQ(entry, indexKeyHex("01 80 00 00 00 00 00 00 05 01 61 62 00 00 00 31 37"));

  // A missing type word takes the text form.
  const std::vector<std::string> short_types = {"INT"};
  // short_types has one word for two names, and the field without a word encodes like TEXT: 61 62
  // 00 00.
  EXPECT_EQ(encodeIndexKey(short_types, std::span(names).first(2), lookup),
            indexKeyHex("01 80 00 00 00 00 00 00 05 01 61 62 00 00"));
}

TEST(IndexKeyTest, NullSortsFirstInEveryForm) {
  const std::pair<const char*, Value> lowest[] = {
      {"INT", std::numeric_limits<int64_t>::min()},
      {"FLOAT", -std::numeric_limits<double>::infinity()},
      {"BOOL", false},
      {"TEXT", ""},
  };
  for (const auto& [type, v] : lowest) {
    // The lowest value of each form still sorts above null.
    EXPECT_LT(encodeIndexField(Value(), type), encodeIndexField(v, type)) << type;
  }
}

TEST(IndexKeyTest, IntByteOrderIsValueOrder) {
  // Fixed seeds keep every random value, and so every failure, reproducible.
  std::mt19937_64 rng(12345);
  std::vector<int64_t> vals = {std::numeric_limits<int64_t>::min(),
                               std::numeric_limits<int64_t>::min() + 1, -256, -255, -1, 0, 1,
                               255, 256, std::numeric_limits<int64_t>::max() - 1,
                               std::numeric_limits<int64_t>::max()};
  for (int i = 0; i < 300; ++i) {
    int64_t r = static_cast<int64_t>(rng());
    vals.push_back(r);
    // An arithmetic right shift by 0 to 63 bits shrinks r toward 0 or -1, so small values of both
    // signs get tested as well as full-width ones.
    vals.push_back(r >> (rng() % 64));  // small magnitudes of both signs too
  }
  std::vector<std::string> keys;
  for (int64_t v : vals) keys.push_back(encodeIndexField(v, "INT"));
  // All pairs, i == j included: 611 values give 373,321 comparisons.
  for (size_t i = 0; i < vals.size(); ++i) {
    for (size_t j = 0; j < vals.size(); ++j) {
      // ASSERT stops at the first mismatch instead of reporting thousands of follow-ups.
      ASSERT_EQ(indexKeyCmp(keys[i], keys[j]), indexKeyCmpValues(vals[i], vals[j]))
          << vals[i] << " vs " << vals[j];
    }
  }
}

TEST(IndexKeyTest, FloatByteOrderIsValueOrder) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  std::mt19937_64 rng(777);
  std::vector<double> vals = {-inf, -std::numeric_limits<double>::max(), -1.5, -1.0,
                              -std::numeric_limits<double>::min(),
                              -std::numeric_limits<double>::denorm_min(), -0.0, 0.0,
                              std::numeric_limits<double>::denorm_min(),
                              std::numeric_limits<double>::min(), 1.0, 1.5,
                              std::numeric_limits<double>::max(), inf};
  while (vals.size() < 400) {
    // Random bit patterns reach every exponent, subnormals and infinities included; NaNs are
    // dropped because indexKeyCmpValues cannot order them.
    double d = std::bit_cast<double>(rng());
    if (!std::isnan(d)) vals.push_back(d);
  }
  std::vector<std::string> keys;
  for (double v : vals) keys.push_back(encodeIndexField(v, "FLOAT"));
  for (size_t i = 0; i < vals.size(); ++i) {
    for (size_t j = 0; j < vals.size(); ++j) {
      double a = vals[i], b = vals[j];
      int want = indexKeyCmpValues(a, b);
      // -0.0 == 0.0 as doubles, but their keys differ, so the wanted sign puts the one with the
      // sign bit first.
      if (want == 0 && std::signbit(a) != std::signbit(b)) want = std::signbit(a) ? -1 : 1;
      ASSERT_EQ(indexKeyCmp(keys[i], keys[j]), want) << a << " vs " << b;
    }
  }
  // -0 and +0 differ, -0 first.
  EXPECT_LT(encodeIndexField(-0.0, "FLOAT"), encodeIndexField(0.0, "FLOAT"));
  // NaNs sit outside the infinities, by their sign bit.
  const double posNaN = std::bit_cast<double>(uint64_t{0x7FF8000000000123});
  // Both NaNs have the same payload and differ only in the sign bit; the positive one's key sorts
  // above +inf and the negative one's below -inf.
  const double negNaN = std::bit_cast<double>(uint64_t{0xFFF8000000000123});
  EXPECT_GT(encodeIndexField(posNaN, "FLOAT"), encodeIndexField(inf, "FLOAT"));
  EXPECT_LT(encodeIndexField(negNaN, "FLOAT"), encodeIndexField(-inf, "FLOAT"));
}

TEST(IndexKeyTest, TextByteOrderIsValueOrder) {
  // Texts from bytes that stress the escape: zero, one, 0xFF and ordinary letters.
  const char alphabet[] = {'\x00', '\x01', '\xFF', 'a', 'b'};
  std::mt19937_64 rng(99);
  // These seeds hold prefixes and near clashes for the escape: "a" against "a\0" and "a\xFF", and
  // one zero byte against two.
  std::vector<std::string> vals = {"", std::string(1, '\0'), std::string(2, '\0'), "10", "9",
                                   "a", std::string("a\0", 2), "a\xFF", "ab"};
  while (vals.size() < 300) {
    // Lengths run from 0 to 6 bytes.
    std::string s(rng() % 7, ' ');
    for (char& c : s) c = alphabet[rng() % sizeof alphabet];
    vals.push_back(s);
  }
  std::vector<std::string> keys;
  for (const std::string& v : vals) keys.push_back(encodeIndexField(v, "TEXT"));
  for (size_t i = 0; i < vals.size(); ++i) {
    for (size_t j = 0; j < vals.size(); ++j) {
      // The wanted order is the bytewise order of the raw texts, so the escaped and terminated
      // keys must not change any pair.
      ASSERT_EQ(indexKeyCmp(keys[i], keys[j]), indexKeyCmp(vals[i], vals[j]))
          << ::testing::PrintToString(vals[i]) << " vs " << ::testing::PrintToString(vals[j]);
    }
  }
  // Text orders by bytes, not by number.
  EXPECT_LT(encodeIndexField("10", "TEXT"), encodeIndexField("9", "TEXT"));
}

TEST(IndexKeyTest, BoolOrder) {
  EXPECT_LT(encodeIndexField(Value(), "BOOL"), encodeIndexField(false, "BOOL"));
  EXPECT_LT(encodeIndexField(false, "BOOL"), encodeIndexField(true, "BOOL"));
}

TEST(IndexKeyTest, SeveralColumnsCompareColumnByColumn) {
  // Keys of (INT, TEXT, FLOAT) order as tuples, whatever the field lengths; nulls take part.
  std::mt19937_64 rng(4242);
  struct Row {
    std::optional<int64_t> n;
    std::string s;
    double f;
  };
  const char alphabet[] = {'\x00', '\xFF', 'a'};
  std::vector<Row> rows;
  for (int i = 0; i < 250; ++i) {
    Row r;
    // About one row in five leaves n null. The small ranges for n, s and f make ties in the
    // earlier columns common, so later columns often decide the order.
    if (rng() % 5 != 0) r.n = static_cast<int64_t>(rng() % 5) - 2;
    r.s.resize(rng() % 4);
    for (char& c : r.s) c = alphabet[rng() % sizeof alphabet];
    r.f = static_cast<double>(rng() % 7) - 3.0;
    rows.push_back(r);
  }
  const std::vector<std::string> types = {"INT", "TEXT", "FLOAT"};
  const std::vector<std::string> names = {"n", "s", "f"};
  std::vector<std::string> keys;
  for (const Row& r : rows) {
    Value n = r.n ? Value(*r.n) : Value(), s = r.s, f = r.f;
    keys.push_back(encodeIndexKey(types, names, [&](std::string_view name) -> const Value* {
      // Any other name gets f. The lambda refers to locals of this loop turn, which stay alive
      // through the encodeIndexKey call.
      return name == "n" ? &n : name == "s" ? &s : &f;
    }));
  }
  auto tupleCmp = [](const Row& a, const Row& b) {
    // Null sorts before any integer, which matches the 00 null byte.
    if (a.n != b.n) return !a.n ? -1 : !b.n ? 1 : indexKeyCmpValues(*a.n, *b.n);
    // Texts of different lengths are compared bytewise, so a shorter text must sort first no
    // matter what bytes the following columns add to its key.
    if (int c = indexKeyCmp(a.s, b.s); c != 0) return c;
    return indexKeyCmpValues(a.f, b.f);
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    for (size_t j = 0; j < rows.size(); ++j) {
      ASSERT_EQ(indexKeyCmp(keys[i], keys[j]), tupleCmp(rows[i], rows[j])) << i << " vs " << j;
    }
  }
}

TEST(ValueTest, DefaultText) {
  struct Case {
    Value value;
    const char* text;
  };
  const Case cases[] = {
      {Value(), "<nil>"},
      {int64_t{-9223372036854775807 - 1}, "-9223372036854775808"},
      {uint64_t{18446744073709551615u}, "18446744073709551615"},
      {true, "true"},
      {"as is", "as is"},
      {5.0, "5"},
      {-0.0, "-0"},
      {123456.0, "123456"},
      {1e6, "1e+06"},
      {1234567.0, "1.234567e+06"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {1.5e-05, "1.5e-05"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {1e21, "1e+21"},
      {1e100, "1e+100"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::nan(""), "NaN"},
  };
  // Floats print in plain notation from 0.0001 up to 123456 in these cases and in exponent form
  // outside that range. They keep the digits the value needs, so 1234567 keeps all seven and max
  // keeps seventeen.
  for (const Case& c : cases) EXPECT_EQ(defaultText(c.value), c.text);
}

TEST(ValueTest, NumericTextReading) {
  struct Case {
    const char* text;
    int64_t asInt;
    double asFloat;
  };
  const Case cases[] = {
      {"42", 42, 42},
      {"+42", 42, 42},
      {"\t-42\n", -42, -42},
      {"\xC2\xA0" "7" "\xE3\x80\x80", 7, 7},  // no-break and ideographic spaces trim too
      {"-9223372036854775808", std::numeric_limits<int64_t>::min(), -9223372036854775808.0},
      {"9223372036854775808", std::numeric_limits<int64_t>::max(), 9223372036854775808.0},
      {"2.9", 2, 2.9},
      {"-2.9", -2, -2.9},
      {".5", 0, 0.5},
      {"5.", 5, 5},
      {"1E2", 100, 100},
      {"0x10p0", 16, 16},
      {"0x10", 0, 0},   // a hexadecimal mantissa needs its exponent
      {"1e", 0, 0},
      {"1_000", 0, 0},
      {"+-1", 0, 0},
      {"", 0, 0},
      {"inf", std::numeric_limits<int64_t>::max(), std::numeric_limits<double>::infinity()},
      {"-INF", std::numeric_limits<int64_t>::min(), -std::numeric_limits<double>::infinity()},
      {"infin", 0, 0},
      {"1e-400", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // toInt64 truncates toward zero (-2.9 gives -2) and saturates at the int64 limits, including
    // for infinities. Text that does not parse, or that underflows, gives 0.
    EXPECT_EQ(toInt64(Value(c.text)), c.asInt);
    EXPECT_EQ(toFloat64(Value(c.text)), c.asFloat);
  }
  EXPECT_TRUE(std::isnan(toFloat64(Value("nan"))));
  EXPECT_EQ(toInt64(Value("nan")), 0);
  EXPECT_EQ(toFloat64(Value("-nan")), 0);
  // toFloat64 gives 0 for unsigned and bool values but converts int64.
  EXPECT_EQ(toFloat64(Value(uint64_t{3})), 0);
  EXPECT_EQ(toFloat64(Value(true)), 0);
  EXPECT_EQ(toFloat64(Value(int64_t{-3})), -3);
}

TEST(ValueTest, CopiesAndMovesKeepTheirPayload) {
  std::vector<Value> vals = {Value(), 7, uint64_t{8}, 2.5, true,
                             "a text long enough to live outside the inline buffer"};
  std::vector<Value> copies = vals;             // copy construction
  // Every slot starts as text, so the assignments below replace a text with each kind in turn.
  std::vector<Value> assigned(6, Value("x"));   // text over every kind, and back
  for (size_t i = 0; i < vals.size(); ++i) assigned[i] = vals[i];
  std::vector<Value> moved = std::move(copies);
  for (size_t i = 0; i < vals.size(); ++i) {
    EXPECT_EQ(assigned[i].kind(), vals[i].kind());
    EXPECT_EQ(defaultText(assigned[i]), defaultText(vals[i]));
    EXPECT_EQ(defaultText(moved[i]), defaultText(vals[i]));
  }
  Value t = "x";
  // Assigning text to int and then back to text checks that the switch works in both directions.
  t = Value(3);
  EXPECT_EQ(t.kind(), ValueKind::Int64);
  t = Value("back to text");
  EXPECT_EQ(t.text(), "back to text");
}

}  // namespace
}  // namespace korvex
