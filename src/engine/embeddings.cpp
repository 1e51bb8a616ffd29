// Embedding vectors: their text form, and the embeddings table with its store, count and
// cosine-similarity search.
#include "engine/embeddings.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <unordered_set>

#include "base/text/base64.h"
#include "engine/coerce.h"
#include "engine/database.h"
#include "engine/reads.h"
#include "engine/row_codec.h"

namespace korvex {
namespace {

constexpr char kEmbAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kEmbInvalid = 0xFF;

constexpr std::array<uint8_t, 256> embDecodeMap() {
  std::array<uint8_t, 256> map{};
  for (auto& m : map) m = kEmbInvalid;
  for (uint8_t i = 0; i < 64; ++i) map[static_cast<unsigned char>(kEmbAlphabet[i])] = i;
  return map;
}
constexpr auto kEmbDecode = embDecodeMap();

// The vector of well-formed text (whole quanta, no line breaks, padding only at the end, a whole
// number of elements) decoded straight into its elements; false for anything else, which the
// general decoder then takes (and words the error of).
bool embDecodeVectorFast(std::string_view src, std::vector<float>& out) {
  const size_t n = src.size();
  if (n % 4 != 0) return false;
  size_t pad = 0;
  while (pad < 2 && pad < n && src[n - 1 - pad] == '=') ++pad;
  const size_t bytes = n / 4 * 3 - pad;
  if (bytes % 4 != 0) return false;
  out.resize(bytes / 4);
  auto* dst = reinterpret_cast<uint8_t*>(out.data());
  const auto* p = reinterpret_cast<const unsigned char*>(src.data());
  const size_t quanta = n / 4;
  for (size_t q = 0; q < quanta; ++q, p += 4) {
    uint8_t a = kEmbDecode[p[0]];
    uint8_t b = kEmbDecode[p[1]];
    uint8_t c = q + 1 == quanta && pad == 2 ? 0 : kEmbDecode[p[2]];
    uint8_t d = q + 1 == quanta && pad >= 1 ? 0 : kEmbDecode[p[3]];
    if (((a | b | c | d) & 0xC0) != 0) return false;  // a byte outside the alphabet
    uint32_t val = uint32_t(a) << 18 | uint32_t(b) << 12 | uint32_t(c) << 6 | d;
    size_t at = q * 3;
    // The last quantum writes only the bytes it holds.
    if (at < bytes) dst[at] = static_cast<uint8_t>(val >> 16);
    if (at + 1 < bytes) dst[at + 1] = static_cast<uint8_t>(val >> 8);
    if (at + 2 < bytes) dst[at + 2] = static_cast<uint8_t>(val);
  }
  // The bytes are big-endian element bits.
  for (float& f : out) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    if constexpr (std::endian::native == std::endian::little) bits = __builtin_bswap32(bits);
    f = std::bit_cast<float>(bits);
  }
  return true;
}

// The square root of the sum of squares, in single precision, summed in element order.
float embNorm(std::span<const float> v) {
  float sum = 0;
  for (float x : v) sum += x * x;
  return std::sqrt(sum);
}

// Cosine similarity in single precision, both sums accumulated in element order; 0 for a
// stored vector of norm 0.
float embCosine(std::span<const float> query, float queryNorm, std::span<const float> row) {
  float dot = 0;
  float sq = 0;
  for (size_t i = 0; i < row.size(); ++i) {
    dot += query[i] * row[i];
    sq += row[i] * row[i];
  }
  float rowNorm = std::sqrt(sq);
  if (rowNorm == 0) return 0;
  return dot / (rowNorm * queryNorm);
}

std::string_view embText(const Value* v) { return v != nullptr && v->isText() ? std::string_view(v->text()) : ""; }

// The best k hits, highest score first; a hit that ties with kept ones goes after them.
class EmbTopHits {
 public:
  explicit EmbTopHits(size_t k) : k_(k) { hits_.reserve(std::min<size_t>(k, 1024)); }
  // Whether a hit with this score would be kept (the hit's texts are copied only then).
  bool wants(float score) const { return hits_.size() < k_ || score > hits_.back().Score; }
  void add(SimilarityResult hit) {
    size_t lo = 0;
    size_t hi = hits_.size();
    while (lo < hi) {
      size_t mid = lo + (hi - lo) / 2;
      if (hit.Score > hits_[mid].Score) {
        hi = mid;
      } else {
        lo = mid + 1;
      }
    }
    if (hits_.size() >= k_) hits_.pop_back();
    lo = std::min(lo, hits_.size());  // NaN scores compare with nothing; stay inside the list
    hits_.insert(hits_.begin() + static_cast<std::ptrdiff_t>(lo), std::move(hit));
  }
  std::vector<SimilarityResult>& hits() { return hits_; }

 private:
  size_t k_;
  std::vector<SimilarityResult> hits_;
};

}  // namespace

std::string EncodeVector(std::span<const float> vector) {
  std::string bytes;
  bytes.reserve(vector.size() * 4);
  for (float f : vector) {
    uint32_t bits = std::bit_cast<uint32_t>(f);
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>(bits >> shift));
  }
  return base64Encode(bytes);
}

Result<std::vector<float>> DecodeVector(std::string_view text) {
  std::vector<float> fast;
  if (embDecodeVectorFast(text, fast)) return fast;
  auto bytes = base64Decode(text);
  if (!bytes) return fail(wrap("vector b64", bytes.error()));
  if (bytes->size() % 4 != 0) return fail(errorf("vector: byte count {} not multiple of 4", bytes->size()));
  std::vector<float> out(bytes->size() / 4);
  const auto* p = reinterpret_cast<const uint8_t*>(bytes->data());
  for (size_t i = 0; i < out.size(); ++i, p += 4) {
    uint32_t bits = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
    out[i] = std::bit_cast<float>(bits);
  }
  return out;
}

Embeddings::Embeddings(Database& db) : db_(db) {}

std::shared_ptr<VectorCache> Embeddings::cache() {
  std::lock_guard lock(cacheMu_);
  if (!cache_) cache_ = std::make_shared<VectorCache>();
  return cache_;
}

// ---- the table ----

Status Embeddings::EnsureEmbeddingsTable() {
  {
    std::shared_lock catalog(db_.catalog().mutex());
    if (db_.catalog().findTableLocked(std::string(kEmbeddingsTable))) return {};
  }
  auto column = [](const char* name, const char* type, bool key) {
    Column c;
    c.Name = name;
    c.Type = type;
    c.PrimaryKey = key;
    c.AutoInc = key;
    c.NotNull = !key;
    return c;
  };
  Status created = db_.catalog().CreateTable(
      kEmbeddingsTable, {column("id", "INT", true), column("src_table", "TEXT", false), column("src_pk", "TEXT", false),
                         column("model", "TEXT", false), column("vector", "TEXT", false), column("dims", "INT", false)});
  // Two first uses at once: the one that lost the race finds the table made, which is the goal.
  if (!created && created.error().is(Code::TableExists)) return {};
  return created;
}

Result<int64_t> Embeddings::findEmbeddingID(std::string_view srcTable, std::string_view srcPK, std::string_view model) {
  Row filter;
  filter.append("src_table", Value(srcTable));
  filter.append("src_pk", Value(srcPK));
  filter.append("model", Value(model));
  // Only the first matching row counts, so the read stops there.
  auto found = db_.SelectView(nullptr, kEmbeddingsTable, filter, 1, 0);
  if (!found) {
    if (found.error().is(Code::TableNotFound)) return 0;
    return fail(found.error());
  }
  if (found->Rows.empty()) return 0;
  const Value* id = found->Rows.front().get("id");
  if (id == nullptr) return 0;
  switch (id->kind()) {
    case ValueKind::Int64:
    case ValueKind::Float64: return toInt64(*id);
    case ValueKind::Uint64:
      return id->uint64() > uint64_t(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(id->uint64());
    default: return 0;
  }
}

Status Embeddings::StoreEmbedding(std::string_view srcTable, std::string_view srcPK, std::string_view model,
                                const std::vector<float>& vector) {
  KVX_TRY(EnsureEmbeddingsTable());
  std::string text = EncodeVector(vector);
  const auto dims = static_cast<int64_t>(vector.size());
  cache()->invalidateForRow(srcTable, srcPK);
  KVX_ASSIGN(int64_t id, findEmbeddingID(srcTable, srcPK, model));
  if (id <= 0) {
    Row row;
    row.append("src_table", Value(srcTable));
    row.append("src_pk", Value(srcPK));
    row.append("model", Value(model));
    row.append("vector", Value(std::move(text)));
    row.append("dims", Value(dims));
    KVX_TRY(db_.Insert(kEmbeddingsTable, std::move(row)));
    return {};
  }
  Row where;
  where.append("id", Value(id));
  Row set;
  set.append("vector", Value(std::move(text)));
  set.append("dims", Value(dims));
  KVX_TRY(db_.Update(kEmbeddingsTable, where, set));
  return {};
}

Result<int64_t> Embeddings::CountEmbeddings(std::string_view srcTable) {
  KVX_TRY(EnsureEmbeddingsTable());
  Row filter;
  if (!srcTable.empty()) filter.append("src_table", Value(srcTable));
  int64_t count = 0;
  KVX_ASSIGN(bool served, db_.ScanViewRows(nullptr, kEmbeddingsTable, filter, [&](Row&) {
               ++count;
               return true;
             }));
  if (served) return count;
  KVX_ASSIGN(Database::SelectResult all, db_.SelectView(nullptr, kEmbeddingsTable, filter, 0, 0));
  return all.Total;
}

Result<std::vector<SimilarityResult>> Embeddings::SearchSimilar(const std::vector<float>& query,
                                                                std::string_view srcTable, std::string_view model,
                                                                int64_t k) {
  if (query.empty()) return fail(Error("empty query vector"));
  KVX_TRY(EnsureEmbeddingsTable());
  const float queryNorm = embNorm(query);
  if (queryNorm == 0) return fail(Error("query vector has zero norm"));
  std::shared_ptr<VectorCache> cache = this->cache();

  KVX_ASSIGN(ReadableTable held, db_.catalog().lockTableForRead(kEmbeddingsTable));
  Table& table = *held.table;
  KVX_ASSIGN(std::shared_ptr<const Overlay> overlay, db_.transactions().overlayFor(table.Schema.Name, nullptr));
  // Writers hold the table's write lock while they change rows and bump the count, so under the
  // read lock the count describes exactly the rows this walk reads.
  const uint64_t epoch = cache->syncTo(held.table, generation_.load());

  Row filter;
  if (!srcTable.empty()) filter.append("src_table", Value(srcTable));
  if (!model.empty()) filter.append("model", Value(model));
  const RowFilter matcher(filter);
  EmbTopHits top(k <= 0 ? 10 : static_cast<size_t>(k));
  std::string cacheKey;

  // `rowKey` is null for a pre-image: it is not what the tree holds, so it neither comes from
  // nor goes into the cache.
  auto consider = [&](const Row& row, const std::string_view* rowKey) {
    if (!matcher.matches(row)) return;
    std::string_view src = embText(row.get("src_table", 1));
    std::string_view pk = embText(row.get("src_pk", 2));
    std::string_view mdl = embText(row.get("model", 3));
    cacheKey.assign(src).append("|").append(pk).append("|").append(mdl);
    VectorCache::Vector vec;
    if (rowKey != nullptr) vec = cache->get(epoch, cacheKey, *rowKey);
    if (!vec) {
      auto decoded = DecodeVector(embText(row.get("vector", 4)));
      if (!decoded) return;
      vec = std::make_shared<const std::vector<float>>(std::move(*decoded));
      if (rowKey != nullptr) cache->put(epoch, cacheKey, *rowKey, vec);
    }
    if (vec->size() != query.size()) return;
    float score = embCosine(query, queryNorm, *vec);
    if (!top.wants(score)) return;
    top.add(SimilarityResult{std::string(src), std::string(pk), std::string(mdl), score});
  };

  Row row;
  std::string probe;
  std::unordered_set<const std::string*> seen;
  KVX_TRY(table.btree->ScanLarge([&](std::string_view key, std::string_view image) {
    if (overlay) {
      probe.assign(key);
      if (auto it = overlay->find(probe); it != overlay->end()) {
        seen.insert(&it->first);
        if (it->second.existed && it->second.pre) consider(*it->second.pre, nullptr);
        return true;
      }
    }
    if (matcher.mayMatchImage(image) && decodeRowInto(image, table.Schema.Columns, row)) consider(row, &key);
    return true;
  }));
  if (overlay) {
    for (const auto& [key, undo] : *overlay) {
      if (undo.existed && undo.pre && !seen.contains(&key)) consider(*undo.pre, nullptr);
    }
  }
  return std::move(top.hits());
}

}  // namespace korvex
