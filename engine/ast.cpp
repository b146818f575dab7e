/*
 * Destroys an expression tree with an explicit stack instead of recursion, so deep nesting cannot
 * exhaust the call stack.
 */
#include "engine/ast.h"

namespace tarn::ado::embedded {

Expr::Expr() = default;

Expr::~Expr() {
  std::vector<ExprPtr> pending;
  for (auto& kid : kids) pending.push_back(std::move(kid));
  kids.clear();
  while (!pending.empty()) {
    ExprPtr node = std::move(pending.back());
    pending.pop_back();
    for (auto& kid : node->kids) pending.push_back(std::move(kid));
    node->kids.clear();
  }
}

}  // namespace tarn::ado::embedded
