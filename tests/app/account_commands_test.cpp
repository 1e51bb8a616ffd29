/*
 * Exercises the account commands: each test builds Options aimed at a temporary data directory and
 * runs addUserCommand or adminUserCommand with a CommandPasswordEnv that supplies the password
 * source (a command-line flag, an environment value or a file reader). It then checks the
 * CommandOutcome's exit, status and printed text, and reloads users.json through a fresh UserStore
 * to see what was saved. withoutFinalLineBreak, the trimming rule for password files, is tested on
 * its own.
 */
#include "app/account_commands.h"

#include <gtest/gtest.h>

#include <fstream>

#include "auth/password_hash.h"
#include "auth/user_store.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

class AccountCommandsTest : public ::testing::Test {
 protected:
  // Defaults every test to the admin role with access to all databases ("*").
  Options options() {
    Options o;
    o.data = dir.path().string();
    o.addUserRole = "admin";
    o.addUserDbs = "*";
    return o;
  }
  // A new store on each call reads the file from disk, so each call sees what the command saved;
  // it returns null when the name is absent.
  std::shared_ptr<User> stored(std::string_view name) {
    UserStore store(dir.file("users.json"));
    EXPECT_TRUE(store.load().has_value());
    return store.find(name);
  }
  testing::TempDir dir;
};

TEST_F(AccountCommandsTest, AddUserPrintsAndStores) {
  Options o = options();
  o.addUser = "Ann \"A\"";
  o.addUserPassword = "s3cret-value";
  o.addUserRole = "read";
  // The list has empty entries and padding; only "shop.kvx" survives, trimmed and with its suffix
  // kept.
  o.addUserDbs = " , shop.kvx ,";
  CommandOutcome c = addUserCommand(o, CommandPasswordEnv{.onCommandLine = true});
  EXPECT_TRUE(c.exit);
  EXPECT_EQ(c.status, 0);
  // The quotes in the name are escaped in the printed message.
  EXPECT_EQ(c.out, "user \"Ann \\\"A\\\"\" (read) saved to " + o.data +
                       "/users.json \u2014 multi-user mode is now active\n");
  // The command-line password is accepted with a warning that never repeats it.
  EXPECT_NE(c.err.find("-add-user-password-file"), std::string::npos);
  EXPECT_EQ(c.err.find("s3cret-value"), std::string::npos);
  // The lower-cased name finds the record.
  std::shared_ptr<User> u = stored("ann \"a\"");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->Role, "read");
  EXPECT_EQ(u->Databases, std::vector<std::string>{"shop.kvx"});
  EXPECT_TRUE(VerifyPassword("s3cret-value", u->PasswordHash));
}

TEST_F(AccountCommandsTest, AddUserPasswordFromFileOrEnvironment) {
  std::ofstream(dir.file("pw.txt")) << "from-file\n";
  Options o = options();
  o.addUser = "f";
  o.addUserPasswordFile = dir.file("pw.txt");
  // A list with only empty entries falls back to "*", as checked below.
  o.addUserDbs = ", ,";
  CommandOutcome c = addUserCommand(o, CommandPasswordEnv{});
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_TRUE(c.err.empty());
  EXPECT_TRUE(VerifyPassword("from-file", stored("f")->PasswordHash));
  EXPECT_EQ(stored("f")->Databases, std::vector<std::string>{"*"});

  Options e = options();
  e.addUser = "g";
  // With no flag and no file, the environment value supplies the password.
  EXPECT_EQ(addUserCommand(e, CommandPasswordEnv{.envValue = "from-env"}).status, 0);
  EXPECT_TRUE(VerifyPassword("from-env", stored("g")->PasswordHash));

  // Standard input is read through the same reader ("-").
  Options in = options();
  // "-" is handed to the readFile hook unchanged, and the hook's result becomes the password.
  in.addUser = "h";
  in.addUserPasswordFile = "-";
  CommandPasswordEnv stdinEnv;
  stdinEnv.readFile = [](const std::string& path) -> Result<std::string> {
    EXPECT_EQ(path, "-");
    return std::string("piped");
  };
  EXPECT_EQ(addUserCommand(in, stdinEnv).status, 0);
  EXPECT_TRUE(VerifyPassword("piped", stored("h")->PasswordHash));
}

TEST_F(AccountCommandsTest, AddUserFailures) {
  struct Case {
    std::string role, password, file;
    bool onCommandLine;
    std::string err;
  };
  // In the last case the conflict is reported even though the file does not exist, so the flags
  // are checked before any file is read.
  const Case cases[] = {
      {"admin", "", "", false, "add-user failed: username and password are required\n"},
      {"owner", "pw", "", false, "add-user failed: role must be admin, write, or read\n"},
      {"admin", "pw", "/nonexistent/pw", true,
       "add-user failed: -add-user-password and -add-user-password-file cannot be used together\n"},
  };
  for (const Case& c : cases) {
    Options o = options();
    o.addUser = "x";
    o.addUserRole = c.role;
    o.addUserPassword = c.password;
    o.addUserPasswordFile = c.file;
    CommandOutcome out = addUserCommand(o, CommandPasswordEnv{.onCommandLine = c.onCommandLine});
    EXPECT_EQ(out.status, 1);
    EXPECT_EQ(out.err, c.err);
    EXPECT_TRUE(out.out.empty());
  }
  // The file holds only a line break, which is removed and leaves an empty password.
  std::ofstream(dir.file("empty.txt")) << "\n";
  Options o = options();
  o.addUser = "x";
  o.addUserPasswordFile = dir.file("empty.txt");
  EXPECT_EQ(addUserCommand(o, CommandPasswordEnv{}).err, "add-user failed: -add-user-password-file: the file holds no password\n");
}

TEST_F(AccountCommandsTest, AdminUser) {
  Options o = options();
  o.adminUser = "boss";
  CommandOutcome missing = adminUserCommand(o, o.data, CommandPasswordEnv{});
  EXPECT_TRUE(missing.exit);
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "-admin-user requires -admin-password\n");

  o.adminPassword = "pw";
  CommandOutcome ok = adminUserCommand(o, o.data, CommandPasswordEnv{});
  // exit is false on success, so startup carries on after the admin user is set up.
  EXPECT_FALSE(ok.exit);
  EXPECT_EQ(ok.out, "  \u25b6 Admin user \"boss\" ready (role admin, all databases)\n");
  EXPECT_EQ(stored("boss")->Role, "admin");
  EXPECT_EQ(stored("boss")->Databases, std::vector<std::string>{"*"});

  // A corrupt users.json makes the command fail with the store's parse error.
  std::ofstream(dir.file("users.json")) << "broken";
  CommandOutcome broken = adminUserCommand(o, o.data, CommandPasswordEnv{});
  EXPECT_EQ(broken.status, 1);
  EXPECT_EQ(broken.err.rfind("admin-user setup failed: users.json parse: ", 0), 0u) << broken.err;
}

// Only one final \n or \r\n is removed; inner line breaks and surrounding spaces stay.
TEST(PasswordSourcesTest, FinalLineBreakOnly) {
  EXPECT_EQ(withoutFinalLineBreak("pw\n"), "pw");
  EXPECT_EQ(withoutFinalLineBreak("pw\r\n"), "pw");
  EXPECT_EQ(withoutFinalLineBreak("pw\n\n"), "pw\n");
  EXPECT_EQ(withoutFinalLineBreak(" pw "), " pw ");
}

}  // namespace
}  // namespace korvex
