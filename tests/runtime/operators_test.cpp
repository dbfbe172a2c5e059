/*
 * Tests the runtime's operators. Truthiness is checked for every value kind, and apply_binary is
 * called directly for results and kind-mismatch errors. The remaining tests evaluate IR
 * expressions through eval_expr in a fixture that keeps one scripted host, a chars4 tokenizer and
 * one Scopes for a whole test. Those cover short-circuit `and`/`or`, left-to-right operand order,
 * joins that leave variables alone, and unary operators. They also check that arithmetic over
 * names, fields, elements, list items and operator chains gives exactly the general path's result,
 * error or depth refusal.
 */
#include "runtime/operators.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <tuple>
#include <string>
#include <utility>
#include <vector>

#include "ir/ir_test_builders.h"
#include "runtime/scripted_host.h"
#include "support/values.h"
#include "support/numbers.h"

namespace dravelin::runtime {
namespace {

using tokens::BpeEncoding;
using tokens::TokenizerKind;

namespace b = ir::build;
using syntax::BinaryOp;
using syntax::UnaryOp;
using testing::HostOp;
using testing::ScriptedHost;

using test_numbers::kNaN;
using test_numbers::kInf;

using test_values::num;
// Results are compared structurally, so a prob helper is needed to tell apart cases where a prob
// goes in and a plain number must come out.
Value prob(double p) { return Value::prob(p); }
using test_values::txt;
using test_values::lst;
Value yes() { return Value::boolean(true); }
Value no() { return Value::boolean(false); }
// One value of each remaining kind for the tables below. The choice holds the text "a", which lets
// a later case show that a choice still compares unequal to that text.
Value a_choice() { return Value::choice(Choice{"a", 1, {}, std::nullopt, {}}); }
Value a_level() { return Value::level(Level{0, 0, 0, 1, {}, {}}); }
Value a_handle() { return Value::handle(Handle{"c", "c", {}}); }
Value a_pause_result() { return Value::pause_result(PauseResult{"yes", std::nullopt}); }

// Empty text, zero of either sign, a zero prob, false, none and empty lists and records are falsy.
// NaN is truthy, since it is not zero, and every choice, level, handle and pause result here is
// truthy.
TEST(TruthinessTest, OneTableForEveryKind) {
  struct Case {
    Value value;
    bool truthy;
  };
  const Case cases[] = {
      {Value::none(), false},
      {txt(""), false},
      {txt(" "), true},
      {num(0), false},
      {num(-0.0), false},
      {num(kNaN), true},
      {num(-2), true},
      {prob(0), false},
      {prob(kNaN), true},
      {prob(0.01), true},
      {no(), false},
      {yes(), true},
      {lst({}), false},
      {lst({Value::none()}), true},
      {Value::record({}), false},
      {Value::record({{"a", Value::none()}}), true},
      {a_choice(), true},
      {a_level(), true},
      {a_handle(), true},
      {a_pause_result(), true},
  };
  // The member truthy() and the free truthy() must both match the table, so neither can drift from
  // the other.
  for (const Case& c : cases) {
    EXPECT_EQ(c.value.truthy(), c.truthy) << debug_string(c.value);
    EXPECT_EQ(truthy(c.value), c.truthy) << debug_string(c.value);
  }
}

// Numbers and probs compare and combine as plain doubles, and any arithmetic on a prob yields a
// number. For example prob 0.25 + prob 0.5 gives num 0.75, not a prob. Texts compare byte by byte,
// so "B" (0x42) sorts before "a" (0x61) and a prefix sorts first. `%` keeps the sign of the
// dividend: -5 % 3 is -2 and 5 % -3 is 2.
TEST(BinaryOperatorTest, Results) {
  struct Case {
    BinaryOp op;
    Value left;
    Value right;
    Value expected;  // compared structurally: a number must not come out as a prob
  };
  const Case cases[] = {
      {BinaryOp::Gt, prob(0.7), num(0.6), yes()},
      {BinaryOp::Lt, num(0.6), prob(0.6), no()},
      {BinaryOp::LtEq, num(0.6), prob(0.6), yes()},
      {BinaryOp::GtEq, num(kNaN), num(kNaN), no()},
      {BinaryOp::Lt, num(kNaN), num(1), no()},
      {BinaryOp::Gt, num(kInf), num(1e308), yes()},
      {BinaryOp::Lt, txt("B"), txt("a"), yes()},
      {BinaryOp::Lt, txt(""), txt("\x01"), yes()},
      {BinaryOp::Lt, txt("ab"), txt("abc"), yes()},
      {BinaryOp::Gt, txt("\xc3\xa9"), txt("z"), yes()},  // bytes compare unsigned: é after z
      {BinaryOp::GtEq, txt("b"), txt("b"), yes()},
      {BinaryOp::Eq, num(0.5), prob(0.5), yes()},
      {BinaryOp::Eq, num(0), num(-0.0), yes()},
      {BinaryOp::Eq, num(kNaN), num(kNaN), no()},
      {BinaryOp::NotEq, num(kNaN), num(kNaN), yes()},
      {BinaryOp::Eq, txt("1"), num(1), no()},
      {BinaryOp::NotEq, a_choice(), txt("a"), yes()},
      {BinaryOp::Eq, lst({num(1), txt("x")}), lst({prob(1), txt("x")}), yes()},
      {BinaryOp::Eq, lst({num(kNaN)}), lst({num(kNaN)}), no()},
      {BinaryOp::Add, prob(0.25), num(1), num(1.25)},
      {BinaryOp::Add, prob(0.25), prob(0.5), num(0.75)},
      {BinaryOp::Add, txt("ab"), txt("c"), txt("abc")},
      {BinaryOp::Add, lst({num(1)}), lst({num(2), txt("x")}), lst({num(1), num(2), txt("x")})},
      {BinaryOp::Sub, num(1), prob(0.25), num(0.75)},
      {BinaryOp::Mul, prob(0.5), prob(0.5), num(0.25)},
      {BinaryOp::Div, num(1), num(4), num(0.25)},
      {BinaryOp::Div, num(1), num(0), num(kInf)},
      {BinaryOp::Div, num(-1), num(0), num(-kInf)},
      {BinaryOp::Rem, num(-5), num(3), num(-2)},
      {BinaryOp::Rem, num(5), num(-3), num(2)},
      {BinaryOp::Rem, num(5.5), num(2), num(1.5)},
      {BinaryOp::Rem, num(0.3), num(0.1), num(std::fmod(0.3, 0.1))},
      {BinaryOp::Rem, num(7), num(kInf), num(7)},
  };
  // The trace label reads like the source, for example "0.7 > 0.6", so a failing row can be found
  // at a glance.
  for (const Case& c : cases) {
    SCOPED_TRACE(debug_string(c.left) + " " + std::string(syntax::enum_name(c.op)) + " " + debug_string(c.right));
    ValueResult result = apply_binary(c.op, c.left, c.right, b::at(1));
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result.value(), c.expected);
  }
}

// `%` answers whole operands by integer arithmetic: it must agree with fmod bit for bit, the sign of a zero
// remainder and the edges of the exact range included.
TEST(BinaryOperatorTest, RemainderAgreesWithFmodBitForBit) {
  // Past this magnitude doubles no longer hold every integer, so the cases straddle it on both
  // sides.
  const double big = 9007199254740992.0;  // 2^53
  // Rows include a zero dividend of each sign, divisors larger than the dividend, fractional
  // operands and a tiny divisor, which together cover whole and non-whole inputs.
  const std::vector<std::pair<double, double>> cases = {
      {-6, 3},      {6, -3},   {-0.0, 5},      {0, -5},        {7, 7},         {-7, 1},
      {big, 3},     {-big, 7}, {big - 1, 2},   {big + 2, 3},   {big * 4, 5},   {1e300, 7},
      {5, big},     {-5, -big}, {17, 2.5},     {-17.5, 4},     {3, 1e-300},    {-9e15, 9e15},
  };
  for (const auto& [x, y] : cases) {
    SCOPED_TRACE(std::to_string(x) + " % " + std::to_string(y));
    ValueResult result = apply_binary(BinaryOp::Rem, num(x), num(y), b::at(1));
    ASSERT_TRUE(result.ok());
    // fmod is the reference. For -0.0 % 5 it gives -0.0, which EXPECT_EQ would accept as equal to
    // 0.0, so the sign bit is checked on its own line.
    const double expected = std::fmod(x, y);
    EXPECT_EQ(result->as_number(), expected);
    EXPECT_EQ(std::signbit(result->as_number()), std::signbit(expected));
  }
}

// 0/0, 5 % 0 and inf % 2 each give NaN. That NaN is checked with isnan because NaN never compares
// equal, even to itself.
TEST(BinaryOperatorTest, NaNResultsOfDivisionAndRemainder) {
  for (const auto& [op, left, right] : {std::tuple{BinaryOp::Div, 0.0, 0.0}, std::tuple{BinaryOp::Rem, 5.0, 0.0},
                                        std::tuple{BinaryOp::Rem, kInf, 2.0}}) {
    ValueResult result = apply_binary(op, num(left), num(right), b::at(1));
    ASSERT_TRUE(result.ok());
    ASSERT_TRUE(result->is_number());
    EXPECT_TRUE(std::isnan(result->as_number()));
  }
}

// Each mismatch must give a TypeError whose message names the operator and both kinds in
// left-then-right order. The span must be the one handed to apply_binary.
TEST(BinaryOperatorTest, KindMismatchesFailWithTheOperatorsSpan) {
  struct Case {
    BinaryOp op;
    Value left;
    Value right;
    std::string message;
  };
  const Case cases[] = {
      {BinaryOp::Lt, a_choice(), a_choice(), "`<` needs two numbers or two texts, got choice and choice"},
      {BinaryOp::LtEq, a_level(), a_level(), "`<=` needs two numbers or two texts, got level and level"},
      {BinaryOp::Gt, lst({}), lst({}), "`>` needs two numbers or two texts, got list and list"},
      {BinaryOp::GtEq, txt("1"), num(1), "`>=` needs two numbers or two texts, got text and number"},
      {BinaryOp::Lt, yes(), no(), "`<` needs two numbers or two texts, got bool and bool"},
      {BinaryOp::Add, txt("a"), num(1), "`+` needs two numbers, two texts or two lists, got text and number"},
      {BinaryOp::Add, lst({}), txt("a"), "`+` needs two numbers, two texts or two lists, got list and text"},
      {BinaryOp::Add, Value::none(), Value::none(),
       "`+` needs two numbers, two texts or two lists, got none and none"},
      {BinaryOp::Sub, txt("a"), txt("b"), "`-` needs two numbers, got text and text"},
      {BinaryOp::Mul, lst({}), num(2), "`*` needs two numbers, got list and number"},
      {BinaryOp::Div, num(1), a_handle(), "`/` needs two numbers, got number and handle"},
      {BinaryOp::Rem, a_pause_result(), yes(), "`%` needs two numbers, got pause_result and bool"},
  };
  for (const Case& c : cases) {
    ValueResult result = apply_binary(c.op, c.left, c.right, b::at(4));
    ASSERT_FALSE(result.ok()) << c.message;
    EXPECT_EQ(result.error(), make_runtime_error(RuntimeErrorCode::TypeError, c.message, false, b::at(4)));
  }
}

class OperatorEvalTest : public ::testing::Test {
 protected:
  // A new EvalContext is made on every call, but it wraps the fixture's host and tokenizer. Host
  // calls and scope bindings therefore accumulate across evals within one test.
  ValueResult eval(const ir::Expr& expr) {
    EvalContext context{host, *tokenizer};
    return eval_expr(context, expr, scopes);
  }

  // The expected value, or else a failure with exactly this message.
  static void expect_result(const ValueResult& result, const std::optional<Value>& expected,
                            const std::string& message) {
    // With an expected value the result must be ok and equal to it. Otherwise only the message is
    // compared, not the code or span.
    if (expected) {
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_EQ(result.value(), *expected);
    } else {
      ASSERT_FALSE(result.ok()) << message;
      EXPECT_EQ(result.error().message, message);
    }
  }

  // Answers queued on the host are handed out in order, and each call is recorded for later
  // checks.
  ScriptedHost host;
  std::unique_ptr<Tokenizer> tokenizer = TokenizerKind::chars4().tokenizer();
  Scopes scopes;
};

// The result is always a bool, never the deciding operand: "x" or ... gives true, not "x".
// Whenever the left operand settles the answer, the failing right operand must not run.
TEST_F(OperatorEvalTest, AndAndOrStopEarlyAndAlwaysGiveABool) {
  // The right operand here would fail: an unbound name.
  ir::Expr failing = b::name("unbound", b::at(3));
  struct Case {
    BinaryOp op;
    ir::Expr left;
    ir::Expr right;
    Value expected;
  };
  // The last row shows NaN counting as true: NaN and "" evaluates "", which is falsy, so the
  // result is false.
  Case cases[] = {
      {BinaryOp::Or, b::text("x"), failing, yes()},
      {BinaryOp::And, b::num(0), failing, no()},
      {BinaryOp::And, b::none(), failing, no()},
      {BinaryOp::Or, b::text(""), b::text("y"), yes()},
      {BinaryOp::Or, b::num(0), b::list({}), no()},
      {BinaryOp::And, b::text("x"), b::num(2), yes()},
      {BinaryOp::And, b::num(kNaN), b::text(""), no()},
  };
  for (const Case& c : cases) {
    ValueResult result = eval(b::binary(c.op, c.left, c.right));
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result.value(), c.expected);
  }
  // Once the right operand is needed, its failure is the result.
  ValueResult failed = eval(b::binary(BinaryOp::Or, b::boolean(false), failing));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "unknown name `unbound`");
  EXPECT_EQ(failed.error().span, b::at(3));
}

TEST_F(OperatorEvalTest, OperandsGoLeftToRightAndAFailingLeftOneStopsTheRight) {
  // Queued answers are consumed in order, so the left operand must get 2 and the right 3 for the
  // result 2 - 3 = -1.
  host.queue(num(2)).queue(num(3));
  ValueResult result = eval(b::binary(BinaryOp::Sub, b::trail(1), b::trail(2)));
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.value(), num(-1));
  // The recorded counts 1 then 2 match the operands' arguments in order, which shows the left
  // operand was evaluated first.
  ASSERT_EQ(host.calls().size(), 2u);
  EXPECT_EQ(host.calls()[0].count, 1u);
  EXPECT_EQ(host.calls()[1].count, 2u);

  // The left name fails, so the right operand never calls the host. The call count stays at the
  // two from the earlier eval, because the host is shared across evals.
  ValueResult failed = eval(b::binary(BinaryOp::Eq, b::name("unbound", b::at(2)), b::trail(3)));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().span, b::at(2));
  EXPECT_EQ(host.calls().size(), 2u);

  // Operator errors carry the operator expression's span, not an operand's.
  ValueResult mismatch = eval(b::binary(BinaryOp::Add, b::text("a", b::at(2)), b::num(1, b::at(3)), b::at(4)));
  ASSERT_FALSE(mismatch.ok());
  EXPECT_EQ(mismatch.error().span, b::at(4));
}

// A left operand that nothing else holds is extended in place; one read from a variable is not, and the variable
// keeps its value.
TEST_F(OperatorEvalTest, JoinsLeaveTheirOperandsUnchanged) {
  scopes.define("xs", lst({num(1)}));
  scopes.define("t", txt("t"));
  struct Case {
    ir::Expr expr;
    Value expected;
  };
  const auto add = [](ir::Expr l, ir::Expr r) { return b::binary(BinaryOp::Add, std::move(l), std::move(r)); };
  // In the first row the inner xs + [2] is a fresh value and may be extended by the outer `+`. xs
  // itself must still read [1], giving [1, 2, 1].
  Case cases[] = {
      {add(add(b::name("xs"), b::list({b::num(2)})), b::name("xs")), lst({num(1), num(2), num(1)})},
      {add(b::list({b::num(0)}), b::name("xs")), lst({num(0), num(1)})},
      {add(add(b::list({}), b::name("xs")), b::list({})), lst({num(1)})},
      {add(add(b::name("t"), b::name("t")), b::name("t")), txt("ttt")},
      {add(b::text({b::interp(b::name("t")), b::lit("!")}), b::name("t")), txt("t!t")},
  };
  for (const Case& c : cases) {
    ValueResult result = eval(c.expr);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result.value(), c.expected);
    // The size kept by a value that was extended in place must equal that of the same value built
    // directly.
    EXPECT_EQ(value_size(result.value()), value_size(c.expected));
    // After every row both variables still hold their original values.
    EXPECT_EQ(*scopes.lookup("xs"), lst({num(1)}));
    EXPECT_EQ(*scopes.lookup("t"), txt("t"));
  }
}

// Negating prob 0.25 must give the number -0.25, not a prob. `not` follows the truthiness table:
// "", [], none and 0 give true, while prob 0.25 gives false.
TEST_F(OperatorEvalTest, UnaryOperators) {
  scopes.define("p", prob(0.25));
  struct Case {
    UnaryOp op;
    ir::Expr operand;
    Value expected;
  };
  Case cases[] = {
      {UnaryOp::Neg, b::name("p"), num(-0.25)},
      {UnaryOp::Neg, b::num(0), num(-0.0)},
      {UnaryOp::Not, b::text(""), yes()},
      {UnaryOp::Not, b::list({}), yes()},
      {UnaryOp::Not, b::none(), yes()},
      {UnaryOp::Not, b::num(0), yes()},
      {UnaryOp::Not, b::name("p"), no()},
  };
  for (const Case& c : cases) {
    ValueResult result = eval(b::unary(c.op, c.operand));
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result.value(), c.expected);
    // == treats 0 and -0 as equal, so for number results the sign bit is compared too. For example
    // -0 must stay negative.
    if (result->is_number()) {
      EXPECT_EQ(std::signbit(result->as_number()), std::signbit(c.expected.as_number()));
    }
  }

  // The error carries the unary expression's span at(5), not the operand's at(2).
  ValueResult failed = eval(b::unary(UnaryOp::Neg, b::text("a", b::at(2)), b::at(5)));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(),
            make_runtime_error(RuntimeErrorCode::TypeError, "unary `-` needs a number, got text", false, b::at(5)));
}

// Arithmetic over names and numbers is computed on doubles when every name holds a number; any other operand sends
// the whole expression back through the general path, which must then give exactly its own result or error.
TEST_F(OperatorEvalTest, ArithmeticOverNamesGivesTheGeneralResultWhateverTheNamesHold) {
  // (a * 3 % b) - c / d
  const auto expr = [] {
    // Worked rows. With 5, 7, 1, 4: 5*3=15, 15%7=1, 1/4=0.25, 1-0.25=0.75. With probs 0.5 and 1
    // over d=0: 1.5%7=1.5, 1/0=inf, 1.5-inf=-inf. With a=-4: -12%3 is -0.0, and -0.0-0 keeps the
    // negative zero.
    return b::binary(BinaryOp::Sub,
                     b::binary(BinaryOp::Rem, b::binary(BinaryOp::Mul, b::name("a"), b::num(3)), b::name("b")),
                     b::binary(BinaryOp::Div, b::name("c", b::at(5)), b::name("d")), b::at(6));
  };
  struct Case {
    Value a, b, c, d;
    std::optional<Value> expected;  // else the general path's error
    std::string message;
  };
  const Case cases[] = {
      {num(5), num(7), num(1), num(4), num(1 - 0.25), ""},
      {prob(0.5), num(7), prob(1), num(0), num(-kInf), ""},
      {num(-4), num(3), num(0), num(1), num(-0.0), ""},
      {num(kNaN), num(3), num(0), num(1), num(kNaN), ""},
      {num(5), num(7), txt("x"), num(4), std::nullopt, "`/` needs two numbers, got text and number"},
      {num(5), lst({}), num(1), num(4), std::nullopt, "`%` needs two numbers, got number and list"},
  };
  for (const Case& c : cases) {
    scopes.define("a", c.a);
    scopes.define("b", c.b);
    scopes.define("c", c.c);
    scopes.define("d", c.d);
    // The variables are rebound for each row and the expression is rebuilt, so nothing carries
    // over from a previous row.
    ValueResult result = eval(expr());
    if (c.expected) {
      ASSERT_TRUE(result.ok()) << result.error();
      // Bit for bit: the sign of a zero and NaN as IEEE gives them.
      ASSERT_TRUE(result->is_number());
      // The bytes are compared so that a zero's sign counts. Two NaNs may differ in their payload
      // bits, so any NaN is accepted where NaN is expected.
      const double got = result->numeric();
      const double want = c.expected->numeric();
      EXPECT_TRUE(std::memcmp(&got, &want, sizeof got) == 0 || (std::isnan(got) && std::isnan(want)))
          << got << " vs " << want;
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().message, c.message);
    }
  }
  // An unbound name fails with its own error and span, as the general path gives it.
  scopes = Scopes();
  scopes.define("a", num(1));
  scopes.define("b", num(2));
  scopes.define("d", num(1));
  ValueResult unbound = eval(expr());
  ASSERT_FALSE(unbound.ok());
  EXPECT_EQ(unbound.error().message, "unknown name `c`");
  EXPECT_EQ(unbound.error().span, b::at(5));
}

// Fields of a record and elements of a list in arithmetic are read in place when they hold numbers; a missing
// field, a key out of range or not whole, or a value of another kind gives the general path's error.
TEST_F(OperatorEvalTest, FieldsAndElementsInArithmeticGiveTheGeneralResult) {
  scopes.define("r", Value::record({{"n", num(4)}, {"t", txt("x")}}));
  scopes.define("xs", lst({num(10), prob(0.5), txt("y")}));
  scopes.define("k", num(1));
  scopes.define("s", txt("abc"));
  struct Case {
    ir::Expr expr;
    std::optional<Value> expected;  // else the general path's error
    std::string message;
  };
  const auto plus_one = [](ir::Expr e) { return b::binary(BinaryOp::Add, std::move(e), b::num(1), b::at(3)); };
  // xs[k] with k = 1 reads prob 0.5, and 0.5 + 1 gives the number 1.5. Index 3 is one past the
  // three items. A fractional index is refused the same way as a NaN index, and each refusal reads
  // as the general path words it.
  Case cases[] = {
      {plus_one(b::field(b::name("r"), "n")), num(5), ""},
      {plus_one(b::index(b::name("xs"), b::num(0))), num(11), ""},
      {plus_one(b::index(b::name("xs"), b::name("k"))), num(1.5), ""},
      {plus_one(b::field(b::name("r"), "missing", b::at(4))), std::nullopt, "record has no field `missing`"},
      {plus_one(b::field(b::name("r"), "t")), std::nullopt,
       "`+` needs two numbers, two texts or two lists, got text and number"},
      {plus_one(b::index(b::name("xs"), b::num(3))), std::nullopt, "index 3 is out of range for a list of 3"},
      {plus_one(b::index(b::name("xs"), b::num(0.5))), std::nullopt,
       "list index must be a whole non-negative number, got 0.5"},
      {plus_one(b::index(b::name("xs"), b::num(kNaN))), std::nullopt,
       "list index must be a whole non-negative number, got NaN"},
      {plus_one(b::index(b::name("s"), b::num(0))), std::nullopt, "expected a list or record to index, got text"},
      {plus_one(b::field(b::name("s"), "n")), std::nullopt, "cannot read field `n` of text"},
      {plus_one(b::field(b::name("unbound", b::at(5)), "n")), std::nullopt, "unknown name `unbound`"},
  };
  // Both field errors and element errors come through the same helper. Only the message is
  // compared for failures.
  for (const Case& c : cases) {
    expect_result(eval(c.expr), c.expected, c.message);
  }
}

// Arithmetic as a list item or as the left operand of another operator is computed where it stands; anything
// else it meets sends it back through the general path.
TEST_F(OperatorEvalTest, ArithmeticItemsAndOperandsGiveTheGeneralResult) {
  const auto plus = [](ir::Expr l, ir::Expr r) { return b::binary(BinaryOp::Add, std::move(l), std::move(r)); };
  const auto times_two = [] { return b::binary(BinaryOp::Mul, b::name("a"), b::num(2)); };
  struct Case {
    Value a;
    ir::Expr expr;
    std::optional<Value> expected;  // else the general path's error
    std::string message;
  };
  // Rows pair a number `a` with a text or list `a` in the same expression. The shortcut must then
  // hand the general path the very error it reports.
  Case cases[] = {
      {num(2), b::list({times_two(), b::name("a")}), lst({num(4), num(2)}), ""},
      {txt("s"), b::list({times_two()}), std::nullopt, "`*` needs two numbers, got text and number"},
      {num(2), plus(times_two(), b::num(1)), num(5), ""},
      {num(2), plus(times_two(), b::text("x")), std::nullopt,
       "`+` needs two numbers, two texts or two lists, got number and text"},
      {lst({}), plus(times_two(), b::num(1)), std::nullopt, "`*` needs two numbers, got list and number"},
  };
  for (const Case& c : cases) {
    scopes.define("a", c.a);
    expect_result(eval(c.expr), c.expected, c.message);
  }
  // `x + x` as the item of lists nested `levels` deep: its names are read at one level more, which the limit
  // refuses from 255 levels on.
  scopes.define("x", num(1));
  // With kMaxEvalDepth - 2 wrapping lists the names sit at depth kMaxEvalDepth - 1 and are
  // accepted. One more level reaches the limit and is refused.
  for (const uint32_t levels : {kMaxEvalDepth - 3, kMaxEvalDepth - 2, kMaxEvalDepth - 1, kMaxEvalDepth}) {
    ir::Expr nested = b::binary(BinaryOp::Add, b::name("x"), b::name("x"));
    // Each pass wraps the expression in one more single-item list, so `levels` counts the
    // enclosing lists.
    for (uint32_t i = 0; i < levels; ++i) nested = b::list({std::move(nested)});
    SCOPED_TRACE(levels);
    EXPECT_EQ(eval(nested).ok(), levels + 1 < kMaxEvalDepth);
  }
}

// A chain of additions at and past the depth limit: the fast path must neither evaluate what the general path
// refuses nor refuse what it evaluates.
TEST_F(OperatorEvalTest, ArithmeticChainsKeepTheDepthLimit) {
  scopes.define("x", num(1));
  for (const uint32_t levels : {kMaxEvalDepth - 2, kMaxEvalDepth - 1, kMaxEvalDepth, kMaxEvalDepth + 1}) {
    ir::Expr chain = b::name("x");
    // The chain nests to the right, x + (x + (...)), and holds `levels` names in all. The sum is
    // therefore num(levels), and the nesting depth grows by one per name.
    for (uint32_t i = 1; i < levels; ++i) chain = b::binary(BinaryOp::Add, b::name("x"), std::move(chain), b::at(7));
    ValueResult result = eval(chain);
    SCOPED_TRACE(levels);
    // Exactly kMaxEvalDepth levels still evaluate, and one more must fail with the general path's
    // depth message.
    if (levels <= kMaxEvalDepth) {
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_EQ(result.value(), num(levels));
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().message, "expression nested too deeply to evaluate");
    }
  }
}

}  // namespace
}  // namespace dravelin::runtime
