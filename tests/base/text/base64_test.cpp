/*
 * Tests the base64 encoder and decoder over four forms: padded or raw, with the standard or the
 * URL alphabet. Each form is decoded under both a lenient and a canonical rule. Fixed vectors
 * check encoding in the padded standard and raw URL forms, and every vector must round-trip
 * through all eight form and rule pairs. The decoding table pins which inputs are refused and the
 * exact input byte offset each error reports.
 */
#include "base/text/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace korvex {
namespace {

TEST(Base64Test, EncodesEveryForm) {
  struct Case {
    std::string bytes;
    const char* std;
    const char* rawUrl;
  };
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xfb\xff", "+/8=", "-_8"},
      {std::string("\x3f\x80\x00\x00\xc0\x00\x00\x00", 8), "P4AAAMAAAAA=", "P4AAAMAAAAA"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64Encode(c.bytes), c.std);
    EXPECT_EQ(base64Encode(c.bytes, kBase64RawUrl), c.rawUrl);
    for (Base64Form form : {kBase64Std, kBase64RawStd, kBase64Url, kBase64RawUrl}) {
      for (Base64Decoding rule : {Base64Decoding::Lenient, Base64Decoding::Canonical}) {
        // Encoder output must pass even the canonical rule, so every form and rule pair decodes
        // back to the original bytes.
        auto back = base64Decode(base64Encode(c.bytes, form), form, rule);
        ASSERT_TRUE(back.has_value()) << c.std;
        EXPECT_EQ(*back, c.bytes);
      }
    }
  }
}

struct Base64DecodeCase {
  std::string text;
  Base64Form form;
  Base64Decoding rule;
  const char* bytesOrError;  // the decoded bytes, or "@N" for an error at input byte N
};

TEST(Base64Test, DecodingRules) {
  constexpr auto lenient = Base64Decoding::Lenient;
  constexpr auto canonical = Base64Decoding::Canonical;
  // Each error case fixes the offset the decoder reports: "P4AAA" fails at byte 4, where the
  // incomplete group ends, and "P4AAAA=x" fails at byte 6.
  const Base64DecodeCase cases[] = {
      // Padded: the group must be complete, the padding right and nothing may follow it.
      {"P4AAA", kBase64Std, lenient, "@4"},
      {"P4AAAA=", kBase64Std, lenient, "@7"},
      {"P4A*AAAA", kBase64Std, lenient, "@3"},
      {"P4AAAA==AAAA", kBase64Std, lenient, "@8"},
      {"P===", kBase64Std, lenient, "@1"},
      {"P4AAAA=x", kBase64Std, lenient, "@6"},
      {"Zm9v\r\nYmFy\n", kBase64Std, lenient, "foobar"},
      {"Zg=\n=", kBase64Std, lenient, "f"},
      {"Zh==", kBase64Std, lenient, "f"},  // unused bits ignored
      {"Zh==", kBase64Std, canonical, "@2"},
      {"Zg=\n=", kBase64Std, canonical, "@2"},
      // Raw: no '=' at all, and a lone last symbol holds no byte.
      {"YWI", kBase64RawStd, lenient, "ab"},
      {"YWJ", kBase64RawStd, lenient, "ab"},
      {"YWJ", kBase64RawStd, canonical, "@2"},
      {"YWI=", kBase64RawStd, lenient, "@3"},
      {"YWJiY", kBase64RawStd, lenient, "@4"},
      {"YW\nI", kBase64RawStd, lenient, "ab"},
      {"YW\nI", kBase64RawStd, canonical, "@2"},
      {std::string("YW\0I", 4), kBase64RawStd, lenient, "@2"},
      // The alphabets do not mix.
      {"-_8", kBase64RawUrl, canonical, "\xfb\xff"},
      {"-_8", kBase64RawStd, lenient, "@0"},
      {"+/8=", kBase64Url, lenient, "@0"},
      {"\xc3\xa9", kBase64RawStd, lenient, "@0"},
  };
  for (const auto& c : cases) {
    auto got = base64Decode(c.text, c.form, c.rule);
    std::string want = c.bytesOrError;
    // A leading '@' marks an error case; the digits after it are compared with the offset in the
    // message text.
    if (want.starts_with("@")) {
      ASSERT_FALSE(got.has_value()) << c.text;
      EXPECT_EQ(got.error().message(), "illegal base64 data at input byte " + want.substr(1)) << c.text;
    } else {
      ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().message();
      EXPECT_EQ(*got, want) << c.text;
    }
  }
}

}  // namespace
}  // namespace korvex
