// multipart/form-data bodies: the boundary of a Content-Type, and bodies as browsers and curl
// write them, cut off or malformed.
#include "net/http/multipart.h"

#include <gtest/gtest.h>

#include "net/http/forms.h"

namespace korvex {
namespace {

// The parameter name matches without regard to case, and a quoted value may hold spaces and ';'.
// Only multipart types yield a boundary, and an empty value counts as none.
TEST(Multipart, BoundaryOfContentType) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"multipart/form-data; boundary=abc", "abc"},
      {"Multipart/Form-Data; charset=utf-8; BOUNDARY=\"a b;c\"", "a b;c"},
      {"multipart/mixed;boundary=x", "x"},
      {"multipart/form-data", std::nullopt},
      {"multipart/form-data; boundary=", std::nullopt},
      {"application/x-www-form-urlencoded; boundary=abc", std::nullopt},
  };
  for (const auto& [contentType, boundary] : cases) EXPECT_EQ(http::multipartBoundary(contentType), boundary) << contentType;
}

TEST(Multipart, Parts) {
  // The body has a preamble and an epilogue that are ignored, an empty part, a lower-case header
  // name, and a quoted filename with backslash-escaped quotes.
  auto parts = http::parseMultipart(
      "preamble\r\n--b\r\nContent-Disposition: form-data; name=\"query\"\r\n\r\nSELECT 1\r\n"
      "--b\r\nContent-Disposition: form-data; name=\"empty\"\r\n\r\n\r\n"
      "--b\r\ncontent-disposition: form-data; name=\"f\"; filename=\"a \\\"q\\\".csv\"\r\nContent-Type: text/csv\r\n\r\n"
      "x,y\r\n--bb\r\n\r\n--b--\r\nepilogue",
      "b");
  // On failure, the error message is printed so the reason shows in the test log.
  ASSERT_TRUE(parts.has_value()) << parts.error().message();
  ASSERT_EQ(parts->size(), 3u);
  EXPECT_EQ((*parts)[0].name, "query");
  EXPECT_EQ((*parts)[0].data, "SELECT 1");
  EXPECT_EQ((*parts)[1].name, "empty");
  EXPECT_EQ((*parts)[1].data, "");
  EXPECT_EQ((*parts)[2].name, "f");
  EXPECT_EQ((*parts)[2].filename, "a \"q\".csv");
  EXPECT_EQ((*parts)[2].contentType, "text/csv");
  EXPECT_EQ((*parts)[2].data, "x,y\r\n--bb\r\n");  // a longer boundary inside the data is data

  // Bare line feeds, no final line break.
  parts = http::parseMultipart("--b\nContent-Disposition: form-data; name=a\n\n1\n--b--", "b");
  ASSERT_TRUE(parts.has_value());
  ASSERT_EQ(parts->size(), 1u);
  // The line feed before the closing delimiter belongs to the delimiter, so the data is just 1.
  EXPECT_EQ((*parts)[0].data, "1");
}

TEST(Multipart, BrokenBodiesAreErrors) {
  // Failures covered: no body, no delimiter, a part never closed, headers without their blank
  // line, a malformed header line, and a delimiter followed by extra characters.
  const char* bodies[] = {
      "",
      "no delimiter at all",
      "--b\r\nContent-Disposition: form-data; name=a\r\n\r\ncut off",
      "--b\r\nContent-Disposition: form-data; name=a\r\n",
      "--b\r\nnot a header\r\n\r\nx\r\n--b--\r\n",
      "--b\r\nContent-Disposition: form-data; name=a\r\n\r\nx\r\n--bX\r\n",
  };
  for (const char* body : bodies) EXPECT_FALSE(http::parseMultipart(body, "b").has_value()) << body;
}

// Query values are read first, so the query's b shadows the body's b, while c exists only in the
// body and still shows.
TEST(Multipart, FormValuesComeAfterBodyAndQuery) {
  http::Request r;
  r.method = "POST";
  r.rawQuery = "a=query&b=query";
  r.header.set("Content-Type", "multipart/form-data; boundary=B");
  r.body = std::make_unique<http::StringBody>(
      "--B\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\nform\r\n"
      "--B\r\nContent-Disposition: form-data; name=\"c\"\r\n\r\nform\r\n"
      "--B\r\nContent-Disposition: form-data; name=\"d\"; filename=\"d.txt\"\r\n\r\nfile\r\n--B--\r\n");
  FormValues form = parseFormValues(r);
  EXPECT_EQ(form.get("a"), "query");
  EXPECT_EQ(form.get("b"), "query");
  EXPECT_EQ(form.get("c"), "form");
  EXPECT_EQ(form.get("d"), "");  // files are no values

  // A body cut off contributes nothing.
  r.body = std::make_unique<http::StringBody>("--B\r\nContent-Disposition: form-data; name=\"c\"\r\n\r\nfor");
  // get returns an empty string for a missing name, which is how the dropped c shows here.
  EXPECT_EQ(parseFormValues(r).get("c"), "");
}

}  // namespace
}  // namespace korvex
