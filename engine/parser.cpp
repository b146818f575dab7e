/*
 * Cuts T-SQL tokens into statements and builds a node for each, for a whole text at once
 * (parseBatch) or one at a time through StatementReader. Parser moves the cursor p_; statementEnd
 * finds from the words alone where a statement or expression stops, and QueryParser builds the
 * tree of that range. StatementReader keeps a window of tokens closed by an End token; when a
 * parse runs out of them it widens the window and parses the statement again from its start.
 * checkBatch goes over a text the same way, building no query trees, and counts its statements.
 */
#include "engine/parser.h"

#include <unordered_set>

#include "common/runtime/conversions.h"
#include "engine/errors.h"
#include "engine/parser_internal.h"
#include "engine/query_parser.h"
#include "engine/token_ranges.h"

namespace tarn::ado::embedded {

using runtime::toUpperAscii;

// ---- the cursor -----------------------------------------------------------------------------

void Parser::fail() const {
  const Token& t = at(p_);  // before p_ - 1: the token that fails must have been read
  // At the end of the text there is no token to name, so the one before it is named: a lone DROP
  // gives a message near 'DROP'.
  if (t.kind == TokenKind::End) throw syntaxNear(p_ > 0 ? tokenDisplay(at(p_ - 1)) : "");
  throw syntaxNear(tokenDisplay(t));
}

void Parser::expectWord(std::string_view w) {
  if (!at(p_).isWord(w)) fail();
  ++p_;
}

bool Parser::acceptWord(std::string_view w) {
  if (at(p_).isWord(w)) {
    ++p_;
    return true;
  }
  return false;
}

bool Parser::acceptOp(std::string_view op) {
  if (at(p_).isOp(op)) {
    ++p_;
    return true;
  }
  return false;
}

// Expects the opening parenthesis at i and returns the index just after its match. In "(a (b) c)"
// the inner pair takes the depth to 2 and back to 1, so the scan stops at the last one.
std::size_t Parser::skipParen(std::size_t i) const {
  int depth = 0;
  for (;; ++i) {
    const Token& t = at(i);
    if (t.isOp("("))
      ++depth;
    else if (t.isOp(")") && --depth == 0)
      return i + 1;
    else if (t.kind == TokenKind::End)
      break;
  }
  throw syntaxNear(tokenDisplay(at(i > 0 ? i - 1 : 0)));
}

// Returns the index of the first token that no longer belongs to the statement, or to the
// expression with expressionOnly. It moves no cursor and looks only at words outside parentheses,
// so a subquery's SELECT does not end anything.
std::size_t Parser::statementEnd(std::size_t start, bool expressionOnly) const {
  const Token& head = at(start);
  bool insert = head.isWord("INSERT"), update = head.isWord("UPDATE");
  bool seenSelect = head.isWord("SELECT"), seenSet = false, seenValues = false;
  int caseDepth = 0;
  // A statement's own head word would end the scan at once and is stepped over. An expression has
  // none, so its first token is looked at too, and an empty expression returns start itself, which
  // callers test for.
  std::size_t i = expressionOnly ? start : start + 1;
  for (;; ++i) {
    const Token& t = at(i);
    if (t.kind == TokenKind::End) return i;
    if (t.isOp("(")) {
      // One less, because the loop adds one before the next look.
      i = skipParen(i) - 1;
      continue;
    }
    if (t.isOp(")")) throw syntaxNear(")");
    if (t.isWord("CASE")) {
      ++caseDepth;
      continue;
    }
    if (t.isWord("END")) {
      // An END with no open CASE closes the surrounding BEGIN block and is left for it.
      if (caseDepth > 0) {
        --caseDepth;
        continue;
      }
      return i;
    }
    if (caseDepth > 0) continue;  // WHEN ... THEN ... ELSE belong to the CASE
    if (t.isWord("VALUES")) seenValues = true;
    if (t.isOp(";")) return i;
    if (startsStatementAlways(t)) return i;
    if (t.isWord("SELECT")) {
      const Token& prev = at(i - 1);
      if (prev.isWord("UNION") || prev.isWord("ALL") || prev.isWord("EXCEPT") ||
          prev.isWord("INTERSECT"))
        continue;
      // An INSERT may own one SELECT, and only without VALUES. In INSERT t SELECT 1 SELECT 2 the
      // second SELECT starts a new statement, and so does the one in INSERT t VALUES (1) SELECT 2.
      if (insert && !seenSelect && !seenValues && !expressionOnly) {
        seenSelect = true;
        continue;
      }
      return i;
    }
    if (t.isWord("SET")) {
      // Only the first SET belongs to an UPDATE: UPDATE t SET a = 1 SET @x = 2 ends before the
      // second.
      if (update && !seenSet && !expressionOnly) {
        seenSet = true;
        continue;
      }
      return i;
    }
  }
}

std::size_t Parser::dataStatementEnd() const {
  return statementEnd(p_, false);
}

std::string Parser::refAt(std::size_t& i) const {
  std::vector<std::string> parts;
  while (at(i).kind == TokenKind::Word || at(i).kind == TokenKind::Name) {
    parts.push_back(at(i).text);
    ++i;
    if (at(i).isOp(".")) {
      ++i;
      continue;
    }
    break;
  }
  if (parts.empty()) throw syntaxNear(tokenDisplay(at(i)));
  // Qualifiers are read and dropped, so dbo.orders yields orders, with i left after it.
  return parts.back();
}

// ---- statements -----------------------------------------------------------------------------

StatementList Parser::statements() {
  StatementList out;
  bool first = true;
  while (!atEnd()) {
    if (acceptOp(";")) continue;
    out.push_back(statement(first));
    // Semicolons do not clear this, so a CREATE PROCEDURE after a leading ';' still counts as the
    // first statement.
    first = false;
  }
  return out;
}

// The range ends at p_, so the cursor must already stand past the statement. Nested statements are
// made first and so have lower ids than the IF or block that holds them.
Statement Parser::make(std::size_t begin, StatementNode node) {
  Statement s;
  s.range = {begin, p_};
  s.id = nextId_++;
  s.node = std::move(node);
  return s;
}

Statement Parser::statement(bool firstInBatch) {
  // IF, ELSE and BEGIN ... END nest statements: deeper than kMaxNesting is refused.
  struct Nested {
    int& level;
    explicit Nested(int& l) : level(l) {
      if (++level > kMaxNesting) {
        // The destructor does not run for a constructor that throws, so the level is taken back by
        // hand.
        --level;
        throw nestedTooDeeply();
      }
    }
    ~Nested() { --level; }
  } nested(nesting_);
  const std::size_t start = p_;
  const Token& t = at(p_);
  if (t.isWord("SELECT") || t.isWord("INSERT") || t.isWord("UPDATE") || t.isWord("DELETE") ||
      (t.isOp("(") && at(p_ + 1).isWord("SELECT"))) {
    std::size_t end = statementEnd(p_, false);
    at(end + 1);  // the query parser may look a token past the end
    StatementNode node = queryOrChange(start, end);
    p_ = end;
    return make(start, std::move(node));
  }
  if (t.isWord("IF")) {
    ++p_;
    node::If n;
    std::size_t condStart = p_;
    // The condition has no closing mark; it runs to the first word that can start a statement. In
    // IF @a > 1 SET @b = 2 it is the three tokens between IF and SET.
    std::size_t condEnd = statementEnd(condStart, true);
    if (condEnd == condStart) fail();
    n.condition = expression({condStart, condEnd});
    p_ = condEnd;
    if (atEnd()) fail();
    n.then = std::make_unique<Statement>(statement(false));
    // Lets IF ... PRINT 'a'; ELSE ... keep its ELSE. Where none follows, the semicolons would have
    // been passed over anyway. With nested IFs the inner one takes the ELSE, as it is parsed
    // first.
    while (acceptOp(";")) {
    }
    if (acceptWord("ELSE")) n.otherwise = std::make_unique<Statement>(statement(false));
    return make(start, std::move(n));
  }
  if (t.isWord("BEGIN")) {
    ++p_;
    if (acceptWord("TRAN") || acceptWord("TRANSACTION")) {
      // A transaction's name is stepped over and not kept. In BEGIN TRAN SELECT 1 the SELECT is
      // the next statement, so it is not taken for a name.
      if (at(p_).kind == TokenKind::Word && !startsStatementAlways(at(p_)) &&
          !at(p_).isWord("SELECT") && !at(p_).isWord("SET"))
        ++p_;
      return make(start, node::BeginTran{});
    }
    node::Block block;
    // This is the word END, not the End token; a text that stops inside the block fails just
    // below. The END of a CASE never gets here, as statementEnd has passed it with its expression.
    while (!at(p_).isWord("END")) {
      if (atEnd()) fail();
      if (acceptOp(";")) continue;
      block.body.push_back(statement(false));
    }
    ++p_;
    return make(start, std::move(block));
  }
  if (t.isWord("COMMIT") || t.isWord("ROLLBACK")) {
    bool commit = t.isWord("COMMIT");
    ++p_;
    if (acceptWord("TRAN") || acceptWord("TRANSACTION") || acceptWord("WORK")) {
      // The name is dropped. A keyword is left alone, so the END in COMMIT TRAN END still closes
      // its block.
      if (at(p_).kind == TokenKind::Word && !isKeyword(at(p_))) ++p_;
    }
    return commit ? make(start, node::CommitTran{}) : make(start, node::RollbackTran{});
  }
  if (t.isWord("CREATE")) {
    // Refused before anything of the batch runs, as the server refuses such a batch whole.
    if (!firstInBatch && (at(p_ + 1).isWord("PROCEDURE") || at(p_ + 1).isWord("PROC")))
      throw statementError(
          111, "'CREATE/ALTER PROCEDURE' must be the first statement in a query batch.");
    return createStatement(start);
  }
  if (t.isWord("DROP")) {
    ++p_;
    bool proc = acceptWord("PROCEDURE") || acceptWord("PROC");
    if (!proc) expectWord("TABLE");
    std::vector<std::string> names;
    do {
      std::size_t i = p_;
      names.push_back(refAt(i));
      p_ = i;
    } while (acceptOp(","));
    if (proc) return make(start, node::DropProcedures{std::move(names)});
    return make(start, node::DropTables{std::move(names)});
  }
  if (t.isWord("ALTER")) return alterStatement(start);
  if (t.isWord("EXEC") || t.isWord("EXECUTE")) {
    ++p_;
    return execStatement(start);
  }
  if (t.isWord("SET")) return setStatement(start);
  if (t.isWord("DECLARE")) {
    ++p_;
    node::Declare n;
    do {
      if (at(p_).kind != TokenKind::Variable) fail();
      n.names.push_back(at(p_).text);
      ++p_;
      acceptWord("AS");
      if (at(p_).isWord("CURSOR") || at(p_).isWord("TABLE"))
        throw unsupported("DECLARE ... " + at(p_).text);
      std::size_t i = p_;
      n.types.push_back(typeAt(i));
      p_ = i;
      // names, types and values grow together, so a variable without a value still gets an empty
      // entry to keep the indexes in step.
      n.values.emplace_back();
      if (acceptOp("=")) {
        // The value runs to the comma before the next variable, or to the statement's end.
        const std::size_t end = statementEnd(p_, true);
        if (end == p_) fail();
        std::size_t valueEnd = end;
        // Commas inside parentheses belong to the value: in DECLARE @a int = f(1, 2), @b int it
        // ends at the comma before @b.
        for (std::size_t k = p_; k < end; ++k) {
          if (at(k).isOp("(")) {
            k = skipParen(k) - 1;
          } else if (at(k).isOp(",")) {
            valueEnd = k;
            break;
          }
        }
        if (valueEnd == p_) fail();
        n.values.back() = expression({p_, valueEnd});
        p_ = valueEnd;
      }
    } while (acceptOp(","));
    return make(start, std::move(n));
  }
  if (t.isWord("RETURN")) {
    ++p_;
    // A value after RETURN is passed over and not kept, so RETURN 5 gives the same node as RETURN.
    p_ = statementEnd(p_, true);
    return make(start, node::Return{});
  }
  if (t.isWord("TRUNCATE")) {
    ++p_;
    expectWord("TABLE");
    node::Truncate n{refAt(p_)};
    return make(start, std::move(n));
  }
  if (t.isWord("PRINT")) {
    const std::size_t end = statementEnd(p_ + 1, true);
    if (end == p_ + 1) fail();
    node::Print n{expression({p_ + 1, end})};
    p_ = end;
    return make(start, std::move(n));
  }
  // Tested after the statement words, and for the first statement only; later on, a bare name
  // falls through to the syntax error. Nothing has been consumed yet, as execStatement reads the
  // name at p_.
  if (firstInBatch && (t.kind == TokenKind::Name || (t.kind == TokenKind::Word && !isKeyword(t))))
    return execStatement(start);  // a procedure's name alone runs it
  if (t.kind == TokenKind::Word && startsStatementAlways(t))
    throw unsupported("the " + toUpperAscii(t.text) + " statement");
  fail();
}

Statement Parser::setStatement(std::size_t start) {
  ++p_;
  const Token& what = at(p_);
  if (what.isWord("ROWCOUNT")) {
    ++p_;
    // Exactly one token is taken, so SET ROWCOUNT -1 fails at the minus sign.
    if (at(p_).kind != TokenKind::Number && at(p_).kind != TokenKind::Variable) fail();
    node::SetRowcount n{expression({p_, p_ + 1})};
    ++p_;
    return make(start, std::move(n));
  }
  if (what.kind == TokenKind::Variable) {
    node::SetVariable n;
    n.name = what.text;
    p_ += 1;
    if (!acceptOp("=")) fail();
    std::size_t end = statementEnd(p_, true);
    if (end == p_) fail();
    n.value = expression({p_, end});
    p_ = end;
    return make(start, std::move(n));
  }
  static const std::unordered_set<std::string> options = {
      "NOCOUNT",       "ANSI_NULLS", "QUOTED_IDENTIFIER",       "ANSI_PADDING",
      "ANSI_WARNINGS", "ARITHABORT", "CONCAT_NULL_YIELDS_NULL", "XACT_ABORT",
      "DATEFORMAT",    "LANGUAGE"};
  std::string name = toUpperAscii(what.text);
  if (what.kind == TokenKind::Word && options.count(name)) {
    node::SetOption n{name, at(p_ + 1).isWord("OFF")};
    std::size_t i = p_ + 1;
    if (at(i).kind == TokenKind::Word || at(i).kind == TokenKind::Name) ++i;
    // When no word followed the option, i - 1 is DATEFORMAT itself, so a missing format is refused
    // as well.
    if (name == "DATEFORMAT" && !at(i - 1).isWord("mdy"))
      throw unsupported("a date format other than mdy");
    p_ = i;
    return make(start, std::move(n));
  }
  throw unsupported("SET " + what.text);
}

Statement Parser::execStatement(std::size_t start) {
  if (at(p_).kind == TokenKind::Variable) throw unsupported("EXEC @variable");
  if (at(p_).isOp("(")) throw unsupported("EXEC (text)");
  node::Exec n;
  n.name = refAt(p_);
  std::size_t end = statementEnd(p_, true);
  if (p_ < end) {
    for (Range r : splitCommas(t_, base_ + p_, base_ + end)) {
      // splitCommas indexes the token vector directly, while p_ and at() count from base_. With
      // base_ 10, token 3 here is token 13 there.
      r.begin -= base_;
      r.end -= base_;
      ExecArg a;
      std::size_t i = r.begin;
      if (i >= r.end) fail();
      if (at(i).kind == TokenKind::Variable && i + 1 < r.end && at(i + 1).isOp("=")) {
        a.paramName = at(i).text;
        i += 2;
      }
      std::size_t ve = r.end;
      // OUTPUT is cut from the tail before the tests below, which ask whether a single token is
      // left. For @p = @x OUTPUT, i moves past the '=' and ve drops to just after @x, so
      // outputVariable becomes @x.
      if (ve > i && (at(ve - 1).isWord("OUTPUT") || at(ve - 1).isWord("OUT"))) {
        a.output = true;
        --ve;
      }
      if (ve <= i) throw syntaxNear(tokenDisplay(at(i)));
      if (ve == i + 1 && at(i).isWord("DEFAULT")) {
        // DEFAULT is not an expression, so the argument keeps its range but gets no tree.
        a.isDefault = true;
        a.value.range = {i, ve};
      } else {
        a.value = expression({i, ve});
      }
      // Filled for a plain @x too; the output flag tells whether OUTPUT was written.
      if (ve == i + 1 && at(i).kind == TokenKind::Variable) a.outputVariable = at(i).text;
      n.args.push_back(std::move(a));
    }
  }
  p_ = end;
  return make(start, std::move(n));
}

StatementNode Parser::queryOrChange(std::size_t start, std::size_t end) {
  // A check needs only the statement's bounds, which statementEnd has settled by now.
  if (checkOnly_) return node::NoOp{};
  QueryParser parser(t_);
  // start and end index t_ directly here, without base_, which holds because a parser that builds
  // trees starts at token 0. StatementReader uses a later start only to check or to measure an
  // INSERT.
  const Token& t = t_[start];
  if (t.isWord("SELECT")) {
    // The '=' after the variable tells SELECT @a = 1, which assigns, from SELECT @a, which returns
    // a row.
    if (at(start + 1).kind == TokenKind::Variable && at(start + 2).isOp("=")) {
      node::SelectAssign n;
      // The query parser's refusal is kept with the node, so the statements after it are still
      // parsed.
      n.failure = parser.refusalOf([&] { n.select = parser.select(start, end, true, false); });
      return n;
    }
    node::Query n;
    n.failure = parser.refusalOf([&] { n.select = parser.select(start, end, false, false); });
    return n;
  }
  if (t.isOp("(")) {
    node::Query n;
    n.failure = parser.refusalOf([&] { n.parenthesized = parser.value(start, end); });
    return n;
  }
  node::DataChange n;
  n.verb = toUpperAscii(t.text);
  n.failure = parser.refusalOf([&] {
    if (n.verb == "INSERT")
      n.change = parser.insert(start, end);
    else if (n.verb == "UPDATE")
      n.change = parser.update(start, end);
    else
      n.change = parser.remove(start, end);
  });
  return n;
}

Expression Parser::expression(Range r) {
  Expression x;
  x.range = r;
  x.id = nextExpressionId_++;
  at(r.end + 1);  // the query parser may look a token past the end
  // The number is given out even when only checking, but no tree is built.
  if (checkOnly_) return x;
  QueryParser parser(t_);
  x.failure = parser.refusalOf([&] { x.tree = parser.value(r.begin, r.end); });
  return x;
}

std::unique_ptr<Batch> parseBatch(std::string_view text) {
  auto batch = std::make_unique<Batch>();
  // The batch keeps its own copy, so it does not depend on the caller's text once this returns.
  // The whole text is tokenized before parsing, so a fault in any token is raised ahead of a
  // syntax error.
  batch->ownText = std::string(text);
  batch->text = batch->ownText;
  batch->tokens = tokenize(batch->text);
  Parser parser(*batch);
  batch->statements = parser.statements();
  batch->statementCount = parser.count();
  batch->expressionCount = parser.expressionCount();
  return batch;
}

// ---- a statement at a time -------------------------------------------------------------------

namespace {
constexpr std::size_t kWindow = 64;            // tokens read ahead at first; doubled while too few
constexpr std::size_t kTextPart = 256 * 1024;  // text read from a source at a time, at least
}  // namespace

StatementReader::StatementReader(std::string_view text) : lexer_(text), want_(kWindow) {
  window_.text = text;
  Token rest;
  rest.offset = 0;
  // The window ends in an End token at all times: the real one once complete_ is set, until then
  // one standing for the text not read yet.
  window_.tokens.push_back(rest);
}

StatementReader::StatementReader(TextSource& source) : StatementReader(std::string_view()) {
  source_ = &source;
  // With nothing loaded and last false, the first token asked for raises NeedMoreText and so
  // brings in the first part. An empty source is marked as finished at once.
  lexer_.more({}, 0, source.size() == 0);
}

// Drops the text before offset keep, which must not lie before textBase, and appends the next part
// behind the rest.
void StatementReader::moreText(std::size_t keep) {
  part_.erase(0, keep - window_.textBase);
  window_.textBase = keep;
  const std::size_t size = source_->size(), have = keep + part_.size();
  // Reads at least as much as is kept, so a long statement or token doubles the part each time
  // (256K, 512K, 1M) and scanning it again stays cheap. The count never passes what the source
  // says is left.
  const std::size_t want = std::min(size - have, std::max<std::size_t>(kTextPart, part_.size()));
  const std::size_t before = part_.size();
  part_.resize(before + want);
  const std::size_t got = source_->read(have, part_.data() + before, want);
  part_.resize(before + got);
  // Erasing and resizing may have moved the characters, so the window and the lexer are both given
  // the text anew.
  window_.text = part_;
  // A text that ends before its size said ends there.
  lexer_.more(part_, keep, got < want || have + got >= size);
}

// Makes at least count tokens available from head_ on, the closing End token included, or all
// there are if the text ends first.
void StatementReader::fill(std::size_t count) {
  auto& tokens = window_.tokens;
  if (complete_ || tokens.size() - head_ >= count) return;
  // Shifts the rest down only when at least half of the window is used up, so no more tokens are
  // moved than are dropped.
  if (head_ >= 1024 && head_ * 2 >= tokens.size()) compact();
  tokens.pop_back();  // the stand-in for the unread rest
  try {
    while (tokens.size() - head_ + 1 < count) {
      tokens.emplace_back();
      bool more;
      for (;;) {
        try {
          more = lexer_.next(tokens.back());
          break;
        } catch (const NeedMoreText&) {
          // The half-read token has to go first, or it could pass for the first one not handed out
          // and its offset would decide what text is kept.
          tokens.pop_back();
          // The text of the tokens not handed out yet stays: a procedure's is kept whole.
          moreText(head_ < tokens.size() ? tokens[head_].offset : lexer_.position());
          tokens.emplace_back();
        }
      }
      if (!more) {
        complete_ = true;
        return;  // the End token read is the last
      }
    }
  } catch (const DatabaseError&) {
    // Tells checkAll that the tokens themselves are at fault, so the rest is not read again in
    // search of such a fault.
    lexFailed_ = true;
    tokens.back() = Token{};
    throw;
  }
  Token rest;
  // next() copies this offset into a statement's closing token when the statement takes everything
  // read so far.
  rest.offset = lexer_.position();
  tokens.push_back(std::move(rest));
}

// The tokens handed out are dropped from the front now and then, not one statement at a time.
void StatementReader::compact() {
  auto& tokens = window_.tokens;
  tokens.erase(tokens.begin(), tokens.begin() + static_cast<std::ptrdiff_t>(head_));
  head_ = 0;
}

void StatementReader::skipSemicolons() {
  auto& tokens = window_.tokens;
  for (;;) {
    fill(want_);
    while (head_ + 1 < tokens.size() && tokens[head_].isOp(";")) ++head_;
    if (head_ + 1 < tokens.size() || complete_) return;
  }
}

std::unique_ptr<Batch> StatementReader::next() {
  auto& tokens = window_.tokens;
  for (;;) {
    skipSemicolons();
    if (tokens[head_].kind == TokenKind::End) return nullptr;
    // Brings head_ to 0, since the parser below is started at the first token of the vector.
    compact();
    // Parsed where its tokens stay: what the statement keeps may point into their text.
    auto unit = std::make_unique<Batch>();
    unit->text = window_.text;
    unit->textBase = window_.textBase;
    // Moving the vector hands over its storage, so the tokens keep their addresses.
    unit->tokens = std::move(tokens);
    try {
      Parser parser(*unit, complete_);
      Statement statement = parser.statement(first_);
      const std::size_t end = parser.position();
      auto& mine = unit->tokens;
      // What follows the statement goes back to the window, closing token included. Of 64 tokens
      // with a statement of 10, the unit keeps 10 and 54 return.
      tokens.clear();
      tokens.reserve(std::max(mine.size() - end, kWindow));
      tokens.insert(tokens.end(),
                    std::make_move_iterator(mine.begin() + static_cast<std::ptrdiff_t>(end)),
                    std::make_move_iterator(mine.end()));
      mine.resize(end);  // within its capacity: no token moves
      // The statement gets an End token of its own. At least one token was cut off after it, so
      // the push fits the capacity and moves nothing.
      Token last;
      last.offset = tokens.front().offset;
      mine.push_back(std::move(last));
      unit->statementCount = parser.count();
      unit->expressionCount = parser.expressionCount();
      unit->statements.push_back(std::move(statement));
      first_ = false;
      want_ = kWindow;
      return unit;
    } catch (const NeedMoreTokens&) {
      tokens = std::move(unit->tokens);
      // Must be more than the window holds, or fill would return at once and the same parse would
      // run short again.
      want_ = tokens.size() * 2;
    } catch (...) {
      // The tokens go back to the reader, which is left standing before the statement that failed.
      tokens = std::move(unit->tokens);
      throw;
    }
  }
}

// Parses one statement in place and steps over it, false at the end of the text. No tokens are
// moved out, so head_ advances by the parser's position, which counts from head_.
bool StatementReader::check() {
  auto& tokens = window_.tokens;
  for (;;) {
    skipSemicolons();
    if (tokens[head_].kind == TokenKind::End) return false;
    try {
      Parser parser(window_, complete_, true, head_);
      parser.statement(first_);
      head_ += parser.position();
      first_ = false;
      want_ = kWindow;
      return true;
    } catch (const NeedMoreTokens&) {
      // Counted from head_, as fill counts: with 100 tokens and head_ at 40 the next try asks for
      // 120.
      want_ = (tokens.size() - head_) * 2;
    }
  }
}

// Gives the tokens of the next statement if it is an INSERT, otherwise an empty span, and consumes
// nothing: the caller goes on with skip(size) or with next(). The span points into the window, so
// it is good only until the reader is used again.
std::span<const Token> StatementReader::peekInsert() {
  auto& tokens = window_.tokens;
  for (;;) {
    skipSemicolons();
    if (!tokens[head_].isWord("INSERT")) return {};
    try {
      Parser parser(window_, complete_, false, head_);
      const std::size_t end = parser.dataStatementEnd();
      return {tokens.data() + head_, end};
    } catch (const NeedMoreTokens&) {
      want_ = (tokens.size() - head_) * 2;
    }
  }
}

void StatementReader::skip(std::size_t count) {
  head_ += count;
  // A skipped statement counts as run through, so the one after it is no longer the first of the
  // batch.
  first_ = false;
  want_ = kWindow;
}

// Reads the remaining tokens only for the error one of them may raise, keeping none.
void StatementReader::lexRest() {
  if (complete_ || lexFailed_) return;
  Token t;
  for (;;) {
    try {
      if (!lexer_.next(t)) return;
    } catch (const NeedMoreText&) {
      moreText(lexer_.position());  // nothing read is needed any more
    }
  }
}

namespace {

std::size_t checkAll(StatementReader& reader) {
  std::size_t count = 0;
  try {
    while (reader.check()) ++count;
  } catch (const DatabaseError&) {
    // The whole text is read before any statement is parsed: a fault of its tokens comes first.
    if (!reader.lexFailed()) reader.lexRest();
    // Reached when the remaining tokens are sound, or when the fault was a token's to begin with;
    // otherwise the error from lexRest has already left in place of this one.
    throw;
  }
  return count;
}

}  // namespace

std::size_t checkBatch(std::string_view text) {
  StatementReader reader(text);
  return checkAll(reader);
}

std::size_t checkBatch(TextSource& source) {
  StatementReader reader(source);
  return checkAll(reader);
}

}  // namespace tarn::ado::embedded
