/*
 * Tests the vector side of the engine: the text form of a vector and the exact errors for
 * malformed text, and the VectorCache of decoded vectors with its size limit, epochs and per-row
 * invalidation. It also covers the embeddings table with storing, counting and similarity search.
 * The fixture opens a fresh database for each test. Its search helper turns a failed SearchSimilar
 * into a test failure plus an empty list, and keys renders hits as table/pk/model so result order
 * can be compared. Several tests make changes inside transactions to show that counts and searches
 * read only committed rows.
 */
#include <gtest/gtest.h>

#include <functional>

#include "engine/database.h"
#include "engine/embeddings.h"
#include "support/row_fixtures.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

using EmbVec = std::vector<float>;

// Each case is checked both ways: encoding must give exactly the text, and decoding that text must
// give the vector back; the empty vector maps to the empty string.
TEST(VectorTextTest, EncodeAndDecode) {
  struct Case {
    EmbVec vector;
    const char* text;
  };
  const Case cases[] = {
      {{}, ""},
      {{1.0f}, "P4AAAA=="},
      {{1.0f, -2.0f}, "P4AAAMAAAAA="},
      {{0.0f, -0.0f, 0.5f}, "AAAAAIAAAAA/AAAA"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeVector(c.vector), c.text);
    auto back = DecodeVector(c.text);
    ASSERT_TRUE(back) << c.text << ": " << back.error().message();
    EXPECT_EQ(*back, c.vector) << c.text;
  }
  auto wrapped = DecodeVector("P4AA\r\nAMAA\nAAA=\n");  // line breaks are not part of the data
  ASSERT_TRUE(wrapped);
  EXPECT_EQ(*wrapped, (EmbVec{1.0f, -2.0f}));
}

// Malformed base64 fails with the byte offset where the input first goes wrong; well-formed base64
// whose decoded length is not a multiple of 4 bytes fails at the vector step instead.
TEST(VectorTextTest, DecodeRefusals) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"P4AAA", "vector b64: illegal base64 data at input byte 4"},
      {"P4AAAA=", "vector b64: illegal base64 data at input byte 7"},
      {"P4A*AAAA", "vector b64: illegal base64 data at input byte 3"},
      {"P4AAAA==AAAA", "vector b64: illegal base64 data at input byte 8"},
      {"P===", "vector b64: illegal base64 data at input byte 1"},
      {"P4AAAA=x", "vector b64: illegal base64 data at input byte 6"},
      {"P4AA", "vector: byte count 3 not multiple of 4"},
      {"P4AAAAA=", "vector: byte count 5 not multiple of 4"},
  };
  for (const Case& c : cases) {
    auto decoded = DecodeVector(c.text);
    ASSERT_FALSE(decoded) << c.text;
    EXPECT_EQ(decoded.error().message(), c.message) << c.text;
  }
}

TEST(VectorCacheTest, LeastRecentlyUsedGoesFirst) {
  auto vec = std::make_shared<const EmbVec>(EmbVec{1.0f});
  VectorCache cache;
  // syncTo returns the epoch that put and get must pass; with no prior state the first call is
  // made before any use.
  uint64_t epoch = cache.syncTo(nullptr, 0);
  // The default cache holds 10000 entries: putting keys 0 through 10000, i.e. 10001 of them,
  // evicts only key 0, the least recently used.
  for (int i = 0; i <= 10000; ++i) cache.put(epoch, "t|" + std::to_string(i) + "|m", "r", vec);
  EXPECT_EQ(cache.Size(), 10000u);
  EXPECT_EQ(cache.get(epoch, "t|0|m", "r"), nullptr);
  EXPECT_EQ(cache.get(epoch, "t|1|m", "r"), vec);

  // A capacity of 2 makes the order visible: reading a moves it ahead of b, so putting c evicts b
  // and keeps a.
  VectorCache small(2);
  epoch = small.syncTo(nullptr, 0);
  small.put(epoch, "a", "1", vec);
  small.put(epoch, "b", "2", vec);
  ASSERT_NE(small.get(epoch, "a", "1"), nullptr);  // a is now the most recently used
  small.put(epoch, "c", "3", vec);
  EXPECT_EQ(small.get(epoch, "b", "2"), nullptr);
  EXPECT_NE(small.get(epoch, "a", "1"), nullptr);
  // A vector cached from another stored row under the same key is not this row's.
  EXPECT_EQ(small.get(epoch, "a", "9"), nullptr);
  // Another state of the stored rows empties the cache; a search still holding the old epoch
  // neither reads nor fills the new one.
  uint64_t next = small.syncTo(nullptr, 1);
  EXPECT_EQ(small.Size(), 0u);
  small.put(epoch, "d", "4", vec);
  EXPECT_EQ(small.Size(), 0u);
  small.put(next, "d", "4", vec);
  EXPECT_EQ(small.get(epoch, "d", "4"), nullptr);
  EXPECT_NE(small.get(next, "d", "4"), nullptr);
}

// invalidateForRow("t", "1") removes only keys that begin with "t|1|": three of the five go,
// "t|10|m" stays because the separator after the id stops it matching a longer id, and "u|1|m"
// belongs to another table.
TEST(VectorCacheTest, InvalidateForRowDropsEveryKeyWithThePrefix) {
  auto vec = std::make_shared<const EmbVec>(EmbVec{1.0f});
  VectorCache cache;
  uint64_t epoch = cache.syncTo(nullptr, 0);
  for (const char* key : {"t|1|m", "t|1|other", "t|1|x|m", "t|10|m", "u|1|m"}) cache.put(epoch, key, "r", vec);
  cache.invalidateForRow("t", "1");
  EXPECT_EQ(cache.Size(), 2u);
  EXPECT_NE(cache.get(epoch, "t|10|m", "r"), nullptr);
  EXPECT_NE(cache.get(epoch, "u|1|m", "r"), nullptr);
}

class EmbeddingsTest : public ::testing::Test {
 protected:
  void SetUp() override { db = Database::OpenDatabase(dir.file("db.kvx")).value(); }
  // An empty table or model means no filter; k defaults to 10.
  std::vector<SimilarityResult> search(const EmbVec& query, std::string_view table = "",
                                                 std::string_view model = "", int64_t k = 10) {
    auto hits = db->SearchSimilar(query, table, model, k);
    EXPECT_TRUE(hits) << hits.error().message();
    // A failed search yields an empty list, so callers that compare keys fail cleanly instead of
    // dereferencing an error.
    return hits ? std::move(*hits) : std::vector<SimilarityResult>{};
  }
  static std::vector<std::string> keys(const std::vector<SimilarityResult>& hits) {
    std::vector<std::string> out;
    for (const auto& h : hits) out.push_back(h.SrcTable + "/" + h.SrcPK + "/" + h.Model);
    return out;
  }
  testing::TempDir dir;
  std::unique_ptr<Database> db;
};

TEST_F(EmbeddingsTest, StoreReplacesAndCounts) {
  // Counting creates the table.
  EXPECT_EQ(db->embeddings().CountEmbeddings("").value(), 0);
  EXPECT_NE(db->getTable("__embeddings__"), nullptr);
  ASSERT_TRUE(db->embeddings().StoreEmbedding("docs", "1", "m1", {1.0f, 0.0f}));
  // Storing again for the same table, pk and model replaces the earlier vector, even one of a
  // different length; four stores of three distinct triples count 3.
  ASSERT_TRUE(db->embeddings().StoreEmbedding("docs", "1", "m1", {0.0f, 2.0f, 0.0f}));
  ASSERT_TRUE(db->embeddings().StoreEmbedding("docs", "1", "m2", {1.0f}));
  ASSERT_TRUE(db->embeddings().StoreEmbedding("notes", "1", "m1", {1.0f}));
  EXPECT_EQ(db->embeddings().CountEmbeddings("").value(), 3);
  EXPECT_EQ(db->embeddings().CountEmbeddings("docs").value(), 2);
  EXPECT_EQ(db->embeddings().CountEmbeddings("nope").value(), 0);

  auto rows = db->Select("__embeddings__", makeRow({{"src_table", "docs"}, {"model", "m1"}}), 0, 0);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->Rows.size(), 1u);
  // The id stays 1, the first store's row, so a replacement rewrites that row in place and does
  // not insert a new one.
  EXPECT_EQ(defaultText(*rows->Rows[0].get("id")), "1");
  EXPECT_EQ(defaultText(*rows->Rows[0].get("vector")), EncodeVector(EmbVec{0.0f, 2.0f, 0.0f}));
  EXPECT_EQ(defaultText(*rows->Rows[0].get("dims")), "3");
  // Inside a transaction the count is of the committed rows.
  ASSERT_TRUE(db->BeginTx());
  ASSERT_TRUE(db->embeddings().StoreEmbedding("docs", "2", "m1", {1.0f}));
  // The store inside the transaction is not counted until CommitTx, which raises the count from 2
  // to 3.
  EXPECT_EQ(db->embeddings().CountEmbeddings("docs").value(), 2);
  ASSERT_TRUE(db->CommitTx());
  EXPECT_EQ(db->embeddings().CountEmbeddings("docs").value(), 3);
}

TEST_F(EmbeddingsTest, SearchScoresFiltersAndCuts) {
  ASSERT_TRUE(db->embeddings().StoreEmbedding("t", "zero", "m", {0.0f, 0.0f}));
  ASSERT_TRUE(db->embeddings().StoreEmbedding("t", "neg", "m", {-2.0f, 0.0f}));
  ASSERT_TRUE(db->embeddings().StoreEmbedding("t", "pos", "m", {3.0f, 0.0f}));
  ASSERT_TRUE(db->embeddings().StoreEmbedding("t", "diag", "other", {1.0f, 1.0f}));
  ASSERT_TRUE(db->embeddings().StoreEmbedding("t", "3d", "m", {1.0f, 0.0f, 0.0f}));
  ASSERT_TRUE(db->embeddings().StoreEmbedding("u", "pos", "m", {0.0f, 5.0f}));

  // Scores are cosine similarity: (3,0) against (1,0) gives 1, the zero vector gives 0 rather than
  // an error, (-2,0) gives -1, and the 3-dimensional vector is left out because its length differs
  // from the query's.
  auto hits = search({1.0f, 0.0f}, "t", "m");
  EXPECT_EQ(keys(hits), (std::vector<std::string>{"t/pos/m", "t/zero/m", "t/neg/m"}));
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_FLOAT_EQ(hits[0].Score, 1.0f);
  EXPECT_FLOAT_EQ(hits[1].Score, 0.0f);
  EXPECT_FLOAT_EQ(hits[2].Score, -1.0f);

  // No model filter: every model whose vectors have the query's length.
  hits = search({1.0f, 0.0f}, "t", "");
  EXPECT_EQ(keys(hits), (std::vector<std::string>{"t/pos/m", "t/diag/other", "t/zero/m", "t/neg/m"}));
  // diag (1,1) against (1,0) scores 1/√2, about 0.7071, which places it second.
  EXPECT_FLOAT_EQ(hits[1].Score, 0.70710677f);
  EXPECT_EQ(search({1.0f, 0.0f}, "", "", 2).size(), 2u);
  // Table u holds a single vector, so asking for 3 hits returns 1.
  EXPECT_EQ(keys(search({0.0f, 1.0f}, "u", "", 3)), std::vector<std::string>{"u/pos/m"});

  for (int i = 0; i < 12; ++i) ASSERT_TRUE(db->embeddings().StoreEmbedding("many", std::to_string(i), "m", {1.0f, float(i)}));
  EXPECT_EQ(search({1.0f, 1.0f}, "many", "", 0).size(), 10u);  // k 0 means 10
  // The rows are (1, i) for i 0..11; the query (0,1) favours the largest i, so k 1 returns row 11.
  EXPECT_EQ(keys(search({0.0f, 1.0f}, "many", "", 1)), std::vector<std::string>{"many/11/m"});

  // An empty or zero-norm query is refused before any scoring; negative zero counts as zero.
  EXPECT_EQ(db->SearchSimilar({}, "", "", 1).error().message(), "empty query vector");
  EXPECT_EQ(db->SearchSimilar({0.0f, -0.0f}, "", "", 1).error().message(), "query vector has zero norm");
}

TEST_F(EmbeddingsTest, UndecodableVectorsAreLeftOut) {
  ASSERT_TRUE(db->embeddings().StoreEmbedding("t", "good", "m", {1.0f}));
  // Rows written directly with bad vector text, one with an illegal character and one whose
  // decoded length is not a whole number of floats, are skipped by search instead of failing it.
  ASSERT_TRUE(db->Insert("__embeddings__", makeRow({{"src_table", "t"}, {"src_pk", "bad"}, {"model", "m"},
                                                     {"vector", "P4A*"}, {"dims", 1}})));
  ASSERT_TRUE(db->Insert("__embeddings__", makeRow({{"src_table", "t"}, {"src_pk", "short"}, {"model", "m"},
                                                     {"vector", "P4AA"}, {"dims", 1}})));
  EXPECT_EQ(keys(search({2.0f})), std::vector<std::string>{"t/good/m"});
}

// The decoded-vector cache must follow every change of the stored rows, not only stores.
TEST_F(EmbeddingsTest, CacheNeverServesStaleVectors) {
  // newVector (0,1) is orthogonal to the query (1,0), so a stale cached vector would score 1 where
  // the fresh one scores 0.
  const std::string newVector = EncodeVector(EmbVec{0.0f, 1.0f});
  struct Case {
    const char* name;
    std::function<void(Database&)> change;
    std::vector<float> scores;  // of the query (1, 0) afterwards, best first
  };
  const Case cases[] = {
      {"update by statement",
       [&](Database& d) {
         Row set = makeRow({{"vector", newVector}});
         ASSERT_TRUE(d.Update("__embeddings__", makeRow({{"src_pk", "1"}}), set));
       },
       {0.0f}},
      {"delete and insert under a new id",
       [&](Database& d) {
         // Deleting row 1 and inserting the same source row again gives it a new stored id, which
         // the cache must not confuse with the old row.
         ASSERT_TRUE(d.Delete("__embeddings__", makeRow({{"id", 1}})));
         ASSERT_TRUE(d.Insert("__embeddings__", makeRow({{"src_table", "t"}, {"src_pk", "1"}, {"model", "m"},
                                                          {"vector", newVector}, {"dims", 2}})));
       },
       {0.0f}},
      {"a second row for the same source row",
       [&](Database& d) {
         // Two rows now hold t/1/m and both are scored: the original still at 1 and the new one at
         // 0.
         ASSERT_TRUE(d.Insert("__embeddings__", makeRow({{"src_table", "t"}, {"src_pk", "1"}, {"model", "m"},
                                                          {"vector", newVector}, {"dims", 2}})));
       },
       {1.0f, 0.0f}},
      // Another table takes the name: no row of the embeddings table was written meanwhile.
      {"table replaced by a rename",
       [&](Database& d) {
         // The staging table copies the embeddings columns so that, after the rename, it reads as
         // the embeddings table.
         ASSERT_TRUE(d.CreateTable("staging", {makeColumn("id", "INT", true, true), makeColumn("src_table", "TEXT"),
                                               makeColumn("src_pk", "TEXT"), makeColumn("model", "TEXT"),
                                               makeColumn("vector", "TEXT"), makeColumn("dims", "INT")}));
         ASSERT_TRUE(d.Insert("staging", makeRow({{"src_table", "t"}, {"src_pk", "1"}, {"model", "m"},
                                                  {"vector", newVector}, {"dims", 2}})));
         ASSERT_TRUE(d.DropTable("__embeddings__"));
         ASSERT_TRUE(d.catalog().RenameTable("staging", "__embeddings__"));
       },
       {0.0f}},
      {"committed transaction",
       [&](Database& d) {
         ASSERT_TRUE(d.BeginTx());
         Row set = makeRow({{"vector", newVector}});
         ASSERT_TRUE(d.Update("__embeddings__", makeRow({{"id", 1}}), set));
         ASSERT_TRUE(d.CommitTx());
       },
       {0.0f}},
      {"renamed vector column",
       [&](Database& d) { ASSERT_TRUE(d.catalog().RenameColumn("__embeddings__", "vector", "v2")); },
       {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case uses its own database file, so one case's change cannot affect another.
    std::unique_ptr<Database> d = Database::OpenDatabase(dir.file("case" + std::to_string(n++) + ".kvx")).value();
    ASSERT_TRUE(d->embeddings().StoreEmbedding("t", "1", "m", {1.0f, 0.0f}));
    auto first = d->SearchSimilar({1.0f, 0.0f}, "", "", 10);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->size(), 1u);
    // The first search caches the one decoded vector; the second search would be served from it if
    // the change did not invalidate it.
    EXPECT_EQ(d->embeddings().cache()->Size(), 1u) << c.name;
    c.change(*d);
    auto after = d->SearchSimilar({1.0f, 0.0f}, "", "", 10);
    ASSERT_TRUE(after) << c.name << ": " << after.error().message();
    std::vector<float> scores;
    for (const auto& hit : *after) scores.push_back(hit.Score);
    EXPECT_EQ(scores, c.scores) << c.name;
  }
}

TEST_F(EmbeddingsTest, SearchSeesCommittedVectorsDuringATransaction) {
  ASSERT_TRUE(db->embeddings().StoreEmbedding("t", "1", "m", {1.0f, 0.0f}));
  ASSERT_TRUE(db->embeddings().StoreEmbedding("t", "2", "m", {1.0f, 1.0f}));
  ASSERT_TRUE(search({1.0f, 0.0f}).size() == 2);
  ASSERT_TRUE(db->BeginTx());
  // Inside the transaction row 1 is replaced, row 3 added and row 2 deleted; the search that
  // follows must ignore all three changes.
  ASSERT_TRUE(db->embeddings().StoreEmbedding("t", "1", "m", {0.0f, 1.0f}));
  ASSERT_TRUE(db->embeddings().StoreEmbedding("t", "3", "m", {1.0f, 0.0f}));
  ASSERT_TRUE(db->Delete("__embeddings__", makeRow({{"src_pk", "2"}})));
  // A reader without a view sees the rows as they were before the transaction.
  auto hits = search({1.0f, 0.0f});
  EXPECT_EQ(keys(hits), (std::vector<std::string>{"t/1/m", "t/2/m"}));
  EXPECT_FLOAT_EQ(hits[0].Score, 1.0f);
  ASSERT_TRUE(db->CommitTx());
  hits = search({1.0f, 0.0f});
  // After commit, row 3's (1,0) scores 1 and row 1's new (0,1) scores 0, and row 2 is gone.
  EXPECT_EQ(keys(hits), (std::vector<std::string>{"t/3/m", "t/1/m"}));
  EXPECT_FLOAT_EQ(hits[1].Score, 0.0f);

  ASSERT_TRUE(db->BeginTx());
  ASSERT_TRUE(db->embeddings().StoreEmbedding("t", "3", "m", {-1.0f, 0.0f}));
  // The rollback undoes the store for row 3, so its committed (1,0) still scores 1 and comes
  // first.
  ASSERT_TRUE(db->RollbackTx());
  hits = search({1.0f, 0.0f});
  EXPECT_EQ(keys(hits), (std::vector<std::string>{"t/3/m", "t/1/m"}));
  EXPECT_FLOAT_EQ(hits[0].Score, 1.0f);
}

}  // namespace
}  // namespace korvex
