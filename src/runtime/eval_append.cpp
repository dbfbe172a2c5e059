// `name = name + right` with the variable's list or text extended in place.
//
// While `+` runs the variable would still hold the list, so the join always copied it: building a list an item at
// a time cost the square of its length. Here the value is moved out of its slot first, which is sound only when
// evaluating `right` cannot see the variable; that is decided from `right` alone, conservatively.
#include <string>
#include <utility>

#include "runtime/builtins.h"
#include "runtime/eval.h"
#include "runtime/operators.h"
#include "runtime/resolved.h"
#include "runtime/value_bounds.h"

namespace dravelin::runtime {
namespace {

using ir::Expr;

// Deeper right operands are simply evaluated the usual way.
constexpr int kMaxCheckDepth = 32;

class RightOperandCheck {
 public:
  explicit RightOperandCheck(const std::string& variable) : variable_(variable) {}

  // Whether evaluating `expr` reads nothing but values: never the variable, never the scopes as a whole (a
  // judgment), never the host (a call of a unit, a verb, `focus`, `trail`, `log`, `now`, `random`), any of which
  // might see the variable while it is out of its slot.
  bool blind(const Expr& expr, int depth) {
    if (depth > kMaxCheckDepth) return false;
    return std::visit([&](const auto& node) { return blind_node(node, depth + 1); }, expr.node);
  }

 private:
  bool blind_node(const Expr::Number&, int) { return true; }
  bool blind_node(const Expr::Bool&, int) { return true; }
  bool blind_node(const Expr::None&, int) { return true; }
  bool blind_node(const Expr::Text& text, int depth) {
    for (const ir::TextPart& part : text.parts) {
      const auto* piece = std::get_if<ir::TextPart::Interpolation>(&part.node);
      if (piece != nullptr && !blind(piece->expr, depth)) return false;
    }
    return true;
  }
  bool blind_node(const Expr::Name& name, int) { return name.name != variable_; }
  bool blind_node(const Expr::List& list, int depth) {
    for (const Expr& item : list.items) {
      if (!blind(item, depth)) return false;
    }
    return true;
  }
  bool blind_node(const Expr::Record& record, int depth) {
    for (const ir::RecordField& field : record.fields) {
      if (!blind(field.value, depth)) return false;
    }
    return true;
  }
  // A field of a handle that the handle lacks is a verb call, and a capability's bare name with a field is one:
  // what a field reads is known only when it runs.
  bool blind_node(const Expr::Field&, int) { return false; }
  bool blind_node(const Expr::Index& index, int depth) {
    return blind(*index.target, depth) && blind(*index.index, depth);
  }
  bool blind_node(const Expr::Call& call, int depth) {
    const auto* name = std::get_if<Expr::Name>(&call.callee->node);
    if (name == nullptr || !is_builtin(name->name) || name->name == "now" || name->name == "random") return false;
    for (const ir::Arg& arg : call.args) {
      if (!blind(arg.value, depth)) return false;
    }
    return true;
  }
  bool blind_node(const Expr::Unary& unary, int depth) { return blind(*unary.operand, depth); }
  bool blind_node(const Expr::Binary& binary, int depth) {
    return blind(*binary.left, depth) && blind(*binary.right, depth);
  }
  bool blind_node(const Expr::Is& is, int depth) { return blind(*is.target, depth); }
  bool blind_node(const Expr::Comprehension& comprehension, int depth) {
    for (const std::string& name : comprehension.names) {
      if (name == variable_) return false;
    }
    return blind(*comprehension.iterable, depth) && (!comprehension.test || blind(**comprehension.test, depth)) &&
           blind(*comprehension.expr, depth);
  }
  bool blind_node(const Expr::Focus&, int) { return false; }
  bool blind_node(const Expr::Trail&, int) { return false; }
  bool blind_node(const Expr::Judge&, int) { return false; }
  bool blind_node(const Expr::Log&, int) { return false; }

  const std::string& variable_;
};

// Holds the variable's value while it is out of its slot, and puts it back on every way out that does not
// store a new one, an exception included.
class TakenValue {
 public:
  TakenValue(Scopes& scopes, uint32_t slot, Value& value) : scopes_(scopes), slot_(slot), value_(std::move(value)) {}
  ~TakenValue() {
    if (!stored_) store();
  }
  TakenValue(const TakenValue&) = delete;
  TakenValue& operator=(const TakenValue&) = delete;

  Value& value() { return value_; }
  // Looked up again: the slot vector may have grown while the right operand ran.
  void store() {
    stored_ = true;
    if (Value* slot = scopes_.variable_at(slot_)) *slot = std::move(value_);
  }

 private:
  Scopes& scopes_;
  uint32_t slot_;
  Value value_;
  bool stored_ = false;
};

}  // namespace

bool may_append_in_place(const ir::Expr& value, const std::string& root) {
  const auto* binary = std::get_if<Expr::Binary>(&value.node);
  if (binary == nullptr || binary->op != syntax::BinaryOp::Add) return false;
  const auto* left = std::get_if<Expr::Name>(&binary->left->node);
  return left != nullptr && left->name == root && RightOperandCheck(root).blind(*binary->right, 0);
}

std::optional<Result<Unit, RuntimeError>> assign_appended(EvalContext& context, const ResolvedCode& code,
                                                          uint32_t value, uint32_t slot, Scopes& scopes) {
  // The usual path reports a depth too great itself.
  if (context.depth + 2 >= kMaxEvalDepth) return std::nullopt;
  Value* held_now = scopes.variable_at(slot);
  if (held_now == nullptr || !(held_now->is_list() || held_now->is_text())) return std::nullopt;
  const ResolvedExpr& sum = code.exprs[value];
  const syntax::Span& span = std::get<Expr::Binary>(sum.ir->node).span;

  // As evaluation counts them: the `+`, then its right operand one level down (the left one, a name, has been
  // read and returned).
  TakenValue taken(scopes, slot, *held_now);
  ++context.depth;
  ValueResult right = eval_resolved(context, code, sum.first + 1, scopes);
  --context.depth;
  if (!right.ok()) return err(std::move(right).error());
  Value& held = taken.value();
  if (held.kind() == right->kind() && !held.shared()) {
    auto joined = held.is_list() ? append_to_list(held, *right) : append_to_text(held, std::as_const(*right).as_text());
    if (!joined.ok()) return err(with_span_if_missing(std::move(joined).error(), span));
    taken.store();
    return Unit{};
  }
  ValueResult joined = apply_binary(syntax::BinaryOp::Add, held, *right, span);
  if (!joined.ok()) return err(std::move(joined).error());
  held = std::move(*joined);
  taken.store();
  return Unit{};
}

}  // namespace dravelin::runtime
