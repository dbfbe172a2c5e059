// Calls of the program's own defs, tasks, machines and prelude units: parameters, frames, budgets of called
// tasks, and the recursion limit of defs and of tasks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "interp/run_harness.h"
#include "support/values.h"

namespace dravelin::interp {
namespace {

using namespace testing;  // NOLINT

using test_values::num;

TaskOutcome run_main(TestRun& run) {
  TaskOutcome outcome = run.execute();
  return outcome;
}

TEST(Calls, ParametersBindNamedThenPositionalThenDefaults) {
  struct Case {
    std::string name;
    std::string call;
    Value out;
  };
  const std::vector<Case> cases = {
      {"named_covers_the_first", "f(2, a 1)", Value::list({num(1), num(2), num(10)})},
      {"positional_in_order", "f(1, 2, 3)", Value::list({num(1), num(2), num(3)})},
      {"default_sees_earlier_params", "f(4, 5)", Value::list({num(4), num(5), num(10)})},
      {"extra_arguments_are_dropped", "f(1, 2, 3, 4, z 9)", Value::list({num(1), num(2), num(3)})},
      // Up to eight positional arguments are held without a list; more go through one.
      {"eight_positional", "f(1, 2, 3, 4, 5, 6, 7, 8)", Value::list({num(1), num(2), num(3)})},
      {"nine_positional", "f(1, 2, 3, 4, 5, 6, 7, 8, 9)", Value::list({num(1), num(2), num(3)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestRun run("program p\nout o\n\ndef f(a, b, c = 10):\n  return [a, b, c]\n\ntask main:\n  o = " + c.call + "\n");
    TaskOutcome outcome = run_main(run);
    ASSERT_EQ(outcome.pause.kind(), PauseKind::Done) << describe(outcome.pause);
    EXPECT_EQ(detail<Pause::Done>(outcome.pause).outputs.at("o"), c.out);
  }
}

// A def's body is prepared once and run by every call: calls nested in one another (recursion, and a def called
// again from its own arguments) each keep their own variables and parameters.
TEST(Calls, EveryCallOfADefKeepsItsOwnVariables) {
  struct Case {
    std::string name;
    std::string program;  // defs, then `task main` setting `o`
    Value out;
  };
  const std::vector<Case> cases = {
      {"recursion_keeps_each_frames_locals",
       "def down(n):\n  here = [n]\n  if n > 0:\n    rest = down(n - 1)\n    here = here + rest\n  return here\n\n"
       "task main:\n  o = down(3)\n",
       Value::list({num(3), num(2), num(1), num(0)})},
      {"reentered_from_its_own_arguments",
       "def pair(a, b = a + 1):\n  x = [a, b]\n  return x\n\ntask main:\n  o = pair(pair(1), pair(5, 0))\n",
       Value::list({Value::list({num(1), num(2)}), Value::list({num(5), num(0)})})},
      {"parameter_shadowed_then_read_after_the_pop",
       "def f(n):\n  ys = [n for n in [n + 1]]\n  return [n, ys[0]]\n\ntask main:\n  o = [f(1), f(5)]\n",
       Value::list({Value::list({num(1), num(2)}), Value::list({num(5), num(6)})})},
      // Argument lists are reused from call to call: a shorter call after a longer one sees its defaults, and a
      // call in an argument leaves the outer call's list as it was.
      {"argument_lists_reused_from_call_to_call",
       "def f(a, b = 7, c = 9):\n  return [a, b, c]\n\ntask main:\n  x = f(1, 2, 3, 4)\n"
       "  o = [x, f(5), f(f(6, 0), c 1)]\n",
       Value::list({Value::list({num(1), num(2), num(3)}), Value::list({num(5), num(7), num(9)}),
                    Value::list({Value::list({num(6), num(0), num(9)}), num(7), num(1)})})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestRun run("program p\nout o\n\n" + c.program);
    TaskOutcome outcome = run_main(run);
    ASSERT_EQ(outcome.pause.kind(), PauseKind::Done) << describe(outcome.pause);
    EXPECT_EQ(detail<Pause::Done>(outcome.pause).outputs.at("o"), c.out)
        << runtime::debug_string(detail<Pause::Done>(outcome.pause).outputs.at("o"));
  }
}

TEST(Calls, CallErrorsEndTheRun) {
  struct Case {
    std::string name;
    std::string program;
    RuntimeErrorCode code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"missing_argument", "def f(a, b):\n  return a\n\ntask main:\n  o = f(1)\n", RuntimeErrorCode::TypeError,
       "`f` needs an argument `b`"},
      // The innermost of nested calls, each holding a reused argument list, fails.
      {"missing_argument_deep_in_a_recursion",
       "def f(n, m):\n  if n == 0:\n    return f(1)\n  return f(n - 1, m)\n\ntask main:\n  o = f(3, 1)\n",
       RuntimeErrorCode::TypeError, "`f` needs an argument `m`"},
      {"machine_without_max",
       "machine m():\n  initial a\n  state a:\n    on go \"go\" -> b\n  state b done\n\ntask main:\n  o = m()\n",
       RuntimeErrorCode::TypeError, "machine `m` needs the numeric named argument `max`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestRun run("program p\nout o\n\n" + c.program);
    TaskOutcome outcome = run_main(run);
    const auto& error = detail<Pause::Error>(outcome.pause);
    EXPECT_EQ(error.code, c.code);
    EXPECT_EQ(error.message, c.message);
  }
}

// A def whose body is one `return`, and arguments that are constants or names, take shorter ways: the values,
// the errors and where they are reported stay those of the general way.
TEST(Calls, ADefThatOnlyReturnsAndItsPlainArguments) {
  {
    // The callee changes its parameter: the caller's variable, passed by name, keeps its value.
    TestRun run("program p\nout o\n\ndef grow(xs):\n  xs = xs + [2]\n  return xs\n\n"
                "def twice(x, y):\n  return [x * 2, y]\n\ntask main:\n  a = [1]\n  b = grow(a)\n"
                "  o = [a, b, twice(3, a), twice(len(b), \"t\")]\n");
    TaskOutcome outcome = run_main(run);
    ASSERT_EQ(outcome.pause.kind(), PauseKind::Done) << describe(outcome.pause);
    EXPECT_EQ(detail<Pause::Done>(outcome.pause).outputs.at("o"),
              Value::list({Value::list({num(1)}), Value::list({num(1), num(2)}),
                           Value::list({num(6), Value::list({num(1)})}), Value::list({num(4), test_values::txt("t")})}));
  }
  {
    // A failure in the returned expression is the def's, at its `return`.
    TestRun run("program p\nout o\n\ndef f(x):\n  return x * 2\n\ntask main:\n  o = 1\n  o = f(\"a\")\n");
    TaskOutcome outcome = run_main(run);
    const auto& error = detail<Pause::Error>(outcome.pause);
    EXPECT_EQ(error.code, RuntimeErrorCode::TypeError);
    EXPECT_EQ(error.message, "`*` needs two numbers, got text and number");
    EXPECT_EQ(outcome.pause.common.source.start.line, 5u);
  }
  {
    // Arithmetic arguments are computed in place while their names hold numbers; a text sends the argument back
    // through evaluation, which fails as it always did, at the calling statement.
    TestRun run("program p\nout o\n\ndef f(x, y):\n  return [x, y]\n\ntask main:\n  n = 7\n"
                "  o = f(n * 3 % 4, n - 0.5)\n  n = \"a\"\n  o = f(1, n * 2)\n");
    TaskOutcome outcome = run_main(run);
    const auto& error = detail<Pause::Error>(outcome.pause);
    EXPECT_EQ(error.message, "`*` needs two numbers, got text and number");
    EXPECT_EQ(outcome.pause.common.source.start.line, 11u);
    TestRun fine("program p\nout o\n\ndef f(x, y):\n  return [x, y]\n\ntask main:\n  n = 7\n"
                 "  o = f(n * 3 % 4, n - 0.5)\n");
    TaskOutcome done = run_main(fine);
    ASSERT_EQ(done.pause.kind(), PauseKind::Done) << describe(done.pause);
    EXPECT_EQ(detail<Pause::Done>(done.pause).outputs.at("o"), Value::list({num(1), num(6.5)}));
  }
}

TEST(Calls, ADefWithoutReturnGivesNoneAndItsLoopsCostNoSteps) {
  TestRun run("program p\nout o\n\ndef f():\n  loop max 3:\n    x = 1\n\ntask main budget steps 1:\n  o = f()\n");
  TaskOutcome outcome = run_main(run);
  ASSERT_EQ(outcome.pause.kind(), PauseKind::Done) << describe(outcome.pause);
  EXPECT_EQ(detail<Pause::Done>(outcome.pause).outputs.at("o"), Value::none());
}

TEST(Calls, PreludeUnitsAreFoundByTheirBareNames) {
  TestRun run(
      "program p\nout o\n\ntask main:\n  o = repeats([{action: \"a\", target: \"t\", args: \"x\"}, "
      "{action: \"a\", target: \"t\", args: \"x\"}])\n");
  TaskOutcome outcome = run_main(run);
  ASSERT_EQ(outcome.pause.kind(), PauseKind::Done) << describe(outcome.pause);
  EXPECT_EQ(detail<Pause::Done>(outcome.pause).outputs.at("o"), num(2));
}

// A called task runs under its own budget and thresholds: its pauses carry its own name, and extending its
// limit leaves the caller's alone.
TEST(Calls, ACalledTaskPausesOnItsOwnBudget) {
  TestRun run(
      "program p\nin t: text\nout o\n\ntask inner budget calls 1:\n  loop max 2:\n    a = t feels \"x\"\n"
      "  return 2\n\ntask main budget calls 5:\n  o = inner()\n",
      runtime::Record{{"t", Value::text("x")}});
  TaskOutcome first = run_main(run);
  ASSERT_EQ(first.pause.kind(), PauseKind::Budget) << describe(first.pause);
  EXPECT_EQ(first.pause.common.task, "inner");
  EXPECT_EQ(detail<Pause::Budget>(first.pause).limit, 1);
  TaskOutcome second = run.resume(Resume{Resume::Extend{{{record::BudgetKey::Calls, 2}}}});
  ASSERT_EQ(second.pause.kind(), PauseKind::Done) << describe(second.pause);
  EXPECT_EQ(detail<Pause::Done>(second.pause).outputs.at("o"), num(2));
  EXPECT_EQ(detail<Pause::Done>(second.pause).usage.calls, 2u);
}

// Sixty-four frames of a def or of a task may stand at once; the next call fails with the recursion limit
// instead of exhausting the stack. (The root task is one of the sixty-four task frames.)
TEST(Calls, DefsAndTasksRecursePastTheLimitWithAnError) {
  struct Case {
    std::string name;
    std::string program;
    double allowed;  // the deepest depth that succeeds
  };
  const std::vector<Case> cases = {
      {"def", "def down(n):\n  if n <= 1:\n    return 1\n  return 1 + down(n - 1)\n\ntask main:\n  o = down(depth)\n",
       64},
      {"task", "task down(n):\n  if n <= 1:\n    return 1\n  return 1 + down(n - 1)\n\ntask main:\n  o = down(depth)\n",
       63},
      // Both limits at once: sixty-four def frames above the sixty-four task frames.
      {"defs_over_the_deepest_task",
       "def deep(n):\n  if n <= 1:\n    return 1\n  return 1 + deep(n - 1)\n\n"
       "task down(n):\n  if n <= 1:\n    return deep(64) - 63\n  return 1 + down(n - 1)\n\n"
       "task main:\n  o = down(depth)\n",
       63},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = "program p\nin depth: number\nout o\n\n" + c.program;
    {
      TestRun run(source, runtime::Record{{"depth", num(c.allowed)}});
      TaskOutcome outcome = run_main(run);
      ASSERT_EQ(outcome.pause.kind(), PauseKind::Done) << describe(outcome.pause);
      EXPECT_EQ(detail<Pause::Done>(outcome.pause).outputs.at("o"), num(c.allowed));
    }
    {
      TestRun run(source, runtime::Record{{"depth", num(c.allowed + 1)}});
      TaskOutcome outcome = run_main(run);
      const auto& error = detail<Pause::Error>(outcome.pause);
      EXPECT_EQ(error.code, RuntimeErrorCode::RecursionLimit);
      EXPECT_EQ(error.message, "`down` recursed past 64 frames");
      EXPECT_FALSE(error.retryable);
    }
  }
}

}  // namespace
}  // namespace dravelin::interp
