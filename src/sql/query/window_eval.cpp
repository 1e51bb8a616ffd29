/*
 * Computes one window call over rows in memory. partitionRows groups row indexes by the text of
 * their PARTITION BY values; computeWindowCall then builds one WindowRunner, calls prepare once to
 * read the NTILE and LAG / LEAD arguments, and calls run on each partition in turn. run sorts the
 * partition's indexes stably by ORDER BY into sorted_, computes one value per sorted row (by rank,
 * by offset or over a frame), and only then writes each value into its row under the given name.
 * The runner's sort buffers are reused and rebuilt at the start of every run.
 */
#include "sql/query/window_eval.h"

#include <boost/unordered/unordered_flat_map.hpp>
#include <numeric>
#include <optional>

#include "base/text/numbers.h"
#include "base/text/quote.h"
#include "base/text/trim.h"
#include "sql/query/values.h"
#include "sql/query/window_aggregate.h"
#include "sql/query/window_frame.h"
#include "sql/query/window_operand.h"
#include "sql/query/window_order.h"
#include "sql/stmt/insert.h"

namespace korvex {
namespace {

// The rows of partition p are rows[start[p]] .. rows[start[p + 1] - 1], in input order;
// partitions come in the order of their first rows.
struct WindowPartitions {
  // Every input row index appears exactly once, grouped by partition.
  std::vector<size_t> rows;
  // count() + 1 entries, the last one equal to rows.size().
  std::vector<size_t> start;
  // Without PARTITION BY start is {0, n}, so even zero rows make one empty partition; with
  // PARTITION BY and no rows start is {0} and the count is 0.
  size_t count() const { return start.size() - 1; }
};

WindowPartitions partitionRows(const std::vector<Row>& rows, const std::vector<std::string>& partitionBy) {
  WindowPartitions out;
  out.rows.resize(rows.size());
  std::iota(out.rows.begin(), out.rows.end(), size_t{0});
  // Without PARTITION BY the identity order is the single partition.
  if (partitionBy.empty()) {
    out.start = {0, rows.size()};
    return out;
  }
  std::vector<WindowOperand> operands(partitionBy.begin(), partitionBy.end());
  // A row's key: the text forms of its partition values separated by the unit separator.
  boost::unordered_flat_map<std::string, size_t> ids;
  std::vector<size_t> idOfRow(rows.size());
  std::string key;
  Value scratch;
  for (size_t i = 0; i < rows.size(); ++i) {
    key.clear();
    for (size_t j = 0; j < operands.size(); ++j) {
      if (j > 0) key += '\x1f';
      // Values are joined by their text forms, so rows whose partition values print alike share a
      // partition.
      key += valueText(operands[j].read(rows[i], scratch));
    }
    // A repeated key keeps its first id and a new key gets ids.size(), so ids run 0, 1, 2… in
    // order of first appearance, which orders the partitions by their first rows.
    idOfRow[i] = ids.try_emplace(key, ids.size()).first->second;
  }
  // A counting sort by partition keeps the input order inside each partition.
  out.start.assign(ids.size() + 1, 0);
  // Example: idOfRow {0,1,0,1,2} counts to start {0,2,2,1}, sums to {0,2,4,5}; fill {0,2,4} then
  // places rows 0,2 then 1,3 then 4, giving rows {0,2,1,3,4}.
  for (size_t id : idOfRow) ++out.start[id + 1];
  std::partial_sum(out.start.begin(), out.start.end(), out.start.begin());
  std::vector<size_t> fill(out.start.begin(), out.start.end() - 1);
  for (size_t i = 0; i < rows.size(); ++i) out.rows[fill[idOfRow[i]]++] = i;
  return out;
}

// One call over one partition at a time.
class WindowRunner {
 public:
  // call_ and rows_ are references and keys_ spans call.spec.orderBy, so the call and the rows
  // must outlive the runner.
  WindowRunner(const WindowCall& call, std::vector<Row>& rows)
      : call_(call),
        rows_(rows),
        frame_(effectiveFrame(call.spec)),
        arg_(call.args.empty() ? std::string_view() : std::string_view(call.args[0])),
        keys_(call.spec.orderBy) {
    for (const OrderClause& item : call.spec.orderBy) {
      orderOps_.emplace_back(item.Col);
      // One computed ORDER BY item is enough to make sortPartition keep every key value in
      // keyValues_.
      computedKeys_ = computedKeys_ || orderOps_.back().computes();
    }
  }

  // Reads the function's further arguments; their errors count only once a partition exists.
  Status prepare() {
    switch (call_.fn) {
      case WindowFn::Ntile: {
        // With no argument NTILE keeps buckets_ at 1, putting every row in bucket 1.
        if (call_.args.empty()) break;
        std::optional<int64_t> n = parseInt64Text(trimWhiteSpace(call_.args[0]));
        if (!n || *n <= 0) {
          return fail(errorf("argument of NTILE must be a positive integer, got {}", formatQ(call_.args[0])));
        }
        buckets_ = *n;
        break;
      }
      case WindowFn::Lag:
      case WindowFn::Lead:
        if (call_.args.size() > 1) {
          if (std::optional<int64_t> k = parseInt64Text(trimWhiteSpace(call_.args[1]))) lagOffset_ = *k;
        }
        if (call_.args.size() > 2) {
          // The third argument must parse as a literal; its error is returned as is.
          KVX_ASSIGN(lagDefault_, parseInsertLiteral(call_.args[2]));
        }
        break;
      default:
        break;
    }
    return {};
  }

  // Computes the call over one partition (indexes into the rows, in input order) and stores the
  // results in its rows.
  Status run(std::span<const size_t> partition, std::string_view name) {
    // Fills sorted_ and positions_, which every branch below reads.
    sortPartition(partition);
    const size_t m = sorted_.size();
    std::vector<Value> results;
    switch (call_.fn) {
      case WindowFn::RowNumber:
      case WindowFn::Rank:
      case WindowFn::DenseRank:
      case WindowFn::Ntile: results = rankings(); break;
      case WindowFn::Lag:
      case WindowFn::Lead: results = offsets(); break;
      case WindowFn::FirstValue:
      case WindowFn::LastValue: {
        KVX_ASSIGN(std::vector<FrameRange> frames, framesOfPartition());
        results.reserve(m);
        for (const FrameRange& f : frames) {
          if (f.empty()) {
            results.emplace_back();
          } else {
            // Frames are clamped to the partition, so a non-empty frame's first and last are
            // sorted indexes within 0 .. m-1.
            const int64_t at = call_.fn == WindowFn::FirstValue ? f.first : f.last;
            results.push_back(arg_.value(rows_[sorted_[static_cast<size_t>(at)]]));
          }
        }
        break;
      }
      default: {
        KVX_ASSIGN(std::vector<FrameRange> frames, framesOfPartition());
        // COUNT(*) counts frame rows without reading any value, so values stays empty.
        const bool countStar = !call_.args.empty() && trimWhiteSpace(call_.args[0]) == "*";
        // The arguments are read in place; computed ones are kept beside them.
        std::vector<const Value*> values;
        std::vector<Value> computed;
        if (!countStar) {
          values.resize(m);
          if (arg_.computes()) computed.resize(m);
          Value scratch;
          for (size_t i = 0; i < m; ++i) {
            // A column argument points into the row itself and scratch goes unused; an
            // expression's result goes into its own computed slot, so every pointer stays valid
            // until frameAggregates returns.
            values[i] = &arg_.read(rows_[sorted_[i]], arg_.computes() ? computed[i] : scratch);
          }
        }
        results = frameAggregates(call_.fn, countStar, values, frames);
      }
    }
    // Stored only now: the argument may read the very column the results replace. Stored in the
    // rows' own order, which walks memory forward.
    if (positions_.empty()) {
      // Without ORDER BY sorted_ is the partition as given, so results[i] belongs to row
      // sorted_[i].
      for (size_t i = 0; i < m; ++i) rows_[sorted_[i]].set(name, std::move(results[i]));
      return {};
    }
    std::vector<size_t> rank(m);
    // rank inverts positions_: with positions_ {2,0,1}, rank is {1,2,0}, so partition row 0 takes
    // results[1].
    for (size_t i = 0; i < m; ++i) rank[positions_[i]] = i;
    for (size_t p = 0; p < m; ++p) rows_[partition[p]].set(name, std::move(results[rank[p]]));
    return {};
  }

 private:
  // Each call resets sorted_ and positions_; positions_ stays empty without ORDER BY, which run
  // and peersWithPrevious take to mean input order with every row a peer.
  void sortPartition(std::span<const size_t> partition) {
    sorted_.assign(partition.begin(), partition.end());
    positions_.clear();
    if (orderOps_.empty()) return;
    const size_t k = orderOps_.size();
    keys_.clear();
    keys_.reserve(partition.size());
    // Computed keys live in keyValues_, sized up front so that the cells' pointers stay valid.
    keyValues_.assign(computedKeys_ ? partition.size() * k : 0, Value());
    Value scratch;
    std::vector<const Value*> cells(k);
    for (size_t p = 0; p < partition.size(); ++p) {
      for (size_t j = 0; j < k; ++j) {
        // Without computed keys a column read returns the row's own value, so one scratch serves
        // every cell.
        cells[j] = &orderOps_[j].read(rows_[partition[p]], computedKeys_ ? keyValues_[p * k + j] : scratch);
      }
      keys_.add(cells);
    }
    positions_ = keys_.sortedPositions();
    for (size_t i = 0; i < positions_.size(); ++i) sorted_[i] = partition[positions_[i]];
  }

  // Whether sorted rows i - 1 and i are peers (every row is a peer of every other without ORDER BY).
  bool peersWithPrevious(size_t i) const {
    // Needs i >= 1; rankings checks i > 0 before calling it.
    return positions_.empty() || keys_.peers(positions_[i - 1], positions_[i]);
  }

  std::vector<Value> rankings() const {
    const size_t m = sorted_.size();
    std::vector<Value> out;
    out.reserve(m);
    int64_t rank = 0;
    for (size_t i = 0; i < m; ++i) {
      const int64_t pos = static_cast<int64_t>(i);
      switch (call_.fn) {
        case WindowFn::RowNumber: rank = pos + 1; break;
        // Peers repeat the previous rank and a new group jumps to its position: keys 10, 10, 20
        // give RANK 1, 1, 3 and DENSE_RANK 1, 1, 2.
        case WindowFn::Rank: rank = i > 0 && peersWithPrevious(i) ? rank : pos + 1; break;
        case WindowFn::DenseRank: rank = i > 0 && peersWithPrevious(i) ? rank : rank + 1; break;
        default:  // NTILE: n * i / count + 1, exactly, whatever n
          // __int128 keeps buckets_ * pos from overflowing. Example: 3 buckets over 7 rows give
          // 1,1,1,2,2,3,3.
          rank = static_cast<int64_t>(static_cast<__int128>(buckets_) * pos / static_cast<__int128>(m)) + 1;
      }
      out.emplace_back(rank);
    }
    return out;
  }

  std::vector<Value> offsets() const {
    const __int128 m = static_cast<__int128>(sorted_.size());
    std::vector<Value> out;
    out.reserve(sorted_.size());
    // lagOffset_ may be any int64, so the negation and the sum are done in __int128. Example: LAG
    // with offset 1 over 3 rows targets -1, 0, 1, giving the default, row 0, row 1.
    const __int128 step = call_.fn == WindowFn::Lag ? -static_cast<__int128>(lagOffset_) : lagOffset_;
    for (size_t i = 0; i < sorted_.size(); ++i) {
      const __int128 target = static_cast<__int128>(i) + step;
      if (target >= 0 && target < m) {
        out.push_back(arg_.value(rows_[sorted_[static_cast<size_t>(target)]]));
      } else {
        out.push_back(lagDefault_);
      }
    }
    return out;
  }

  Result<std::vector<FrameRange>> framesOfPartition() const {
    const size_t m = sorted_.size();
    FrameInputs in;
    in.count = m;
    std::vector<size_t> peerStart, peerEnd;
    if (frameNeedsPeers(frame_)) {
      // Peer groups are built only for a RANGE frame with a CURRENT ROW bound; the spans in `in`
      // point at these locals, which live until partitionFrames returns.
      peerGroups(m, [this](size_t, size_t b) { return peersWithPrevious(b); }, peerStart, peerEnd);
      in.peerStart = peerStart;
      in.peerEnd = peerEnd;
    }
    std::vector<double> keys;
    if (frameNeedsNumericKeys(frame_, orderOps_.size())) {
      keys.reserve(m);
      Value scratch;
      for (size_t row : sorted_) {
        // Keys are read from the first ORDER BY item in sorted order, so they run monotonically in
        // the direction the frame search expects.
        const Value& v = orderOps_[0].read(rows_[row], scratch);
        std::optional<double> d = toFloatVal(v);
        // A NULL or non-numeric ORDER BY value stops the whole call with this error.
        if (!d) {
          return fail(errorf("RANGE frame with a numeric offset requires a numeric, non-NULL ORDER BY column — {} "
                             "holds {}; use ROWS, or filter/convert the column",
                             call_.spec.orderBy[0].Col, valueText(v)));
        }
        keys.push_back(*d);
      }
      in.keys = keys;
      in.descending = call_.spec.orderBy[0].Desc;
    }
    return partitionFrames(frame_, in);
  }

  const WindowCall& call_;
  std::vector<Row>& rows_;
  EffectiveFrame frame_;
  WindowOperand arg_;
  std::vector<WindowOperand> orderOps_;
  bool computedKeys_ = false;
  int64_t buckets_ = 1;
  int64_t lagOffset_ = 1;
  Value lagDefault_;

  // Holds pointers into rows_ and keyValues_, valid for the current run only.
  WindowSortKeys keys_;
  std::vector<Value> keyValues_;
  std::vector<size_t> positions_;  // sorted row i is the partition's row positions_[i]
  std::vector<size_t> sorted_;     // row indexes in sorted order
};

}  // namespace

Status computeWindowCall(const WindowCall& call, std::vector<Row>& rows, std::string_view name) {
  WindowPartitions partitions = partitionRows(rows, call.spec.partitionBy);
  // Reached only with PARTITION BY and no rows, so then no argument error is reported.
  if (partitions.count() == 0) return {};
  WindowRunner runner(call, rows);
  KVX_TRY(runner.prepare());
  for (size_t p = 0; p < partitions.count(); ++p) {
    // The partition's slice of partitions.rows, in input order.
    std::span<const size_t> part(partitions.rows.data() + partitions.start[p], partitions.start[p + 1] - partitions.start[p]);
    KVX_TRY(runner.run(part, name));
  }
  return {};
}

}  // namespace korvex
