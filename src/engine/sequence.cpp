// The sequence operations.
//
// Every change persists the whole catalog before it returns. A change that cannot be made durable
// is taken back in memory as well, so that the registry never runs ahead of what a reopen would
// find (a NextVal whose number was never recorded must not count as drawn). Inside a row write's
// page transaction the catalog pages join that transaction and reach the log with its commit.
#include "engine/sequence.h"

#include "base/gofmt.h"
#include "base/text/ascii.h"
#include "base/unicode_case.h"
#include "engine/catalog.h"
#include "engine/value.h"

namespace korvex {
namespace {

std::string_view trimQuotes(std::string_view s) {
  size_t b = s.find_first_not_of("'\"");
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of("'\"");
  return s.substr(b, e - b + 1);
}

Error missingSequence(std::string_view name) { return errorf("sequence {} does not exist", formatQ(name)); }

}  // namespace

std::string SeqNameFromNextval(std::string_view defaultText) {
  std::string_view s = trimWhiteSpace(defaultText);
  if (!startsWithFoldAscii(s, "nextval(")) return {};
  size_t open = s.find('(');
  size_t close = s.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return {};
  std::string_view inner = trimWhiteSpace(s.substr(open + 1, close - open - 1));
  if (size_t cast = inner.find("::"); cast != std::string_view::npos) inner = trimWhiteSpace(inner.substr(0, cast));
  inner = trimQuotes(inner);
  if (size_t dot = inner.rfind('.'); dot != std::string_view::npos) inner = inner.substr(dot + 1);
  return std::string(trimQuotes(inner));
}

// Persists a sequence change made by `change` (which returns how to take it back). Inside a row
// write's page transaction the catalog pages are written into it; otherwise the change commits
// as a schema change of its own.
Sequences::Sequences(Catalog& catalog, Pager& pager) : catalog_(catalog), pager_(pager) {}

Status Sequences::runSequenceChange(const std::function<UndoFn()>& change, Catalog::ChangeKind kind) {
  if (pager_.InTx() && !pager_.InEngineTx()) {
    UndoFn undo = change();
    if (auto written = catalog_.writeCatalogPages(); !written) {
      undo();
      return written;
    }
    return {};
  }
  return catalog_.runSchemaChange([&]() -> Result<UndoFn> { return change(); }, kind);
}

SequenceMeta* Sequences::findSequenceLocked(std::string_view name) const {
  const SequenceMap& sequences = catalog_.sequencesLocked();
  auto it = sequences.find(toLowerUnicode(name));
  return it == sequences.end() ? nullptr : it->second.get();
}

Status Sequences::CreateSequence(std::string_view name, int64_t start, int64_t increment) {
  std::unique_lock catalog(catalog_.mutex());
  SequenceMap& sequences = catalog_.sequencesLocked();
  std::string key = toLowerUnicode(name);
  if (sequences.contains(key)) return fail(errorf("sequence {} already exists", formatQ(name)));
  return runSequenceChange([&] {
    auto seq = std::make_unique<SequenceMeta>();
    seq->Name = std::string(name);
    seq->LastValue = seq->StartVal = start;
    seq->Increment = increment == 0 ? 1 : increment;
    sequences[key] = std::move(seq);
    return UndoFn([&sequences, key] { sequences.erase(key); });
  });
}

Status Sequences::DropSequence(std::string_view name, bool ifExists) {
  std::unique_lock catalog(catalog_.mutex());
  SequenceMap& sequences = catalog_.sequencesLocked();
  std::string key = toLowerUnicode(name);
  auto it = sequences.find(key);
  if (it == sequences.end()) {
    if (ifExists) return {};
    return fail(missingSequence(name));
  }
  return runSequenceChange([&] {
    auto removed = std::make_shared<std::unique_ptr<SequenceMeta>>(std::move(sequences[key]));
    sequences.erase(key);
    return UndoFn([&sequences, key, removed] { sequences[key] = std::move(*removed); });
  });
}

Result<int64_t> Sequences::NextVal(std::string_view name) {
  std::unique_lock catalog(catalog_.mutex());
  SequenceMeta* seq = findSequenceLocked(name);
  if (seq == nullptr) return fail(missingSequence(name));
  SequenceMeta before = *seq;
  KVX_TRY(runSequenceChange([&] {
    if (seq->IsCalled) {
      // Two's-complement wrap-around, as the counter has no bound check.
      seq->LastValue = static_cast<int64_t>(static_cast<uint64_t>(seq->LastValue) + static_cast<uint64_t>(seq->Increment));
    } else {
      seq->IsCalled = true;
    }
    return UndoFn([seq, before] { *seq = before; });
  }, Catalog::ChangeKind::SequenceValue));
  return seq->LastValue;
}

Result<int64_t> Sequences::CurrVal(std::string_view name) const {
  std::shared_lock catalog(catalog_.mutex());
  const SequenceMeta* seq = findSequenceLocked(name);
  if (seq == nullptr) return fail(missingSequence(name));
  if (!seq->IsCalled) {
    return fail(errorf("currval of sequence {} is not yet defined in this session", formatQ(name)));
  }
  return seq->LastValue;
}

Result<int64_t> Sequences::SetVal(std::string_view name, int64_t value, bool isCalled) {
  std::unique_lock catalog(catalog_.mutex());
  SequenceMeta* seq = findSequenceLocked(name);
  if (seq == nullptr) return fail(missingSequence(name));
  SequenceMeta before = *seq;
  KVX_TRY(runSequenceChange([&] {
    seq->LastValue = value;
    seq->IsCalled = isCalled;
    return UndoFn([seq, before] { *seq = before; });
  }, Catalog::ChangeKind::SequenceValue));
  return value;
}

Status Sequences::RestartSequence(std::string_view name, std::optional<int64_t> start) {
  std::unique_lock catalog(catalog_.mutex());
  SequenceMeta* seq = findSequenceLocked(name);
  if (seq == nullptr) return fail(missingSequence(name));
  SequenceMeta before = *seq;
  return runSequenceChange([&] {
    if (start) seq->StartVal = *start;
    seq->LastValue = seq->StartVal;
    seq->IsCalled = false;
    return UndoFn([seq, before] { *seq = before; });
  });
}

}  // namespace korvex
