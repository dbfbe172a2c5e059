// `name = name + right` and `name = "{name}..."`, with the variable's list or text extended where it stands.
//
// Evaluated as written, the left operand is read first and held while the right one runs, so the join always
// found the list shared and copied it: building a list an item at a time cost the square of its length. Here the
// right operand is evaluated first, with the variable left in its slot, and the left one is read after it. No
// program can tell the two orders apart: reading a bound variable neither fails nor has an effect; nothing an
// expression evaluates can assign a variable of this body (a call runs in scopes of its own, a comprehension's
// names go with its frames); and a right operand that reads the variable sees it as it would have. When the right
// operand keeps a share of the variable (`xs + [xs]`), the join finds the list shared and copies it, as it always
// did.
#include <cassert>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "runtime/eval.h"
#include "runtime/operators.h"
#include "runtime/resolved.h"
#include "runtime/value_bounds.h"

namespace dravelin::runtime {
namespace {

using ir::Expr;

// `held = held + right` for a list or text `held`: in place, copied first only when shared.
Result<Unit, RuntimeError> join_into(Value& held, const Value& right, const syntax::Span& span) {
  if (held.kind() != right.kind()) {
    // `+` refuses a list or text with anything else.
    ValueResult joined = apply_binary(syntax::BinaryOp::Add, held, right, span);
    if (!joined.ok()) return err(std::move(joined).error());
    held = std::move(*joined);
    return Unit{};
  }
  auto joined = held.is_list() ? append_to_list(held, right) : append_to_text(held, right.as_text());
  if (!joined.ok()) return err(with_span_if_missing(std::move(joined).error(), span));
  return Unit{};
}

// `name = "{name}..."` for a variable holding a text: the other parts written after it.
Result<Unit, RuntimeError> assign_interpolated(EvalContext& context, const ResolvedCode& code, uint32_t value,
                                               uint32_t slot, Scopes& scopes, size_t before) {
  ++context.depth;  // as evaluation counts the text
  ValueResult rest = eval_text_after_first(context, code, value, scopes, before);
  --context.depth;
  if (!rest.ok()) return err(std::move(rest).error());
  Value* held = scopes.variable_at(slot);
  assert(held != nullptr && held->is_text());
  // Within the bound: the parts were measured against it with the variable's text in front of them.
  return append_to_text(*held, std::as_const(*rest).as_text());
}

}  // namespace

bool may_append_in_place(const ir::Expr& value, const std::string& root) {
  if (const auto* binary = std::get_if<Expr::Binary>(&value.node)) {
    const auto* left = std::get_if<Expr::Name>(&binary->left->node);
    return binary->op == syntax::BinaryOp::Add && left != nullptr && left->name == root;
  }
  if (const auto* text = std::get_if<Expr::Text>(&value.node)) {
    if (text->parts.size() < 2) return false;
    const auto* first = std::get_if<ir::TextPart::Interpolation>(&text->parts[0].node);
    const auto* name = first != nullptr ? std::get_if<Expr::Name>(&first->expr.node) : nullptr;
    return name != nullptr && name->name == root;
  }
  return false;
}

std::optional<Result<Unit, RuntimeError>> assign_appended(EvalContext& context, const ResolvedCode& code,
                                                          uint32_t value, uint32_t slot, Scopes& scopes) {
  // The usual path reports a depth too great itself.
  if (context.depth + 2 >= kMaxEvalDepth) return std::nullopt;
  const Value* held_now = scopes.variable_at(slot);
  if (held_now == nullptr) return std::nullopt;
  const ResolvedExpr& node = code.exprs[value];
  if (node.op == ExprOp::Text) {
    // Any other kind is written in its text form: the text is a new one.
    if (!held_now->is_text()) return std::nullopt;
    return assign_interpolated(context, code, value, slot, scopes, held_now->as_text().size());
  }
  if (!(held_now->is_list() || held_now->is_text())) return std::nullopt;

  // As evaluation counts them: the `+`, then its right operand one level down.
  ++context.depth;
  ValueResult right = eval_resolved(context, code, node.first + 1, scopes);
  --context.depth;
  if (!right.ok()) return err(std::move(right).error());
  // Looked up again: the slot vector may have grown while the right operand ran.
  Value* held = scopes.variable_at(slot);
  assert(held != nullptr);
  return join_into(*held, *right, std::get<Expr::Binary>(node.ir->node).span);
}

}  // namespace dravelin::runtime
