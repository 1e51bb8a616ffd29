// The server side of SCRAM-SHA-256 against the published example exchange, served from a stored
// password hash.
#include "wire/pg/pg_scram.h"

#include <gtest/gtest.h>

#include "auth/password_hash.h"

namespace korvex::pgwire {
namespace {

// The example of RFC 7677: user "user", password "pencil", 4096 iterations.
constexpr std::string_view kClientFirst = "n,,n=user,r=rOprNGfwEbeRWgbNEkqO";
// The server's half of the nonce is fixed so the exchange can be repeated: the r= of kServerFirst
// is the client's r= followed by exactly this text, and start() must echo it byte for byte.
constexpr std::string_view kServerNonce = "%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0";
constexpr std::string_view kServerFirst =
    "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096";
constexpr std::string_view kClientFinal =
    "c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,p=dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=";
constexpr std::string_view kServerFinal = "v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=";

// The stored hash text the password "pencil" would have with the example's salt and count.
std::string exampleHash() {
  // The salt is the s= value of kServerFirst in unpadded form. The key is the 32-byte
  // PBKDF2-HMAC-SHA256 of the password with that salt and count, so the text has the shape of a
  // stored hash.
  std::string salt;
  // EXPECT rather than ASSERT, since gtest's fatal assertions only compile in functions returning
  // void.
  EXPECT_TRUE(base64RawStdDecode("W22ZaJ0SNY7soEsUEjb6gQ", salt));
  return "pbkdf2$4096$" + base64RawStd(salt) + "$" + base64RawStd(pbkdf2HMACSHA256("pencil", salt, 4096, 32));
}

TEST(ScramTest, ServesThePublishedExchangeFromTheStoredHash) {
  std::optional<ScramSecret> secret = scramSecretFromHash(exampleHash());
  ASSERT_TRUE(secret.has_value());
  // The false marks an account that is not refused; the fixed nonce stands in for whatever the
  // exchange would otherwise pick, so kServerFirst can be matched exactly.
  ScramExchange exchange(*secret, false, std::string(kServerNonce));
  EXPECT_EQ(exchange.start(kClientFirst).value_or(""), kServerFirst);
  std::string serverFinal;
  // A true result means the proof checked out against keys rebuilt from the stored hash alone;
  // serverFinal then carries the v= signature.
  EXPECT_EQ(exchange.finish(kClientFinal, serverFinal).value_or(false), true);
  EXPECT_EQ(serverFinal, kServerFinal);
}

TEST(ScramTest, RefusesWrongProofsAndRefusedAccounts) {
  const ScramSecret secret = *scramSecretFromHash(exampleHash());
  std::string wrongProof(kClientFinal);
  // Swaps one base64 character inside the proof between 'A' and 'B', so the message stays
  // well-formed and the same length but the proof no longer matches.
  wrongProof[wrongProof.size() - 3] = wrongProof[wrongProof.size() - 3] == 'A' ? 'B' : 'A';
  struct Case {
    std::string_view final;
    bool refuse;
  };
  // A wrong proof on an open account and the right proof on a refused account must end alike:
  // false, and no server signature.
  for (const Case& c : {Case{wrongProof, false}, Case{kClientFinal, true}}) {
    ScramExchange exchange(secret, c.refuse, std::string(kServerNonce));
    ASSERT_TRUE(exchange.start(kClientFirst).has_value());
    std::string serverFinal;
    EXPECT_EQ(exchange.finish(c.final, serverFinal).value_or(true), false) << c.final;
    EXPECT_EQ(serverFinal, "");
  }
}

TEST(ScramTest, MalformedMessagesAreErrors) {
  const ScramSecret secret = *scramSecretFromHash(exampleHash());
  // Each first message breaks one rule: a channel-binding request, an authorization identity, no
  // n=, an empty nonce, an extension attribute, nothing at all. An n= with no name is allowed.
  for (std::string_view first : {"p=tls-server-end-point,,n=,r=abc", "n,a=admin,n=,r=abc", "n,,r=abc", "n,,n=,r=",
                                 "n,,n=,r=abc,m=ext", ""}) {
    ScramExchange exchange(secret, false, std::string(kServerNonce));
    EXPECT_FALSE(exchange.start(first).has_value()) << first;
  }
  const std::string_view badFinals[] = {
      "c=biws,r=rOprNGfwEbeRWgbNEkqO,p=dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=",  // the client's nonce only
      "c=eSws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,p=dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=",
      "c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,p=dHzb",
      "c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0",
  };
  for (std::string_view final : badFinals) {
    ScramExchange exchange(secret, false, std::string(kServerNonce));
    ASSERT_TRUE(exchange.start(kClientFirst).has_value());
    std::string serverFinal;
    // Malformed finals give an empty result, not false as a wrong proof does.
    EXPECT_FALSE(exchange.finish(final, serverFinal).has_value()) << final;
  }
}

TEST(ScramTest, OnlyHashesWithASha256KeyServeScram) {
  EXPECT_FALSE(scramSecretFromHash("pbkdf2$4096$c2FsdA$a2V5").has_value());  // a 3-byte key
  EXPECT_FALSE(scramSecretFromHash("sha256$abc").has_value());
  Result<std::string> fresh = HashPassword("pw");
  ASSERT_TRUE(fresh.has_value());
  std::optional<ScramSecret> secret = scramSecretFromHash(*fresh);
  ASSERT_TRUE(secret.has_value());
  EXPECT_EQ(secret->iterations, kHashIterations);
  EXPECT_EQ(secret->salt.size(), 16u);
}

TEST(ScramTest, DecoySaltsAreStablePerNameAndLookReal) {
  const ScramSecret a = scramDecoySecret("nobody");
  // The decoy salt depends only on the name, so repeated attempts at an unknown name keep seeing
  // one stable salt.
  EXPECT_EQ(scramDecoySecret("nobody").salt, a.salt);
  EXPECT_NE(scramDecoySecret("nobody2").salt, a.salt);
  EXPECT_EQ(a.salt.size(), 16u);
  EXPECT_EQ(a.iterations, kHashIterations);
}

}  // namespace
}  // namespace korvex::pgwire
