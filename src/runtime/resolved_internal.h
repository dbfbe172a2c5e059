// What the resolver and the evaluator of resolved expressions share. Private to the runtime library.
#pragma once

#include <cstdint>

#include "runtime/eval.h"
#include "runtime/resolved.h"

namespace dravelin::runtime {

// The form of a call's callee, in `ResolvedExpr::detail`.
inline constexpr uint8_t kCallBuiltin = 0;  // a built-in's name; `slot` is its `builtin_index`
inline constexpr uint8_t kCallUnit = 1;     // another name; `slot` is its memo in `ResolvedCode::call_sites`
inline constexpr uint8_t kCallVerb = 2;     // `target.verb`; the target is the call's last child
inline constexpr uint8_t kCallOther = 3;    // anything else, which cannot be called
inline constexpr uint8_t kCallForm = 3;     // the mask of the above
inline constexpr uint8_t kCallWaits = 4;    // the verb is `wait`
// A built-in's call with no named argument and at most kInlineBuiltinArguments: its arguments are held on the
// stack rather than in a list.
inline constexpr uint8_t kCallInline = 8;
inline constexpr uint32_t kInlineBuiltinArguments = 4;
// A unit's call with no named argument and at most kHeldUnitArguments: its arguments are held on the stack and
// handed to the host's `call_positional`.
inline constexpr uint8_t kCallHeld = 16;
inline constexpr uint32_t kHeldUnitArguments = 8;

// An `ExprOp::Arithmetic` node computed on doubles, where `eval_resolved` would compute it so (see eval.cpp): the
// same number without a result of its own. False when the general path must evaluate it.
bool eval_arithmetic(const EvalContext& context, const ResolvedCode& code, uint32_t index, const Scopes& scopes,
                     double& out);

// A call, evaluated as `eval_call` describes (eval_calls.cpp).
ValueResult eval_resolved_call(EvalContext& context, const ResolvedCode& code, const ResolvedExpr& node,
                               Scopes& scopes);


}  // namespace dravelin::runtime
