#include "pg/pg_catalog_query.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "base/stable_sort.h"
#include "base/text/ascii.h"
#include "base/text/trim.h"
#include "engine/database.h"
#include "pg/pg_catalog_context.h"
#include "pg/pg_catalog_query_parse.h"
#include "pg/pg_catalog_tables.h"
#include "pg/pg_information_schema.h"
#include "sql/expr/expr_nodes.h"
#include "sql/expr/expr_parser.h"
#include "sql/expr/functions.h"
#include "sql/query/agg_calls.h"
#include "sql/query/catalog_query_hook.h"
#include "sql/query/where_eval.h"
#include "sql/text/sql_scan.h"

namespace korvex {

namespace {

using pgcat::TableRef;
using CatalogCells = std::vector<Value>;

bool isPgCatalogName(std::string_view name) {
  return std::ranges::find(kPgCatalogTableNames, name) != kPgCatalogTableNames.end();
}

bool isCatalogName(std::string_view name) { return isPgCatalogName(name) || isInformationSchemaView(name); }

// A list cell (pg_index.indkey, pg_constraint.conkey) as PostgreSQL writes an array, "{1,2}": the
// form ANY() reads back as its elements.
Value cellValue(const PgCatValue& cell) {
  if (const Value* v = std::get_if<Value>(&cell)) return *v;
  std::string text = "{";
  for (const Value& e : std::get<std::vector<Value>>(cell)) {
    if (text.size() > 1) text += ',';
    text += exprToString(e);
  }
  return Value(text + "}");
}

// One table of the FROM clause: its rows, and where its columns sit in a working row.
struct CatalogSource {
  TableRef ref;
  PgCatTable table;
  std::vector<CatalogCells> rows;  // the table's rows as plain values, converted once
  size_t first = 0;
};

// Where the names of subqueries point: past every real cell, so that a slot tells them apart.
constexpr size_t kSubquerySlotBase = size_t{1} << 40;

// The columns of every table of the FROM clause side by side: a working row holds one cell per
// column of every table, so a LEFT JOIN without a match leaves exactly that table's cells NULL.
// A subquery's working row goes on with the enclosing query's row, whose columns it may name.
class CatalogLayout {
 public:
  std::vector<CatalogSource> sources;
  size_t width = 0;                      // the cells of this query's own tables
  const CatalogLayout* outer = nullptr;  // the enclosing query's layout, for a subquery

  size_t totalWidth() const { return width + (outer != nullptr ? outer->totalWidth() : 0); }

  // The cell a column reference names: qualified by an alias (or the table's name), or bare when
  // exactly one table has such a column; failing that, a column of the enclosing query.
  Result<size_t> resolve(std::string_view written) const {
    Result<size_t> own = resolveOwn(written);
    if (own || outer == nullptr) return own;
    Result<size_t> enclosing = outer->resolve(written);
    if (!enclosing) return own;
    return width + *enclosing;
  }

  void addSubquery(const std::string& placeholder, size_t index) {
    names_.insert_or_assign(placeholder, kSubquerySlotBase + index);
  }

  std::optional<size_t> slotOf(std::string_view name) const {
    const auto it = names_.find(name);
    if (it == names_.end()) return std::nullopt;
    return it->second;
  }

 private:
  Result<size_t> resolveOwn(std::string_view written) const {
    const std::string name = toAsciiLower(trimBytes(trimWhiteSpace(written), "\"`"));
    if (const size_t dot = name.rfind('.'); dot != std::string::npos) {
      const std::string qualifier = name.substr(0, dot);
      const std::string column = name.substr(dot + 1);
      for (const CatalogSource& s : sources) {
        if (s.ref.alias != qualifier && s.ref.name != pgcat::canonCatalogName(qualifier)) continue;
        const size_t c = s.table.column(column);
        if (c == s.table.cols.size()) return fail(errorf("column {} does not exist", written));
        return s.first + c;
      }
      return fail(errorf("missing FROM-clause entry for table \"{}\"", qualifier));
    }
    std::optional<size_t> found;
    for (const CatalogSource& s : sources) {
      const size_t c = s.table.column(name);
      if (c == s.table.cols.size()) continue;
      if (found) return fail(errorf("column reference \"{}\" is ambiguous", written));
      found = s.first + c;
    }
    if (!found) return fail(errorf("column \"{}\" does not exist", written));
    return *found;
  }

 public:

  // Resolves every column an expression reads and records it under the spelling the expression
  // uses; refuses what the catalog cannot evaluate exactly.
  Status check(const ExprNode& node) {
    switch (node.kind()) {
      case ExprKind::Lit:
      case ExprKind::Null: return {};
      case ExprKind::Col: {
        const auto& col = static_cast<const ColNode&>(node);
        if (names_.contains(col.name())) return {};  // a subquery's name
        KVX_ASSIGN(size_t slot, resolve(col.name()));
        names_.insert_or_assign(col.name(), slot);
        return {};
      }
      case ExprKind::Unary: return check(static_cast<const UnaryNode&>(node).operand());
      case ExprKind::Bin: {
        const auto& bin = static_cast<const BinNode&>(node);
        KVX_TRY(check(bin.left()));
        return check(bin.right());
      }
      case ExprKind::Logic: {
        for (const ExprPtr& e : static_cast<const LogicNode&>(node).operands()) KVX_TRY(check(*e));
        return {};
      }
      case ExprKind::In: {
        const auto& in = static_cast<const InNode&>(node);
        KVX_TRY(check(in.val()));
        for (const ExprPtr& e : in.list()) KVX_TRY(check(*e));
        return {};
      }
      case ExprKind::Case: {
        const auto& c = static_cast<const CaseNode&>(node);
        for (const CaseBranch& b : c.branches()) {
          KVX_TRY(check(*b.cond));
          KVX_TRY(check(*b.val));
        }
        return c.elseExpr() == nullptr ? Status{} : check(*c.elseExpr());
      }
      case ExprKind::Cast: {
        const auto& cast = static_cast<const CastNode&>(node);
        // The names behind object ids are known for relations, types and schemas; regproc and
        // the others are not computed.
        const std::string upper = toAsciiUpper(cast.typ());
        const std::string_view type = bareType(upper);
        if (type.starts_with("REG") && type != "REGCLASS" && type != "REGTYPE" && type != "REGNAMESPACE") {
          return fail(errorf("casts to {} are not supported in system catalog queries", toAsciiLower(cast.typ())));
        }
        return check(cast.inner());
      }
      case ExprKind::Func: {
        const auto& fn = static_cast<const FuncNode&>(node);
        // The library's stand-in for the sequence name answers with its argument.
        if (findScalarFunction(fn.name()) == nullptr || fn.name() == "PG_GET_SERIAL_SEQUENCE") {
          return fail(errorf("function {}() is not supported in system catalog queries", toAsciiLower(fn.name())));
        }
        for (const ExprPtr& e : fn.args()) KVX_TRY(check(*e));
        return {};
      }
    }
    return {};
  }

 private:
  std::map<std::string, size_t, std::less<>> names_;
};

// The catalog one statement reads, built once when a catalog table is first named, with the
// definition texts of its objects.
struct CatalogSnapshot {
  const Database& db;
  const PgCatalogContext* context = nullptr;
  std::optional<PgCatalog> catalog;
  PgCatalogDefs defs;

  const PgCatalog& tables() {
    if (!catalog) catalog = buildPgCatalog(db, context, &defs);
    return *catalog;
  }
};

struct CatalogPlan;

struct CatalogSubplan {
  pgcat::SubqueryKind kind;
  std::unique_ptr<CatalogPlan> plan;
};

struct CatalogSortKey {
  std::optional<size_t> output;  // an output column, by position
  ExprPtr expr;                  // else an expression over the working row
  bool desc = false;
};

struct CatalogOutput {
  std::string name;
  ExprPtr expr;        // null for a plain cell
  size_t slot = 0;     // the cell, when expr is null
};

struct CatalogPlan {
  CatalogSnapshot* snapshot = nullptr;
  CatalogLayout layout;
  std::vector<CatalogSubplan> subqueries;  // by the index their names point to
  std::vector<std::pair<pgcat::JoinKind, ExprPtr>> joins;  // the ON condition, null for a cross join
  ExprPtr where;
  std::vector<CatalogOutput> outputs;
  std::vector<CatalogSortKey> order;
  bool distinct = false;
  std::optional<int64_t> limit;
  int64_t offset = 0;
};

// What evaluations report back: the first error of a definition or a subquery. Expressions
// cannot fail, so the runner looks here after every row.
struct EvalState {
  std::optional<Error> error;
};

std::vector<ResultRow> planRows(const CatalogPlan& plan, const CatalogCells* outerRow, EvalState& state);
Value subqueryValue(const CatalogSubplan& sub, const CatalogCells& row, EvalState& state);

// Answers the working row's cells, the subqueries (run with this row as their enclosing row)
// and the calls that name or define catalog objects.
class CatalogRowResolver final : public ColumnResolver {
 public:
  CatalogRowResolver(const CatalogPlan& plan, const CatalogCells& row, EvalState& state)
      : plan_(plan), row_(row), state_(state), subqueryValues_(plan.subqueries.size()) {}

  const Value* find(std::string_view name) const override {
    const std::optional<size_t> slot = plan_.layout.slotOf(name);
    if (!slot) return nullptr;
    if (*slot < kSubquerySlotBase) return &row_[*slot];
    std::optional<Value>& value = subqueryValues_[*slot - kSubquerySlotBase];
    if (!value) value = subqueryValue(plan_.subqueries[*slot - kSubquerySlotBase], row_, state_);
    return &*value;
  }

  std::optional<Value> catalogCall(std::string_view upperName, std::span<const Value> args) const override {
    plan_.snapshot->tables();  // the definitions come with the catalog
    return answerPgCatalogCall(plan_.snapshot->defs, upperName, args, state_.error);
  }

 private:
  const CatalogPlan& plan_;
  const CatalogCells& row_;
  EvalState& state_;
  mutable std::vector<std::optional<Value>> subqueryValues_;
};

Value evalOn(const ExprNode& e, const CatalogPlan& plan, const CatalogCells& row, EvalState& state) {
  return e.eval(CatalogRowResolver(plan, row, state));
}

Status planQuery(CatalogSnapshot& snapshot, const pgcat::SelectClauses& clauses, const CatalogLayout* outer,
                 CatalogPlan& plan);

// An expression of the plan's query: its subqueries planned first (as queries enclosed by this
// one), then the text with their names parsed and checked against the layout.
Result<ExprPtr> parseChecked(std::string_view text, std::string_view what, CatalogPlan& plan) {
  std::vector<pgcat::Subquery> subqueries;
  // Numbered on from the plan's earlier expressions' subqueries, so that names never collide.
  KVX_ASSIGN(std::string expr, pgcat::extractSubqueries(text, plan.subqueries.size(), subqueries));
  for (pgcat::Subquery& sub : subqueries) {
    const std::optional<pgcat::SelectClauses> clauses = pgcat::splitSelectClauses(sub.sql);
    if (!clauses) return fail(errorf("cannot read the subquery \"{}\" of a system catalog query", sub.sql));
    auto subplan = std::make_unique<CatalogPlan>();
    KVX_TRY(planQuery(*plan.snapshot, *clauses, &plan.layout, *subplan));
    if (subplan->outputs.size() != 1) return fail(Error("subquery must return only one column"));
    plan.layout.addSubquery(sub.placeholder, plan.subqueries.size());
    plan.subqueries.push_back({sub.kind, std::move(subplan)});
  }
  auto parsed = parseExpression(expr);
  if (!parsed) return fail(errorf("cannot read the {} \"{}\" of a system catalog query: {}", what, text,
                                  parsed.error().message()));
  KVX_TRY(plan.layout.check(**parsed));
  return std::move(*parsed);
}

// ---- the tables ----

Result<PgCatTable> catalogTable(CatalogSnapshot& snapshot, const TableRef& ref) {
  if (isPgCatalogName(ref.name)) {
    const PgCatalog& catalog = snapshot.tables();
    const auto table = catalog.find(ref.name);
    if (table == catalog.end()) {
      return fail(errorf("system catalog table {} is not available outside a server connection", ref.name));
    }
    return table->second;
  }
  if (std::optional<PgCatTable> view = informationSchemaRows(snapshot.db, ref.name)) return std::move(*view);
  if (ref.name.starts_with("pg_") || ref.name.starts_with("information_schema.")) {
    return fail(errorf("system catalog table {} is not available", ref.name));
  }
  return fail(errorf("a system catalog query cannot join the table {}", ref.name));
}

Result<CatalogLayout> buildLayout(CatalogSnapshot& snapshot, const pgcat::FromClause& from) {
  std::vector<TableRef> refs{from.base};
  for (const pgcat::Join& j : from.joins) refs.push_back(j.table);
  CatalogLayout layout;
  std::set<std::string> aliases;
  for (const TableRef& ref : refs) {
    if (!aliases.insert(ref.alias).second) {
      return fail(errorf("table name \"{}\" specified more than once", ref.alias));
    }
    CatalogSource s;
    s.ref = ref;
    KVX_ASSIGN(s.table, catalogTable(snapshot, ref));
    for (const auto& row : s.table.rows) {
      CatalogCells cells;
      for (const PgCatValue& cell : row) cells.push_back(cellValue(cell));
      s.rows.push_back(std::move(cells));
    }
    s.first = layout.width;
    layout.width += s.table.cols.size();
    layout.sources.push_back(std::move(s));
  }
  return layout;
}

// ---- ::regclass ----

// Every quoted table name cast with ::regclass becomes the table's object id. A name that is no
// user table is an error, as in PostgreSQL (the catalog tables themselves have no ids here).
Result<std::string> resolveRegclassLiterals(const Database& db, std::string_view sql) {
  if (toAsciiLower(sql).find("::regclass") == std::string::npos) return std::string(sql);
  static constexpr std::string_view kCast = "::regclass";
  std::string out;
  for (size_t i = 0; i < sql.size();) {
    const char c = sql[i];
    if (c != '\'' && c != '"') {
      out += c;
      ++i;
      continue;
    }
    size_t end = i + 1;
    while (end < sql.size()) {
      if (sql[end] == c && end + 1 < sql.size() && sql[end + 1] == c) {
        end += 2;
      } else if (sql[end] == c) {
        break;
      } else {
        ++end;
      }
    }
    end = std::min(end + 1, sql.size());
    const std::string_view quoted = sql.substr(i, end - i);
    const bool cast = c == '\'' && equalFoldAscii(sql.substr(end, kCast.size()), kCast) &&
                      (end + kCast.size() == sql.size() || !isSqlWordByte(sql[end + kCast.size()]));
    if (!cast) {
      out += quoted;
      i = end;
      continue;
    }
    const std::string name = std::string(quoted.substr(1, quoted.size() - 2));
    const int64_t oid = tableOIDByName(db, name);
    if (oid == 0) return fail(errorf("relation \"{}\" does not exist", name));
    out += std::to_string(oid);
    i = end + kCast.size();
  }
  return out;
}

// ---- select list and ORDER BY ----

// The name PostgreSQL gives an item without AS: a column's name, a function's name, a cast's
// operand's name, a subquery's column name ("array" for an array of one), else "?column?".
std::string implicitName(const ExprNode& e, std::string_view text, const CatalogPlan& plan) {
  switch (e.kind()) {
    case ExprKind::Col: {
      const std::optional<size_t> slot = plan.layout.slotOf(static_cast<const ColNode&>(e).name());
      if (slot && *slot >= kSubquerySlotBase) {
        const CatalogSubplan& sub = plan.subqueries[*slot - kSubquerySlotBase];
        return sub.kind == pgcat::SubqueryKind::Array ? "array" : sub.plan->outputs[0].name;
      }
      std::string_view n = trimBytes(text, "\"`");
      if (const size_t dot = n.rfind('.'); dot != std::string_view::npos) n = trimBytes(n.substr(dot + 1), "\"`");
      return std::string(n);
    }
    case ExprKind::Func: return toAsciiLower(static_cast<const FuncNode&>(e).name());
    case ExprKind::Cast: {
      const ExprNode& inner = static_cast<const CastNode&>(e).inner();
      if (inner.kind() == ExprKind::Func) return implicitName(inner, {}, plan);
      if (inner.kind() == ExprKind::Cast) return implicitName(inner, {}, plan);
      if (inner.kind() != ExprKind::Col) return toAsciiLower(bareType(static_cast<const CastNode&>(e).typ()));
      return implicitName(inner, static_cast<const ColNode&>(inner).name(), plan);
    }
    case ExprKind::Case: return "case";
    default: return "?column?";
  }
}

Result<std::vector<CatalogOutput>> planOutputs(std::string_view list, CatalogPlan& plan) {
  std::vector<CatalogOutput> outputs;
  auto addSource = [&](const CatalogSource& s) {
    for (size_t c = 0; c < s.table.cols.size(); ++c) outputs.push_back({s.table.cols[c], nullptr, s.first + c});
  };
  const std::vector<std::string_view> items = splitTrimLiteral(list, ",");
  if (items.empty()) return fail(Error("a system catalog query needs a select list"));
  for (std::string_view item : items) {
    if (item == "*") {
      for (const CatalogSource& s : plan.layout.sources) addSource(s);
      continue;
    }
    if (item.ends_with(".*")) {
      const std::string alias = toAsciiLower(trimBytes(item.substr(0, item.size() - 2), "\"`"));
      const auto s = std::ranges::find_if(plan.layout.sources, [&](const CatalogSource& x) { return x.ref.alias == alias; });
      if (s == plan.layout.sources.end()) return fail(errorf("missing FROM-clause entry for table \"{}\"", alias));
      addSource(*s);
      continue;
    }
    std::string_view exprText = item;
    std::optional<std::string_view> alias;
    if (const ptrdiff_t as = findTopLevelKeyword(item, "AS"); as >= 0) {
      exprText = trimWhiteSpace(item.substr(0, static_cast<size_t>(as)));
      alias = trimBytes(trimWhiteSpace(item.substr(static_cast<size_t>(as) + 2)), "\"`");
    }
    KVX_ASSIGN(ExprPtr expr, parseChecked(exprText, "select item", plan));
    std::string name = alias ? std::string(*alias) : implicitName(*expr, exprText, plan);
    outputs.push_back({std::move(name), std::move(expr), 0});
  }
  return outputs;
}

Result<std::vector<CatalogSortKey>> planOrder(std::string_view order, CatalogPlan& plan) {
  const std::vector<CatalogOutput>& outputs = plan.outputs;
  std::vector<CatalogSortKey> keys;
  const std::vector<std::string_view> items = splitTrimLiteral(order, ",");
  if (items.empty()) return fail(Error("ORDER BY without a key in a system catalog query"));
  for (std::string_view item : items) {
    CatalogSortKey key;
    const std::string upper = toAsciiUpper(item);
    if (upper.ends_with(" DESC")) {
      key.desc = true;
      item = trimWhiteSpace(item.substr(0, item.size() - 5));
    } else if (upper.ends_with(" ASC")) {
      item = trimWhiteSpace(item.substr(0, item.size() - 4));
    }
    const std::string_view bare = trimBytes(item, "\"`");
    const auto named = std::ranges::find_if(outputs, [&](const CatalogOutput& o) { return equalFoldAscii(o.name, bare); });
    if (named != outputs.end()) {
      key.output = static_cast<size_t>(named - outputs.begin());
    } else {
      KVX_ASSIGN(key.expr, parseChecked(item, "ORDER BY item", plan));
      // A bare integer is a position in the select list, as in PostgreSQL.
      if (key.expr->kind() == ExprKind::Lit) {
        const std::optional<int64_t> pos = exactIntegerOf(static_cast<const LitNode&>(*key.expr).value());
        if (pos) {
          if (*pos < 1 || *pos > static_cast<int64_t>(outputs.size())) {
            return fail(errorf("ORDER BY position {} is not in select list", *pos));
          }
          key.output = static_cast<size_t>(*pos - 1);
          key.expr.reset();
        }
      }
    }
    keys.push_back(std::move(key));
  }
  return keys;
}

// NULL sorts after every value, so it comes last ascending and first descending, as in PostgreSQL.
int compareSortValues(const Value& a, const Value& b) {
  if (a.isNull() || b.isNull()) return a.isNull() == b.isNull() ? 0 : (a.isNull() ? 1 : -1);
  return compareCatalogVals(a, b);
}

std::string distinctKey(const CatalogCells& cells) {
  std::string key;
  for (const Value& v : cells) {
    key += static_cast<char>('0' + static_cast<int>(v.kind()));
    const std::string text = exprToString(v);
    key += std::to_string(text.size());
    key += ':';
    key += text;
  }
  return key;
}

// ---- running ----

std::vector<CatalogCells> joinedRows(const CatalogPlan& plan, const CatalogCells* outerRow, EvalState& state) {
  const CatalogLayout& layout = plan.layout;
  std::vector<CatalogCells> rows;
  const CatalogSource& base = layout.sources[0];
  for (const CatalogCells& src : base.rows) {
    CatalogCells row(layout.totalWidth());
    std::ranges::copy(src, row.begin() + static_cast<ptrdiff_t>(base.first));
    if (outerRow != nullptr) std::ranges::copy(*outerRow, row.begin() + static_cast<ptrdiff_t>(layout.width));
    rows.push_back(std::move(row));
  }
  for (size_t j = 0; j < plan.joins.size(); ++j) {
    const CatalogSource& s = layout.sources[j + 1];
    const auto& [kind, on] = plan.joins[j];
    std::vector<CatalogCells> next;
    for (CatalogCells& row : rows) {
      bool matched = false;
      for (const CatalogCells& src : s.rows) {
        std::ranges::copy(src, row.begin() + static_cast<ptrdiff_t>(s.first));
        if (on && !exprTruthy(evalOn(*on, plan, row, state))) continue;
        next.push_back(row);
        matched = true;
      }
      for (size_t c = 0; c < s.table.cols.size(); ++c) row[s.first + c] = Value();
      if (!matched && kind == pgcat::JoinKind::Left) next.push_back(std::move(row));
    }
    rows = std::move(next);
  }
  return rows;
}

// The rows of a query (a subquery: for one row of its enclosing query). An error of an evaluation
// is left in `state`.
std::vector<ResultRow> planRows(const CatalogPlan& plan, const CatalogCells* outerRow, EvalState& state) {
  struct CatalogOutRow {
    CatalogCells cells;
    CatalogCells keys;
  };
  std::vector<CatalogOutRow> out;
  for (const CatalogCells& row : joinedRows(plan, outerRow, state)) {
    if (plan.where && !exprTruthy(evalOn(*plan.where, plan, row, state))) continue;
    CatalogOutRow o;
    for (const CatalogOutput& c : plan.outputs) {
      o.cells.push_back(c.expr ? evalOn(*c.expr, plan, row, state) : row[c.slot]);
    }
    for (const CatalogSortKey& k : plan.order) {
      o.keys.push_back(k.output ? o.cells[*k.output] : evalOn(*k.expr, plan, row, state));
    }
    if (state.error) return {};
    out.push_back(std::move(o));
  }
  if (!plan.order.empty()) {
    stableSortUnsafeCmp(out, [&](const CatalogOutRow& a, const CatalogOutRow& b) {
      for (size_t k = 0; k < plan.order.size(); ++k) {
        const int c = compareSortValues(a.keys[k], b.keys[k]);
        if (c != 0) return plan.order[k].desc ? c > 0 : c < 0;
      }
      return false;
    });
  }
  std::vector<ResultRow> rows;
  std::set<std::string> seen;
  for (CatalogOutRow& o : out) {
    if (plan.distinct && !seen.insert(distinctKey(o.cells)).second) continue;
    rows.push_back(std::move(o.cells));
  }
  const auto offset = std::min<size_t>(rows.size(), static_cast<size_t>(plan.offset));
  rows.erase(rows.begin(), rows.begin() + static_cast<ptrdiff_t>(offset));
  if (plan.limit && static_cast<size_t>(*plan.limit) < rows.size()) rows.resize(static_cast<size_t>(*plan.limit));
  return rows;
}

// An array element as PostgreSQL writes it inside {…}: in double quotes (with backslashes before
// quotes and backslashes) when it is empty, reads as NULL or holds a character that would end it.
std::string arrayElement(const Value& v) {
  if (v.isNull()) return "NULL";
  const std::string text = exprToString(v);
  const bool quote = text.empty() || equalFoldAscii(text, "NULL") ||
                     text.find_first_of("{},\"\\ \t\r\n\v\f") != std::string::npos;
  if (!quote) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

Value subqueryValue(const CatalogSubplan& sub, const CatalogCells& row, EvalState& state) {
  const std::vector<ResultRow> rows = planRows(*sub.plan, &row, state);
  if (state.error) return Value();
  if (sub.kind == pgcat::SubqueryKind::Array) {
    std::string text = "{";
    for (const ResultRow& r : rows) {
      if (text.size() > 1) text += ',';
      text += arrayElement(r[0]);
    }
    return Value(text + "}");
  }
  if (rows.size() > 1) {
    state.error = Error("more than one row returned by a subquery used as an expression");
    return Value();
  }
  return rows.empty() ? Value() : rows[0][0];
}

Status planQuery(CatalogSnapshot& snapshot, const pgcat::SelectClauses& clauses, const CatalogLayout* outer,
                 CatalogPlan& plan) {
  if (clauses.groupBy || clauses.having) {
    return fail(Error("GROUP BY and HAVING are not supported in system catalog queries"));
  }
  if (hasAggregateCall(clauses.selectList)) {
    return fail(Error("aggregate functions are not supported in system catalog queries"));
  }
  KVX_ASSIGN(pgcat::FromClause from, pgcat::parseFromClause(clauses.from));
  plan.snapshot = &snapshot;
  KVX_ASSIGN(plan.layout, buildLayout(snapshot, from));
  plan.layout.outer = outer;
  for (const pgcat::Join& j : from.joins) {
    ExprPtr on;
    if (!j.on.empty()) {
      KVX_ASSIGN(on, parseChecked(j.on, "ON condition", plan));
    }
    plan.joins.emplace_back(j.kind, std::move(on));
  }
  if (clauses.where) {
    KVX_ASSIGN(plan.where, parseChecked(*clauses.where, "WHERE condition", plan));
  }
  KVX_ASSIGN(plan.outputs, planOutputs(clauses.selectList, plan));
  if (clauses.orderBy) {
    std::string_view order = *clauses.orderBy;
    if (!toAsciiUpper(order).starts_with("BY ")) return fail(errorf("cannot read ORDER {}", order));
    KVX_ASSIGN(plan.order, planOrder(order.substr(3), plan));
  }
  plan.distinct = clauses.distinct;
  if (clauses.limit) {
    KVX_ASSIGN(plan.limit, pgcat::parseLimitCount(*clauses.limit, "LIMIT"));
  }
  if (clauses.offset) {
    KVX_ASSIGN(std::optional<int64_t> offset, pgcat::parseLimitCount(*clauses.offset, "OFFSET"));
    plan.offset = offset.value_or(0);
  }
  return {};
}

}  // namespace

Result<std::optional<StatementResult>> execCatalogQuery(Database& db, std::string_view sql) {
  // A cheap word test first: most statements name no catalog table and cost nothing more.
  if (!namesPgCatalogTable(sql)) return std::optional<StatementResult>();
  const std::optional<pgcat::SelectClauses> outline = pgcat::splitSelectClauses(sql);
  if (!outline || !isCatalogName(pgcat::firstFromTable(outline->from))) return std::optional<StatementResult>();

  KVX_ASSIGN(std::string resolved, resolveRegclassLiterals(db, sql));
  const std::optional<pgcat::SelectClauses> clauses = pgcat::splitSelectClauses(resolved);
  if (!clauses) return std::optional<StatementResult>();
  CatalogSnapshot snapshot{.db = db, .context = currentPgCatalogContext()};
  // The plan stays where it is built: its subqueries' layouts point at it.
  auto plan = std::make_unique<CatalogPlan>();
  KVX_TRY(planQuery(snapshot, *clauses, nullptr, *plan));
  EvalState state;
  std::vector<ResultRow> rows = planRows(*plan, nullptr, state);
  if (state.error) return fail(std::move(*state.error));
  std::vector<std::string> columns;
  for (const CatalogOutput& c : plan->outputs) columns.push_back(c.name);
  return std::optional<StatementResult>(StatementResult::select(std::move(columns), RowList{std::move(rows)}));
}

void installCatalogQueries() { setCatalogQueryHook(&execCatalogQuery); }

}  // namespace korvex
