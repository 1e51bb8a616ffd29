/*
 * Checks the startup banner and the address report text. centerBannerLine pads or cuts a line to
 * 42 characters, counting characters rather than bytes. startupBanner frames the version line in a
 * box. addressReport lists the listen address, the data directory, the security state and the
 * URLs, and its text changes with the password and TLS settings.
 */
#include "app/banner.h"

#include <gtest/gtest.h>

namespace korvex {
namespace {

TEST(BannerTest, CentresByCharacters) {
  // 34 characters (the dots are two bytes each): 4 spaces left, 4 right.
  EXPECT_EQ(centerBannerLine("B-Tree \u00b7 WAL \u00b7 Crash-safe recovery"),
            "    B-Tree \u00b7 WAL \u00b7 Crash-safe recovery    ");
  // An odd remainder puts the extra space on the right.
  EXPECT_EQ(centerBannerLine("K O R V E X  vdev"), "            K O R V E X  vdev             ");
  EXPECT_EQ(centerBannerLine(std::string(42, 'x')), std::string(42, 'x'));
  // Longer lines are cut to 42 characters. 41 'y' plus two 'é' is 43, so one 'é' is dropped; each
  // 'é' is two bytes, and the cut falls between characters, never inside one.
  EXPECT_EQ(centerBannerLine(std::string(41, 'y') + "\u00e9\u00e9"), std::string(41, 'y') + "\u00e9");
}

TEST(BannerTest, LongVersionIsCut) {
  // The title "K O R V E X  v" is 14 characters, so only 28 of the 32 version characters fit in
  // the 42 of the box; "-tag" is dropped and the line still closes with its right border.
  std::string banner = startupBanner("1.2.3-with-a-very-long-build-tag");
  EXPECT_NE(banner.find("\u2551K O R V E X  v1.2.3-with-a-very-long-build\u2551"), std::string::npos) << banner;
  // rfind with position 0 is a starts-with test: the banner opens on a new line, two spaces and
  // the top-left corner.
  EXPECT_EQ(banner.rfind("\n  \u2554", 0), 0u);
  EXPECT_TRUE(banner.ends_with("\u255d"));
}

TEST(BannerTest, AddressReport) {
  // An address with no host is shown with localhost in front; an address with a host is kept as
  // written.
  EXPECT_EQ(displayAddress(":9000"), "localhost:9000");
  EXPECT_EQ(displayAddress("127.0.0.1:9000"), "127.0.0.1:9000");
  AddressReport r;
  r.addr = ":9000";
  r.dataDir = "./data";
  r.remote = true;
  r.program = "./korvex";
  std::string text = addressReport(r);
  EXPECT_EQ(text.rfind("\n  \u25b6 HTTP on :9000\n  \u25b6 Data dir: ./data\n", 0), 0u) << text;
  EXPECT_NE(text.find("  \u25b6 Remote access: ENABLED\n  \u26a0 Remote clients cannot log in"), std::string::npos);
  EXPECT_NE(text.find("      ./korvex -data ./data -admin-user admin -admin-password-file FILE -remote -addr :9000\n"),
            std::string::npos);
  EXPECT_NE(text.find("  Web UI:     http://localhost:9000\n"), std::string::npos);
  EXPECT_NE(text.find("  SQL:        POST http://localhost:9000/api/query\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("  Ready:      GET  http://localhost:9000/api/ready\n\n"));
  EXPECT_EQ(text.find("RPC"), std::string::npos);

  // A set password removes the login warning, and TLS turns the listener line and the URLs to
  // HTTPS.
  r.passwordSet = true;
  r.tls = true;
  r.certPath = "c.pem";
  r.keyPath = "k.pem";
  text = addressReport(r);
  EXPECT_NE(text.find("  \u25b6 HTTPS on :9000\n"), std::string::npos);
  EXPECT_NE(text.find("  \u25b6 Auth: shared password required\n"), std::string::npos);
  EXPECT_EQ(text.find("cannot log in"), std::string::npos);
  EXPECT_NE(text.find("  \u25b6 TLS: cert=c.pem key=k.pem\n"), std::string::npos);
  EXPECT_NE(text.find("  Admin:      https://localhost:9000/admin\n"), std::string::npos);
}

}  // namespace
}  // namespace korvex
