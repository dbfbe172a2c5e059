/*
 * Tests for expression evaluation (eval_expr) and for Scopes, the store of frames, read-only
 * inputs, capabilities and slot layouts that evaluation reads from. The EvalTest fixture evaluates
 * each IR expression with a fresh EvalContext built over a host pointer and a tokenizer, against
 * one Scopes value that keeps its bindings for the rest of the test. ScriptedHost records every
 * operation it receives and answers from values or errors queued in advance, so a test checks both
 * the result and which host calls were made. Some expressions come from real source through
 * parse_program and compile_source; most are built directly with the ir::build helpers.
 */
#include "runtime/eval.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "compiler/compile.h"
#include "ir/ir_test_builders.h"
#include "runtime/resolved.h"
#include "runtime/scripted_host.h"
#include "syntax/parse.h"
#include "support/values.h"

namespace dravelin::runtime {
namespace {

using tokens::BpeEncoding;
using tokens::TokenizerKind;

namespace b = ir::build;
using ir::Expr;
using syntax::Span;
using testing::HostOp;
using testing::ScriptedHost;

using test_values::num;
using test_values::txt;
using test_values::lst;
using test_values::rec;

// Builds an adapter error for the scripted host to return. Tests treat it as carrying no span, so
// they can tell whether evaluation attached one on the way out.
RuntimeError host_error(std::string message, bool retryable = false) {
  return make_runtime_error(RuntimeErrorCode::AdapterError, std::move(message), retryable);
}

// A choice labelled "yes" at 0.75, with a two-entry probability table. The index and item are
// optional, which lets the field tests cover both a present value and none for `index` and `item`.
Value choice_value(std::optional<uint32_t> index = std::nullopt, OptionalValue item = {}) {
  return Value::choice(Choice{"yes", 0.75, {{"no", 0.25}, {"yes", 0.75}}, index, std::move(item)});
}

// A level at `position` with score 1.5, normalized 0.5 and confidence 0.8, matching the field
// expectations below. `names` decides how `is` behaves: empty names make `is` fail, and a position
// past the end of the names (5 with two names) gives false.
Value level_value(uint32_t position, std::vector<std::string> names) {
  return Value::level(Level{position, 1.5, 0.5, 0.8, {{"0", 0.2}, {"1", 0.8}}, std::move(names)});
}

// A handle of capability "coder" with id "a1" and two JSON fields. Its fields `state` and `pid`
// are read straight from the handle, while any other field name becomes a verb call on the host.
Value handle_value() {
  JsonFields fields;
  fields.emplace("state", json::Value("busy"));
  fields.emplace("pid", json::Value(7));
  return Value::handle(Handle{"coder", "a1", std::move(fields)});
}

// b::log gives an info-level log, as ALogHandsItsLineToTheHost checks. This builds a warn-level
// log with no fields by hand, so the question test can check that both levels are refused.
Expr warn_log(Expr value, Span span) {
  return Expr{Expr::Log{syntax::LogLevel::Warn, std::move(value), {}, span}};
}

// Compiles a program with the given declarations and a task that assigns `expr` to `result`, and returns that
// expression as lowering made it.
Expr compile_expr(const std::string& declarations, const std::string& expr) {
  // For the expression `1 + 2` and declarations "in n: number\n", the source is "program p\n\nin
  // n: number\n\ntask main:\n  result = 1 + 2\n  return result\n". The declarations must name
  // every input the expression reads, or compilation fails.
  std::string source = "program p\n\n" + declarations + "\ntask main:\n  result = " + expr + "\n  return result\n";
  auto program = syntax::parse_program(source);
  EXPECT_TRUE(program.ok()) << source << "\n" << (program.ok() ? "" : syntax::debug_string(program.error()));
  // On a parse failure the EXPECT above has already reported the error; returning a none literal
  // lets the caller go on and fail on the value instead of crashing.
  if (!program.ok()) return b::none();
  auto compiled = compiler::compile_source(*program, std::nullopt, compiler::ModuleSources{});
  EXPECT_TRUE(compiled.ok()) << source << "\n" << (compiled.ok() ? "" : syntax::debug_string(compiled.error()));
  if (!compiled.ok()) return b::none();
  // Neither the task lookup nor the statement kind is checked. std::get throws if the first
  // statement of `main` is not the assignment of `result`.
  const ir::Task* task = compiled->ir.find_task("main");
  return std::get<ir::Stmt::Assign>(task->body.front().node).value;
}

// Fixture for the evaluation tests. Swapping `host` to `question` makes every later evaluation run
// as inside a question, with each effect refused.
class EvalTest : public ::testing::Test {
 public:
  // A new context per call starts the depth count at zero. The scopes are shared, so names defined
  // earlier in a test stay visible to later evaluations.
  ValueResult eval(const Expr& expr) {
    EvalContext context{*host, *tokenizer};
    return eval_expr(context, expr, scopes);
  }

  // The evaluation must fail with a spanless-or-given span, non-retryable type error of exactly this message.
  void expect_type_error(const Expr& expr, const std::string& message, const Span& span) {
    // The message labels every failure inside the helper, since several cases share one loop.
    SCOPED_TRACE(message);
    ValueResult result = eval(expr);
    // ASSERT here returns only from the helper. On an unexpected success it prints the value that
    // came back.
    ASSERT_FALSE(result.ok()) << "gave " << result.value();
    EXPECT_EQ(result.error().code, RuntimeErrorCode::TypeError);
    EXPECT_EQ(result.error().message, message);
    EXPECT_FALSE(result.error().retryable);
    // The span must match exactly. Span{} stands for an error that keeps no span, and a different
    // span means the error was attributed to another node.
    EXPECT_EQ(result.error().span, span) << syntax::debug_string(result.error().span);
  }

  void expect_value(const Expr& expr, const Value& expected) {
    ValueResult result = eval(expr);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result.value(), expected);
  }

  // Records every host operation and answers from its queue; most tests end by checking what it
  // recorded.
  ScriptedHost scripted;
  // Host used by InsideAQuestionEveryEffectIsRefused; it refuses each effect with a type error.
  QuestionHost question;
  EffectHost* host = &scripted;
  // The chars4 tokenizer; UsesTheContextTokenizer relies on it counting eight characters as two
  // tokens.
  std::unique_ptr<Tokenizer> tokenizer = TokenizerKind::chars4().tokenizer();
  Scopes scopes;
};

// ---------------------------------------------------------------------------------------------------------------
// Whole expressions as the compiler lowers them.

TEST_F(EvalTest, CompiledExpressionsEvaluate) {
  // Each name read by the expressions below is declared as an input so that the compiler accepts
  // it.
  const std::string declarations = "in xs: list\nin n: number\nin t: text\nin r: record\n";
  // A frame passed to the constructor becomes the read-only inputs, as ScopesTest shows with
  // scopes.inputs().
  scopes = Scopes(Scopes::Frame{
      {"xs", lst({lst({txt("a"), Value::prob(0.7)}), lst({txt("b"), Value::prob(0.5)}),
                  lst({txt("c"), Value::prob(0.9)})})},
      {"n", num(2)},
      {"t", txt("hi")},
      {"r", rec({{"a", num(1)}, {"b", rec({{"c", num(2)}})}})},
  });
  struct Case {
    std::string expr;
    Value expected;
  };
  // Worked values: 1 + 2*3 - 4/8 = 1 + 6 - 0.5 = 6.5. The comprehension keeps a (0.7) and c (0.9)
  // but drops b (0.5). xs[2][0] + t joins "c" and "hi" into "chi". `not t` is false for the
  // non-empty "hi", and -2 < 0 is true, so `or` gives true.
  const Case cases[] = {
      {"1 + 2 * 3 - 4 / 8", num(6.5)},
      {"\"v={n} t={t}!\"", txt("v=2 t=hi!")},
      {"\"{xs[1]}\"", txt("[\"b\",0.5]")},
      {"[c for c, p in xs if p > 0.6]", lst({txt("a"), txt("c")})},
      {"[x * 2 for x in [1, 2, 3]]", lst({num(2), num(4), num(6)})},
      {"{b: 1, a: n}", rec({{"a", num(2)}, {"b", num(1)}})},
      {"r.b.c + r[\"a\"]", num(3)},
      {"xs[2][0] + t", txt("chi")},
      {"not t or -n < 0", Value::boolean(true)},
      {"len(xs) == 3 and t != \"ho\"", Value::boolean(true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expr);
    expect_value(compile_expr(declarations, c.expr), c.expected);
  }
  // None of these expressions is an effect, so the host must not be reached at all.
  EXPECT_TRUE(scripted.calls().empty());
}

// The parser bounds nesting at 100 levels; evaluation of the deepest expressions it accepts must fit in a stack
// far smaller than a thread's usual one, sanitizers included.
TEST_F(EvalTest, TheDeepestCompiledExpressionsFitInASmallStack) {
  // Each shape pairs a source builder for a given depth with the value that form must evaluate to
  // at that depth.
  struct Shape {
    const char* name;
    std::string (*build)(int depth);
    Value (*expected)(int depth);
  };
  // Nested negations give 1 at an even depth and -1 at an odd one. Each `[len(...)]` level wraps
  // the count of a one-item list, so every depth gives [1]. Interpolating "1" in nested texts
  // gives the text "1".
  const Shape shapes[] = {
      {"a chain of additions",
       [](int d) {
         std::string s = "1";
         for (int i = 1; i < d; ++i) s += " + 1";
         return s;
       },
       [](int d) { return num(d); }},
      {"nested negations",
       [](int d) {
         std::string s = "1";
         for (int i = 0; i < d; ++i) s = "-(" + s + ")";
         return s;
       },
       [](int d) { return num(d % 2 == 0 ? 1 : -1); }},
      {"nested lists",
       [](int d) { return std::string(d, '[') + "1" + std::string(d, ']'); },
       [](int d) {
         Value v = num(1);
         for (int i = 0; i < d; ++i) v = lst({v});
         return v;
       }},
      {"nested calls of len",
       [](int d) {
         std::string s = "[1]";
         for (int i = 0; i < d; ++i) s = "[len(" + s + ")]";
         return s;
       },
       [](int) { return lst({num(1)}); }},
      {"nested interpolations",
       [](int d) {
         std::string s = "1";
         for (int i = 0; i < d; ++i) s = "\"{" + s + "}\"";
         return s;
       },
       [](int) { return txt("1"); }},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    // The deepest form that still compiles.
    int depth = 0;
    std::optional<Expr> expr;
    // The search runs down from 130 because each shape counts nesting levels differently against
    // the parser's bound. The first depth that both parses and compiles is the deepest accepted
    // form of that shape.
    for (int d = 130; d > 0 && !expr; --d) {
      auto program = syntax::parse_program("program p\n\ntask main:\n  result = " + shape.build(d) + "\n");
      if (!program.ok()) continue;  // parsing is cheap; only forms that parse are compiled
      auto compiled = compiler::compile_source(*program, std::nullopt, compiler::ModuleSources{});
      if (!compiled.ok()) continue;
      depth = d;
      expr = std::get<ir::Stmt::Assign>(compiled->ir.find_task("main")->body.front().node).value;
    }
    ASSERT_TRUE(expr.has_value());
    // Thirty levels is a floor that proves the search found a deep form; the exact depth varies
    // with the shape.
    EXPECT_GE(depth, 30);  // the search found a deep form, not a trivial one

    // The block handed to the thread: a way back into the fixture, the expression to evaluate, and
    // a slot for the result. The slot stays empty if the thread never ran the evaluation.
    struct Job {
      EvalTest* test;
      const Expr* expr;
      std::optional<ValueResult> result;
    } job{this, &*expr, std::nullopt};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // 1 << 20 gives a 1 MiB stack, smaller than a thread's usual default.
    pthread_attr_setstacksize(&attr, 1 << 20);
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attr,
                  [](void* p) -> void* {
                    auto* j = static_cast<Job*>(p);
                    j->result.emplace(j->test->eval(*j->expr));
                    return nullptr;
                  },
                  &job),
              0);
    // Joining before reading `job` is required: the thread writes `job.result`, and `job` lives on
    // this test's stack.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    ASSERT_TRUE(job.result.has_value());
    ASSERT_TRUE(job.result->ok()) << job.result->error();
    // The expected value is computed for the depth the search found, not for 130.
    EXPECT_EQ(job.result->value(), shape.expected(depth));
  }
}

TEST_F(EvalTest, ExpressionsNestedPastTheLimitFailInsteadOfExhaustingTheStack) {
  // Every negation carries at(8) and the innermost literal at(9). The refusal comes from a
  // negation, so at(8) is expected whichever level reaches the limit, and at(9) never appears.
  Expr deep = b::num(1, b::at(9));
  for (uint32_t i = 0; i < kMaxEvalDepth + 50; ++i) deep = b::unary(syntax::UnaryOp::Neg, std::move(deep), b::at(8));
  // With kMaxEvalDepth + 50 levels, evaluation must stop with this type error instead of recursing
  // until the stack runs out.
  expect_type_error(deep, "expression nested too deeply to evaluate", b::at(8));

  // Exactly at the limit it still evaluates, and the context's depth is restored either way.
  Expr fits = b::num(1);
  // The literal plus kMaxEvalDepth - 1 negations make exactly kMaxEvalDepth levels.
  for (uint32_t i = 1; i < kMaxEvalDepth; ++i) fits = b::unary(syntax::UnaryOp::Not, std::move(fits));
  // One context is reused for all of these calls, to show that its depth returns to zero after a
  // success and after a failure alike.
  EvalContext context{scripted, *tokenizer};
  ASSERT_TRUE(eval_expr(context, fits, scopes).ok());
  EXPECT_EQ(context.depth, 0u);
  ASSERT_FALSE(eval_expr(context, deep, scopes).ok());
  EXPECT_EQ(context.depth, 0u);

  // A field of a variable at the last level reads the variable without evaluating its name.
  scopes.define("r", Value::record({{"a", num(1)}}));
  // The field read sits at level kMaxEvalDepth. Its name would be one level deeper, yet it
  // succeeds because the variable is read in place and not evaluated as a child.
  Expr field = b::field(b::name("r"), "a");
  for (uint32_t i = 1; i < kMaxEvalDepth; ++i) field = b::unary(syntax::UnaryOp::Not, std::move(field));
  ASSERT_TRUE(eval_expr(context, field, scopes).ok());

  // A built-in's arguments are a level below the call: a variable there is not read but refused.
  Expr counted = b::call(b::name("len"), {b::arg(b::name("r", b::at(3)))});
  for (uint32_t i = 1; i < kMaxEvalDepth; ++i) counted = b::unary(syntax::UnaryOp::Not, std::move(counted));
  ValueResult refused = eval_expr(context, counted, scopes);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "expression nested too deeply to evaluate");
  EXPECT_EQ(refused.error().span, b::at(3));
  EXPECT_EQ(context.depth, 0u);
}

// ---------------------------------------------------------------------------------------------------------------
// Names, texts, lists and records.

TEST_F(EvalTest, NamesResolveInFramesThenInputsThenCapabilities) {
  // The inputs define `x` and `tool`, and `tool` is also named as a capability, so lookup order
  // can be checked in both directions.
  scopes = Scopes(Scopes::Frame{{"x", txt("input")}, {"tool", txt("input tool")}});
  scopes.with_capabilities({"tool", "shell"});
  expect_value(b::name("x"), txt("input"));
  // A variable in the outermost frame hides the input of the same name.
  scopes.define("x", txt("outer"));
  scopes.push_frame();
  expect_value(b::name("x"), txt("outer"));
  scopes.define("x", txt("inner"));
  expect_value(b::name("x"), txt("inner"));
  // Popping the inner frame brings the outer binding back.
  scopes.pop_frame();
  expect_value(b::name("x"), txt("outer"));

  // A bare capability name evaluates to a handle whose capability and id are both that name, with
  // no fields.
  expect_value(b::name("shell"), Value::handle(Handle{"shell", "shell", {}}));
  expect_value(b::name("tool"), txt("input tool"));  // an input hides the capability
  expect_type_error(b::name("nowhere", b::at(4)), "unknown name `nowhere`", b::at(4));
  EXPECT_TRUE(scripted.calls().empty());
}

TEST_F(EvalTest, TextsJoinTheirPartsWithTheTextFormOfEachValue) {
  // A none value interpolates as nothing and a prob as its number. The expected text "a [1,2]
  // b|0.75" shows the pieces joined with no separators added.
  scopes.define("pair", lst({num(1), num(2)}));
  scopes.define("nothing", Value::none());
  scopes.define("p", Value::prob(0.75));
  Expr text = b::text({b::lit("a "), b::interp(b::name("pair")), b::lit(" b"), b::interp(b::name("nothing")),
                       b::lit("|"), b::interp(b::name("p"))});
  expect_value(text, txt("a [1,2] b|0.75"));
  // A text with no parts evaluates to the empty text.
  expect_value(b::text(std::vector<ir::TextPart>{}), txt(""));
  // A capability's bare name is not a variable: it is evaluated, and written as the handle it gives.
  scopes.with_capabilities({"shell"});
  const ValueResult handle = eval(b::name("shell"));
  ASSERT_TRUE(handle.ok()) << handle.error();
  // The expected text is built from the handle's own to_text, so only the way it is joined is
  // checked here, not its format.
  expect_value(b::text({b::lit("via "), b::interp(b::name("shell"))}), txt("via " + handle->to_text()));
}

TEST_F(EvalTest, AFailingInterpolationKeepsItsOwnSpanOrTakesTheTexts) {
  // An unknown name carries the name's span.
  expect_type_error(b::text({b::lit("x"), b::interp(b::name("ghost", b::at(3)))}, b::at(2)), "unknown name `ghost`",
                    b::at(3));

  // A spanless host error raised inside the interpolation receives the text's span, keeping its code.
  scripted.queue_error(host_error("trail broke", true));
  // The trail carries its own span at(5), but the failure must end up with the text's span at(2),
  // with code and retryable kept.
  ValueResult result = eval(b::text({b::interp(b::trail(2, b::at(5)))}, b::at(2)));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code, RuntimeErrorCode::AdapterError);
  EXPECT_TRUE(result.error().retryable);
  EXPECT_EQ(result.error().span, b::at(2));
}

// Unlike an interpolation, these containers pass a host error out exactly as raised. Its span
// stays empty even though every carrier has at(2).
TEST_F(EvalTest, SpanlessHostErrorsPassOutUnchangedFromListsRecordsOperandsAndArguments) {
  std::vector<Expr> carriers;
  carriers.push_back(b::list({b::num(1), b::trail(1)}, b::at(2)));
  carriers.push_back(b::record({ir::RecordField{"a", b::trail(1)}}, b::at(2)));
  carriers.push_back(b::binary(syntax::BinaryOp::Add, b::trail(1), b::num(1), b::at(2)));
  carriers.push_back(b::call(b::name("summarize"), {b::arg(b::trail(1))}, b::at(2)));
  // No arguments, so the queued error can only come from the host's call of `summarize` itself.
  carriers.push_back(b::call(b::name("summarize"), {}, b::at(2)));  // the host's own `call` failing
  for (const Expr& e : carriers) {
    RuntimeError error = host_error("no", true);
    scripted.queue_error(error);
    ValueResult result = eval(e);
    ASSERT_FALSE(result.ok());
    // Equality of whole errors also compares span and retryable, so any change made on the way out
    // fails here.
    EXPECT_EQ(result.error(), error);
  }
}

TEST_F(EvalTest, ListsAndRecordsEvaluateInOrderAndARecordKeepsTheLaterOfTwoFields) {
  // queue returns the host, so answers can be chained; they are consumed in the order the
  // operations arrive.
  scripted.queue(num(1)).queue(num(2));
  Expr list = b::list({b::trail(1), b::trail(2)});
  expect_value(list, lst({num(1), num(2)}));
  ASSERT_EQ(scripted.calls().size(), 2u);
  // The recorded trail counts 1 then 2 show that list items are evaluated left to right.
  EXPECT_EQ(scripted.calls()[0].count, 1u);
  EXPECT_EQ(scripted.calls()[1].count, 2u);

  // "a" appears twice, and the later value 4 is kept. The text form orders keys by byte, so "B"
  // (uppercase) comes before "a" and "b".
  Expr record = b::record({{"b", b::num(1)}, {"a", b::num(2)}, {"B", b::num(3)}, {"a", b::num(4)}});
  ValueResult result = eval(record);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->to_text(), "{\"B\":3,\"a\":4,\"b\":1}");
}

// ---------------------------------------------------------------------------------------------------------------
// Fields and indexes.

TEST_F(EvalTest, FieldsOfEveryKind) {
  // A choice with both an index and an item, so those fields read as values rather than none.
  Value picked = choice_value(2, OptionalValue(txt("third")));
  struct Case {
    Value target;
    std::string field;
    std::optional<Value> expected;  // nothing: fails with `message`
    std::string message;
  };
  // Each target kind allows only its own field names. A choice has label, confidence, index, item
  // and probabilities; a level has level, score, normalized, confidence and probabilities; a pause
  // result has answer and text. Probabilities come back as a record of prob values. Kinds with no
  // fields (none, text, number, bool, list, prob) fail with "cannot read field".
  const Case cases[] = {
      {rec({{"a", num(1)}}), "a", num(1), ""},
      {rec({{"a", num(1)}}), "b", std::nullopt, "record has no field `b`"},
      {picked, "label", txt("yes"), ""},
      {picked, "confidence", num(0.75), ""},
      {picked, "index", num(2), ""},
      {picked, "item", txt("third"), ""},
      {choice_value(), "index", Value::none(), ""},
      {choice_value(), "item", Value::none(), ""},
      {picked, "probabilities", rec({{"no", Value::prob(0.25)}, {"yes", Value::prob(0.75)}}), ""},
      {picked, "names", std::nullopt, "choice has no field `names`"},
      {level_value(1, {"low", "high"}), "level", num(1), ""},
      {level_value(1, {}), "score", num(1.5), ""},
      {level_value(1, {}), "normalized", num(0.5), ""},
      {level_value(1, {}), "confidence", num(0.8), ""},
      {level_value(1, {}), "probabilities", rec({{"0", Value::prob(0.2)}, {"1", Value::prob(0.8)}}), ""},
      {level_value(1, {"low", "high"}), "names", std::nullopt, "level has no field `names`"},
      {Value::pause_result(PauseResult{"yes", std::nullopt}), "answer", txt("yes"), ""},
      {Value::pause_result(PauseResult{"yes", std::nullopt}), "text", Value::none(), ""},
      {Value::pause_result(PauseResult{"no", "later"}), "text", txt("later"), ""},
      {Value::pause_result(PauseResult{"yes", std::nullopt}), "label", std::nullopt,
       "pause_result has no field `label`"},
      {Value::none(), "a", std::nullopt, "cannot read field `a` of none"},
      {txt("abc"), "length", std::nullopt, "cannot read field `length` of text"},
      {num(1), "a", std::nullopt, "cannot read field `a` of number"},
      {Value::boolean(true), "a", std::nullopt, "cannot read field `a` of bool"},
      {lst({}), "a", std::nullopt, "cannot read field `a` of list"},
      {Value::prob(0.5), "value", std::nullopt, "cannot read field `value` of prob"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(debug_string(c.target) + " ." + c.field);
    scopes.define("v", c.target);
    // The name carries at(2) and the field at(3); the failures expect at(3), the span of the field
    // read.
    Expr e = b::field(b::name("v", b::at(2)), c.field, b::at(3));
    if (c.expected) {
      expect_value(e, *c.expected);
    } else {
      expect_type_error(e, c.message, b::at(3));
    }
  }
  // None of these field reads may reach the host.
  EXPECT_TRUE(scripted.calls().empty());
}

TEST_F(EvalTest, HandleFieldsReadTheHandleAndOtherwiseCallAVerbOnIt) {
  scopes.define("h", handle_value());
  expect_value(b::field(b::name("h"), "id"), txt("a1"));
  expect_value(b::field(b::name("h"), "capability"), txt("coder"));
  // `state` and `pid` come from the handle's JSON fields, and the JSON integer 7 reads as the
  // number 7.
  expect_value(b::field(b::name("h"), "state"), txt("busy"));
  expect_value(b::field(b::name("h"), "pid"), num(7));
  EXPECT_TRUE(scripted.calls().empty());

  // `status` is not stored on the handle, so reading it becomes a CallVerb to the host with no
  // arguments and the handle as target.
  scripted.queue(txt("running"));
  expect_value(b::field(b::name("h"), "status"), txt("running"));
  ASSERT_EQ(scripted.calls().size(), 1u);
  const testing::HostCall& call = scripted.calls()[0];
  EXPECT_EQ(call.op, HostOp::CallVerb);
  EXPECT_EQ(call.name, "status");
  EXPECT_EQ(call.target, CallTarget(handle_value().as_handle()));
  EXPECT_EQ(call.args, CallArguments{});
}

TEST_F(EvalTest, ACapabilityFieldIsAVerbCallUnlessAVariableOrInputHidesIt) {
  scopes.with_capabilities({"tool"});
  scripted.queue(txt("ok"));
  // On a capability name, a field read is a verb call aimed at the capability's name.
  expect_value(b::field(b::name("tool"), "status"), txt("ok"));
  ASSERT_EQ(scripted.calls().size(), 1u);
  EXPECT_EQ(scripted.calls()[0].op, HostOp::CallVerb);
  EXPECT_EQ(scripted.calls()[0].target, CallTarget(std::string("tool")));
  EXPECT_EQ(scripted.calls()[0].name, "status");

  // Once a variable takes the name, the field is read from the record and the host is not called.
  scopes.define("tool", rec({{"status", txt("from the variable")}}));
  expect_value(b::field(b::name("tool"), "status"), txt("from the variable"));

  // Here the record is an input, not a variable, and it hides the capability just the same.
  Scopes with_input(Scopes::Frame{{"tool", rec({{"status", txt("from the input")}})}});
  with_input.with_capabilities({"tool"});
  scopes = with_input;
  expect_value(b::field(b::name("tool"), "status"), txt("from the input"));
  // Still one call: only the first read went to the host.
  EXPECT_EQ(scripted.calls().size(), 1u);
}

TEST_F(EvalTest, Indexes) {
  scopes.define("xs", lst({num(10), num(20)}));
  scopes.define("r", rec({{"a", num(1)}}));
  scopes.define("s", txt("ab"));
  // Both values are used below to check the text each one takes in the error message.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* target;
    Value index;
    std::optional<Value> expected;
    std::string message;
  };
  // prob(0) and -0.0 both index as 0, and 1.0 as 1. A negative, fractional, NaN or infinite index
  // is refused as not whole, while 1e300 is whole and so fails as out of range instead. A list
  // takes only a number as index, a record only a text, and a text cannot be indexed at all.
  const Case cases[] = {
      {"xs", num(1), num(20), ""},
      {"xs", num(1.0), num(20), ""},
      {"xs", Value::prob(0), num(10), ""},
      {"xs", num(-0.0), num(10), ""},
      {"xs", num(2), std::nullopt, "index 2 is out of range for a list of 2"},
      {"xs", num(-1), std::nullopt, "list index must be a whole non-negative number, got -1"},
      {"xs", num(0.5), std::nullopt, "list index must be a whole non-negative number, got 0.5"},
      {"xs", num(nan), std::nullopt, "list index must be a whole non-negative number, got NaN"},
      {"xs", num(inf), std::nullopt, "list index must be a whole non-negative number, got inf"},
      {"xs", num(1e300), std::nullopt,
       "index 1" + std::string(300, '0') + " is out of range for a list of 2"},
      {"xs", txt("1"), std::nullopt, "expected a number to index a list, got text"},
      {"r", txt("a"), num(1), ""},
      {"r", txt("b"), std::nullopt, "record has no field `b`"},
      {"r", num(0), std::nullopt, "expected a text to index a record, got number"},
      {"s", num(0), std::nullopt, "expected a list or record to index, got text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + "[" + debug_string(c.index) + "]");
    scopes.define("i", c.index);
    // The key as a name, and computed (`i + 0`, the same number): the computed key is read on doubles.
    std::vector<Expr> keys{b::name("i", b::at(3))};
    // is_numeric covers prob(0) as well, so prob indexes are also tried through the addition.
    if (c.index.is_numeric()) keys.push_back(b::binary(syntax::BinaryOp::Add, b::name("i"), b::num(0), b::at(3)));
    for (const Expr& key : keys) {
      Expr e = b::index(b::name(c.target, b::at(2)), key, b::at(4));
      if (c.expected) {
        expect_value(e, *c.expected);
      } else {
        // Every failing case expects at(3), the key's span, rather than the index expression's
        // at(4) or the target's at(2), even for the wrong-target case.
        expect_type_error(e, c.message, b::at(3));
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Calls.

TEST_F(EvalTest, ABuiltinNameReachesTheBuiltinAndOtherNamesTheHost) {
  scopes.define("len", num(99));  // neither a variable nor a def can take a built-in's name
  // The built-in runs and the variable is ignored: two items give 2.
  expect_value(b::call(b::name("len"), {b::arg(b::list({b::num(1), b::num(2)}))}), num(2));
  EXPECT_TRUE(scripted.calls().empty());

  scripted.queue(txt("summary"));
  // Positional arguments keep their order apart from the named ones between them, and a repeated
  // named argument keeps its later value: n is 3, not 2.
  Expr call = b::call(b::name("summarize"),
                      {b::arg(b::num(1)), b::named_arg("n", b::num(2)), b::arg(b::text("x")),
                       b::named_arg("n", b::num(3)), b::named_arg("by", b::text("keep"))});
  expect_value(call, txt("summary"));
  ASSERT_EQ(scripted.calls().size(), 1u);
  EXPECT_EQ(scripted.calls()[0].op, HostOp::Call);
  EXPECT_EQ(scripted.calls()[0].name, "summarize");
  CallArguments expected;
  expected.positional = {num(1), txt("x")};
  expected.named = {{"by", txt("keep")}, {"n", num(3)}};
  EXPECT_EQ(scripted.calls()[0].args, expected);
}

// Arguments held on the stack, a lone variable read where it is, and a list for named or many arguments: every
// form gives what evaluating the arguments in order gives.
TEST_F(EvalTest, BuiltinArgumentsInEveryForm) {
  // `tool` is a capability and has no variable, so naming it as an argument yields a handle.
  scopes.with_capabilities({"tool"});
  scopes.define("xs", lst({num(1), num(2), num(3)}));
  scopes.define("ws", lst({txt("a"), txt("b")}));
  auto call = [](std::string callee, std::vector<ir::Arg> args) {
    return b::call(b::name(std::move(callee)), std::move(args), b::at(5));
  };
  struct Case {
    const char* label;
    Expr expr;
    std::optional<Value> expected;
    std::string message;
    Span span;
  };
  // With five arguments, len still counts the first one, xs, and gives 3. Named or repeated
  // arguments follow the same rules as host calls. Errors about the call itself carry the call's
  // at(5), while an unknown name carries its own span. Only the first failing argument is
  // reported, so `lost` is never looked at.
  const Case cases[] = {
      {"a lone variable", call("len", {b::arg(b::name("xs"))}), num(3), "", {}},
      {"a lone constant", call("len", {b::arg(b::text("h\u00e9"))}), num(2), "", {}},
      {"two leaves", call("join", {b::arg(b::name("ws")), b::arg(b::text("-"))}), txt("a-b"), "", {}},
      {"a leaf and a computed argument",
       call("join", {b::arg(b::name("ws")), b::arg(b::binary(syntax::BinaryOp::Add, b::text("+"), b::text("+")))}),
       txt("a++b"), "", {}},
      {"named", call("len", {b::named_arg("x", b::name("xs"))}), num(3), "", {}},
      {"named twice, the later kept",
       call("join", {b::arg(b::name("ws")), b::named_arg("sep", b::text("+")), b::named_arg("sep", b::text("-"))}),
       txt("a-b"), "", {}},
      {"more than a few", call("len", {b::arg(b::name("xs")), b::arg(b::num(1)), b::arg(b::num(2)), b::arg(b::num(3)),
                                       b::arg(b::name("ws"))}),
       num(3), "", {}},
      {"a capability's name is a handle", call("len", {b::arg(b::name("tool"))}), std::nullopt,
       "expected a list or text for `len`, got handle", b::at(5)},
      {"an unknown name fails as itself", call("len", {b::arg(b::name("missing", b::at(3)))}), std::nullopt,
       "unknown name `missing`", b::at(3)},
      {"the first failing argument ends the call",
       call("join", {b::arg(b::name("ws")), b::arg(b::name("gone", b::at(3))), b::arg(b::name("lost", b::at(4)))}),
       std::nullopt, "unknown name `gone`", b::at(3)},
      {"a missing parameter", call("join", {b::named_arg("sep", b::name("ws"))}), std::nullopt,
       "`join` needs an argument `texts`", b::at(5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.expected) {
      expect_value(c.expr, *c.expected);
    } else {
      expect_type_error(c.expr, c.message, c.span);
    }
  }
  // Built-ins run without the host.
  EXPECT_TRUE(scripted.calls().empty());
}

TEST_F(EvalTest, VerbCallsOnCapabilitiesHandlesAndModules) {
  scopes.with_capabilities({"tool"});
  scopes.define("h", handle_value());
  // Three answers, one for each call below, in order.
  scripted.queue(num(1)).queue(num(2)).queue(num(3));

  expect_value(b::call(b::field(b::name("tool"), "run"), {b::arg(b::num(5))}), num(1));
  expect_value(b::call(b::field(b::name("h"), "stop"), {}), num(2));
  // `std` is neither a capability nor a variable. The call goes to the host as a plain Call named
  // "std.keep", not as a verb call.
  expect_value(b::call(b::field(b::name("std"), "keep"), {b::arg(b::num(7))}), num(3));

  ASSERT_EQ(scripted.calls().size(), 3u);
  EXPECT_EQ(scripted.calls()[0].op, HostOp::CallVerb);
  EXPECT_EQ(scripted.calls()[0].target, CallTarget(std::string("tool")));
  EXPECT_EQ(scripted.calls()[0].name, "run");
  EXPECT_EQ(scripted.calls()[0].args.positional, List{num(5)});
  EXPECT_EQ(scripted.calls()[1].op, HostOp::CallVerb);
  EXPECT_EQ(scripted.calls()[1].target, CallTarget(handle_value().as_handle()));
  EXPECT_EQ(scripted.calls()[1].name, "stop");
  EXPECT_EQ(scripted.calls()[2].op, HostOp::Call);
  EXPECT_EQ(scripted.calls()[2].name, "std.keep");
  EXPECT_EQ(scripted.calls()[2].args.positional, List{num(7)});
}

TEST_F(EvalTest, WaitTakesUnboundBareWordsAsTexts) {
  scopes.with_capabilities({"agent"});
  // A verb call of `wait` on the `agent` capability.
  auto wait = [](std::vector<ir::Arg> args) { return b::call(b::field(b::name("agent"), "wait"), std::move(args)); };

  scripted.queue(Value::none());
  // Neither `done` nor `failed` is bound, so both reach the host as the texts of their names.
  ASSERT_TRUE(eval(wait({b::arg(b::name("done")), b::arg(b::name("failed"))})).ok());
  EXPECT_EQ(scripted.calls().back().args.positional, (List{txt("done"), txt("failed")}));

  scopes.define("done", num(1));
  scripted.queue(Value::none());
  ASSERT_TRUE(eval(wait({b::arg(b::name("done")), b::arg(b::name("failed"))})).ok());
  // Once `done` is bound, its value is passed instead; the unbound `failed` is still a text.
  EXPECT_EQ(scripted.calls().back().args.positional, (List{num(1), txt("failed")}));

  // Named arguments and other verbs evaluate their names as usual.
  expect_type_error(wait({b::named_arg("until", b::name("finished", b::at(6)))}), "unknown name `finished`",
                    b::at(6));
  expect_type_error(b::call(b::field(b::name("agent"), "watch"), {b::arg(b::name("finished", b::at(6)))}),
                    "unknown name `finished`", b::at(6));
  // The two waits that succeeded are the only host calls; the failing calls stopped before the
  // host.
  EXPECT_EQ(scripted.calls().size(), 2u);
}

// Each unresolvable callee fails with the call's span at(5), not the span of the callee node.
TEST_F(EvalTest, CallsThatCannotBeResolvedFailWithTheCallsSpan) {
  scopes.with_capabilities({"tool"});
  expect_type_error(b::call(b::name("tool", b::at(2)), {b::arg(b::num(1))}, b::at(5)),
                    "capability `tool` needs a verb: `tool.<verb>`", b::at(5));
  expect_type_error(b::call(b::num(5, b::at(2)), {}, b::at(5)),
                    "only a name, a def, a capability verb or a handle verb can be called", b::at(5));
  expect_type_error(b::call(b::field(b::num(1), "go", b::at(3)), {}, b::at(5)),
                    "`.go(...)` needs a capability or handle, got number", b::at(5));
  // An empty-record variable named `tool` hides the capability as a verb target too, so the error
  // reports a record.
  scopes.define("tool", rec({}));  // a variable hides the capability as a verb target too
  expect_type_error(b::call(b::field(b::name("tool"), "run"), {}, b::at(5)),
                    "`.run(...)` needs a capability or handle, got record", b::at(5));
  EXPECT_TRUE(scripted.calls().empty());
}

TEST_F(EvalTest, ArgumentsAreEvaluatedBeforeTheCalleeIsResolved) {
  // The queued answer is used up by the trail argument before the callee is rejected.
  scripted.queue(num(0));
  expect_type_error(b::call(b::num(5), {b::arg(b::trail(1))}, b::at(5)),
                    "only a name, a def, a capability verb or a handle verb can be called", b::at(5));
  ASSERT_EQ(scripted.calls().size(), 1u);
  EXPECT_EQ(scripted.calls()[0].op, HostOp::Trail);

  // A failing argument ends the call before its callee is looked at.
  expect_type_error(b::call(b::field(b::name("ghost", b::at(2)), "go"), {b::arg(b::name("missing", b::at(3)))}),
                    "unknown name `missing`", b::at(3));
}

TEST_F(EvalTest, BuiltinFailuresTakeTheCallsSpan) {
  // A missing built-in argument fails with the call's span.
  expect_type_error(b::call(b::name("len"), {}, b::at(5)), "`len` needs an argument `x`", b::at(5));

  RuntimeError clock = host_error("clock stopped", true);
  scripted.queue_error(clock);
  ValueResult result = eval(b::call(b::name("now"), {}, b::at(5)));
  ASSERT_FALSE(result.ok());
  // The host error from `now()` is passed on with the call's span added, and its code and
  // retryable flag are kept.
  clock.span = b::at(5);
  EXPECT_EQ(result.error(), clock);
}

// ---------------------------------------------------------------------------------------------------------------
// `is`, comprehensions and effects.

TEST_F(EvalTest, IsTestsLabelsOfChoicesAndNamedLevels) {
  struct Case {
    Value target;
    std::string label;
    std::optional<bool> expected;
    std::string message;
  };
  // Labels compare with case, so "Yes" does not match "yes". A level answers by the name at its
  // position; position 5 with two names gives false. A level without names, or any other kind of
  // value, fails.
  const Case cases[] = {
      {choice_value(), "yes", true, ""},
      {choice_value(), "Yes", false, ""},
      {choice_value(), "no", false, ""},
      {level_value(1, {"low", "high"}), "high", true, ""},
      {level_value(1, {"low", "high"}), "low", false, ""},
      {level_value(5, {"low", "high"}), "high", false, ""},
      {level_value(1, {}), "urgent", std::nullopt, "`is urgent` needs a level whose levels were named"},
      {num(1), "urgent", std::nullopt, "`is urgent` needs a choice or a named level, got number"},
      {txt("yes"), "yes", std::nullopt, "`is yes` needs a choice or a named level, got text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(debug_string(c.target) + " is " + c.label);
    scopes.define("v", c.target);
    Expr e = b::is(b::name("v", b::at(2)), c.label, b::at(4));
    if (c.expected) {
      expect_value(e, Value::boolean(*c.expected));
    } else {
      // `is` failures carry the span of the `is` expression at(4), not that of its target.
      expect_type_error(e, c.message, b::at(4));
    }
  }
}

TEST_F(EvalTest, ComprehensionsBindTheirNamesInAFrameOfTheirOwn) {
  scopes.define("c", txt("outer"));
  scopes.define("pairs", lst({lst({txt("a"), num(0.7)}), lst({txt("b"), num(0.5)}), lst({txt("c"), num(0.9)})}));
  // The element `c` here is the pair's first item, which hides the outer `c` while the
  // comprehension runs.
  Expr keep = b::comprehension(b::name("c"), {"c", "p"}, b::name("pairs"),
                               b::binary(syntax::BinaryOp::Gt, b::name("p"), b::num(0.6)));
  expect_value(keep, lst({txt("a"), txt("c")}));
  expect_value(b::comprehension(b::name("x"), {"x"}, b::list({}), std::nullopt), lst({}));
  // A test's truthiness decides, not its kind.
  expect_value(b::comprehension(b::name("x"), {"x"}, b::list({b::text(""), b::text("k"), b::none()}), b::name("x")),
               lst({txt("k")}));

  // After the comprehension its frame is gone, the outer `c` is back, and `p` no longer exists.
  EXPECT_EQ(scopes.frames().size(), 1u);
  EXPECT_EQ(*scopes.lookup("c"), txt("outer"));
  EXPECT_EQ(scopes.lookup("p"), nullptr);
}

TEST_F(EvalTest, ComprehensionFailuresCarryTheirSpansAndLeaveNoFrameBehind) {
  struct Case {
    Expr iterable;
    std::string message;
  };
  // A number cannot be split into two names, a three-item list does not fit two names, and a
  // number is not a list to iterate.
  Case cases[] = {
      {b::list({b::num(1)}), "cannot unpack number into 2 names"},
      {b::list({b::list({b::num(1), b::num(2), b::num(3)})}), "cannot unpack list into 2 names"},
      {b::num(5), "expected a list to iterate, got number"},
  };
  for (const Case& c : cases) {
    expect_type_error(b::comprehension(b::name("a"), {"a", "b"}, c.iterable, std::nullopt, b::at(7)), c.message,
                      b::at(7));
    // Even when unpacking or iterating fails, the comprehension's frame must be popped.
    EXPECT_EQ(scopes.frames().size(), 1u);
  }
  // An error of the element expression keeps its own span.
  expect_type_error(b::comprehension(b::name("ghost", b::at(3)), {"a"}, b::list({b::num(1)}), std::nullopt, b::at(7)),
                    "unknown name `ghost`", b::at(3));
  EXPECT_EQ(scopes.frames().size(), 1u);
  EXPECT_EQ(scopes.lookup("a"), nullptr);
}

TEST_F(EvalTest, FocusTrailAndJudgeGoThroughTheHost) {
  scopes.define("doc", lst({txt("long"), txt("text")}));
  // Six answers in order: one focus, four trails, and the judgment.
  scripted.queue(txt("focused")).queue(lst({})).queue(lst({})).queue(lst({})).queue(lst({})).queue(Value::prob(0.8));

  expect_value(b::focus(b::name("doc"), b::num(0.5), 120), txt("focused"));
  const testing::HostCall& focus = scripted.calls().back();
  EXPECT_EQ(focus.op, HostOp::Focus);
  EXPECT_EQ(focus.value, lst({txt("long"), txt("text")}));
  // The focus's second operand 0.5 reaches the host as the text "0.5", with 120 as its limit.
  EXPECT_EQ(focus.name, "0.5");
  EXPECT_EQ(focus.max, 120);

  // The count handed to the host: -3 becomes 0, 2.9 becomes 2, NaN becomes 0, and 1e30 saturates
  // at the largest uint64.
  const double counts[] = {-3, 2.9, std::numeric_limits<double>::quiet_NaN(), 1e30};
  const uint64_t handed[] = {0, 2, 0, std::numeric_limits<uint64_t>::max()};
  for (size_t i = 0; i < 4; ++i) {
    ASSERT_TRUE(eval(b::trail(counts[i])).ok());
    EXPECT_EQ(scripted.calls().back().op, HostOp::Trail);
    EXPECT_EQ(scripted.calls().back().count, handed[i]) << counts[i];
  }

  // The host receives the Judge node itself, compared whole below.
  ir::Judge question = b::feels(b::subject("doc"), b::text("urgent"), b::at(6));
  expect_value(b::judge_expr(question), Value::prob(0.8));
  EXPECT_EQ(scripted.calls().back().op, HostOp::Judge);
  EXPECT_EQ(scripted.calls().back().judge, question);
}

TEST_F(EvalTest, ALogHandsItsLineToTheHostAndEvaluatesToTheLoggedValue) {
  scopes.define("kind", Value::choice(Choice{"bug", 0.9, {}, std::nullopt, {}}));
  // `n` is given twice; the logged fields keep the later value 2 and list `m` before `n`.
  Expr log = b::log(b::name("kind"), {{"n", b::num(1)}, {"m", b::text("x")}, {"n", b::num(2)}}, b::at(4));
  expect_value(log, *scopes.lookup("kind"));
  ASSERT_EQ(scripted.calls().size(), 1u);
  const JudgmentLogEntry& entry = *scripted.calls()[0].log;
  // The message is the choice's label; the task is empty because no task is running here.
  EXPECT_EQ(entry.message, "bug");
  EXPECT_EQ(entry.task, "");
  EXPECT_EQ(entry.fields, (Record{{"m", txt("x")}, {"n", num(2)}}));
  EXPECT_EQ(entry.source, b::at(4));
  EXPECT_EQ(entry.level, syntax::LogLevel::Info);

  RuntimeError refused = host_error("sink closed");
  // fail_next_log refuses the next log line with this error, which reaches the caller unchanged,
  // without the log's span at(4).
  scripted.fail_next_log(refused);
  ValueResult failed = eval(log);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), refused);
}

TEST_F(EvalTest, InsideAQuestionEveryEffectIsRefused) {
  // From here on, every evaluation goes to the host that refuses effects.
  host = &question;
  scopes.with_capabilities({"tool"});
  scopes.define("h", handle_value());
  scopes.define("doc", txt("d"));
  struct Case {
    Expr expr;
    std::string message;
    Span span;
  };
  // Refusals of the judgment, of host calls, of verbs (including a field read that is a verb), of
  // focus and of trail expect no span. Refusals of now(), random() and both log levels expect the
  // node's span. A handle verb is named by the handle's capability, so `h.stop` reports
  // `coder.stop`.
  Case cases[] = {
      {b::judge_expr(b::feels(b::subject("doc"), b::text("urgent"))), "a judgment is not allowed inside a question",
       Span{}},
      {b::call(b::name("summarize"), {}, b::at(5)), "calling `summarize` is not allowed inside a question", Span{}},
      {b::call(b::field(b::name("tool"), "run"), {}, b::at(5)), "calling `tool.run` is not allowed inside a question",
       Span{}},
      {b::field(b::name("tool"), "status", b::at(5)), "calling `tool.status` is not allowed inside a question",
       Span{}},
      {b::call(b::field(b::name("h"), "stop"), {}, b::at(5)), "calling `coder.stop` is not allowed inside a question",
       Span{}},
      {b::focus(b::name("doc"), b::text("p"), 10), "`focus` is not allowed inside a question", Span{}},
      {b::trail(3), "`trail` is not allowed inside a question", Span{}},
      {b::call(b::name("now"), {}, b::at(5)), "`now()` is not allowed inside a question", b::at(5)},
      {b::call(b::name("random"), {}, b::at(5)), "`random()` is not allowed inside a question", b::at(5)},
      {b::log(b::name("doc"), {}, b::at(6)), "a `log` (info) is not allowed here", b::at(6)},
      {warn_log(b::name("doc"), b::at(6)), "a `log` (warn) is not allowed here", b::at(6)},
  };
  for (const Case& c : cases) expect_type_error(c.expr, c.message, c.span);
}

TEST_F(EvalTest, RateSituationsBecomeTextsWithTheirNames) {
  scopes.define("n", num(3));
  // Each rate level pairs an optional name with an expression; evaluation turns the expression
  // into its text form and keeps the name.
  std::vector<ir::RateLevel> levels = {
      ir::RateLevel{"low", b::text({b::lit("under "), b::interp(b::name("n"))}), b::at(1)},
      ir::RateLevel{std::nullopt, b::name("n"), b::at(2)},
  };
  EvalContext context{scripted, *tokenizer};
  auto texts = eval_exprs_to_texts(context, levels, scopes);
  ASSERT_TRUE(texts.ok()) << texts.error();
  // The interpolation gives "under 3" and the number 3 gives "3", each beside its name or none.
  EXPECT_EQ(*texts, (std::vector<NamedText>{{"low", "under 3"}, {std::nullopt, "3"}}));

  levels.push_back(ir::RateLevel{"high", b::name("ghost", b::at(4)), b::at(3)});
  auto failed = eval_exprs_to_texts(context, levels, scopes);
  ASSERT_FALSE(failed.ok());
  // One failing level fails the whole call with that level's error.
  EXPECT_EQ(failed.error().message, "unknown name `ghost`");
}

// ---------------------------------------------------------------------------------------------------------------
// Scopes.

TEST(ScopesTest, AssignRebindsTheNearestBindingAndNeverTouchesInputs) {
  // The constructor's frame holds the inputs; `define` binds in the outermost frame.
  Scopes scopes(Scopes::Frame{{"in", num(1)}});
  scopes.define("a", num(1));
  scopes.push_frame();
  scopes.assign("a", num(2));    // the outer binding
  scopes.assign("b", num(3));    // new, in the innermost frame
  scopes.assign("in", num(4));   // hides the input
  // The outer `a` was rebound in place; the inner frame gained no `a`.
  EXPECT_EQ(scopes.frames()[0].at("a"), num(2));
  EXPECT_EQ(scopes.frames()[1].count("a"), 0u);
  EXPECT_EQ(scopes.frames()[1].at("b"), num(3));
  EXPECT_EQ(*scopes.lookup("in"), num(4));
  // The input itself is left untouched; only a binding hides it.
  EXPECT_EQ(scopes.inputs().at("in"), num(1));
  scopes.pop_frame();
  EXPECT_EQ(scopes.lookup("b"), nullptr);
  // Popping the frame that hid `in` lets the input show again.
  EXPECT_EQ(*scopes.lookup("in"), num(1));
  scopes.pop_frame();  // the outermost frame stays
  ASSERT_EQ(scopes.frames().size(), 1u);
  scopes.define("c", num(5));
  // The remaining frame still takes new bindings after the pop that was refused.
  EXPECT_EQ(*scopes.lookup("c"), num(5));
}

TEST(ScopesTest, AFrameThatShadowsANameHidesTheOuterBindingUntilItIsPopped) {
  Scopes scopes(Scopes::Frame{{"in", num(0)}});
  // WrittenName wraps a name the program wrote, and Scopes reads it through the string's address;
  // plain text names and written names must find the same bindings.
  const std::string x = "x";  // a name the program writes, read through its address
  scopes.define(WrittenName{x}, num(1));
  scopes.push_frame();
  scopes.define("x", num(2));
  // Defining `in` in a frame hides the input without changing it.
  scopes.define("in", num(3));
  scopes.push_frame();
  scopes.define(WrittenName{x}, num(4));
  scopes.assign("x", num(5));  // the innermost binding
  scopes.define("y", num(6));
  EXPECT_EQ(*scopes.lookup(WrittenName{x}), num(5));
  // A copy of every frame, outermost first, each listing its names in sorted order.
  const std::vector<Scopes::Frame> frames = scopes.frames();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0], (Scopes::Frame{{"x", num(1)}}));
  EXPECT_EQ(frames[1], (Scopes::Frame{{"in", num(3)}, {"x", num(2)}}));
  EXPECT_EQ(frames[2], (Scopes::Frame{{"x", num(5)}, {"y", num(6)}}));

  scopes.pop_frame();
  EXPECT_EQ(*scopes.lookup(WrittenName{x}), num(2));
  EXPECT_EQ(scopes.lookup("y"), nullptr);
  EXPECT_EQ(*scopes.lookup("in"), num(3));
  scopes.pop_frame();
  EXPECT_EQ(*scopes.lookup("x"), num(1));
  EXPECT_EQ(*scopes.lookup("in"), num(0));
  // `variable` looks only at frames and not at inputs, so `in` gives null once the frame that hid
  // it is gone.
  EXPECT_EQ(scopes.variable("in"), nullptr);
  EXPECT_EQ(scopes.frames(), (std::vector<Scopes::Frame>{{{"x", num(1)}}}));
}

TEST(ScopesTest, AWrittenNameIsFoundByItsTextWhenItsAddressComesBackWithOtherText) {
  Scopes scopes(Scopes::Frame{{"in", num(0)}});
  scopes.define("a", num(1));
  scopes.define("b", num(2));
  std::string name = "a";
  EXPECT_EQ(*scopes.lookup(WrittenName{name}), num(1));
  // Same string object, other text: what IR built and dropped leaves behind for the next.
  for (const auto& [text, expected] : std::vector<std::pair<std::string, std::optional<Value>>>{
           {"b", num(2)}, {"in", num(0)}, {"ghost", std::nullopt}, {"a", num(1)}}) {
    name = text;
    const Value* found = scopes.lookup(WrittenName{name});
    if (expected) {
      ASSERT_NE(found, nullptr) << text;
      EXPECT_EQ(*found, *expected) << text;
    } else {
      EXPECT_EQ(found, nullptr) << text;
    }
  }
  name = "c";
  // Assigning a written name that has no binding creates it, without disturbing `a`.
  scopes.assign(WrittenName{name}, num(3));
  EXPECT_EQ(*scopes.lookup("c"), num(3));
  EXPECT_EQ(*scopes.lookup("a"), num(1));
}

TEST(ScopesTest, ScopesOfOneLayoutKeepTheirOwnBindings) {
  // Two calls of one body share its layout: each sees only its own variables, a copy only its own changes, and a
  // slot added by one is there for the other.
  auto layout = Scopes::make_layout(std::make_shared<const Scopes::Frame>(Scopes::Frame{{"in", num(0)}}));
  Scopes outer(layout);
  outer.define("n", num(1));
  {
    Scopes inner(layout);
    EXPECT_EQ(inner.lookup("n"), nullptr);
    EXPECT_EQ(*inner.lookup("in"), num(0));
    inner.define("n", num(2));
    inner.define("late", num(3));
    // A copy of `inner` changes apart from it; assigning 4 in the copy leaves `inner` at 2.
    Scopes copy = inner;
    copy.assign("n", num(4));
    EXPECT_EQ(*inner.lookup("n"), num(2));
    EXPECT_EQ(*copy.lookup("n"), num(4));
  }
  EXPECT_EQ(*outer.lookup("n"), num(1));
  // `late` has a slot in the layout now, but `outer` has no binding for it until it defines one.
  EXPECT_EQ(outer.lookup("late"), nullptr);
  outer.define("late", num(5));
  EXPECT_EQ(*outer.lookup("late"), num(5));
  // A new scopes of the layout (its storage recycled) starts empty.
  Scopes fresh(layout);
  EXPECT_EQ(fresh.lookup("n"), nullptr);
  EXPECT_EQ(fresh.lookup("late"), nullptr);
  // A fresh Scopes shows one empty frame, whatever earlier scopes of the layout bound.
  EXPECT_EQ(fresh.frames(), (std::vector<Scopes::Frame>{{}}));
}

TEST(ScopesTest, LeasedScopesStartEmptyHoweverTheLastLeaseLeftThem) {
  // Calls reuse the scopes of their body: whatever one call bound, hid or left open is gone for the next. The
  // pool outlives the layout here, which its idle scopes must allow.
  Scopes::Pool pool;
  auto layout = Scopes::make_layout(std::make_shared<const Scopes::Frame>(Scopes::Frame{{"in", num(0)}}));
  const Scopes::Capabilities capabilities{"tool"};
  // layout_slot gives the slot index of a name; as `late` below shows, it also works for a name
  // the layout has not had before.
  const uint32_t a = layout_slot(*layout, "a");
  {
    Scopes::Lease first(pool, *layout, capabilities);
    (*first).bind_param(a, num(1));
    (*first).define("local", num(2));
    (*first).push_frame();
    (*first).define("in", num(3));  // hides the input; its frame is never popped
    {
      // Taken while `first` is still held, so it must get scopes of its own that `first`'s
      // bindings do not reach.
      Scopes::Lease nested(pool, *layout, capabilities);  // a recursive call: scopes of its own
      EXPECT_EQ((*nested).lookup("a"), nullptr);
      EXPECT_EQ(*(*nested).lookup("in"), num(0));
      (*nested).bind_param(a, num(4));
    }
    // The nested lease's binding of `a` did not reach the first lease.
    EXPECT_EQ(*(*first).lookup("a"), num(1));
    EXPECT_EQ(*(*first).lookup("in"), num(3));
  }
  const uint32_t late = layout_slot(*layout, "late");  // a slot added while the scopes were idle
  // Two rounds: a lease given back and taken again must start empty each time, not just the first.
  for (int round = 0; round < 2; ++round) {
    Scopes::Lease again(pool, *layout, capabilities);
    Scopes& scopes = *again;
    EXPECT_EQ(scopes.frame_count(), 1u);
    EXPECT_EQ(scopes.frames(), (std::vector<Scopes::Frame>{{}}));
    EXPECT_EQ(scopes.lookup("a"), nullptr);
    EXPECT_EQ(scopes.lookup("local"), nullptr);
    EXPECT_EQ(*scopes.lookup("in"), num(0));
    EXPECT_TRUE(scopes.is_capability("tool"));
    scopes.bind_param(late, num(5));
    scopes.bind_param(a, num(6));
    // Both parameters bind in the single frame, listed in name order.
    EXPECT_EQ(scopes.frames(), (std::vector<Scopes::Frame>{{{"a", num(6)}, {"late", num(5)}}}));
  }
}

TEST(ScopesTest, PathAssignmentsSetFieldsOrFailWithoutChangingAnything) {
  const Value start = rec({{"a", rec({{"b", num(1)}})}, {"n", num(2)}});
  struct Case {
    std::string root;
    std::vector<std::string> path;
    std::optional<Value> expected;  // the variable afterwards; nothing: fails with `message`
    std::string message;
  };
  // A path can set an existing field, add a new one at its end, or add a top-level field. It fails
  // when a step is not a record, when an intermediate field is missing, when the path is empty,
  // when the root is an input, or when the root is no variable.
  const Case cases[] = {
      {"v", {"a", "b"}, rec({{"a", rec({{"b", num(9)}})}, {"n", num(2)}}), ""},
      {"v", {"a", "new"}, rec({{"a", rec({{"b", num(1)}, {"new", num(9)}})}, {"n", num(2)}}), ""},
      {"v", {"z"}, rec({{"a", rec({{"b", num(1)}})}, {"n", num(2)}, {"z", num(9)}}), ""},
      {"v", {"n", "x"}, std::nullopt, "expected a record, got number"},
      {"v", {"a", "b", "c"}, std::nullopt, "expected a record, got number"},
      {"v", {"missing", "x"}, std::nullopt, "record has no field `missing`"},
      {"v", {}, std::nullopt, "a field assignment needs a field"},
      {"input", {"a"}, std::nullopt, "input `input` is read-only"},
      {"nobody", {"a"}, std::nullopt, "`nobody` is not a variable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root + " " + std::to_string(c.path.size()));
    Scopes scopes(Scopes::Frame{{"input", rec({})}});
    scopes.define("v", start);
    // The variable lives in the outer frame, so a successful path assignment must update it from
    // inside the pushed frame.
    scopes.push_frame();
    auto result = scopes.assign_path(c.root, c.path, num(9));
    if (c.expected) {
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_EQ(*scopes.lookup("v"), *c.expected);
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().message, c.message);
      EXPECT_EQ(result.error().code, RuntimeErrorCode::TypeError);
      // Path failures carry no span; the caller attaches one.
      EXPECT_TRUE(result.error().span.is_zero());
      // A failure leaves both the variable and the input exactly as they were.
      EXPECT_EQ(*scopes.lookup("v"), start);
      EXPECT_EQ(scopes.inputs().at("input"), rec({}));
    }
  }
}

TEST(ScopesTest, SlotsFirstBoundInALoopRoundGoWithItsFrame) {
  // A loop's body assigns by slot every round: a variable it binds first goes with the round's frame, one bound
  // outside keeps what the round gave it, and what the round hid (an input, an outer binding) comes back.
  auto layout = Scopes::make_layout(std::make_shared<const Scopes::Frame>(Scopes::Frame{{"in", num(0)}}));
  Scopes scopes(layout);
  const uint32_t outer = layout_slot(*layout, "outer");
  const uint32_t hidden = layout_slot(*layout, "hidden");
  const uint32_t in = layout_slot(*layout, "in");
  scopes.assign_at(outer, num(0));
  scopes.assign_at(hidden, num(-1));
  // A slot created after the scopes were made must still be usable by them.
  const uint32_t fresh = layout_slot(*layout, "fresh");  // added after the scopes were made
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    scopes.push_frame();
    EXPECT_EQ(scopes.lookup_at(fresh), nullptr);
    // `fresh` is first bound here, inside the round's frame, so it goes away when that frame is
    // popped.
    scopes.assign_at(fresh, lst({num(round)}));
    scopes.assign_at(fresh, lst({num(round), num(round)}));  // the same binding, assigned again
    // `outer` already has a binding in the outer frame, so the round's assignment changes that
    // binding and survives the pop.
    scopes.assign_at(outer, num(round));
    // Assigning an input by slot binds it in the round's frame; the input itself stays 0.
    scopes.assign_at(in, num(round));
    // define_at binds in the round's frame and hides the outer `hidden`, which stays -1.
    scopes.define_at(hidden, num(round));
    scopes.push_frame();
    // A deeper frame's own `fresh` is dropped at its pop without touching the round's binding.
    scopes.define_at(fresh, num(100));
    scopes.pop_frame();
    EXPECT_EQ(scopes.frames()[1], (Scopes::Frame{{"fresh", lst({num(round), num(round)})},
                                                 {"hidden", num(round)},
                                                 {"in", num(round)}}));
    scopes.pop_frame();
    EXPECT_EQ(scopes.lookup_at(fresh), nullptr);
    EXPECT_EQ(scopes.variable_at(fresh), nullptr);
    EXPECT_EQ(*scopes.lookup_at(in), num(0));
    // After each round only the outer frame is left, with `hidden` still -1 and `outer` holding
    // the round number.
    EXPECT_EQ(scopes.frames(), (std::vector<Scopes::Frame>{{{"hidden", num(-1)}, {"outer", num(round)}}}));
  }
}

TEST(ScopesTest, FieldAssignmentsBySlotGiveWhatTheGeneralPathGives) {
  // `r.f = v` by slot takes a shortcut for a scalar replacing a scalar in a record of the variable's own; every
  // case must end as the same record rebuilt, measures included, and leave a copy of the record alone. Field
  // names differ in their length, first, middle or last bytes: small records are walked with a test of equality.
  const Record small = {{"ab", num(1)}, {"ac", num(2)}, {"abcde", num(3)}, {"abxde", txt("t")}};
  Record large = small;
  large.emplace("longname1", num(4));
  large.emplace("longname2", Value::boolean(true));
  struct Case {
    std::string field;
    Value value;
  };
  const Case cases[] = {
      {"ab", num(9)},                       // a number for a number
      {"ac", Value::boolean(false)},        // another kind, another size
      {"abcde", Value::none()},
      {"abxde", num(5)},                    // a text replaced
      {"ab", Value::prob(0.5)},             // a deeper scalar
      {"ac", txt("new")},                   // a text in place of a number
      {"abc", num(6)},                      // a field added
      {"longname2", Value::boolean(false)},
      {"longname1", num(7)},
      {"longname3", num(8)},
  };
  // A layout with no inputs frame.
  auto layout = Scopes::make_layout(nullptr);
  const uint32_t v = layout_slot(*layout, "v");
  for (const Record& fields : {small, large}) {
    for (const Case& c : cases) {
      // With `shared`, a copy of the record is held, so the shortcut must not write into storage
      // that the copy also sees.
      for (const bool shared : {false, true}) {
        SCOPED_TRACE(c.field + " of " + std::to_string(fields.size()) + (shared ? ", shared" : ""));
        Scopes scopes(layout);
        scopes.assign_at(v, Value::record(fields));
        std::optional<Value> copy;
        if (shared) copy = *scopes.lookup_at(v);
        ASSERT_TRUE(scopes.assign_path_at(v, "v", {c.field}, c.value).ok());
        Record changed = fields;
        // The expected record is the old fields with this one set or added, rebuilt from scratch.
        changed.insert_or_assign(c.field, c.value);
        const Value expected = Value::record(changed);  // measured from scratch
        const Value& held = *scopes.lookup_at(v);
        EXPECT_EQ(held, expected);
        // The record as held must report the same size and depth as one built fresh; a shortcut
        // that forgot to update these would show here.
        EXPECT_EQ(value_size(held), value_size(expected));
        EXPECT_EQ(value_depth(held), value_depth(expected));
        if (copy) {
          EXPECT_EQ(*copy, Value::record(fields));
        }
      }
    }
  }
}

TEST(ScopesTest, FieldAssignmentsBySlotFailWithoutChangingAnything) {
  auto layout = Scopes::make_layout(std::make_shared<const Scopes::Frame>(Scopes::Frame{{"input", rec({})}}));
  const uint32_t v = layout_slot(*layout, "v");
  const uint32_t input = layout_slot(*layout, "input");
  const uint32_t nobody = layout_slot(*layout, "nobody");
  const Value start = rec({{"n", num(1)}});
  struct Case {
    uint32_t slot;
    std::string root;
    std::vector<std::string> path;
    std::string message;
  };
  // The same failures as the general path assignment, reached by slot: an empty path, a step into
  // a number, an input root, and a slot with no variable.
  const Case cases[] = {
      {v, "v", {}, "a field assignment needs a field"},
      {v, "v", {"n", "x"}, "expected a record, got number"},
      {input, "input", {"n"}, "input `input` is read-only"},
      {nobody, "nobody", {"n"}, "`nobody` is not a variable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Scopes scopes(layout);
    scopes.assign_at(v, start);
    auto result = scopes.assign_path_at(c.slot, c.root, c.path, num(9));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, c.message);
    EXPECT_EQ(result.error().code, RuntimeErrorCode::TypeError);
    EXPECT_TRUE(result.error().span.is_zero());
    EXPECT_EQ(*scopes.lookup_at(v), start);
    // Each failure leaves the variable and the input unchanged.
    EXPECT_EQ(*scopes.lookup_at(input), rec({}));
  }
}

TEST(ScopesTest, UnpackBindsOneNameToTheWholeValueOrSeveralToTheItems) {
  Scopes scopes;
  // A single name binds the whole list, not its first item.
  ASSERT_TRUE(unpack(scopes, {"x"}, lst({num(1), num(2)})).ok());
  EXPECT_EQ(*scopes.lookup("x"), lst({num(1), num(2)}));
  ASSERT_TRUE(unpack(scopes, {"k", "v"}, lst({txt("a"), num(2)})).ok());
  EXPECT_EQ(*scopes.lookup("k"), txt("a"));
  EXPECT_EQ(*scopes.lookup("v"), num(2));
  // Several names take a list's items; a record cannot be split, and the error reports the number
  // of names without a span.
  auto failed = unpack(scopes, {"k", "v"}, rec({}));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "cannot unpack record into 2 names");
  EXPECT_TRUE(failed.error().span.is_zero());
}

}  // namespace
}  // namespace dravelin::runtime
