/*
 * Turns a scalar expression's text into the node tree of expr_nodes.h by recursive descent over
 * the lexer's tokens, from the loosest binding down: OR, AND, NOT, comparisons (with BETWEEN,
 * LIKE, IN and IS), ||, + and -, *, / and %, unary sign, :: casts, then primaries. Every node is
 * built through make, which refuses a tree taller than kMaxExprHeight, and each parenthesised
 * construct holds a Nest that counts depth_ against kMaxExprNesting. parseExpression tokenizes,
 * parses and requires the end token to follow. hasExprMarkers is a separate character scan that
 * needs no tokens.
 */
#include "sql/expr/expr_parser.h"

#include <algorithm>
#include <initializer_list>
#include <optional>

#include "base/text/ascii.h"
#include "base/text/numbers.h"
#include "base/text/quote.h"
#include "base/unicode_case.h"
#include "sql/expr/expr_lexer.h"
#include "sql/expr/expr_nodes.h"
#include "sql/expr/float_text.h"
#include "sql/expr/pg_regex.h"

namespace korvex {
namespace {

// Keeps the token list, the cursor pos_ and the nesting depth_. The list must end with the end
// token, which tokenize appends, because cur, peek and advance never move past the last token.
class ExprParser {
 public:
  explicit ExprParser(std::vector<Token> toks) : toks_(std::move(toks)) {}

  // Succeeds only when one OR-level expression spans every token: for "a b", a becomes a column
  // and "b" is reported as the trailing token.
  Result<ExprPtr> parseAll() {
    KVX_ASSIGN(ExprPtr e, parseOr());
    if (cur().typ != TokType::End) {
      return fail(errorf("trailing tokens after expression (next: {})", formatQ(cur().val)));
    }
    return e;
  }

 private:
  const Token& cur() const { return toks_[pos_]; }
  // At the last token, peek returns that token again rather than reading past the vector, so
  // lookahead at the end always sees the end token.
  const Token& peek() const { return toks_[pos_ + 1 < toks_.size() ? pos_ + 1 : pos_]; }
  // Stops at the last token, so extra calls at the end leave cur() on the end token; the loops
  // that stop at TokType::End depend on this.
  void advance() {
    if (pos_ + 1 < toks_.size()) ++pos_;
  }
  bool isKeyword(const Token& t, std::string_view upper) const {
    return t.typ == TokType::Keyword && t.upper == upper;
  }
  bool isWord(const Token& t, std::string_view upper) const {
    return t.typ == TokType::Ident && t.upper == upper;
  }
  bool isOp(const Token& t, std::string_view op) const {
    return t.typ == TokType::Operator && t.val == op;
  }
  bool isPunct(const Token& t, char c) const {
    return t.typ == TokType::Punct && t.val.size() == 1 && t.val[0] == c;
  }

  static Error tooDeep() {
    return Error(fmt::format("expression nested too deeply (more than {} levels)", kMaxExprNesting));
  }

  // Every node goes through here, so no tree outgrows the height that evaluation can recurse.
  template <class Node, class... Args>
  Result<ExprPtr> make(Args&&... args) {
    // A node whose height exceeds kMaxExprHeight is refused here, so no accepted tree grows taller
    // than that bound.
    auto n = std::make_unique<Node>(std::forward<Args>(args)...);
    if (n->height() > kMaxExprHeight) return fail(tooDeep());
    return ExprPtr(std::move(n));
  }

  // Counts one level of nesting for the lifetime of a parenthesised construct.
  struct Nest {
    // The count rises on construction and falls on destruction, so depth_ is restored on every
    // return path, failures included; tooDeep is read after the increment, so exactly
    // kMaxExprNesting levels are allowed.
    explicit Nest(ExprParser& p) : p(p) { ++p.depth_; }
    ~Nest() { --p.depth_; }
    bool tooDeep() const { return p.depth_ > kMaxExprNesting; }
    ExprParser& p;
  };

  // With isAnd false this is the OR level, whose operands are AND chains; with isAnd true each
  // operand comes from parseNot. "a OR b AND c OR d" gives LogicNode(OR, [a, LogicNode(AND, [b,
  // c]), d]); a lone operand is returned without a LogicNode.
  Result<ExprPtr> parseLogic(bool isAnd) {
    std::vector<ExprPtr> operands;
    KVX_ASSIGN(ExprPtr first, isAnd ? parseNot() : parseLogic(true));
    operands.push_back(std::move(first));
    const char* word = isAnd ? "AND" : "OR";
    while (isKeyword(cur(), word)) {
      advance();
      KVX_ASSIGN(ExprPtr next, isAnd ? parseNot() : parseLogic(true));
      operands.push_back(std::move(next));
    }
    if (operands.size() == 1) return std::move(operands[0]);
    return make<LogicNode>(isAnd, std::move(operands));
  }

  Result<ExprPtr> parseOr() { return parseLogic(false); }

  // NOT NOT x: the words are counted rather than recursed on, so a long run of them cannot
  // exhaust the stack (the tree's height bound still refuses too many).
  Result<ExprPtr> parseNot() {
    size_t nots = 0;
    while (isKeyword(cur(), "NOT")) {
      advance();
      ++nots;
    }
    KVX_ASSIGN(ExprPtr e, parseComparison());
    for (; nots > 0; --nots) {
      KVX_ASSIGN(e, make<UnaryNode>(UnaryOp::Not, std::move(e)));
    }
    return e;
  }

  // x [NOT] BETWEEN low AND high, at the word BETWEEN; `start` is the token where x began. The
  // result is low <= x AND x <= high (NOT: x < low OR x > high), so a NULL x is never selected;
  // x is parsed a second time from its own tokens for the second comparison.
  Result<ExprPtr> parseBetween(ExprPtr left, size_t start, size_t end, bool negate) {
    // Low and high are read at the || level, so the AND that separates them is not taken as a
    // logical AND. "a+1 BETWEEN 2 AND 5" becomes (a+1 >= 2) AND (a+1 <= 5); with NOT it becomes
    // (a+1 < 2) OR (a+1 > 5).
    advance();  // BETWEEN
    KVX_ASSIGN(ExprPtr low, parseConcat());
    if (!isKeyword(cur(), "AND")) return fail(errorf("BETWEEN: expected AND, got {}", formatQ(cur().val)));
    advance();
    KVX_ASSIGN(ExprPtr high, parseConcat());
    // Tokens [start, end) are exactly those of x, since end is the cursor at BETWEEN or at its
    // NOT. The copy gets its own end token and its own parser, whose depth_ starts at zero.
    std::vector<Token> again(toks_.begin() + static_cast<ptrdiff_t>(start), toks_.begin() + static_cast<ptrdiff_t>(end));
    again.push_back(Token{});
    ExprParser copy(std::move(again));
    KVX_ASSIGN(ExprPtr right, copy.parseAll());
    std::vector<ExprPtr> sides;
    KVX_ASSIGN(ExprPtr first, make<BinNode>(negate ? BinOp::Lt : BinOp::Ge, std::move(left), std::move(low)));
    KVX_ASSIGN(ExprPtr second, make<BinNode>(negate ? BinOp::Gt : BinOp::Le, std::move(right), std::move(high)));
    sides.push_back(std::move(first));
    sides.push_back(std::move(second));
    return make<LogicNode>(!negate, std::move(sides));
  }

  // x IS [NOT] TRUE / FALSE, never NULL: a CASE over x's truth, since NULL is neither.
  Result<ExprPtr> makeIsTruth(ExprPtr left, bool truth, bool negate) {
    // For FALSE, x is negated first, so the single branch fires when x is false. For example, x IS
    // NOT FALSE with a NULL x: NOT NULL is NULL, the branch is skipped, and the else yields
    // Value(negate), which is true.
    if (!truth) {
      KVX_ASSIGN(left, make<UnaryNode>(UnaryOp::Not, std::move(left)));  // NOT NULL is NULL
    }
    KVX_ASSIGN(ExprPtr yes, make<LitNode>(Value(!negate)));
    KVX_ASSIGN(ExprPtr no, make<LitNode>(Value(negate)));
    std::vector<CaseBranch> branches;
    branches.push_back(CaseBranch{std::move(left), std::move(yes)});
    return make<CaseNode>(std::move(branches), std::move(no));
  }

  // Called with LIKE or ILIKE already consumed. The pattern is read at the || level, and an empty
  // esc means no escape. A double-quoted text also counts as a string literal here, because the
  // lexer makes it a String token.
  Result<ExprPtr> parseLike(ExprPtr left, bool ci) {
    KVX_ASSIGN(ExprPtr right, parseConcat());
    std::string esc;
    if (isWord(cur(), "ESCAPE")) {
      advance();
      if (cur().typ != TokType::String) {
        return fail(errorf("ESCAPE requires a string literal (got {})", formatQ(cur().val)));
      }
      esc = cur().val;
      advance();
    }
    return make<BinNode>(ci ? BinOp::ILike : BinOp::Like, std::move(left), std::move(right),
                         std::move(esc));
  }

  // At the word IN. On any failure the position is restored and nothing is reported: the word
  // then surfaces as a trailing token.
  bool tryParseInList(std::vector<ExprPtr>& list) {
    // Both a SELECT after the parenthesis and a failed element make the whole attempt give up; the
    // element's error is dropped. "IN ()" succeeds with an empty list, and a Nest is counted only
    // for a list that has elements.
    const size_t saved = pos_;
    auto giveUp = [&] {
      pos_ = saved;
      list.clear();
      return false;
    };
    advance();
    if (!isPunct(cur(), '(')) return giveUp();
    advance();
    if (isWord(cur(), "SELECT")) return giveUp();
    if (isPunct(cur(), ')')) {
      advance();
      return true;
    }
    Nest nest(*this);
    if (nest.tooDeep()) return giveUp();
    while (true) {
      auto e = parseOr();
      if (!e) return giveUp();
      list.push_back(std::move(*e));
      if (!isPunct(cur(), ',')) break;
      advance();
    }
    if (!isPunct(cur(), ')')) return giveUp();
    advance();
    return true;
  }

  Result<ExprPtr> parseComparison() {
    // The start of x is recorded for BETWEEN's second reading. The loop chains operators
    // left-associatively: "a = b = c" becomes (a = b) = c.
    const size_t start = pos_;
    KVX_ASSIGN(ExprPtr left, parseConcat());
    while (true) {
      const Token& t = cur();
      if (isWord(t, "BETWEEN")) {
        KVX_ASSIGN(left, parseBetween(std::move(left), start, pos_, false));
        continue;
      }
      if (isKeyword(t, "NOT") && isWord(peek(), "BETWEEN")) {
        const size_t end = pos_;
        advance();
        KVX_ASSIGN(left, parseBetween(std::move(left), start, end, true));
        continue;
      }
      // An operator of another level that is left here, for example "::" that parsePostfix did not
      // consume, makes comparisonOperator return nullopt, and the loop stops with that token in
      // place.
      if (t.typ == TokType::Operator || (isWord(t, "OPERATOR") && isPunct(peek(), '('))) {
        KVX_ASSIGN(std::optional<std::string> op, comparisonOperator());
        if (!op) break;
        KVX_ASSIGN(ExprPtr right, parseConcat());
        KVX_ASSIGN(left, comparisonNode(*op, std::move(left), std::move(right)));
        continue;
      }
      if (isWord(t, "LIKE") || isWord(t, "ILIKE")) {
        bool ci = t.upper == "ILIKE";
        advance();
        KVX_ASSIGN(left, parseLike(std::move(left), ci));
        continue;
      }
      if (isWord(t, "IN")) {
        std::vector<ExprPtr> list;
        if (!tryParseInList(list)) break;
        KVX_ASSIGN(left, make<InNode>(std::move(left), std::move(list), false));
        continue;
      }
      // Any NOT not followed by LIKE, ILIKE, IN or BETWEEN ends the comparison and is left for the
      // caller, where it surfaces as a trailing token.
      if (isKeyword(t, "NOT")) {
        const Token& next = peek();
        if (isWord(next, "LIKE") || isWord(next, "ILIKE")) {
          bool ci = next.upper == "ILIKE";
          advance();
          advance();
          KVX_ASSIGN(ExprPtr like, parseLike(std::move(left), ci));
          KVX_ASSIGN(left, make<UnaryNode>(UnaryOp::Not, std::move(like)));
          continue;
        }
        if (isWord(next, "IN")) {
          const size_t atNot = pos_;
          advance();
          std::vector<ExprPtr> list;
          if (!tryParseInList(list)) {
            // tryParseInList rewinds only to IN, so the cursor is put back on NOT and both words
            // stay unconsumed.
            pos_ = atNot;
            break;
          }
          KVX_ASSIGN(left, make<InNode>(std::move(left), std::move(list), true));
          continue;
        }
        break;
      }
      if (isKeyword(t, "IS")) {
        // After IS [NOT], DISTINCT FROM, TRUE, FALSE and NULL are the only continuations accepted;
        // anything else fails the statement.
        advance();
        bool negate = false;
        if (isKeyword(cur(), "NOT")) {
          negate = true;
          advance();
        }
        if (isWord(cur(), "DISTINCT")) {
          advance();
          if (!isWord(cur(), "FROM")) return fail(Error("IS [NOT] DISTINCT must be followed by FROM"));
          advance();
          KVX_ASSIGN(ExprPtr right, parseConcat());
          KVX_ASSIGN(left, make<BinNode>(negate ? BinOp::IsNotDistinct : BinOp::IsDistinct, std::move(left),
                                         std::move(right)));
          continue;
        }
        if (isKeyword(cur(), "TRUE") || isKeyword(cur(), "FALSE")) {
          const bool truth = isKeyword(cur(), "TRUE");
          advance();
          KVX_ASSIGN(left, makeIsTruth(std::move(left), truth, negate));
          continue;
        }
        if (!isKeyword(cur(), "NULL")) return fail(Error("IS [NOT] must be followed by NULL, TRUE or FALSE"));
        advance();
        KVX_ASSIGN(left, make<UnaryNode>(negate ? UnaryOp::IsNotNull : UnaryOp::IsNull, std::move(left)));
        continue;
      }
      break;
    }
    return left;
  }

  // One level of left-associative two-operand operators.
  // The comparison operator at the cursor, consumed: a plain one (=, <, ~ ...) or the qualified
  // form OPERATOR(pg_catalog.~) PostgreSQL clients write. nullopt, nothing consumed, for an
  // operator of another level; a qualified operator that is no comparison is an error.
  Result<std::optional<std::string>> comparisonOperator() {
    // The list covers every comparison the lexer can produce, because <> already arrives as "!=".
    static constexpr std::string_view kComparisons[] = {"=", "!=", "<", "<=", ">", ">=", "~", "!~", "~*", "!~*"};
    const auto isComparison = [](std::string_view v) {
      return std::ranges::find(kComparisons, v) != std::end(kComparisons);
    };
    if (cur().typ == TokType::Operator) {
      if (!isComparison(cur().val)) return std::optional<std::string>();
      std::string op = cur().val;
      advance();
      return std::optional<std::string>(std::move(op));
    }
    // parseComparison calls this only with cur() on the word OPERATOR and peek() on '(', so these
    // two steps skip exactly those tokens.
    advance();  // OPERATOR
    advance();  // (
    // The only schema accepted is pg_catalog, compared ignoring ASCII case, so
    // OPERATOR(PG_CATALOG.=) behaves the same as =.
    if (cur().typ == TokType::Ident && isPunct(peek(), '.')) {
      if (!equalFoldAscii(cur().val, "pg_catalog")) {
        return fail(errorf("operator schema {} does not exist", formatQ(cur().val)));
      }
      advance();
      advance();
    }
    const Token op = cur();
    if (op.typ != TokType::Operator || !isComparison(op.val)) {
      return fail(errorf("OPERATOR({}) is not supported", op.val));
    }
    advance();
    if (!isPunct(cur(), ')')) return fail(Error("expected ')' after OPERATOR(..."));
    advance();
    return std::optional<std::string>(op.val);
  }

  // A comparison node; the regular-expression match operators are calls of the functions
  // PostgreSQL names them by. Their pattern must be a text literal, compiled here: a call cannot
  // fail, so a pattern that does not compile is refused with the statement rather than read as
  // NULL while rows are matched.
  Result<ExprPtr> comparisonNode(std::string_view op, ExprPtr left, ExprPtr right) {
    // The six ordinary comparisons become BinNodes. Every other op that comparisonOperator returns
    // is one of the four regex operators, so fn always points into kRegexOps. "name ~* 'ab'"
    // becomes FuncNode("TEXTICREGEXEQ", [name, 'ab']), with the pattern checked case-insensitively
    // because op ends in '*'.
    static constexpr std::pair<std::string_view, BinOp> kOps[] = {
        {"=", BinOp::Eq}, {"!=", BinOp::Ne}, {"<", BinOp::Lt}, {"<=", BinOp::Le}, {">", BinOp::Gt}, {">=", BinOp::Ge}};
    for (const auto& [text, bin] : kOps) {
      if (op == text) return make<BinNode>(bin, std::move(left), std::move(right));
    }
    static constexpr std::pair<std::string_view, std::string_view> kRegexOps[] = {
        {"~", "TEXTREGEXEQ"}, {"!~", "TEXTREGEXNE"}, {"~*", "TEXTICREGEXEQ"}, {"!~*", "TEXTICREGEXNE"}};
    const auto fn = std::ranges::find(kRegexOps, op, &std::pair<std::string_view, std::string_view>::first);
    if (right->kind() != ExprKind::Null) {  // a NULL pattern matches nothing, as in PostgreSQL
      if (right->kind() != ExprKind::Lit || !static_cast<const LitNode&>(*right).value().isText()) {
        return fail(errorf("the pattern of the {} operator must be a text literal", op));
      }
      KVX_TRY(checkPgRegex(static_cast<const LitNode&>(*right).value().text(), op.ends_with('*')));
    }
    std::vector<ExprPtr> args;
    args.push_back(std::move(left));
    args.push_back(std::move(right));
    return make<FuncNode>(std::string(fn->second), std::move(args));
  }

  // Folds left-associatively: "1 - 2 - 3" becomes Sub(Sub(1, 2), 3). An operator outside this
  // level's list ends the loop, so an outer level or parseComparison can take it.
  Result<ExprPtr> parseBinaryLevel(std::initializer_list<std::pair<std::string_view, BinOp>> ops,
                                   Result<ExprPtr> (ExprParser::*operand)()) {
    KVX_ASSIGN(ExprPtr left, (this->*operand)());
    while (cur().typ == TokType::Operator) {
      const BinOp* op = nullptr;
      for (const auto& entry : ops) {
        if (cur().val == entry.first) op = &entry.second;
      }
      if (op == nullptr) break;
      BinOp o = *op;
      advance();
      KVX_ASSIGN(ExprPtr right, (this->*operand)());
      KVX_ASSIGN(left, make<BinNode>(o, std::move(left), std::move(right)));
    }
    return left;
  }

  Result<ExprPtr> parseConcat() { return parseBinaryLevel({{"||", BinOp::Concat}}, &ExprParser::parseAdd); }
  Result<ExprPtr> parseAdd() {
    return parseBinaryLevel({{"+", BinOp::Add}, {"-", BinOp::Sub}}, &ExprParser::parseMul);
  }
  Result<ExprPtr> parseMul() {
    return parseBinaryLevel({{"*", BinOp::Mul}, {"/", BinOp::Div}, {"%", BinOp::Mod}},
                            &ExprParser::parseUnary);
  }

  Result<ExprPtr> parseUnary() {
    // The operand of a minus is a postfix expression, so "-x::int" is Neg(Cast(x)) and binds
    // tighter than *. A second sign after it reaches parsePrimary as an operator token and is
    // reported as unexpected. A leading + is dropped without a node.
    if (isOp(cur(), "-")) {
      advance();
      KVX_ASSIGN(ExprPtr e, parsePostfix());
      return make<UnaryNode>(UnaryOp::Neg, std::move(e));
    }
    if (isOp(cur(), "+")) advance();
    return parsePostfix();
  }

  // Skips a parenthesised group starting at the current "(". Returns false when the text ends
  // inside it.
  bool skipGroup() {
    // depth goes to 1 at the opening '(' and returns to 0 at its matching ')', which is consumed:
    // "(10, (2))" is skipped whole. Reaching the end token first returns false.
    int depth = 0;
    while (cur().typ != TokType::End) {
      if (isPunct(cur(), '(')) ++depth;
      if (isPunct(cur(), ')')) --depth;
      advance();
      if (depth == 0) return true;
    }
    return false;
  }

  // Appends each following VARYING or PRECISION word with one space, so "character varying"
  // becomes "CHARACTER VARYING".
  void appendTypeWords(std::string& typ) {
    while (isWord(cur(), "VARYING") || isWord(cur(), "PRECISION")) {
      typ += ' ';
      typ += cur().upper;
      advance();
    }
  }

  Result<ExprPtr> parsePostfix() {
    KVX_ASSIGN(ExprPtr e, parsePrimary());
    // Casts chain: x::text::int becomes Cast(Cast(x, TEXT), INT). A "::" that is not followed by
    // an identifier is still consumed and ends the loop. For "x::numeric(10,2)" the type is
    // NUMERIC, and the parenthesised group is skipped.
    while (isOp(cur(), "::")) {
      advance();
      if (cur().typ != TokType::Ident) break;
      std::string typ = cur().upper;
      advance();
      // A qualified type name (pg_catalog.regclass) keeps its qualifier; castGroupOf ignores it.
      while (isPunct(cur(), '.') && peek().typ == TokType::Ident) {
        advance();
        typ += '.';
        typ += cur().upper;
        advance();
      }
      appendTypeWords(typ);
      if (isPunct(cur(), '(')) skipGroup();  // an open group simply runs to the end
      KVX_ASSIGN(e, make<CastNode>(std::move(e), std::move(typ)));
    }
    // COLLATE is accepted once, after all casts, and produces no node.
    if (isWord(cur(), "COLLATE")) KVX_TRY(skipByteOrderCollation());
    return e;
  }

  // COLLATE with the collations that compare by byte value, as text comparisons here always do
  // ("default", "C", "POSIX", optionally qualified by pg_catalog); any other collation would
  // order differently, so it is an error rather than ignored.
  Status skipByteOrderCollation() {
    advance();  // COLLATE
    // The schema and the name may also be double-quoted texts, which lex as String tokens. The
    // name match is case-sensitive: "C" passes, while "c" is refused.
    if ((cur().typ == TokType::Ident || cur().typ == TokType::String) && isPunct(peek(), '.')) {
      if (!equalFoldAscii(cur().val, "pg_catalog")) return fail(errorf("collation {} is not supported", formatQ(cur().val)));
      advance();
      advance();
    }
    const Token name = cur();
    if ((name.typ != TokType::Ident && name.typ != TokType::String) ||
        (name.val != "default" && name.val != "C" && name.val != "POSIX")) {
      return fail(errorf("collation {} is not supported", formatQ(name.val)));
    }
    advance();
    return {};
  }

  // A number without a period must fit int64: "99999999999999999999" fails with the out-of-range
  // message. A number with a period goes to parseFloatText, and its status chooses between the
  // range message and the syntax message.
  Result<ExprPtr> parseNumber(const std::string& text) {
    if (text.find('.') == std::string::npos) {
      if (auto i = parseInt64Text(text)) return make<LitNode>(Value(*i));
      return fail(errorf("strconv.ParseInt: parsing {}: value out of range", formatQ(text)));
    }
    FloatText f = parseFloatText(text);
    if (f.status == FloatTextStatus::Ok) return make<LitNode>(Value(f.value));
    return fail(errorf("strconv.ParseFloat: parsing {}: {}", formatQ(text),
                       f.status == FloatTextStatus::Range ? "value out of range" : "invalid syntax"));
  }

  // Expects cur() on '('. Each argument is a full OR-level expression, and "()" gives an empty
  // list.
  Result<std::vector<ExprPtr>> parseArgs() {
    advance();  // (
    std::vector<ExprPtr> args;
    if (isPunct(cur(), ')')) {
      advance();
      return args;
    }
    while (true) {
      KVX_ASSIGN(ExprPtr a, parseOr());
      args.push_back(std::move(a));
      if (!isPunct(cur(), ',')) break;
      advance();
    }
    if (!isPunct(cur(), ')')) return fail(Error("expected ')' after function args"));
    advance();
    return args;
  }

  // AS is matched by its upper-case text whatever the token kind. A type name may lex as a
  // keyword. Parameters are skipped, so CAST(x AS VARCHAR(20)) casts to VARCHAR, and trailing
  // VARYING or PRECISION words are joined on.
  Result<ExprPtr> parseCast() {
    advance();  // (
    KVX_ASSIGN(ExprPtr inner, parseOr());
    if (cur().upper != "AS") return fail(Error("expected AS in CAST"));
    advance();
    if (cur().typ != TokType::Ident && cur().typ != TokType::Keyword) {
      return fail(Error("expected type name in CAST"));
    }
    std::string typ = cur().upper;
    advance();
    if (isPunct(cur(), '(') && !skipGroup()) return fail(Error("unterminated type in CAST"));
    appendTypeWords(typ);
    if (!isPunct(cur(), ')')) return fail(Error("expected ')' after CAST"));
    advance();
    return make<CastNode>(std::move(inner), std::move(typ));
  }

  Result<ExprPtr> parseCase() {
    advance();  // CASE
    // The simple form CASE x WHEN a ...: each branch compares x = a, x parsed again from its own
    // tokens for every branch (as BETWEEN does), so a NULL x matches no branch.
    std::optional<size_t> operandStart;
    // This first reading of the operand is discarded; it only moves the cursor to the first WHEN.
    if (!isKeyword(cur(), "WHEN") && !isKeyword(cur(), "ELSE") && !isKeyword(cur(), "END")) {
      operandStart = pos_;
      KVX_ASSIGN(ExprPtr operand, parseOr());  // read here only to find where WHEN starts
    }
    std::vector<CaseBranch> branches;
    while (isKeyword(cur(), "WHEN")) {
      advance();
      KVX_ASSIGN(ExprPtr cond, parseOr());
      if (operandStart) {
        const size_t resume = pos_;
        pos_ = *operandStart;
        // "CASE x WHEN 1 THEN 'a' WHEN 2 THEN 'b' END" becomes CASE WHEN x = 1 THEN 'a' WHEN x = 2
        // THEN 'b' END. The cursor is returned to resume afterwards so THEN is found.
        KVX_ASSIGN(ExprPtr operand, parseOr());
        pos_ = resume;
        KVX_ASSIGN(cond, make<BinNode>(BinOp::Eq, std::move(operand), std::move(cond)));
      }
      if (!isKeyword(cur(), "THEN")) {
        return fail(errorf("CASE WHEN: expected THEN, got {}", formatQ(cur().val)));
      }
      advance();
      KVX_ASSIGN(ExprPtr val, parseOr());
      branches.push_back(CaseBranch{std::move(cond), std::move(val)});
    }
    // With no WHEN at all, "CASE ELSE 1 END" still parses to a CaseNode without branches. Without
    // ELSE, elseExpr stays empty.
    ExprPtr elseExpr;
    if (isKeyword(cur(), "ELSE")) {
      advance();
      KVX_ASSIGN(elseExpr, parseOr());
    }
    if (!isKeyword(cur(), "END")) return fail(errorf("CASE: expected END, got {}", formatQ(cur().val)));
    advance();
    return make<CaseNode>(std::move(branches), std::move(elseExpr));
  }

  Result<ExprPtr> parseIdentifier() {
    Token first = cur();
    advance();
    // Only CAST followed by '(' is a cast; a bare word CAST falls through to the column reference.
    if (first.upper == "CAST" && isPunct(cur(), '(')) {
      Nest nest(*this);
      if (nest.tooDeep()) return fail(tooDeep());
      return parseCast();
    }
    if (isPunct(cur(), '(')) {
      Nest nest(*this);
      if (nest.tooDeep()) return fail(tooDeep());
      KVX_ASSIGN(std::vector<ExprPtr> args, parseArgs());
      return make<FuncNode>(first.upper, std::move(args));
    }
    if (isPunct(cur(), '.')) {
      advance();
      if (cur().typ != TokType::Ident) return fail(Error("expected identifier after '.'"));
      Token second = cur();
      advance();
      if (isPunct(cur(), '(')) {
        // A qualified call (pg_catalog.format_type): the qualifier is dropped.
        Nest nest(*this);
        if (nest.tooDeep()) return fail(tooDeep());
        KVX_ASSIGN(std::vector<ExprPtr> args, parseArgs());
        return make<FuncNode>(second.upper, std::move(args));
      }
      // A two-part name is kept as written, not upper-cased, for ColNode's lookup; a third part is
      // left for the caller.
      return make<ColNode>(first.val + "." + second.val);
    }
    // These three words without parentheses are calls with no arguments, not columns.
    if (first.upper == "CURRENT_DATE" || first.upper == "CURRENT_TIME" ||
        first.upper == "CURRENT_TIMESTAMP") {
      return make<FuncNode>(first.upper, std::vector<ExprPtr>{});
    }
    // Any other word, including IN or LIKE in operand position, is a column reference.
    return make<ColNode>(std::move(first.val));
  }

  Result<ExprPtr> parsePrimary() {
    const Token& t = cur();
    switch (t.typ) {
      case TokType::Ident:
        return parseIdentifier();
      case TokType::Number: {
        std::string text = t.val;
        advance();
        return parseNumber(text);
      }
      case TokType::String: {
        Value v(t.val);
        advance();
        return make<LitNode>(std::move(v));
      }
      case TokType::Punct:
        // A parenthesised expression returns its inner node with no wrapper, so parentheses add
        // nesting depth but no tree height.
        if (isPunct(t, '(')) {
          Nest nest(*this);
          if (nest.tooDeep()) return fail(tooDeep());
          advance();
          KVX_ASSIGN(ExprPtr inner, parseOr());
          if (!isPunct(cur(), ')')) return fail(Error("expected ')' after expression"));
          advance();
          return inner;
        }
        break;
      case TokType::Keyword:
        if (t.upper == "CASE") {
          Nest nest(*this);
          if (nest.tooDeep()) return fail(tooDeep());
          return parseCase();
        }
        if (t.upper == "NULL") {
          advance();
          return make<NullNode>();
        }
        if (t.upper == "TRUE" || t.upper == "FALSE") {
          bool b = t.upper == "TRUE";
          advance();
          return make<LitNode>(Value(b));
        }
        break;
      default:
        break;
    }
    return fail(errorf("unexpected token {}", formatQ(t.val)));
  }

  std::vector<Token> toks_;
  size_t pos_ = 0;
  int depth_ = 0;
};

}  // namespace

// Lexer errors are returned as they are, before any parsing.
Result<ExprPtr> parseExpression(std::string_view text) {
  KVX_ASSIGN(std::vector<Token> toks, tokenize(text));
  ExprParser p(std::move(toks));
  return p.parseAll();
}

// A quoted run is skipped whole, a doubled quote staying inside it. Among the remaining
// characters, the first decisive one settles the answer: '(' gives true; ')' gives false; a comma
// anywhere except the first position gives false; "||" or + - * / % gives true. "a, b" is false at
// the comma, and "price*2" is true.
bool hasExprMarkers(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == '\'' || c == '"' || c == '`') {
      size_t j = i + 1;
      while (j < s.size()) {
        if (s[j] == c) {
          if (j + 1 < s.size() && s[j + 1] == c) {
            j += 2;
            continue;
          }
          break;
        }
        ++j;
      }
      // For an unclosed quote j equals s.size(), so i passes the end and the scan stops.
      i = j + 1;  // past the closing quote, or past the end for an unclosed one
      continue;
    }
    switch (c) {
      case '(':
        return true;
      case ')':
        return false;
      case ',':
        if (i > 0) return false;
        break;
      case '|':
        if (i + 1 < s.size() && s[i + 1] == '|') return true;
        break;
      case '+':
      case '-':
      case '*':
      case '/':
      case '%':
        return true;
      default:
        break;
    }
    ++i;
  }
  // Unicode upper-casing: the dotless i and the long s spell these words too.
  const std::string upper = toUpperUnicode(s);
  // Each word is found anywhere in the upper-cased text, inside longer words too: "NULLABLE"
  // contains NULL and returns true, whereas "CASE" must be followed by a space.
  for (std::string_view word : {"CASE ", "CURRENT_TIMESTAMP", "CURRENT_DATE", "CURRENT_TIME", "NULL"}) {
    if (upper.find(word) != std::string::npos) return true;
  }
  return false;
}

}  // namespace korvex
