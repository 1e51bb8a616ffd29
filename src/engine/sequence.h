// Sequences: named 64-bit counters of a database that hand out numbers the PostgreSQL way (the
// first NextVal returns the start value, each later one adds the increment).
//
// The sequences are kept in the catalog's sequence registry, under the catalog lock, and persisted
// with the catalog pages; this component holds no state of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "engine/catalog.h"
#include "engine/schema.h"
#include "storage/pager.h"

namespace korvex {

class Catalog;

// The sequence a column default draws from: for a text of the form nextval('<name>'), with any
// "::type" cast, quotes and schema prefix taken off, the bare name with its case as written
// (nextval('public.users_id_seq'::regclass) gives users_id_seq). Any other text, and a text
// with a space before the parenthesis, gives the empty text.
std::string SeqNameFromNextval(std::string_view defaultText);

// The sequence operations of one database. Names are case-insensitive; messages quote them as
// given. Every change persists the catalog; a change that cannot be persisted is taken back.
class Sequences {
 public:
  Sequences(Catalog& catalog, Pager& pager);
  Sequences(const Sequences&) = delete;
  Sequences& operator=(const Sequences&) = delete;

  Status CreateSequence(std::string_view name, int64_t start, int64_t increment);
  Status DropSequence(std::string_view name, bool ifExists);
  // Takes the catalog write lock: callers may hold a table lock, never the catalog lock.
  Result<int64_t> NextVal(std::string_view name);
  Result<int64_t> CurrVal(std::string_view name) const;
  Result<int64_t> SetVal(std::string_view name, int64_t value, bool isCalled);
  // Back to the start value (or to `start`, which becomes the new start value).
  Status RestartSequence(std::string_view name, std::optional<int64_t> start);

 private:
  using UndoFn = std::function<void()>;
  // Persists a sequence change of the given kind; inside a row write's page transaction it joins
  // that transaction.
  Status runSequenceChange(const std::function<UndoFn()>& change,
                           Catalog::ChangeKind kind = Catalog::ChangeKind::Definition);
  // The sequence registered under the name (any case), or null. Caller holds the catalog lock.
  SequenceMeta* findSequenceLocked(std::string_view name) const;

  Catalog& catalog_;
  Pager& pager_;
};

}  // namespace korvex
