// The unary and binary operators, and truthiness.
//
// Number and prob count together as numeric values and every numeric result is a number: a prob never comes out
// of an operator. Operator failures are `type_error`s carrying the operator expression's span; a failing operand
// passes its own error through unchanged.
#pragma once

#include <cmath>
#include <cstdint>

#include "runtime/eval.h"

namespace dravelin::runtime {

// `a % b` as fmod gives it: the remainder of the quotient truncated toward zero, with the left operand's sign (a
// zero remainder included). Whole operands within 2^53 take the integer remainder, which is exact and equal.
inline double remainder_of(double a, double b) {
  constexpr double kExact = 9007199254740992.0;  // 2^53
  if (a >= -kExact && a <= kExact && b >= -kExact && b <= kExact && b != 0) {
    const auto ia = static_cast<int64_t>(a);
    const auto ib = static_cast<int64_t>(b);
    if (static_cast<double>(ia) == a && static_cast<double>(ib) == b) {
      const int64_t r = ia % ib;
      return r != 0 ? static_cast<double>(r) : std::copysign(0.0, a);
    }
  }
  return std::fmod(a, b);
}

// Two numbers or probs under an operator that takes them, answered without the general dispatch: the same
// results as `apply_binary` gives them (a sum of probs is a number; `==` of numerics is IEEE equality). False for
// `and` and `or`, which the evaluator answers itself.
// In line, on the evaluator's hot path; an ordering test with a NaN is false, as the IEEE operators give it.
[[gnu::always_inline]] inline bool numeric_binary(syntax::BinaryOp op, double a, double b, Value& out) {
  using syntax::BinaryOp;
  switch (op) {
    case BinaryOp::Add: out = Value::number(a + b); return true;
    case BinaryOp::Sub: out = Value::number(a - b); return true;
    case BinaryOp::Mul: out = Value::number(a * b); return true;
    case BinaryOp::Div: out = Value::number(a / b); return true;
    case BinaryOp::Rem: out = Value::number(remainder_of(a, b)); return true;
    case BinaryOp::Lt: out = Value::boolean(a < b); return true;
    case BinaryOp::LtEq: out = Value::boolean(a <= b); return true;
    case BinaryOp::Gt: out = Value::boolean(a > b); return true;
    case BinaryOp::GtEq: out = Value::boolean(a >= b); return true;
    case BinaryOp::Eq: out = Value::boolean(a == b); return true;
    case BinaryOp::NotEq: out = Value::boolean(!(a == b)); return true;
    default: return false;
  }
}

// An operator other than `and` and `or` applied to two values already evaluated.
ValueResult apply_binary(syntax::BinaryOp op, const Value& left, const Value& right, const syntax::Span& span);

// The one truthiness table of the language (`Value::truthy`): statement tests, `not`, `and`, `or`, comprehension
// tests and the built-in `bool`.
bool truthy(const Value& value);

// The failure of unary `-` on a value that is not numeric.
RuntimeError negation_error(const Value& operand, const syntax::Span& span);

}  // namespace dravelin::runtime
