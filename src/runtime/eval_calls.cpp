// Calls: built-ins, units (through the host), capability verbs and handle verbs.
#include <new>
#include <span>
#include <string>
#include <utility>

#include "runtime/builtins.h"
#include "runtime/eval.h"
#include "runtime/resolved_internal.h"

namespace dravelin::runtime {
namespace {

using ir::Expr;

RuntimeError call_error(std::string message, const syntax::Span& span) {
  return make_runtime_error(RuntimeErrorCode::TypeError, std::move(message), false, span);
}

// A bare name that is neither a variable nor an input; such a name as the target of a verb names a capability or
// a module, not a value.
const std::string* unbound_name(const ResolvedExpr& node, const Scopes& scopes) {
  if (node.op != ExprOp::Name || scopes.lookup_at(node.slot) != nullptr) return nullptr;
  return &std::get<Expr::Name>(node.ir->node).name;
}

// `wait` names the states it waits for with bare words (`agent.wait(done, failed)`): an unnamed argument that is
// an unbound bare name stands for its own text.
Result<CallArguments, RuntimeError> eval_arguments(EvalContext& context, const ResolvedCode& code,
                                                   const ResolvedExpr& node, const Expr::Call& call, Scopes& scopes) {
  const bool waits = (node.detail & kCallWaits) != 0;
  CallArguments args;
  args.positional = context.host.take_argument_list();
  args.positional.reserve(call.args.size());
  for (size_t i = 0; i < call.args.size(); ++i) {
    const ir::Arg& arg = call.args[i];
    const auto index = node.first + static_cast<uint32_t>(i);
    const std::string* word = waits && !arg.name ? unbound_name(code.exprs[index], scopes) : nullptr;
    if (word != nullptr) {
      args.positional.push_back(Value::text(*word));
      continue;
    }
    ValueResult value = eval_resolved(context, code, index, scopes);
    if (!value.ok()) return err(std::move(value).error());
    if (arg.name) {
      args.named.insert_or_assign(*arg.name, std::move(*value));
    } else {
      args.positional.push_back(std::move(*value));
    }
  }
  return args;
}

[[gnu::noinline]] void give_span(ValueResult& failed, const syntax::Span& span) {
  failed = err(with_span_if_missing(std::move(failed).error(), span));
}

// The built-in at `index`; a failure without a span gets the call's. Made in the caller's result.
[[gnu::always_inline]] inline ValueResult call_builtin_spanned(EvalContext& context, uint32_t index,
                                                               const BuiltinArguments& args, const syntax::Span& span) {
  ValueResult result = call_builtin_at(context, index, args);
  if (!result.ok()) give_span(result, span);
  return result;
}

// Up to `N` positional arguments of a call, held on the stack instead of in a list: the values evaluated so far,
// destroyed with it.
template <size_t N>
class StackArguments {
 public:
  StackArguments() = default;
  StackArguments(const StackArguments&) = delete;
  StackArguments& operator=(const StackArguments&) = delete;
  ~StackArguments() {
    for (uint32_t i = 0; i < count_; ++i) data()[i].~Value();
  }
  void push(const Value& value) { ::new (next()) Value(value); }
  void push(Value&& value) { ::new (next()) Value(std::move(value)); }
  // Only once a value is there.
  Value* data() { return std::launder(reinterpret_cast<Value*>(storage_)); }
  size_t size() const { return count_; }
  std::span<const Value> view() {
    if (count_ == 0) return {};
    return {data(), count_};
  }

 private:
  void* next() { return storage_ + sizeof(Value) * count_++; }

  alignas(Value) unsigned char storage_[N * sizeof(Value)];
  uint32_t count_ = 0;
};

// The value of an argument that is a constant or a bound name, where it is; null for any other argument. Only
// while the argument would pass the depth check, which is all that evaluating it could do besides.
const Value* leaf_argument(const EvalContext& context, const ResolvedExpr& node, const Scopes& scopes) {
  if (context.depth >= kMaxEvalDepth) return nullptr;
  if (node.op == ExprOp::Constant) return &node.constant;
  if (node.op == ExprOp::Name) return scopes.lookup_at(node.slot);
  return nullptr;
}

// The positional arguments of a call held on the stack, evaluated left to right into `args`: a constant or a
// bound name (most arguments) copied from where it is, as evaluating it would copy it, arithmetic computed on
// doubles, anything else evaluated. The first failure is the result.
template <size_t N>
Result<Unit, RuntimeError> stack_arguments(EvalContext& context, const ResolvedCode& code, const ResolvedExpr& node,
                                           Scopes& scopes, StackArguments<N>& args) {
  for (uint32_t index = node.first; index < node.first + node.count; ++index) {
    if (const Value* leaf = leaf_argument(context, code.exprs[index], scopes)) {
      args.push(*leaf);
      continue;
    }
    double number = 0;
    if (code.exprs[index].op == ExprOp::Arithmetic && eval_arithmetic(context, code, index, scopes, number)) {
      args.push(Value::number(number));
      continue;
    }
    ValueResult value = eval_resolved(context, code, index, scopes);
    if (!value.ok()) return err(std::move(value).error());
    args.push(std::move(*value));
  }
  return Unit{};
}

// A built-in's call with a few positional arguments (kCallInline), held on the stack.
[[gnu::noinline]] ValueResult eval_stacked_builtin_call(EvalContext& context, const ResolvedCode& code,
                                                        const ResolvedExpr& node, const Expr::Call& call,
                                                        Scopes& scopes) {
  StackArguments<kInlineBuiltinArguments> args;
  if (auto evaluated = stack_arguments(context, code, node, scopes, args); !evaluated.ok()) {
    return err(std::move(evaluated).error());
  }
  return call_builtin_spanned(context, node.slot, BuiltinArguments{args.view()}, call.span);
}

// A built-in's call with named or many arguments: the list comes from the host's pool and goes back to it, so
// that such a call in a loop allocates nothing for its arguments either.
[[gnu::noinline]] ValueResult eval_listed_builtin_call(EvalContext& context, const ResolvedCode& code,
                                                       const ResolvedExpr& node, const Expr::Call& call,
                                                       Scopes& scopes) {
  CallArguments args;
  args.positional = context.host.take_argument_list();
  for (size_t i = 0; i < call.args.size(); ++i) {
    const ir::Arg& arg = call.args[i];
    ValueResult value = eval_resolved(context, code, node.first + static_cast<uint32_t>(i), scopes);
    if (!value.ok()) return err(std::move(value).error());
    if (arg.name) {
      args.named.insert_or_assign(*arg.name, std::move(*value));
    } else {
      args.positional.push_back(std::move(*value));
    }
  }
  ValueResult result =
      call_builtin_spanned(context, node.slot, BuiltinArguments{args.positional, &args.named}, call.span);
  context.host.give_argument_list(std::move(args.positional));
  return result;
}

// A built-in's call, its arguments evaluated in order like any call's; the built-in's place in the table was
// found when the call was resolved. A lone constant or bound name, the commonest call (`len(xs)`), is read where
// it is: no built-in changes the scopes. The other forms are out of line, so that this one stays small.
[[gnu::always_inline]] inline ValueResult eval_builtin_call(EvalContext& context, const ResolvedCode& code,
                                                            const ResolvedExpr& node, const Expr::Call& call,
                                                            Scopes& scopes) {
  if ((node.detail & kCallInline) == 0) return eval_listed_builtin_call(context, code, node, call, scopes);
  if (node.count == 1) {
    if (const Value* only = leaf_argument(context, code.exprs[node.first], scopes)) {
      return call_builtin_spanned(context, node.slot, BuiltinArguments{{only, 1}}, call.span);
    }
  }
  return eval_stacked_builtin_call(context, code, node, call, scopes);
}

[[gnu::noinline]] RuntimeError capability_without_verb(const std::string& callee, const syntax::Span& span) {
  return call_error("capability `" + callee + "` needs a verb: `" + callee + ".<verb>`", span);
}

ValueResult call_unit(EvalContext& context, const std::string& callee, CallArguments& args, const Scopes& scopes,
                      const syntax::Span& span, CallSiteMemo& memo) {
  if (scopes.is_capability(callee)) return err(capability_without_verb(callee, span));
  return context.host.call_from(callee, args, memo);
}

// `call_unit` of a call marked kCallHeld, the most common call there is: the arguments evaluated left to right
// onto the stack, the first failure the result, then the callee, which takes them where they are. Out of line, so
// that the held arguments take no room in the frame of any other call.
[[gnu::noinline]] ValueResult call_unit_held(EvalContext& context, const ResolvedCode& code,
                                             const ResolvedExpr& node, const Expr::Call& call, Scopes& scopes) {
  StackArguments<kHeldUnitArguments> args;
  if (auto evaluated = stack_arguments(context, code, node, scopes, args); !evaluated.ok()) {
    return err(std::move(evaluated).error());
  }
  const std::string& callee = std::get<Expr::Name>(call.callee->node).name;
  if (scopes.is_capability(callee)) return err(capability_without_verb(callee, call.span));
  return context.host.call_positional(callee, args.data(), args.size(), code.call_sites[node.slot]);
}

// A verb of a name that is neither a variable nor an input: a capability's, else a def of a `use` module or of
// the prelude by its qualified name.
[[gnu::noinline]] ValueResult call_named_verb(EvalContext& context, const std::string& target,
                                              const Expr::Field& callee, CallArguments args, const Scopes& scopes) {
  if (scopes.is_capability(target)) {
    return context.host.call_verb(CallTarget(std::in_place_type<std::string>, target), callee.name, std::move(args));
  }
  return context.host.call(target + "." + callee.name, std::move(args));
}

[[gnu::noinline]] ValueResult call_value_verb(EvalContext& context, Value target, const Expr::Field& callee,
                                              CallArguments args, const syntax::Span& span) {
  if (target.is_handle()) {
    return context.host.call_verb(CallTarget(std::in_place_type<Handle>, std::move(target.as_handle())), callee.name,
                                  std::move(args));
  }
  return err(call_error(
      "`." + callee.name + "(...)` needs a capability or handle, got " + std::string(target.type_word()), span));
}

ValueResult call_member(EvalContext& context, const ResolvedCode& code, const ResolvedExpr& node,
                        const Expr::Call& call, CallArguments args, Scopes& scopes) {
  const auto& callee = std::get<Expr::Field>(call.callee->node);
  const uint32_t target_index = node.first + node.count - 1;
  if (const std::string* target = unbound_name(code.exprs[target_index], scopes)) {
    return call_named_verb(context, *target, callee, std::move(args), scopes);
  }
  ValueResult target = eval_resolved(context, code, target_index, scopes);
  if (!target.ok()) return target;
  return call_value_verb(context, std::move(*target), callee, std::move(args), call.span);
}

[[gnu::noinline]] RuntimeError not_callable(const syntax::Span& span) {
  return call_error("only a name, a def, a capability verb or a handle verb can be called", span);
}

}  // namespace

ValueResult eval_resolved_call(EvalContext& context, const ResolvedCode& code, const ResolvedExpr& node,
                               Scopes& scopes) {
  const auto& call = std::get<Expr::Call>(node.ir->node);
  // A built-in wins over a def or variable of the same name (decided when the call was resolved).
  if ((node.detail & kCallForm) == kCallBuiltin) return eval_builtin_call(context, code, node, call, scopes);
  // A unit's call has no flag besides its form (only a verb can be `wait`): one comparison, which the other
  // forms pay for.
  if (node.detail == (kCallUnit | kCallHeld)) {
    return call_unit_held(context, code, node, call, scopes);
  }
  auto args = eval_arguments(context, code, node, call, scopes);
  if (!args.ok()) return err(std::move(args).error());
  switch (node.detail & kCallForm) {
    case kCallUnit:
      return call_unit(context, std::get<Expr::Name>(call.callee->node).name, *args, scopes, call.span,
                       code.call_sites[node.slot]);
    case kCallVerb: return call_member(context, code, node, call, std::move(*args), scopes);
    default: return err(not_callable(call.span));
  }
}

}  // namespace dravelin::runtime
