#include "runtime/eval.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/native_stack.h"
#include "runtime/operators.h"
#include "runtime/resolved.h"
#include "runtime/resolved_internal.h"
#include "runtime/value_bounds.h"
#include "runtime/value_json.h"

namespace dravelin::runtime {
namespace {

using ir::Expr;

RuntimeError type_error(std::string message, const syntax::Span& span = {}) {
  return make_runtime_error(RuntimeErrorCode::TypeError, std::move(message), false, span);
}

const syntax::Span& span_of(const Expr& expr) {
  return std::visit(
      [](const auto& node) -> const syntax::Span& {
        if constexpr (std::is_same_v<std::decay_t<decltype(node)>, Expr::Judge>) {
          return node.judge->span;
        } else {
          return node.span;
        }
      },
      expr.node);
}

Record probability_record(const ProbabilityMap& probabilities) {
  Record out;
  for (const auto& [label, p] : probabilities) out.emplace_hint(out.end(), label, Value::prob(p));
  return out;
}

RuntimeError no_field(std::string_view kind, std::string_view name) {
  return type_error(std::string(kind) + " has no field `" + std::string(name) + "`");
}

// The same failure, with `span` when it has none of its own.
[[gnu::noinline]] ValueResult fail_with_span(ValueResult failed, const syntax::Span& span) {
  return err(with_span_if_missing(std::move(failed).error(), span));
}

// Each variant is evaluated in a function of its own, and the functions on the recursive path hand the work after
// their sub-expressions (messages, field reads, host calls) to out-of-line helpers: only the variant being
// evaluated pays for its locals, and deep expressions stay cheap in stack.

[[gnu::noinline]] RuntimeError bound_error(RuntimeError error, const syntax::Span& span) {
  error.span = span;
  return error;
}

// Each kind is evaluated in a function of its own over the resolved node; the IR node gives spans, names and
// messages.

using Code = ResolvedCode;
using Node = ResolvedExpr;

ValueResult eval_node(EvalContext& context, const Code& code, uint32_t index, Scopes& scopes);

// The value of a child that is a constant or a bound name, read where it is without evaluating it; nullptr for
// any other child. Only while the child would pass the depth check (`context.depth < kMaxEvalDepth`), which is all
// that evaluating such a child could do besides.
[[gnu::always_inline]] inline const Value* leaf(const Code& code, uint32_t index, const Scopes& scopes) {
  const Node& node = code.exprs[index];
  if (node.op == ExprOp::Constant) return &node.constant;
  if (node.op == ExprOp::Name) return scopes.lookup_at(node.slot);
  return nullptr;
}

// The element of a list at a whole number in range, the common index, found with the fewest tests; nullptr for
// every other case, which `index_value` answers (with its messages).
[[gnu::always_inline]] inline const Value* list_element_at(const Value& target, const Value& key) {
  if (!target.is_list() || !key.is_number()) return nullptr;
  const List& items = target.as_list();
  const double at = key.as_number();
  // NaN fails the first test; any number that passes both is within the range of `size_t`.
  if (!(at >= 0) || !(at < static_cast<double>(items.size()))) return nullptr;
  const auto whole = static_cast<size_t>(at);
  return static_cast<double>(whole) == at ? &items[whole] : nullptr;
}

// An arithmetic tree computed on doubles, as `binary_node` would compute it level by level when every name holds
// a number or prob (the tree reads nothing else and has no effects, so giving up half way changes nothing).
// False when a name is unbound or holds another kind.
bool arithmetic(const Code& code, const Node& node, const Scopes& scopes, double& out);

// A field of a variable's record, or an element of a variable's list at a whole number in range, read in place;
// nullptr for anything else, which the general path then reads (or fails on) itself.
const Value* arithmetic_element(const Code& code, const Node& node, const Scopes& scopes) {
  const Value* target = scopes.lookup_at(code.exprs[node.first].slot);
  if (target == nullptr) return nullptr;
  if (node.op == ExprOp::Field) {
    const Record* record = target->if_record();
    if (record == nullptr) return nullptr;
    auto field = find_field(*record, std::get<Expr::Field>(node.ir->node).name);
    return field == record->end() ? nullptr : &field->second;
  }
  const Node& key_node = code.exprs[node.first + 1];
  const Value* key = key_node.op == ExprOp::Constant ? &key_node.constant : scopes.lookup_at(key_node.slot);
  return key == nullptr ? nullptr : list_element_at(*target, *key);
}

// One operand of an arithmetic tree: a constant in line, a variable, field or element read where it is, a subtree
// computed; false as for `arithmetic`.
[[gnu::always_inline]] inline bool arithmetic_operand(const Code& code, uint32_t index, const Scopes& scopes,
                                                      double& out) {
  const Node& node = code.exprs[index];
  if (node.op == ExprOp::Constant) {
    out = node.constant.numeric();
    return true;
  }
  const Value* value = nullptr;
  switch (node.op) {
    case ExprOp::Name: value = scopes.lookup_at(node.slot); break;
    case ExprOp::Field:
    case ExprOp::Index: value = arithmetic_element(code, node, scopes); break;
    default: return arithmetic(code, node, scopes, out);
  }
  if (value == nullptr || !value->is_numeric()) return false;
  out = value->numeric();
  return true;
}

bool arithmetic(const Code& code, const Node& node, const Scopes& scopes, double& out) {
  double a = 0;
  double b = 0;
  if (!arithmetic_operand(code, node.first, scopes, a) || !arithmetic_operand(code, node.first + 1, scopes, b)) {
    return false;
  }
  using syntax::BinaryOp;
  switch (static_cast<BinaryOp>(node.detail)) {
    case BinaryOp::Add: out = a + b; return true;
    case BinaryOp::Sub: out = a - b; return true;
    case BinaryOp::Mul: out = a * b; return true;
    case BinaryOp::Div: out = a / b; return true;
    case BinaryOp::Rem: out = remainder_of(a, b); return true;
    default: return false;
  }
}

// An arithmetic child computed where its parent is evaluated, when `eval_node` would compute it on doubles
// (see `ExprOp::Arithmetic`): the same value without a result of its own. `context.depth` is the parent's.
[[gnu::always_inline]] inline bool arithmetic_child(const EvalContext& context, const Code& code, uint32_t index,
                                                    const Scopes& scopes, double& out) {
  const Node& node = code.exprs[index];
  return node.op == ExprOp::Arithmetic && context.depth + 1 + node.names < kMaxEvalDepth &&
         arithmetic(code, node, scopes, out);
}

// The text of the parts of a text from `first_part` on (their expressions from the child `next`), which stand
// `before` bytes into it.
[[gnu::always_inline]] inline ValueResult text_parts(EvalContext& context, const Code& code, const Node& node,
                                                     Scopes& scopes, size_t first_part, uint32_t next,
                                                     size_t before) {
  const auto& text = std::get<Expr::Text>(node.ir->node);
  std::string out;
  const bool shallow = context.depth < kMaxEvalDepth;
  const auto end = text.parts.end();
  for (auto part_at = text.parts.begin() + static_cast<std::ptrdiff_t>(first_part); part_at != end; ++part_at) {
    const ir::TextPart& part = *part_at;
    if (const auto* literal = std::get_if<ir::TextPart::Literal>(&part.node)) {
      // The first literal sizes the text for the common case of short pieces: one allocation, not several.
      if (out.empty()) out.reserve(literal->value.size() + 8 * text.parts.size());
      out += literal->value;
    } else if (const Value* held = shallow ? leaf(code, next, scopes) : nullptr) {
      // A constant or bound name is written from where it is, as evaluating it would copy it first.
      ++next;
      held->append_text(out);
    } else {
      ValueResult piece = eval_node(context, code, next++, scopes);
      if (!piece.ok()) return fail_with_span(std::move(piece), text.span);
      piece->append_text(out);
    }
    // Checked part by part: a text interpolated into itself in a loop stops here at the bound.
    if (!text_fits(before + out.size())) return err(bound_error(size_error(), text.span));
  }
  return Value::text(std::move(out));
}

ValueResult eval_text(EvalContext& context, const Code& code, const Node& node, Scopes& scopes) {
  return text_parts(context, code, node, scopes, 0, node.first, 0);
}

[[gnu::noinline]] ValueResult unknown_name(const Node& node, const Scopes& scopes) {
  const auto& name = std::get<Expr::Name>(node.ir->node);
  if (scopes.is_capability(name.name)) return Value::handle(Handle{name.name, name.name, {}});
  return err(type_error("unknown name `" + name.name + "`", name.span));
}

ValueResult eval_name(const Node& node, const Scopes& scopes) {
  if (const Value* value = scopes.lookup_at(node.slot)) return *value;
  return unknown_name(node, scopes);
}

ValueResult eval_list(EvalContext& context, const Code& code, const Node& node, Scopes& scopes) {
  ListBuilder items(node.count);
  const bool shallow = context.depth < kMaxEvalDepth;
  for (uint32_t i = node.first; i < node.first + node.count; ++i) {
    // A constant or variable item is copied from where it is, without a result of its own.
    if (const Value* item = shallow ? leaf(code, i, scopes) : nullptr) {
      auto pushed = items.push(*item);
      if (!pushed.ok()) return err(bound_error(std::move(pushed).error(), std::get<Expr::List>(node.ir->node).span));
      continue;
    }
    double number = 0;
    if (arithmetic_child(context, code, i, scopes, number)) {
      auto pushed = items.push(Value::number(number));
      if (!pushed.ok()) return err(bound_error(std::move(pushed).error(), std::get<Expr::List>(node.ir->node).span));
      continue;
    }
    ValueResult value = eval_node(context, code, i, scopes);
    if (!value.ok()) return value;
    auto pushed = items.push(std::move(*value));
    if (!pushed.ok()) return err(bound_error(std::move(pushed).error(), std::get<Expr::List>(node.ir->node).span));
  }
  return std::move(items).build();
}

ValueResult eval_record(EvalContext& context, const Code& code, const Node& node, Scopes& scopes) {
  const auto& record = std::get<Expr::Record>(node.ir->node);
  RecordBuilder fields;
  for (uint32_t i = 0; i < node.count; ++i) {
    ValueResult value = eval_node(context, code, node.first + i, scopes);
    if (!value.ok()) return value;
    auto set = fields.set(record.fields[i].name, std::move(*value));
    if (!set.ok()) return err(bound_error(std::move(set).error(), record.span));
  }
  return std::move(fields).build();
}

[[gnu::noinline]] ValueResult capability_verb(EvalContext& context, const std::string& capability,
                                              const std::string& verb) {
  return context.host.call_verb(CallTarget(std::in_place_type<std::string>, capability), verb, CallArguments{});
}

[[gnu::noinline]] ValueResult field_of(EvalContext& context, Value target, const Expr::Field& field) {
  ValueResult read = read_field(target, field.name);
  if (read.ok()) return read;
  // A handle's field that the handle does not carry is a verb of its agent.
  if (target.is_handle()) {
    return context.host.call_verb(CallTarget(std::in_place_type<Handle>, std::move(target.as_handle())),
                                  field.name, CallArguments{});
  }
  return fail_with_span(std::move(read), field.span);
}

ValueResult eval_field(EvalContext& context, const Code& code, const Node& node, Scopes& scopes) {
  const auto& field = std::get<Expr::Field>(node.ir->node);
  // A capability's bare name with a field and no parentheses is a verb call without arguments, unless a variable
  // or input of that name hides the capability.
  const Node& target = code.exprs[node.first];
  if (target.op == ExprOp::Name) {
    const Value* bound = scopes.lookup_at(target.slot);
    const std::string& name = std::get<Expr::Name>(target.ir->node).name;
    if (bound == nullptr && scopes.is_capability(name)) return capability_verb(context, name, field.name);
    // A field of a variable's record is read in place: copying the whole record only to keep one field of
    // it made every `r.count` cost the size of `r`.
    if (bound != nullptr && bound->is_record()) {
      const Record& fields = bound->as_record();
      const auto found = find_field(fields, field.name);
      if (found != fields.end()) return found->second;
      return fail_with_span(read_field(*bound, field.name), field.span);
    }
  }
  ValueResult value = eval_node(context, code, node.first, scopes);
  if (!value.ok()) return value;
  return field_of(context, std::move(*value), field);
}

[[gnu::noinline]] ValueResult element_of(const Value& target, const Value& key, const Expr::Index& index) {
  ValueResult result = index_value(target, key);
  if (!result.ok()) return fail_with_span(std::move(result), span_of(*index.index));
  return result;
}

ValueResult eval_index(EvalContext& context, const Code& code, const Node& node, Scopes& scopes) {
  const auto& index = std::get<Expr::Index>(node.ir->node);
  // An element of a variable's list or record is read in place, as a field is: `xs[1]` need not copy `xs`.
  const Node& target = code.exprs[node.first];
  if (target.op == ExprOp::Name && scopes.lookup_at(target.slot) != nullptr) {
    // A constant or variable key is read where it is, as `binary_node` reads its operands.
    if (context.depth < kMaxEvalDepth) {
      if (const Value* key = leaf(code, node.first + 1, scopes)) {
        const Value& list = *scopes.lookup_at(target.slot);
        if (const Value* element = list_element_at(list, *key)) return *element;
        return element_of(list, *key, index);
      }
    }
    // An arithmetic key binds and moves nothing: the variable stays where it was found.
    double number = 0;
    if (arithmetic_child(context, code, node.first + 1, scopes, number)) {
      const Value key = Value::number(number);
      const Value& list = *scopes.lookup_at(target.slot);
      if (const Value* element = list_element_at(list, key)) return *element;
      return element_of(list, key, index);
    }
    ValueResult key = eval_node(context, code, node.first + 1, scopes);
    if (!key.ok()) return key;
    // Looked up again: evaluating the key may push frames, and the first pointer is not kept across that.
    if (const Value* bound = scopes.lookup_at(target.slot)) return element_of(*bound, *key, index);
  }
  ValueResult value = eval_node(context, code, node.first, scopes);
  if (!value.ok()) return value;
  ValueResult key = eval_node(context, code, node.first + 1, scopes);
  if (!key.ok()) return key;
  return element_of(*value, *key, index);
}

[[gnu::noinline]] ValueResult label_test(const Value& target, const Expr::Is& is) {
  if (const Choice* choice = target.if_choice()) return Value::boolean(choice->label == is.label);
  if (const Level* level = target.if_level()) {
    if (level->names.empty()) {
      return err(type_error("`is " + is.label + "` needs a level whose levels were named", is.span));
    }
    return Value::boolean(level->level < level->names.size() && level->names[level->level] == is.label);
  }
  return err(type_error(
      "`is " + is.label + "` needs a choice or a named level, got " + std::string(target.type_word()), is.span));
}

ValueResult eval_is(EvalContext& context, const Code& code, const Node& node, Scopes& scopes) {
  ValueResult target = eval_node(context, code, node.first, scopes);
  if (!target.ok()) return target;
  return label_test(*target, std::get<Expr::Is>(node.ir->node));
}

// One element of a comprehension, in the frame the caller pushed for it. Appends to `out` when the test passes.
Result<Unit, RuntimeError> comprehension_element(EvalContext& context, const Code& code, const Node& node,
                                                 const Value& element, Scopes& scopes, ListBuilder& out) {
  const auto& comprehension = std::get<Expr::Comprehension>(node.ir->node);
  auto bound = unpack_slots(scopes, code, node.names, static_cast<uint32_t>(comprehension.names.size()), element);
  if (!bound.ok()) return err(with_span_if_missing(std::move(bound).error(), comprehension.span));
  if (node.count > 2) {
    ValueResult test = eval_node(context, code, node.first + 2, scopes);
    if (!test.ok()) return err(std::move(test).error());
    if (!test->truthy()) return Unit{};
  }
  ValueResult value = eval_node(context, code, node.first + 1, scopes);
  if (!value.ok()) return err(std::move(value).error());
  auto pushed = out.push(std::move(*value));
  if (!pushed.ok()) return err(bound_error(std::move(pushed).error(), comprehension.span));
  return Unit{};
}

[[gnu::noinline]] RuntimeError not_iterable(const Value& value, const syntax::Span& span) {
  RuntimeError error = expected_type_error("a list to iterate", value);
  error.span = span;
  return error;
}

ValueResult eval_comprehension(EvalContext& context, const Code& code, const Node& node, Scopes& scopes) {
  ValueResult iterable = eval_node(context, code, node.first, scopes);
  if (!iterable.ok()) return iterable;
  if (!iterable->is_list()) return err(not_iterable(*iterable, std::get<Expr::Comprehension>(node.ir->node).span));
  ListBuilder out;
  for (const Value& element : std::as_const(*iterable).as_list()) {
    scopes.push_frame();
    auto step = comprehension_element(context, code, node, element, scopes, out);
    scopes.pop_frame();
    if (!step.ok()) return err(std::move(step).error());
  }
  return std::move(out).build();
}

ValueResult eval_focus(EvalContext& context, const Code& code, const Node& node, Scopes& scopes) {
  Value text = TRY(eval_node(context, code, node.first, scopes));
  Value on = TRY(eval_node(context, code, node.first + 1, scopes));
  return context.host.focus(text, on.to_text(), std::get<Expr::Focus>(node.ir->node).max);
}

// Clamped below at 0 and truncated toward zero; NaN gives 0 and a count past the range the largest count.
uint64_t trail_count(double count) {
  if (!(count > 0)) return 0;
  if (count >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(count);
}

ValueResult eval_log(EvalContext& context, const Code& code, const Node& node, Scopes& scopes) {
  const auto& log = std::get<Expr::Log>(node.ir->node);
  Value value = TRY(eval_node(context, code, node.first, scopes));
  JudgmentLogEntry entry;
  for (size_t i = 0; i < log.fields.size(); ++i) {
    entry.fields.insert_or_assign(log.fields[i].name,
                                  TRY(eval_node(context, code, node.first + 1 + static_cast<uint32_t>(i), scopes)));
  }
  entry.message = value.to_text();
  entry.source = log.span;
  entry.level = log.level;
  TRY(context.host.log(std::move(entry)));
  return value;
}

ValueResult unary_node(EvalContext& context, const Code& code, const Node& node, Scopes& scopes) {
  ValueResult v = eval_node(context, code, node.first, scopes);
  if (!v.ok()) return v;
  if (static_cast<syntax::UnaryOp>(node.detail) == syntax::UnaryOp::Not) return Value::boolean(!v->truthy());
  if (v->is_numeric()) return Value::number(-v->numeric());
  return err(negation_error(*v, std::get<Expr::Unary>(node.ir->node).span));
}

ValueResult binary_node(EvalContext& context, const Code& code, const Node& node, Scopes& scopes) {
  using syntax::BinaryOp;
  const auto op = static_cast<BinaryOp>(node.detail);
  if (op == BinaryOp::Or || op == BinaryOp::And) {
    ValueResult l = eval_node(context, code, node.first, scopes);
    if (!l.ok()) return l;
    // `or` stops at a truthy left operand, `and` at a falsy one; either way the result is a bool.
    bool left_truthy = l->truthy();
    if (op == BinaryOp::Or && left_truthy) return Value::boolean(true);
    if (op == BinaryOp::And && !left_truthy) return Value::boolean(false);
    ValueResult r = eval_node(context, code, node.first + 1, scopes);
    if (!r.ok()) return r;
    return Value::boolean(r->truthy());
  }
  const bool shallow = context.depth < kMaxEvalDepth;
  Value left_owned;
  const Value* l = shallow ? leaf(code, node.first, scopes) : nullptr;
  double number = 0;
  if (l == nullptr && arithmetic_child(context, code, node.first, scopes, number)) {
    left_owned = Value::number(number);
    l = &left_owned;
  } else if (l == nullptr) {
    ValueResult evaluated = eval_node(context, code, node.first, scopes);
    if (!evaluated.ok()) return evaluated;
    left_owned = std::move(*evaluated);
    l = &left_owned;
  }
  Value right_owned;
  const Value* r = shallow ? leaf(code, node.first + 1, scopes) : nullptr;
  if (r == nullptr) {
    // Evaluating the right operand may move what a variable's pointer points at: the left one is held first.
    if (l != &left_owned) {
      left_owned = *l;
      l = &left_owned;
    }
    ValueResult evaluated = eval_node(context, code, node.first + 1, scopes);
    if (!evaluated.ok()) return evaluated;
    right_owned = std::move(*evaluated);
    r = &right_owned;
  }
  if (l->is_numeric() && r->is_numeric()) {
    Value out;
    if (numeric_binary(op, l->numeric(), r->numeric(), out)) return out;
  }
  const syntax::Span& span = std::get<Expr::Binary>(node.ir->node).span;
  // A left list or text that nothing else holds (the result of a call, a literal, an earlier `+`) is extended in
  // place: the same value and the same bound check as a new join, without copying the left side.
  if (l == &left_owned && op == BinaryOp::Add && l->kind() == r->kind() && (l->is_list() || l->is_text()) &&
      !left_owned.shared()) {
    auto joined =
        l->is_list() ? append_to_list(left_owned, *r) : append_to_text(left_owned, std::as_const(*r).as_text());
    if (!joined.ok()) return err(with_span_if_missing(std::move(joined).error(), span));
    return left_owned;
  }
  return apply_binary(op, *l, *r, span);
}

[[gnu::noinline]] RuntimeError too_deep(const Expr& expr) {
  return type_error("expression nested too deeply to evaluate", span_of(expr));
}

// Past the depth limit, or short of stack: the depth limit counts the levels of one body, and the calls those
// levels make start counting afresh.
[[gnu::noinline, gnu::cold]] RuntimeError refused(const EvalContext& context, const Expr& expr) {
  if (context.depth >= kMaxEvalDepth) return too_deep(expr);
  return out_of_stack_error(span_of(expr));
}

ValueResult dispatch(EvalContext& context, const Code& code, const Node& node, Scopes& scopes) {
  switch (node.op) {
    case ExprOp::Constant: return node.constant;
    case ExprOp::Text: return eval_text(context, code, node, scopes);
    case ExprOp::Name: return eval_name(node, scopes);
    case ExprOp::List: return eval_list(context, code, node, scopes);
    case ExprOp::Record: return eval_record(context, code, node, scopes);
    case ExprOp::Field: return eval_field(context, code, node, scopes);
    case ExprOp::Index: return eval_index(context, code, node, scopes);
    case ExprOp::Call: return eval_resolved_call(context, code, node, scopes);
    case ExprOp::Unary: return unary_node(context, code, node, scopes);
    case ExprOp::Arithmetic: {
      // Only where the levels below could not reach the depth limit: there the general path fails as it must.
      double out = 0;
      if (context.depth + node.names < kMaxEvalDepth && arithmetic(code, node, scopes, out)) return Value::number(out);
      return binary_node(context, code, node, scopes);
    }
    case ExprOp::Binary: return binary_node(context, code, node, scopes);
    case ExprOp::Is: return eval_is(context, code, node, scopes);
    case ExprOp::Comprehension: return eval_comprehension(context, code, node, scopes);
    case ExprOp::Focus: return eval_focus(context, code, node, scopes);
    case ExprOp::Trail: return context.host.trail(trail_count(std::get<Expr::Trail>(node.ir->node).count));
    case ExprOp::Judge: return context.host.judge(*std::get<Expr::Judge>(node.ir->node).judge, scopes);
    case ExprOp::Log: return eval_log(context, code, node, scopes);
    case ExprOp::TooDeep: break;
  }
  return err(too_deep(*node.ir));
}

// The levels of a body evaluated before evaluation starts asking whether the stack has run down to its reserve.
// So few take far less stack than the reserve holds, and every call and block asks for itself before its body
// starts counting afresh; the expressions of most bodies never reach it, and pay nothing for the question.
constexpr uint32_t kUncheckedDepth = 16;

ValueResult eval_node(EvalContext& context, const Code& code, uint32_t index, Scopes& scopes) {
  const Node& node = code.exprs[index];
  if (context.depth >= kUncheckedDepth) [[unlikely]] {
    if (context.depth >= kMaxEvalDepth || base::stack_exhausted()) return err(refused(context, *node.ir));
  }
  ++context.depth;
  ValueResult result = dispatch(context, code, node, scopes);
  --context.depth;
  return result;
}

}  // namespace

bool eval_arithmetic(const EvalContext& context, const ResolvedCode& code, uint32_t index, const Scopes& scopes,
                     double& out) {
  return arithmetic_child(context, code, index, scopes, out);
}

ValueResult eval_resolved(EvalContext& context, const ResolvedCode& code, uint32_t index, Scopes& scopes) {
  return eval_node(context, code, index, scopes);
}

ValueResult eval_text_after_first(EvalContext& context, const ResolvedCode& code, uint32_t index, Scopes& scopes,
                                  size_t before) {
  return text_parts(context, code, code.exprs[index], scopes, 1, code.exprs[index].first + 1, before);
}

// Resolved on the fly against the scopes' layout: callers outside the interpreter's bodies (questions, tests,
// parameters' defaults) pay for it; the bodies themselves are resolved once per run.
ValueResult eval_expr(EvalContext& context, const ir::Expr& expr, Scopes& scopes) {
  ResolvedCode code;
  const uint32_t root = resolve_expr(code, expr, scopes.layout());
  return eval_node(context, code, root, scopes);
}

ValueResult read_field(const Value& value, std::string_view name) {
  switch (value.kind()) {
    case ValueKind::Record: {
      const Record& record = value.as_record();
      auto it = find_field(record, name);
      if (it == record.end()) return err(no_field("record", name));
      return it->second;
    }
    case ValueKind::Choice: {
      const Choice& choice = value.as_choice();
      if (name == "label") return Value::text(choice.label);
      if (name == "confidence") return Value::number(choice.confidence);
      if (name == "index") return choice.index ? Value::number(*choice.index) : Value::none();
      if (name == "item") return choice.item ? *choice.item : Value::none();
      if (name == "probabilities") return Value::record(probability_record(choice.probabilities));
      return err(no_field("choice", name));
    }
    case ValueKind::Level: {
      const Level& level = value.as_level();
      if (name == "level") return Value::number(level.level);
      if (name == "score") return Value::number(level.score);
      if (name == "normalized") return Value::number(level.normalized);
      if (name == "confidence") return Value::number(level.confidence);
      if (name == "probabilities") return Value::record(probability_record(level.probabilities));
      return err(no_field("level", name));
    }
    case ValueKind::Handle: {
      const Handle& handle = value.as_handle();
      if (name == "capability") return Value::text(handle.capability);
      if (name == "id") return Value::text(handle.id);
      auto it = handle.fields.find(name);
      if (it == handle.fields.end()) return err(no_field("handle", name));
      return from_plain_json(it->second);
    }
    case ValueKind::PauseResult: {
      const PauseResult& result = value.as_pause_result();
      if (name == "answer") return Value::text(result.answer);
      if (name == "text") return result.text ? Value::text(*result.text) : Value::none();
      return err(no_field("pause_result", name));
    }
    default:
      return err(type_error("cannot read field `" + std::string(name) + "` of " + std::string(value.type_word())));
  }
}

ValueResult index_value(const Value& target, const Value& index) {
  if (const Value* element = list_element_at(target, index)) return *element;
  if (const List* items = target.if_list()) {
    std::optional<double> i = index.if_numeric();
    if (!i) return err(expected_type_error("a number to index a list", index));
    // NaN fails `>= 0`, and the infinities fail the whole-number test (their fractional part is NaN).
    if (!(*i >= 0) || !std::isfinite(*i) || std::trunc(*i) != *i) {
      return err(type_error("list index must be a whole non-negative number, got " + number_text(*i)));
    }
    if (*i >= static_cast<double>(items->size())) {
      return err(type_error("index " + number_text(*i) + " is out of range for a list of " +
                            std::to_string(items->size())));
    }
    return (*items)[static_cast<size_t>(*i)];
  }
  if (const Record* record = target.if_record()) {
    const std::string* key = index.if_text();
    if (key == nullptr) return err(expected_type_error("a text to index a record", index));
    auto it = find_field(*record, *key);
    if (it == record->end()) return err(no_field("record", *key));
    return it->second;
  }
  return err(expected_type_error("a list or record to index", target));
}

Result<std::vector<NamedText>, RuntimeError> eval_exprs_to_texts(EvalContext& context,
                                                                 const std::vector<ir::RateLevel>& levels,
                                                                 Scopes& scopes) {
  std::vector<NamedText> out;
  out.reserve(levels.size());
  for (const ir::RateLevel& level : levels) {
    Value value = TRY(eval_expr(context, level.situation, scopes));
    out.push_back(NamedText{level.name, value.to_text()});
  }
  return out;
}

RuntimeError with_span_if_missing(RuntimeError error, const syntax::Span& span) {
  if (error.span.is_zero()) error.span = span;
  return error;
}

}  // namespace dravelin::runtime
