// Statement execution through compiled programs: every statement, the task's start and end, parameters and
// outputs, scopes, and how each way of ending an execution becomes its outcome.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interp/run_harness.h"
#include "runtime/value_json.h"
#include "support/values.h"

namespace dravelin::interp {
namespace {

using namespace testing;  // NOLINT

using Strings = std::vector<std::string>;

using test_values::num;
using test_values::txt;

// Runs the program's `main` to its end and returns its outputs.
runtime::Record outputs_of(TestRun& run) {
  TaskOutcome outcome = run.execute();
  EXPECT_EQ(outcome.pause.kind(), PauseKind::Done) << describe(outcome.pause);
  return detail<Pause::Done>(outcome.pause).outputs;
}

TEST(Statements, EachStatementDoesItsWork) {
  struct Case {
    std::string name;
    std::string body;  // the body of `task main`, indented by two spaces
    Value out;         // the value of the output `o` at the end
  };
  const std::vector<Case> cases = {
      {"assign_and_field_path", "  r = {a: {b: 1}}\n  r.a.b = 5\n  r.a.c = 6\n  o = r\n",
       Value::record({{"a", Value::record({{"b", num(5)}, {"c", num(6)}})}})},
      {"expression_statement", "  o = 1\n  len([o])\n", num(1)},
      {"if_elif_else",
       "  x = 2\n  if x == 1:\n    o = \"one\"\n  elif x == 2:\n    o = \"two\"\n  else:\n    o = \"many\"\n",
       txt("two")},
      {"else_taken", "  if false:\n    o = 1\n  else:\n    o = 2\n", num(2)},
      {"for_with_two_names", "  o = 0\n  for k, v in [[\"a\", 1], [\"b\", 2]]:\n    o = o + v\n", num(3)},
      {"loop_runs_max_times", "  o = 0\n  loop max 3:\n    o = o + 1\n", num(3)},
      {"loop_max_zero_never_runs", "  o = 0\n  loop max 0:\n    o = o + 1\n", num(0)},
      {"until_stops_when_true", "  o = 0\n  until o >= 2, max 10:\n    o = o + 1\n", num(2)},
      {"until_body_runs_at_most_max", "  o = 0\n  until false, max 2:\n    o = o + 1\n", num(2)},
      {"break_in_if_ends_loop", "  o = 0\n  loop max 5:\n    o = o + 1\n    if o == 2:\n      break\n", num(2)},
      {"continue_in_if_skips", "  o = 0\n  for x in [1, 2, 3]:\n    if x == 2:\n      continue\n    o = o + x\n",
       num(4)},
      {"return_ends_the_task", "  o = 1\n  return 5\n  o = 2\n", num(1)},
      {"break_at_task_level_loop_ends_body_only", "  o = 0\n  loop max 3:\n    o = o + 7\n    break\n  o = o + 1\n",
       num(8)},
      {"shape_without_caps", "  s = shape:\n    b 2\n    a 1\n  o = s\n",
       Value::record({{"a", num(1)}, {"b", num(2)}})},
      {"variable_of_outer_scope_updated_in_loop", "  o = 0\n  loop max 2:\n    o = o + 5\n", num(10)},
      // `x = x + e` extends the variable's list or text in place; whatever `e` does, the result is the one a
      // fresh join would give, and the variable's other holders, its outer bindings and any reader of it in `e`
      // see no difference.
      {"list_built_in_a_loop", "  o = []\n  loop max 3:\n    o = o + [len(o)]\n",
       Value::list({num(0), num(1), num(2)})},
      {"text_built_in_a_loop", "  o = \"\"\n  for w in [\"a\", \"b\"]:\n    o = o + \"{w};\"\n", txt("a;b;")},
      {"right_side_reads_the_variable", "  o = [1]\n  o = o + [o, len(o)]\n",
       Value::list({num(1), Value::list({num(1)}), num(1)})},
      {"comprehension_binds_the_name", "  o = [1]\n  o = o + [o for o in [5]]\n", Value::list({num(1), num(5)})},
      {"another_holder_keeps_its_value", "  a = [1]\n  b = a\n  b = b + [2]\n  o = [a, b]\n",
       Value::list({Value::list({num(1)}), Value::list({num(1), num(2)})})},
      {"shadowed_by_a_loop_name", "  o = [1]\n  for o in [[7]]:\n    o = o + [8]\n", Value::list({num(1)})},
      {"number_on_the_left", "  o = 1\n  o = o + 2\n", num(3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestRun run("program p\nout o\n\ntask main:\n" + c.body);
    runtime::Record outputs = outputs_of(run);
    EXPECT_EQ(outputs["o"], c.out) << runtime::debug_string(outputs["o"]);
  }
}

TEST(Statements, StartAndEndEventsFrameTheRun) {
  TestRun run("program p\nin name: text\nout o\nneeds coder: agent\n\ntask main:\n  o = \"hi {name}\"\n",
              runtime::Record{{"name", txt("ada")}});
  TaskOutcome outcome = run.execute();
  ASSERT_EQ(outcome.pause.kind(), PauseKind::Done);
  EXPECT_EQ(run.kinds(), (Strings{"start", "draw", "draw", "pause", "end"}));
  const auto& start = *run.events_of<Event::Start>().front();
  EXPECT_EQ(start.program, "p");
  EXPECT_EQ(start.task, "main");
  EXPECT_EQ(start.inputs, (runtime::Record{{"name", txt("ada")}}));
  EXPECT_EQ(start.bindings, (std::vector<record::BindingRecord>{{"coder", "agent"}}));
  EXPECT_EQ(start.ir_version, "0.1");
  const auto& end = *run.events_of<Event::End>().front();
  EXPECT_EQ(end.kind, PauseKind::Done);
  EXPECT_EQ(end.outputs, (runtime::Record{{"o", txt("hi ada")}}));
  // The done pause carries the byte offset of its own line.
  const auto& done_line = run.run.journal.stamped[3];
  std::string before;
  for (size_t i = 0; i < 3; ++i) {
    const auto& line = run.run.journal.stamped[i];
    record::write_recorded_line(before, line.ts, line.run_id, line.seq, line.metadata ? &*line.metadata : nullptr,
                                line.event);
    before += '\n';
  }
  EXPECT_EQ(outcome.pause.common.recording_offset, before.size());
  EXPECT_EQ(done_line.seq, 3u);
}

TEST(Statements, ParametersTakeInputsThenDefaultsThenNone) {
  TestRun run("program p\nout o\n\ntask work(a = 1, b = a + 1, c):\n  o = [a, b, c]\n\ntask main:\n  x = 1\n",
              runtime::Record{{"a", num(10)}});
  TaskOutcome outcome = run.execute("work");
  ASSERT_EQ(outcome.pause.kind(), PauseKind::Done) << describe(outcome.pause);
  EXPECT_EQ(detail<Pause::Done>(outcome.pause).outputs.at("o"), Value::list({num(10), num(11), Value::none()}));
}

TEST(Statements, AnOutputNeverAssignedIsNoneEvenWhenAnInputHasItsName) {
  TestRun run("program p\nin o: number\nout o\n\ntask main:\n  x = o\n", runtime::Record{{"o", num(3)}});
  EXPECT_EQ(outputs_of(run)["o"], Value::none());
}

TEST(Statements, StopEndsTheRunWithItsReasonAndAnEndEvent) {
  TestRun run("program p\n\ntask main:\n  n = 3\n  stop \"gave up after {n}\"\n  n = 4\n");
  TaskOutcome outcome = run.execute();
  EXPECT_EQ(detail<Pause::Stopped>(outcome.pause).reason, "gave up after 3");
  // The clock is read once more for the usage of the end.
  EXPECT_EQ(run.kinds(), (Strings{"start", "draw", "pause", "draw", "end"}));
  EXPECT_EQ(run.events_of<Event::End>().front()->kind, PauseKind::Stopped);
}

TEST(Statements, EscalatePausesAndGoesOnAfterTheResume) {
  TestRun run("program p\nout o\n\ntask main:\n  o = 1\n  escalate \"look at {o}\"\n  o = 2\n");
  TaskOutcome first = run.execute();
  ASSERT_EQ(first.pause.kind(), PauseKind::Escalate);
  EXPECT_EQ(detail<Pause::Escalate>(first.pause).reason, "look at 1");
  EXPECT_EQ(first.pause.common.task, "main");
  // A resumable pause ends its journal with the clock reading after it, and records no end.
  EXPECT_EQ(run.kinds(), (Strings{"start", "draw", "pause", "draw"}));

  run.clock_ms += 90000;
  TaskOutcome second = run.resume(Resume{Resume::Continue{true}});
  ASSERT_EQ(second.pause.kind(), PauseKind::Done) << describe(second.pause);
  EXPECT_EQ(detail<Pause::Done>(second.pause).outputs.at("o"), num(2));
  EXPECT_EQ(run.kinds(), (Strings{"start", "draw", "pause", "draw", "resume", "draw", "draw", "pause", "end"}));
  // The minute and a half spent paused is not the task's time.
  EXPECT_EQ(detail<Pause::Done>(second.pause).usage.minutes, 0);
}

// An `if` whose test compares two numbers held by names or constants is answered on the numbers; every other test
// (texts, NaN, a kind comparisons refuse) must come out as evaluating it does.
TEST(Statements, IfTestsThatCompareAnswerAsTheOperatorsDo) {
  const std::string tests =
      "def tests(a, b):\n  r = []\n  if a < b:\n    r = r + [\"lt\"]\n  if a <= b:\n    r = r + [\"le\"]\n"
      "  if a > b:\n    r = r + [\"gt\"]\n  if a >= b:\n    r = r + [\"ge\"]\n  if a == b:\n    r = r + [\"eq\"]\n"
      "  if a != b:\n    r = r + [\"ne\"]\n  return r\n\n";
  struct Case {
    std::string name;
    std::string call;
    Strings holds;
  };
  const std::vector<Case> cases = {
      {"less", "tests(1, 2)", {"lt", "le", "ne"}},
      {"equal", "tests(2, 2)", {"le", "ge", "eq"}},
      {"greater", "tests(3, 2)", {"gt", "ge", "ne"}},
      {"constant_on_the_right", "tests(x, 5)", {"lt", "le", "ne"}},
      {"nan_equals_nothing", "tests(0 / 0, 0 / 0)", {"ne"}},
      {"nan_against_a_number", "tests(0 / 0, 1)", {"ne"}},
      {"signed_zeros_are_equal", "tests(-0, 0)", {"le", "ge", "eq"}},
      {"texts", "tests(\"a\", \"b\")", {"lt", "le", "ne"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestRun run("program p\nout o\n\n" + tests + "task main:\n  x = 1\n  o = " + c.call + "\n");
    std::vector<Value> holds;
    for (const std::string& word : c.holds) holds.push_back(txt(word));
    EXPECT_EQ(outputs_of(run)["o"], Value::list(holds));
  }
  // A comparison the operator refuses fails as it does, at the test.
  TestRun run("program p\nout o\n\ndef f(x):\n  if x < 1:\n    return 1\n  return 2\n\ntask main:\n  o = f(\"a\")\n");
  TaskOutcome outcome = run.execute();
  const auto& error = detail<Pause::Error>(outcome.pause);
  EXPECT_EQ(error.message, "`<` needs two numbers or two texts, got text and number");
  EXPECT_EQ(outcome.pause.common.source.start.line, 5u);
  EXPECT_EQ(outcome.pause.common.source.start.column, 5u);
}

TEST(Statements, ErrorsEndTheRunWithAnErrorPause) {
  struct Case {
    std::string name;
    std::string body;
    std::string message;
    uint32_t line;  // of the statement that failed: errors without a span of their own take the statement's
  };
  const std::vector<Case> cases = {
      {"for_over_a_number", "  for x in 3:\n    y = x\n", "expected a list to iterate, got number", 4},
      {"unpacking", "  for a, b in [[1]]:\n    y = a\n", "cannot unpack list into 2 names", 4},
      {"field_of_a_number", "  r = {a: 1}\n  r.a.b = 2\n", "expected a record, got number", 5},
      {"field_in_a_loop", "  r = {a: 1}\n  loop max 2:\n    x = 1\n    r.a.b = 2\n", "expected a record, got number", 7},
      {"append_to_a_number", "  o = 1\n  loop max 2:\n    x = 1\n    o = o + [1]\n",
       "`+` needs two numbers, two texts or two lists, got number and list", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestRun run("program p\n\ntask main:\n" + c.body);
    TaskOutcome outcome = run.execute();
    const auto& error = detail<Pause::Error>(outcome.pause);
    EXPECT_EQ(error.code, RuntimeErrorCode::TypeError);
    EXPECT_EQ(error.message, c.message);
    EXPECT_FALSE(error.retryable);
    EXPECT_EQ(outcome.pause.common.source.start.line, c.line);
    EXPECT_EQ(run.kinds().back(), "end");
  }
}

// A failed `x = x + e` leaves the variable as it was: the run's end records its old value.
TEST(Statements, AFailedAppendKeepsTheVariable) {
  struct Case {
    std::string name;
    std::string body;
    std::string message;
  };
  const std::string four_mib = "  s = \"x\"\n  loop max 22:\n    s = s + s\n";
  const std::vector<Case> cases = {
      {"right_side_fails", "  o = [1, 2]\n  o = o + [1 / \"a\"]\n", "`/` needs two numbers, got number and text"},
      {"kinds_differ", "  o = [1, 2]\n  o = o + \"a\"\n",
       "`+` needs two numbers, two texts or two lists, got list and text"},
      {"bound_passed", four_mib + "  o = \"\" + s\n  o = o + s\n  o = o + \"y\"\n",
       "a value may hold at most 8388608 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestRun run("program p\nout o\n\ntask main:\n" + c.body);
    TaskOutcome outcome = run.execute();
    ASSERT_EQ(outcome.pause.kind(), PauseKind::Error) << describe(outcome.pause);
    EXPECT_EQ(detail<Pause::Error>(outcome.pause).message, c.message);
    EXPECT_FALSE(outcome.pause.common.source.is_zero());
    const auto& end = *run.events_of<Event::End>().front();
    const Value& o = end.outputs.at("o");
    if (c.name == "bound_passed") {
      ASSERT_TRUE(o.is_text());
      EXPECT_EQ(o.as_text().size(), runtime::kMaxValueBytes);
    } else {
      EXPECT_EQ(o, Value::list({num(1), num(2)})) << runtime::debug_string(o);
    }
  }
}

// `x = x + e`, `x = "{x}..."` and `r.f = r.f + e` extend the list or text where it stands when they can; whatever
// `e` reads or calls, the result must be the one a fresh join gives, no other holder of the old value may see the
// change, and the measure kept in place must be the one the value has when measured afresh.
TEST(Statements, AppendsInPlaceGiveWhatAJoinGives) {
  struct Case {
    std::string name;
    std::string defs;  // units placed before `task main`
    std::string body;  // the body of `task main`
    Value out;
  };
  using test_values::lst;
  using test_values::rec;
  const std::vector<Case> cases = {
      {"self_append_list", "", "  o = [1, 2]\n  o = o + o\n", lst({num(1), num(2), num(1), num(2)})},
      {"self_append_text", "", "  o = \"ab\"\n  o = o + o\n", txt("abab")},
      // The def grows its own copy of `o` while `o` waits in its slot for the join.
      {"right_side_calls_a_def", "def grown(xs):\n  xs = xs + [9]\n  return len(xs)\n\n",
       "  o = [1]\n  o = o + [grown(o), len(o)]\n", lst({num(1), num(2), num(1)})},
      {"interpolated_in_a_loop", "", "  o = \"a\"\n  loop max 3:\n    o = \"{o}-{len(o)}\"\n", txt("a-1-3-5")},
      {"interpolated_twice", "", "  o = \"ab\"\n  o = \"{o}{o}\"\n", txt("abab")},
      {"interpolated_list", "", "  o = [1]\n  o = \"{o}!\"\n", txt("[1]!")},
      {"interpolated_number", "", "  o = 2\n  o = \"{o}!\"\n", txt("2!")},
      {"interpolated_text_held_elsewhere", "", "  a = \"x\"\n  b = a\n  b = \"{b}y\"\n  o = [a, b]\n",
       lst({txt("x"), txt("xy")})},
      {"field_built_in_a_loop", "",
       "  o = {items: [], n: 0}\n  loop max 3:\n    o.items = o.items + [len(o.items)]\n    o.n = o.n + 1\n",
       rec({{"items", lst({num(0), num(1), num(2)})}, {"n", num(3)}})},
      {"field_of_a_shared_record", "", "  r = {items: [1]}\n  s = r\n  r.items = r.items + [2]\n  o = [s, r]\n",
       lst({rec({{"items", lst({num(1)})}}), rec({{"items", lst({num(1), num(2)})}})})},
      {"field_list_held_elsewhere", "",
       "  r = {items: [1]}\n  xs = r.items\n  r.items = r.items + [2]\n  o = [xs, r]\n",
       lst({lst({num(1)}), rec({{"items", lst({num(1), num(2)})}})})},
      {"nested_records", "",
       "  r = {a: {b: [1], c: 0}}\n  s = r.a\n  r.a.b = r.a.b + [2]\n  r.a.b = r.a.b + r.a.b\n  o = [r, s]\n",
       lst({rec({{"a", rec({{"b", lst({num(1), num(2), num(1), num(2)})}, {"c", num(0)}})}}),
            rec({{"b", lst({num(1)})}, {"c", num(0)}})})},
      {"field_text", "", "  o = {t: \"x\"}\n  o.t = o.t + \"y\"\n  o.t = o.t + o.t\n", rec({{"t", txt("xyxy")}})},
      {"field_keeps_a_share_of_itself", "", "  o = {xs: [1]}\n  o.xs = o.xs + [o.xs]\n",
       rec({{"xs", lst({num(1), lst({num(1)})})}})},
      {"field_right_side_calls_a_def", "def size(r):\n  r.items = r.items + [0]\n  return len(r.items)\n\n",
       "  o = {items: [5]}\n  o.items = o.items + [size(o)]\n", rec({{"items", lst({num(5), num(2)})}})},
      {"field_adds_numbers", "", "  o = {n: 1, m: 0.5}\n  x = 2\n  o.n = o.n + x\n  o.m = o.m + o.n\n",
       rec({{"m", num(3.5)}, {"n", num(3)}})},
      // A chain's operands see the variable as it was before the statement, and a share of it they keep is not
      // extended with it.
      {"chain_reads_the_variable", "", "  o = [1]\n  o = o + [len(o)] + o + [o]\n",
       lst({num(1), num(1), num(1), lst({num(1)})})},
      {"chain_of_texts", "", "  o = \"a\"\n  p = o\n  o = o + \"b\" + o + \"{o}\"\n  o = o + p\n", txt("abaaa")},
      {"chain_in_a_loop", "", "  o = []\n  loop max 3:\n    o = o + [len(o)] + [] + [0]\n",
       lst({num(0), num(0), num(2), num(0), num(4), num(0)})},
      {"field_chain", "def f(x):\n  return x\n\n",
       "  o = {xs: [1]}\n  s = o\n  o.xs = o.xs + [f(o.xs)] + o.xs\n  o = [o, s]\n",
       lst({rec({{"xs", lst({num(1), lst({num(1)}), num(1)})}}), rec({{"xs", lst({num(1)})}})})},
      {"field_interpolated", "",
       "  o = {a: {t: \"x\"}}\n  s = o\n  o.a.t = \"{o.a.t}{len(o.a.t)}{o.a.t}\"\n  o = [o, s]\n",
       lst({rec({{"a", rec({{"t", txt("x1x")}})}}), rec({{"a", rec({{"t", txt("x")}})}})})},
      {"field_interpolated_number", "", "  o = {t: 1}\n  o.t = \"{o.t}b\"\n", rec({{"t", txt("1b")}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestRun run("program p\nout o\n\n" + c.defs + "task main:\n" + c.body);
    runtime::Record outputs = outputs_of(run);
    const Value& o = outputs["o"];
    EXPECT_EQ(o, c.out) << runtime::debug_string(o);
    EXPECT_EQ(runtime::value_size(o), runtime::value_size(c.out));
    EXPECT_EQ(runtime::value_depth(o), runtime::value_depth(c.out));
  }
}

// A field extended in place is refused where joining and then assigning would refuse it, with the same error at the
// same point, and the record keeps what it held: the join's own bound (at the `+`), the record's bound and the depth
// at which the join would stand (at the statement).
TEST(Statements, AFailedFieldAppendKeepsTheRecord) {
  struct Case {
    std::string name;
    std::string body;
    std::string message;
    uint32_t line;
    uint32_t column;
    std::string field;  // of `o` whose items are counted at the end; `o` itself when empty
    size_t items;
  };
  // `s` is a text of 1 MiB, `d` a list 399 levels deep.
  const std::string mib = "  s = \"x\"\n  loop max 20:\n    s = s + s\n";
  const std::string deep = "  d = []\n  loop max 398:\n    d = [d]\n";
  const std::string size = "a value may hold at most 8388608 bytes";
  const std::vector<Case> cases = {
      {"right_side_fails", "  o = {xs: [1, 2]}\n  o.xs = o.xs + [1 / \"a\"]\n",
       "`/` needs two numbers, got number and text", 6, 17, "xs", 2},
      {"kinds_differ", "  o = {xs: [1, 2]}\n  o.xs = o.xs + \"a\"\n",
       "`+` needs two numbers, two texts or two lists, got list and text", 6, 9, "xs", 2},
      {"no_such_field", "  o = {ys: [1, 2]}\n  o.xs = o.xs + [1]\n", "record has no field `xs`", 6, 9, "ys", 2},
      // Seven items of 1 MiB fit in a list, the eighth does not.
      {"join_past_the_bound", mib + "  o = {xs: []}\n  loop max 9:\n    o.xs = o.xs + [s]\n", size, 10, 11, "xs", 7},
      {"variable_join_past_the_bound", mib + "  o = []\n  loop max 9:\n    o = o + [s]\n", size, 10, 8, "", 7},
      // Beside 2 MiB of `pad`, the record passes the bound at the sixth item while the list alone would not.
      {"record_past_the_bound", mib + "  o = {pad: s + s, xs: []}\n  loop max 9:\n    o.xs = o.xs + [s]\n", size,
       10, 4, "xs", 5},
      {"too_deep_in_the_record", deep + "  o = {xs: []}\n  o.xs = o.xs + [1]\n  o.xs = o.xs + [d]\n",
       "a value may nest at most 400 levels deep", 10, 2, "xs", 1},
      // Each join of a chain is judged before the next operand runs, at its own `+`.
      {"chain_kinds_differ", "  o = {xs: [1, 2]}\n  o.xs = o.xs + [3] + 4 + [1 / \"a\"]\n",
       "`+` needs two numbers, two texts or two lists, got list and number", 6, 9, "xs", 2},
      {"chain_operand_fails", "  o = {xs: [1, 2]}\n  o.xs = o.xs + [3] + [1 / \"a\"]\n",
       "`/` needs two numbers, got number and text", 6, 23, "xs", 2},
      {"chain_past_the_bound_at_the_inner_join", mib + "  o = []\n  loop max 9:\n    o = o + [s] + []\n", size, 10,
       8, "", 7},
      {"chain_past_the_bound_at_the_outer_join", mib + "  o = []\n  loop max 9:\n    o = o + [] + [s]\n", size, 10,
       8, "", 7},
      {"field_interpolated_past_the_record_bound",
       mib + "  o = {pad: s + s, xs: [], t: \"\"}\n  loop max 9:\n    o.t = \"{o.t}{s}\"\n    o.xs = o.xs + [1]\n",
       size, 10, 4, "xs", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestRun run("program p\nout o\n\ntask main:\n" + c.body);
    TaskOutcome outcome = run.execute();
    ASSERT_EQ(outcome.pause.kind(), PauseKind::Error) << describe(outcome.pause);
    EXPECT_EQ(detail<Pause::Error>(outcome.pause).message, c.message);
    EXPECT_EQ(outcome.pause.common.source.start.line, c.line);
    EXPECT_EQ(outcome.pause.common.source.start.column, c.column);
    const Value& o = run.events_of<Event::End>().front()->outputs.at("o");
    const Value& counted = c.field.empty() ? o : o.as_record().at(c.field);
    ASSERT_TRUE(counted.is_list()) << runtime::debug_string(o).substr(0, 200);
    EXPECT_EQ(counted.as_list().size(), c.items);
    // The measure kept in place is the one the value has when measured afresh.
    const Value afresh = o.is_list() ? Value::list(o.as_list()) : Value::record(o.as_record());
    EXPECT_EQ(runtime::value_size(o), runtime::value_size(afresh));
  }
}

// A task the program does not declare leaves nothing behind: no start, no pause, no end, no recording line.
TEST(Statements, AMissingTaskRecordsNothing) {
  TestRun run("program p\n\ntask main:\n  x = 1\n");
  run.with_recording();
  TaskOutcome outcome = run.execute("other");
  const auto& error = detail<Pause::Error>(outcome.pause);
  EXPECT_EQ(error.message, "`p` declares no task `other`");
  EXPECT_FALSE(error.retryable);
  EXPECT_TRUE(run.run.journal.events.empty());
  EXPECT_TRUE(run.recording.lines.empty());
  EXPECT_EQ(outcome.pause.common.task, "other");
}

TEST(Statements, StepsCountTheOutermostLoopOfTheTaskOnly) {
  TestRun run(
      "program p\nout o\n\ndef inner():\n  loop max 4:\n    x = 1\n\n"
      "task main:\n  loop max 3:\n    loop max 2:\n      y = 1\n    inner()\n");
  TaskOutcome outcome = run.execute();
  ASSERT_EQ(outcome.pause.kind(), PauseKind::Done) << describe(outcome.pause);
  EXPECT_EQ(detail<Pause::Done>(outcome.pause).usage.steps, 3u);
  EXPECT_EQ(outcome.pause.common.step, 3u);
}

TEST(Statements, TheStepsBudgetPausesAnIterationBeforeItRuns) {
  TestRun run("program p\nout o\n\ntask main budget steps 2:\n  o = 0\n  loop max 5:\n    o = o + 1\n");
  TaskOutcome first = run.execute();
  ASSERT_EQ(first.pause.kind(), PauseKind::Budget) << describe(first.pause);
  EXPECT_EQ(detail<Pause::Budget>(first.pause).key, record::BudgetKey::Steps);
  EXPECT_EQ(detail<Pause::Budget>(first.pause).used, 2);
  EXPECT_EQ(first.pause.common.step, 2u);
  TaskOutcome second = run.resume(Resume{Resume::Extend{{{record::BudgetKey::Steps, 5}}}});
  ASSERT_EQ(second.pause.kind(), PauseKind::Done) << describe(second.pause);
  EXPECT_EQ(detail<Pause::Done>(second.pause).outputs.at("o"), num(5));
  EXPECT_EQ(detail<Pause::Done>(second.pause).usage.steps, 5u);
}

// The step charge of a round is made in line only while no budget could pause: a step limit of a calling task and
// a minutes limit (whose check reads the clock every round) must still be checked as they always were.
TEST(Statements, TheStepChargeChecksEveryBudgetThatCouldPause) {
  {
    SCOPED_TRACE("the calling task's steps");
    TestRun run(
        "program p\nout o\n\ntask inner:\n  loop max 3:\n    x = 1\n\n"
        "task main budget steps 1:\n  o = 0\n  loop max 2:\n    o = o + inner()\n");
    TaskOutcome outcome = run.execute();
    ASSERT_EQ(outcome.pause.kind(), PauseKind::Budget) << describe(outcome.pause);
    EXPECT_EQ(detail<Pause::Budget>(outcome.pause).key, record::BudgetKey::Steps);
    EXPECT_EQ(detail<Pause::Budget>(outcome.pause).used, 1);
    EXPECT_EQ(outcome.pause.common.task, "main");
    EXPECT_EQ(outcome.pause.common.step, 1u);
  }
  {
    SCOPED_TRACE("minutes, on a clock twenty seconds on at every reading");
    TestRun run("program p\nout o\n\ntask main budget minutes 1:\n  o = 0\n  loop max 9:\n    o = o + 1\n");
    run.run.clock = [&run] { return run.clock_ms += 20000; };
    TaskOutcome outcome = run.execute();
    ASSERT_EQ(outcome.pause.kind(), PauseKind::Budget) << describe(outcome.pause);
    EXPECT_EQ(detail<Pause::Budget>(outcome.pause).key, record::BudgetKey::Minutes);
    // Every charge reads the clock; the second round's finds the minute passed.
    EXPECT_DOUBLE_EQ(detail<Pause::Budget>(outcome.pause).used, 80000.0 / 60000.0);
    EXPECT_EQ(outcome.pause.common.step, 1u);
    EXPECT_EQ(run.kinds(), (Strings{"start", "draw", "draw", "draw", "pause", "draw"}));
  }
}

TEST(Statements, VerifiedReportsTheVerifyTestAtTheEnd) {
  struct Case {
    std::string name;
    std::string body;
    bool verified;
  };
  const std::vector<Case> cases = {
      {"holds_after_the_loop", "  n = 0\n  until verify(n >= 2), max 5:\n    n = n + 1\n", true},
      {"stopped_at_max_but_holds_later", "  n = 0\n  until verify(n >= 9), max 1:\n    n = n + 1\n  n = 9\n", true},
      {"never_holds", "  n = 0\n  until verify(n > 5), max 2:\n    n = n + 1\n", false},
      {"no_verify_loop", "  n = 0\n  until n > 5, max 2:\n    n = n + 1\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestRun run("program p\n\ntask main:\n" + c.body);
    TaskOutcome outcome = run.execute();
    ASSERT_EQ(outcome.pause.kind(), PauseKind::Done) << describe(outcome.pause);
    EXPECT_EQ(detail<Pause::Done>(outcome.pause).verified, c.verified);
  }
}

}  // namespace
}  // namespace dravelin::interp
