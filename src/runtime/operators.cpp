/*
 * Evaluates the language's binary operators on two already evaluated values and decides truthiness
 * by kind. apply_binary reads both operands as numbers when it can, then chooses by operator.
 * `and` and `or` combine truthiness, `==` and `!=` use loose equality, orderings compare two texts
 * by bytes or two numerics, `+` also joins texts or lists, and the rest take numerics only.
 * Mismatched operands give a type error naming the operator and both kinds, built out of line by
 * pair_error at the expression's span.
 */
#include "runtime/operators.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "runtime/value_bounds.h"

namespace dravelin::runtime {
namespace {

using syntax::BinaryOp;
using syntax::UnaryOp;

// Every failure here is a TypeError carrying the operator expression's span.
RuntimeError operator_error(std::string message, const syntax::Span& span) {
  return make_runtime_error(RuntimeErrorCode::TypeError, std::move(message), false, span);
}

// The operator as written, for messages; a value outside the enum reads as "?".
std::string_view written(BinaryOp op) {
  switch (op) {
    case BinaryOp::Lt: return "<";
    case BinaryOp::LtEq: return "<=";
    case BinaryOp::Gt: return ">";
    case BinaryOp::GtEq: return ">=";
    case BinaryOp::Add: return "+";
    case BinaryOp::Sub: return "-";
    case BinaryOp::Mul: return "*";
    case BinaryOp::Div: return "/";
    case BinaryOp::Rem: return "%";
    case BinaryOp::Or: return "or";
    case BinaryOp::And: return "and";
    case BinaryOp::Eq: return "==";
    case BinaryOp::NotEq: return "!=";
  }
  return "?";
}

// "`<op>` needs <what>, got <left type word> and <right type word>"
[[gnu::noinline]] RuntimeError pair_error(BinaryOp op, std::string_view what, const Value& left, const Value& right,
                        const syntax::Span& span) {
  std::string message = "`";
  message += written(op);
  message += "` needs ";
  message += what;
  message += ", got ";
  message += left.type_word();
  message += " and ";
  message += right.type_word();
  return operator_error(std::move(message), span);
}

// Both comparisons and the ordering tests are false whenever a NaN takes part, which the IEEE operators give
// directly.
bool compare_numbers(BinaryOp op, double a, double b) {
  // Only the four ordering operators reach here, so GtEq is the default case.
  switch (op) {
    case BinaryOp::Lt: return a < b;
    case BinaryOp::LtEq: return a <= b;
    case BinaryOp::Gt: return a > b;
    default: return a >= b;
  }
}

// std::string compares through char_traits<char>, which orders bytes as unsigned: byte order, a prefix first.
bool compare_texts(BinaryOp op, const std::string& a, const std::string& b) {
  int c = a.compare(b);
  switch (op) {
    case BinaryOp::Lt: return c < 0;
    case BinaryOp::LtEq: return c <= 0;
    case BinaryOp::Gt: return c > 0;
    default: return c >= 0;
  }
}

}  // namespace

// Decides by kind: "" is false but "0" is true, an empty list or record is false, and a choice,
// level, handle or pause result is always true.
bool Value::payload_truthy() const {
  switch (kind()) {
    case ValueKind::None: return false;
    case ValueKind::Text: return !as_text().empty();
    // NaN != 0 holds, so NaN is truthy; -0 == 0, so negative zero is not.
    case ValueKind::Number: return as_number() != 0;
    case ValueKind::Prob: return as_prob() != 0;
    case ValueKind::Bool: return as_bool();
    case ValueKind::List: return !as_list().empty();
    case ValueKind::Record: return !as_record().empty();
    case ValueKind::Choice:
    case ValueKind::Level:
    case ValueKind::Handle:
    case ValueKind::PauseResult: return true;
  }
  // Reached only for a kind outside the enum.
  return false;
}

bool truthy(const Value& value) { return value.truthy(); }

RuntimeError negation_error(const Value& operand, const syntax::Span& span) {
  return operator_error("unary `-` needs a number, got " + std::string(operand.type_word()), span);
}

// Both sides arrive already evaluated, so `and` and `or` here combine truthiness without
// short-circuiting and always give a bool, never an operand.
[[gnu::noinline]] ValueResult apply_binary(BinaryOp op, const Value& left, const Value& right,
                                           const syntax::Span& span) {
  // Read once up front: nullopt unless the value is numeric, a prob included.
  std::optional<double> a = left.if_numeric();
  std::optional<double> b = right.if_numeric();
  switch (op) {
    case BinaryOp::Or: return Value::boolean(left.truthy() || right.truthy());
    case BinaryOp::And: return Value::boolean(left.truthy() && right.truthy());
    case BinaryOp::Eq: return Value::boolean(left.loosely_equals(right));
    case BinaryOp::NotEq: return Value::boolean(!left.loosely_equals(right));
    case BinaryOp::Lt:
    case BinaryOp::LtEq:
    case BinaryOp::Gt:
    case BinaryOp::GtEq:
      // The two-texts case is tested first; a text against a number is refused, so 2 < "3" fails
      // with "`<` needs two numbers or two texts".
      if (left.is_text() && right.is_text()) return Value::boolean(compare_texts(op, left.as_text(), right.as_text()));
      if (a && b) return Value::boolean(compare_numbers(op, *a, *b));
      return err(pair_error(op, "two numbers or two texts", left, right, span));
    case BinaryOp::Add:
      // A sum of two probs comes out as a number.
      if (a && b) return Value::number(*a + *b);
      if ((left.is_text() && right.is_text()) || (left.is_list() && right.is_list())) {
        ValueResult joined = left.is_text() ? concat_texts(left.as_text(), right.as_text()) : concat_lists(left, right);
        // A failing join keeps its own error and takes this span only if it has none.
        if (!joined.ok()) return err(with_span_if_missing(std::move(joined).error(), span));
        return joined;
      }
      // A text with a list, or a text with a number, ends up here.
      return err(pair_error(op, "two numbers, two texts or two lists", left, right, span));
    case BinaryOp::Sub:
    case BinaryOp::Mul:
    case BinaryOp::Div:
    case BinaryOp::Rem:
      if (!a || !b) return err(pair_error(op, "two numbers", left, right, span));
      switch (op) {
        case BinaryOp::Sub: return Value::number(*a - *b);
        case BinaryOp::Mul: return Value::number(*a * *b);
        // Division by zero is not an error: 1 / 0 gives infinity and 0 / 0 gives NaN, as the IEEE
        // operators give them.
        case BinaryOp::Div: return Value::number(*a / *b);
        // fmod truncates the quotient toward zero, is exact and keeps the left operand's sign; x % 0 is NaN.
        default: return Value::number(remainder_of(*a, *b));
      }
  }
  // Reached only for an operator value outside the enum.
  return err(operator_error("unknown operator", span));
}

}  // namespace dravelin::runtime
