// Embedding vectors of rows: their text form, and the store of one database that keeps them in the
// table "__embeddings__" (created on first use) with a cosine-similarity search over them.
//
// The store reads and writes that table through the database's row operations; besides them it
// owns the decoded-vector cache and the count of writes to the table that tells the cache when to
// start over. The cache lock only guards the creation of the cache.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/table.h"
#include "engine/vector_cache.h"

namespace korvex {

class Database;

// The table holding every embedding of a database.
inline constexpr std::string_view kEmbeddingsTable = "__embeddings__";

// The vector text form: each element's IEEE 754 single-precision bits, big-endian, all of them in
// standard base64 with padding. (1, -2) is "P4AAAMAAAAA="; the empty vector is the empty text.
std::string EncodeVector(std::span<const float> vector);
// Refuses text that is not padded standard base64 ("vector b64: illegal base64 data at input
// byte N"; line breaks are ignored) and byte counts that are not a multiple of 4.
Result<std::vector<float>> DecodeVector(std::string_view text);

// One hit of a similarity search.
struct SimilarityResult {
  std::string SrcTable;  // "src_table"
  std::string SrcPK;     // "src_pk"
  std::string Model;     // "model"
  float Score = 0;       // "score"
};

class Embeddings {
 public:
  explicit Embeddings(Database& db);
  Embeddings(const Embeddings&) = delete;
  Embeddings& operator=(const Embeddings&) = delete;

  Status EnsureEmbeddingsTable();
  // Stores the vector of (source table, source key text, model), replacing an earlier one.
  Status StoreEmbedding(std::string_view srcTable, std::string_view srcPK, std::string_view model,
                        const std::vector<float>& vector);
  // The k (0 or less: 10) best hits by cosine similarity; an empty filter text filters nothing.
  Result<std::vector<SimilarityResult>> SearchSimilar(const std::vector<float>& query, std::string_view srcTable,
                                                      std::string_view model, int64_t k);
  Result<int64_t> CountEmbeddings(std::string_view srcTable);
  // The database's cache of decoded vectors, created on first use.
  std::shared_ptr<VectorCache> cache();

  // Called by every row write with the table's write lock held: a write to the embeddings table
  // makes the decoded-vector cache start over, whatever path the write took.
  void noteRowWrite(const Table& table) {
    if (table.Schema.Name == kEmbeddingsTable) generation_.fetch_add(1);
  }

 private:
  Result<int64_t> findEmbeddingID(std::string_view srcTable, std::string_view srcPK, std::string_view model);

  Database& db_;
  std::mutex cacheMu_;  // the cache lock: guards cache_
  std::shared_ptr<VectorCache> cache_;  // created on first use
  std::atomic<uint64_t> generation_{0};  // row writes of the embeddings table so far
};

}  // namespace korvex
