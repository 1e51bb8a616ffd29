/*
 * Checks that redactCommandLine replaces password-flag values with REDACTED and leaves every other
 * argument as it was.
 */
#include <gtest/gtest.h>

#include "api/api.h"

namespace korvex {
namespace {

TEST(PprofTest, CommandLineHidesPasswords) {
  // Both the separate-value form and the "--flag=value" form are covered. The final "-password"
  // has no value after it and is kept unchanged.
  std::vector<std::string> in = {"./korvex", "-password", "p1",     "--admin-password=p2", "-data",
                                 "./d",      "-add-user-password", "p3", "-password"};
  std::vector<std::string> want = {"./korvex", "-password", "REDACTED", "--admin-password=REDACTED",
                                   "-data",    "./d",       "-add-user-password", "REDACTED", "-password"};
  EXPECT_EQ(redactCommandLine(in), want);
}

}  // namespace
}  // namespace korvex
