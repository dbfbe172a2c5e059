// Resolving expressions against a layout: slots for names, values for constants, the callee's form for calls.
#include <algorithm>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "runtime/builtins.h"
#include "runtime/resolved.h"
#include "runtime/resolved_internal.h"

namespace dravelin::runtime {
namespace {

using ir::Expr;

class Resolver {
 public:
  Resolver(ResolvedCode& code, ScopeLayout& layout) : code_(code), layout_(layout) {}

  // Fills node `index` from `expr`, `depth` levels below the expression resolution started from. Evaluation
  // refuses to go `kMaxEvalDepth` levels down, so nothing below that is resolved (which also bounds this
  // recursion on IR built elsewhere).
  void fill(uint32_t index, const Expr& expr, uint32_t depth) {
    code_.exprs[index].ir = &expr;
    // A name stays a name there: a field, an index or a call looks at its target's name without evaluating it.
    if (depth >= kMaxEvalDepth && !std::holds_alternative<Expr::Name>(expr.node)) {
      code_.exprs[index].op = ExprOp::TooDeep;
      return;
    }
    std::visit([&](const auto& node) { fill_node(index, node, depth + 1); }, expr.node);
  }

 private:
  ResolvedExpr& at(uint32_t index) { return code_.exprs[index]; }

  // Places the children in one run of nodes and fills them in order.
  template <class Each>
  void children(uint32_t index, uint32_t count, Each&& each) {
    const auto first = static_cast<uint32_t>(code_.exprs.size());
    code_.exprs.resize(code_.exprs.size() + count);
    at(index).first = first;
    at(index).count = count;
    each(first);
  }

  void children_of(uint32_t index, std::initializer_list<const Expr*> exprs, uint32_t depth) {
    children(index, static_cast<uint32_t>(exprs.size()), [&](uint32_t first) {
      for (const Expr* expr : exprs) fill(first++, *expr, depth);
    });
  }

  void constant(uint32_t index, Value value) {
    at(index).op = ExprOp::Constant;
    at(index).constant = std::move(value);
  }

  void fill_node(uint32_t index, const Expr::Number& node, uint32_t) { constant(index, Value::number(node.value)); }
  void fill_node(uint32_t index, const Expr::Bool& node, uint32_t) { constant(index, Value::boolean(node.value)); }
  void fill_node(uint32_t index, const Expr::None&, uint32_t) { constant(index, Value::none()); }
  void fill_node(uint32_t index, const Expr::Text& text, uint32_t depth) {
    at(index).op = ExprOp::Text;
    uint32_t count = 0;
    for (const ir::TextPart& part : text.parts) count += std::holds_alternative<ir::TextPart::Interpolation>(part.node);
    children(index, count, [&](uint32_t first) {
      for (const ir::TextPart& part : text.parts) {
        if (const auto* piece = std::get_if<ir::TextPart::Interpolation>(&part.node)) fill(first++, piece->expr, depth);
      }
    });
  }
  void fill_node(uint32_t index, const Expr::Name& name, uint32_t) {
    at(index).op = ExprOp::Name;
    at(index).slot = layout_slot(layout_, name.name);
  }
  void fill_node(uint32_t index, const Expr::List& list, uint32_t depth) {
    at(index).op = ExprOp::List;
    children(index, static_cast<uint32_t>(list.items.size()), [&](uint32_t first) {
      for (const Expr& item : list.items) fill(first++, item, depth);
    });
  }
  void fill_node(uint32_t index, const Expr::Record& record, uint32_t depth) {
    at(index).op = ExprOp::Record;
    children(index, static_cast<uint32_t>(record.fields.size()), [&](uint32_t first) {
      for (const ir::RecordField& field : record.fields) fill(first++, field.value, depth);
    });
  }
  void fill_node(uint32_t index, const Expr::Field& field, uint32_t depth) {
    at(index).op = ExprOp::Field;
    children_of(index, {&*field.target}, depth);
  }
  void fill_node(uint32_t index, const Expr::Index& node, uint32_t depth) {
    at(index).op = ExprOp::Index;
    children_of(index, {&*node.target, &*node.index}, depth);
  }
  void fill_node(uint32_t index, const Expr::Call& call, uint32_t depth) {
    at(index).op = ExprOp::Call;
    const auto* name = std::get_if<Expr::Name>(&call.callee->node);
    const auto* verb = std::get_if<Expr::Field>(&call.callee->node);
    // A built-in wins over a def or variable of the same name: its place in the table is found here, once.
    const uint32_t builtin = name != nullptr ? builtin_index(name->name) : kNoBuiltin;
    uint8_t form = builtin != kNoBuiltin ? kCallBuiltin
                   : name != nullptr     ? kCallUnit
                   : verb != nullptr     ? kCallVerb
                                         : kCallOther;
    if (verb != nullptr && verb->name == "wait") form |= kCallWaits;
    if (form == kCallBuiltin && call.args.size() <= kInlineBuiltinArguments &&
        std::none_of(call.args.begin(), call.args.end(), [](const ir::Arg& arg) { return arg.name.has_value(); })) {
      form |= kCallInline;
    }
    if ((form & kCallForm) == kCallBuiltin) at(index).slot = builtin;
    if (form == kCallUnit) {
      at(index).slot = static_cast<uint32_t>(code_.call_sites.size());
      code_.call_sites.emplace_back();
      if (call.args.size() <= kHeldUnitArguments &&
          std::none_of(call.args.begin(), call.args.end(), [](const ir::Arg& arg) { return arg.name.has_value(); })) {
        form |= kCallHeld;
      }
    }
    at(index).detail = form;
    const auto args = static_cast<uint32_t>(call.args.size());
    // A verb's target is evaluated after the arguments: it comes last.
    children(index, args + (verb != nullptr ? 1 : 0), [&](uint32_t first) {
      for (const ir::Arg& arg : call.args) fill(first++, arg.value, depth);
      // The callee is not evaluated as an expression of its own: its target stands level with the arguments.
      if (verb != nullptr) fill(first, *verb->target, depth);
    });
  }
  void fill_node(uint32_t index, const Expr::Unary& unary, uint32_t depth) {
    at(index).op = ExprOp::Unary;
    at(index).detail = static_cast<uint8_t>(unary.op);
    children_of(index, {&*unary.operand}, depth);
  }
  void fill_node(uint32_t index, const Expr::Binary& binary, uint32_t depth) {
    at(index).op = ExprOp::Binary;
    at(index).detail = static_cast<uint8_t>(binary.op);
    children_of(index, {&*binary.left, &*binary.right}, depth);
    const uint32_t left = arithmetic_height(at(index).first);
    const uint32_t right = arithmetic_height(at(index).first + 1);
    if (left != 0 && right != 0 && is_arithmetic(binary.op)) {
      at(index).op = ExprOp::Arithmetic;
      at(index).names = 1 + std::max(left, right);
    }
  }
  static bool is_arithmetic(syntax::BinaryOp op) {
    using syntax::BinaryOp;
    return op == BinaryOp::Add || op == BinaryOp::Sub || op == BinaryOp::Mul || op == BinaryOp::Div ||
           op == BinaryOp::Rem;
  }
  // The height of an arithmetic tree rooted at the node, 0 for a node that cannot be in one. A numeric constant or
  // a name counts 1; a field of a name, or an element of a name by a constant or a name, 2.
  uint32_t arithmetic_height(uint32_t index) {
    const ResolvedExpr& node = at(index);
    if (node.op == ExprOp::Name || (node.op == ExprOp::Constant && node.constant.is_numeric())) return 1;
    if (node.op == ExprOp::Field) return at(node.first).op == ExprOp::Name ? 2 : 0;
    if (node.op == ExprOp::Index) {
      const ExprOp key = at(node.first + 1).op;
      return at(node.first).op == ExprOp::Name && (key == ExprOp::Name || key == ExprOp::Constant) ? 2 : 0;
    }
    return node.op == ExprOp::Arithmetic ? node.names : 0;
  }
  void fill_node(uint32_t index, const Expr::Is& is, uint32_t depth) {
    at(index).op = ExprOp::Is;
    children_of(index, {&*is.target}, depth);
  }
  void fill_node(uint32_t index, const Expr::Comprehension& comprehension, uint32_t depth) {
    at(index).op = ExprOp::Comprehension;
    at(index).names = resolve_names(code_, comprehension.names, layout_);
    if (comprehension.test) {
      children_of(index, {&*comprehension.iterable, &*comprehension.expr, &**comprehension.test}, depth);
    } else {
      children_of(index, {&*comprehension.iterable, &*comprehension.expr}, depth);
    }
  }
  void fill_node(uint32_t index, const Expr::Focus& focus, uint32_t depth) {
    at(index).op = ExprOp::Focus;
    children_of(index, {&*focus.text, &*focus.on}, depth);
  }
  void fill_node(uint32_t index, const Expr::Trail&, uint32_t) { at(index).op = ExprOp::Trail; }
  void fill_node(uint32_t index, const Expr::Judge&, uint32_t) { at(index).op = ExprOp::Judge; }
  void fill_node(uint32_t index, const Expr::Log& log, uint32_t depth) {
    at(index).op = ExprOp::Log;
    children(index, static_cast<uint32_t>(1 + log.fields.size()), [&](uint32_t first) {
      fill(first++, *log.value, depth);
      for (const ir::RecordField& field : log.fields) fill(first++, field.value, depth);
    });
  }

  ResolvedCode& code_;
  ScopeLayout& layout_;
};

}  // namespace

uint32_t resolve_expr(ResolvedCode& code, const ir::Expr& expr, ScopeLayout& layout) {
  const auto index = static_cast<uint32_t>(code.exprs.size());
  code.exprs.emplace_back();
  Resolver(code, layout).fill(index, expr, 0);
  return index;
}

uint32_t resolve_names(ResolvedCode& code, const std::vector<std::string>& names, ScopeLayout& layout) {
  const auto first = static_cast<uint32_t>(code.slots.size());
  for (const std::string& name : names) code.slots.push_back(layout_slot(layout, name));
  return first;
}

}  // namespace dravelin::runtime
