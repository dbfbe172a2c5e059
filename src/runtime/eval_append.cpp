// `name = name + right`, `name = "{name}..."` and `r.a = r.a + right`, with the variable's (or the field's) list
// or text extended where it stands.
//
// Evaluated as written, the left operand is read first and held while the right one runs, so the join always
// found the list shared and copied it: building a list an item at a time cost the square of its length. Here the
// right operand is evaluated first, with the variable left in its slot, and the left one is read after it. No
// program can tell the two orders apart: reading a bound variable, or a field its records hold, neither fails nor
// has an effect; nothing an expression evaluates can assign a variable of this body (a call runs in scopes of its
// own, a comprehension's names go with its frames); and a right operand that reads the variable sees it as it
// would have. When the right operand keeps a share of the variable (`xs + [xs]`), the join finds the list shared
// and copies it, as it always did.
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

bool may_append_at_path(const ir::Expr& value, const std::string& root, const std::vector<std::string>& path) {
  const auto* binary = std::get_if<Expr::Binary>(&value.node);
  return binary != nullptr && binary->op == syntax::BinaryOp::Add && !path.empty() &&
         reads_path(*binary->left, root, path);
}

std::optional<Result<Unit, RuntimeError>> assign_appended_at_path(EvalContext& context, const ResolvedCode& code,
                                                                  uint32_t value, uint32_t slot,
                                                                  const std::vector<std::string>& path,
                                                                  Scopes& scopes) {
  // The usual path reads the left operand a level further down for every field of the path.
  if (context.depth + path.size() + 3 >= kMaxEvalDepth) return std::nullopt;
  Value* root_now = scopes.variable_at(slot);
  if (root_now == nullptr) return std::nullopt;
  // Most such fields count: a sum of numbers is set as the usual path sets it, without a result of its own.
  double number = 0;
  if (eval_arithmetic(context, code, value, scopes, number)) {
    return set_field_at_path(*root_now, path, Value::number(number));
  }
  const Value* field_now = field_at(*root_now, path);
  if (field_now == nullptr || !(field_now->is_list() || field_now->is_text())) return std::nullopt;

  const ResolvedExpr& node = code.exprs[value];
  const syntax::Span& span = std::get<Expr::Binary>(node.ir->node).span;
  ++context.depth;
  ValueResult right = eval_resolved(context, code, node.first + 1, scopes);
  --context.depth;
  if (!right.ok()) return err(std::move(right).error());
  Value* root = scopes.variable_at(slot);
  assert(root != nullptr && field_at(*root, path) != nullptr);
  const Value& field = *field_at(*root, path);
  if (field.kind() != right->kind()) {
    ValueResult joined = apply_binary(syntax::BinaryOp::Add, field, *right, span);
    if (!joined.ok()) return err(std::move(joined).error());
    return set_field_at_path(*root, path, std::move(*joined));
  }
  return append_at_path(*root, path, *right, span);
}

}  // namespace dravelin::runtime
