// `name = name + a + ... + z`, `name = "{name}..."`, and the same for a field `r.f` in place of `name`, with the
// variable's (or the field's) list or text extended where it stands.
//
// Evaluated as written, the left operand is read first and held while the right one runs, so the join always
// found the list shared and copied it: building a list an item at a time cost the square of its length. Here the
// right operands are evaluated first, with the variable left in its slot, and the left one is read after them. No
// program can tell the two orders apart: reading a bound variable, or a field its records hold, neither fails nor
// has an effect; nothing an expression evaluates can assign a variable of this body (a call runs in scopes of its
// own, a comprehension's names go with its frames); and a right operand that reads the variable sees it as it
// would have. Each join of a chain is judged (the kinds, the bound) where `+` would judge it, before the next
// operand runs; the operands are joined to one another, and the left side is extended with them once. When an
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
#include "runtime/resolved_internal.h"
#include "runtime/value_bounds.h"

namespace dravelin::runtime {
namespace {

using ir::Expr;

// Whether `expr` is `root.<path>` as written: fields of fields of the name.
bool reads_path(const Expr& expr, const std::string& root, const std::vector<std::string>& path) {
  const Expr* at = &expr;
  for (size_t i = path.size(); i-- > 0;) {
    const auto* field = std::get_if<Expr::Field>(&at->node);
    if (field == nullptr || field->name != path[i]) return false;
    at = &*field->target;
  }
  const auto* name = std::get_if<Expr::Name>(&at->node);
  return name != nullptr && name->name == root;
}

// The field at the end of `path` in the records below `root`; nullptr when a step is not a field of a record, where
// reading it could fail or call a verb.
const Value* field_at(const Value& root, const std::vector<std::string>& path) {
  const Value* at = &root;
  for (const std::string& key : path) {
    const Record* fields = at->if_record();
    if (fields == nullptr) return nullptr;
    // Not `find_field`: a second caller of that search in this unit keeps it out of line in the arithmetic's.
    const auto found = fields->lower_bound(key);
    if (found == fields->end() || found->first != key) return nullptr;
    at = &found->second;
  }
  return at;
}

// What `+` says of a list or text joined with a value of another kind: it refuses every such pair, naming their
// kinds.
RuntimeError refused_join(const Value& left, const Value& right, const syntax::Span& span) {
  ValueResult joined = apply_binary(syntax::BinaryOp::Add, left, right, span);
  assert(!joined.ok());
  return std::move(joined).error();
}

// The joins of `<left> + e1 + ... + en` as written: how many `+` stand on the left spine of the resolved `value`
// above the left side.
size_t chain_links(const ResolvedCode& code, uint32_t value) {
  size_t links = 0;
  for (const ResolvedExpr* at = &code.exprs[value];; at = &code.exprs[at->first]) {
    const auto* binary = std::get_if<Expr::Binary>(&at->ir->node);
    if (binary == nullptr || binary->op != syntax::BinaryOp::Add ||
        !(at->op == ExprOp::Binary || at->op == ExprOp::Arithmetic)) {
      return links;
    }
    ++links;
  }
}

// The `+` of the chain whose top is `value`, `k` links above the innermost one.
const ResolvedExpr& chain_link(const ResolvedCode& code, uint32_t value, size_t links, size_t k) {
  uint32_t at = value;
  for (size_t i = links - 1; i > k; --i) at = code.exprs[at].first;
  return code.exprs[at];
}

// What the joins so far have made of the left side: its kind, and its measure (a list's `value_size`, a text's
// length).
struct Joined {
  ValueKind kind;
  size_t bytes;
  bool empty;
};

Joined joined_of(const Value& left) {
  if (left.is_list()) return {ValueKind::List, value_size(left), std::as_const(left).as_list().empty()};
  return {ValueKind::Text, left.as_text().size(), left.as_text().empty()};
}

// The right operands of the chain `<left> + e1 + ... + en` whose top is `value`, evaluated as `+` evaluates them
// (innermost first, each at its depth), and each join judged as `+` judges it before the next operand runs: of
// the same kind as the left side, and within the bound. Returns them joined, ready to extend the left side with.
// `left` describes the left side, read before any operand runs: the operands may move it.
Result<Value, RuntimeError> join_operands(EvalContext& context, const ResolvedCode& code, uint32_t value,
                                          size_t links, Joined left, Scopes& scopes) {
  const uint32_t depth = context.depth;
  Value operands;
  for (size_t k = 0; k < links; ++k) {
    const ResolvedExpr& plus = chain_link(code, value, links, k);
    const syntax::Span& span = std::get<Expr::Binary>(plus.ir->node).span;
    context.depth = depth + static_cast<uint32_t>(links - k);
    ValueResult right = eval_resolved(context, code, plus.first + 1, scopes);
    context.depth = depth;
    if (!right.ok()) return err(std::move(right).error());
    if (right->kind() != left.kind) {
      // The joins so far are of the left side's kind, which is all the refusal names of them.
      return err(refused_join(left.kind == ValueKind::List ? Value::list({}) : Value::text(""), *right, span));
    }
    if (left.kind == ValueKind::List) {
      const bool empty = std::as_const(*right).as_list().empty();
      left.bytes = left.bytes + value_size(*right) - 2 + (!left.empty && !empty ? 1 : 0);
      left.empty = left.empty && empty;
      if (left.bytes > kMaxValueBytes) return err(with_span_if_missing(size_error(), span));
    } else {
      left.bytes += right->as_text().size();
      left.empty = left.empty && right->as_text().empty();
      if (!text_fits(left.bytes)) return err(with_span_if_missing(size_error(), span));
    }
    if (k == 0) {
      operands = std::move(*right);
    } else {
      // Shorter than the whole join, which fits.
      auto joined = left.kind == ValueKind::List ? append_to_list(operands, *right)
                                                 : append_to_text(operands, std::as_const(*right).as_text());
      if (!joined.ok()) return err(with_span_if_missing(std::move(joined).error(), span));
    }
  }
  return operands;
}

// The right operand of the single `+` at `node`, as evaluation counts it: the `+`, then the operand one level down.
ValueResult eval_right_operand(EvalContext& context, const ResolvedCode& code, const ResolvedExpr& node,
                               Scopes& scopes) {
  ++context.depth;
  ValueResult right = eval_resolved(context, code, node.first + 1, scopes);
  --context.depth;
  return right;
}

// `held = held + right` for a list or text `held`: in place, copied first only when shared.
Result<Unit, RuntimeError> join_into(Value& held, const Value& right, const syntax::Span& span) {
  if (held.kind() != right.kind()) return err(refused_join(held, right, span));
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

// Whether `value` extends what `root.<path>` reads (the variable itself for an empty path): a chain of `+` on it,
// or a text that starts with it and goes on.
bool extends(const ir::Expr& value, const std::string& root, const std::vector<std::string>& path) {
  if (const auto* text = std::get_if<Expr::Text>(&value.node)) {
    if (text->parts.size() < 2) return false;
    const auto* first = std::get_if<ir::TextPart::Interpolation>(&text->parts[0].node);
    return first != nullptr && reads_path(first->expr, root, path);
  }
  for (const Expr* at = &value;;) {
    const auto* binary = std::get_if<Expr::Binary>(&at->node);
    if (binary == nullptr || binary->op != syntax::BinaryOp::Add) return false;
    if (reads_path(*binary->left, root, path)) return true;
    at = &*binary->left;
  }
}

}  // namespace

bool may_append_in_place(const ir::Expr& value, const std::string& root) { return extends(value, root, {}); }

std::optional<Result<Unit, RuntimeError>> assign_appended(EvalContext& context, const ResolvedCode& code,
                                                          uint32_t value, uint32_t slot, Scopes& scopes) {
  const Value* held_now = scopes.variable_at(slot);
  if (held_now == nullptr) return std::nullopt;
  const ResolvedExpr& node = code.exprs[value];
  if (node.op == ExprOp::Text) {
    // The usual path reports a depth too great itself. Any other kind is written in its text form: the text is a
    // new one.
    if (context.depth + 2 >= kMaxEvalDepth || !held_now->is_text()) return std::nullopt;
    return assign_interpolated(context, code, value, slot, scopes, held_now->as_text().size());
  }
  if (!(held_now->is_list() || held_now->is_text())) return std::nullopt;
  const size_t links = chain_links(code, value);
  if (links == 0 || context.depth + links + 1 >= kMaxEvalDepth) return std::nullopt;
  const syntax::Span& span = std::get<Expr::Binary>(node.ir->node).span;
  if (links == 1) {
    // The most common of all, `xs = xs + [x]`, without a chain's reckoning: the join judges itself.
    ValueResult right = eval_right_operand(context, code, node, scopes);
    if (!right.ok()) return err(std::move(right).error());
    // Looked up again: the slot vector may have grown while the right operand ran.
    Value* held = scopes.variable_at(slot);
    assert(held != nullptr);
    return join_into(*held, *right, span);
  }

  auto operands = join_operands(context, code, value, links, joined_of(*held_now), scopes);
  if (!operands.ok()) return err(std::move(operands).error());
  // Looked up again: the slot vector may have grown while the operands ran.
  Value* held = scopes.variable_at(slot);
  assert(held != nullptr && held->kind() == operands->kind());
  auto joined = held->is_list() ? append_to_list(*held, *operands)
                                : append_to_text(*held, std::as_const(*operands).as_text());
  if (!joined.ok()) return err(with_span_if_missing(std::move(joined).error(), span));
  return Unit{};
}

bool may_append_at_path(const ir::Expr& value, const std::string& root, const std::vector<std::string>& path) {
  return !path.empty() && extends(value, root, path);
}

std::optional<Result<Unit, RuntimeError>> assign_appended_at_path(EvalContext& context, const ResolvedCode& code,
                                                                  uint32_t value, uint32_t slot,
                                                                  const std::vector<std::string>& path,
                                                                  Scopes& scopes) {
  Value* root_now = scopes.variable_at(slot);
  if (root_now == nullptr) return std::nullopt;
  const ResolvedExpr& node = code.exprs[value];
  if (node.op == ExprOp::Text) {
    // The usual path reads the first part a level further down for every field of the path.
    if (context.depth + path.size() + 3 >= kMaxEvalDepth) return std::nullopt;
    const Value* field_now = field_at(*root_now, path);
    if (field_now == nullptr || !field_now->is_text()) return std::nullopt;
    ++context.depth;  // as evaluation counts the text
    ValueResult rest = eval_text_after_first(context, code, value, scopes, field_now->as_text().size());
    --context.depth;
    if (!rest.ok()) return err(std::move(rest).error());
    Value* root = scopes.variable_at(slot);
    assert(root != nullptr && field_at(*root, path) != nullptr);
    return append_at_path(*root, path, *rest, std::get<Expr::Text>(node.ir->node).span);
  }
  const size_t links = chain_links(code, value);
  // The usual path reads the left operand a level further down for every field of the path.
  if (links == 0 || context.depth + links + path.size() + 2 >= kMaxEvalDepth) return std::nullopt;
  // Most such fields count: a sum of numbers is set as the usual path sets it, without a result of its own.
  double number = 0;
  if (eval_arithmetic(context, code, value, scopes, number)) {
    return set_field_at_path(*root_now, path, Value::number(number));
  }
  const Value* field_now = field_at(*root_now, path);
  if (field_now == nullptr || !(field_now->is_list() || field_now->is_text())) return std::nullopt;

  const syntax::Span& span = std::get<Expr::Binary>(node.ir->node).span;
  if (links == 1) {
    // `r.f = r.f + e`, without a chain's reckoning: the extension judges the join itself.
    ValueResult right = eval_right_operand(context, code, node, scopes);
    if (!right.ok()) return err(std::move(right).error());
    Value* root = scopes.variable_at(slot);
    assert(root != nullptr && field_at(*root, path) != nullptr);
    const Value& field = *field_at(*root, path);
    if (field.kind() != right->kind()) return err(refused_join(field, *right, span));
    return append_at_path(*root, path, *right, span);
  }

  auto operands = join_operands(context, code, value, links, joined_of(*field_now), scopes);
  if (!operands.ok()) return err(std::move(operands).error());
  Value* root = scopes.variable_at(slot);
  assert(root != nullptr && field_at(*root, path) != nullptr);
  return append_at_path(*root, path, *operands, span);
}

}  // namespace dravelin::runtime
