// The engine's parser and rewriter on any text, without a database: the text either becomes
// statements whose token ranges lie inside the batch, each rewritable into SQLite text against a
// small fixed schema (or refused then with the engine's own error), or it is refused with the
// engine's own error. Any other exception, a crash
// or a sanitizer report is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "common/runtime/conversions.h"
#include "common/runtime/error.h"
#include "engine/parser.h"
#include "engine/rewriter.h"

namespace {

using namespace tarn::ado::embedded;

// Two tables with a column of each kind of declared type.
class FixedSchema : public SchemaSource {
 public:
  FixedSchema() {
    auto column = [](const char* name, const char* type, std::int32_t width, bool identity) {
      ColumnInfo c;
      c.name = name;
      c.type = type;
      c.width = width;
      c.identity = identity;
      return c;
    };
    t_.name = "T";
    t_.columns = {column("Id", "int", 0, true),         column("Code", "char", 6, false),
                  column("Name", "varchar", 20, false), column("Bin", "binary", 4, false),
                  column("When", "datetime", 0, false), column("Qty", "smallint", 0, false),
                  column("Flag", "bit", 0, false),      column("Big", "bigint", 0, false),
                  column("Small", "tinyint", 0, false), column("Blob", "varbinary", 0, false)};
    k_.name = "K";
    k_.columns = {column("A", "int", 0, false), column("B", "varchar", 10, false)};
  }
  const TableInfo* table(std::string_view name) override {
    if (tarn::runtime::equalsNoCase(name, "T")) return &t_;
    if (tarn::runtime::equalsNoCase(name, "K")) return &k_;
    return nullptr;
  }

 private:
  TableInfo t_, k_;
};

FixedSchema schema;

void check(const Batch& batch, Range r) {
  if (r.begin > r.end || r.end > batch.tokens.size()) std::abort();
}

// Each rewrite on its own: one refused statement says nothing of the next.
template <class F>
void attempt(F&& f) {
  try {
    f();
  } catch (const tarn::runtime::RuntimeError&) {
  }
}

void walk(const Batch& batch, const StatementList& statements, int depth);

void walkOne(const Batch& batch, const Statement& s, int depth) {
  check(batch, s.range);
  if (s.id >= batch.statementCount) std::abort();
  auto expression = [&](const Expression& x) {
    check(batch, x.range);
    if (x.id >= batch.expressionCount) std::abort();
    // Every expression is parsed or holds its refusal.
    if (!x.tree && !x.failure) std::abort();
    attempt([&] { (void)rewriteExpression(x, schema); });
  };
  std::visit(
      [&](const auto& n) {
        using N = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<N, node::Query> || std::is_same_v<N, node::SelectAssign> ||
                      std::is_same_v<N, node::DataChange>) {
          attempt([&] { (void)rewriteStatement(s, schema); });
        } else if constexpr (std::is_same_v<N, node::If>) {
          expression(n.condition);
          if (n.then) walkOne(batch, *n.then, depth);
          if (n.otherwise) walkOne(batch, *n.otherwise, depth);
        } else if constexpr (std::is_same_v<N, node::Block>) {
          walk(batch, n.body, depth);
        } else if constexpr (std::is_same_v<N, node::CreateTable> ||
                             std::is_same_v<N, node::AddColumns>) {
          for (const Expression& x : n.defaults)
            if (x.present()) expression(x);
        } else if constexpr (std::is_same_v<N, node::CreateProcedure>) {
          // The body is a batch of its own, as the session parses it; one level is enough.
          for (const auto& p : n.params)
            if (p.defaultValue) expression(*p.defaultValue);
          if (depth == 0) {
            attempt([&] {
              auto body = parseBatch(n.body);
              walk(*body, body->statements, depth + 1);
            });
          }
        } else if constexpr (std::is_same_v<N, node::Exec>) {
          for (const auto& a : n.args)
            if (!a.isDefault) expression(a.value);
        } else if constexpr (std::is_same_v<N, node::SetRowcount> ||
                             std::is_same_v<N, node::SetVariable>) {
          expression(n.value);
        }
      },
      s.node);
}

void walk(const Batch& batch, const StatementList& statements, int depth) {
  for (const auto& s : statements) walkOne(batch, s, depth);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  attempt([&] {
    auto batch = parseBatch(text);
    if (batch->tokens.empty() || batch->tokens.back().kind != TokenKind::End) std::abort();
    walk(*batch, batch->statements, 0);
  });
  return 0;
}
