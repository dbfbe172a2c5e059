// An execution that runs its stack down to the reserve (on a stack smaller than the one executions are given, or
// in recursion that no frame counts) ends with an error outcome, and the recording ends whole: every line reads
// back and the last is the end.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/native_stack.h"
#include "interp/run_harness.h"
#include "support/texts.h"

namespace dravelin::interp {
namespace {

using namespace testing;  // NOLINT
using test_texts::indented;

// `levels` calls of a built-in around `inner`.
std::string nested(const std::string& inner, int levels) {
  std::string out = inner;
  for (int i = 0; i < levels; ++i) out = "max([" + out + ", 0])";
  return out;
}

// 64 def frames, each 25 calls of a built-in deep: several MiB of stack.
std::string deep_defs() {
  return "program p\nout o\n\ndef d(n):\n  if n <= 0:\n    return 0\n  return " + nested("d(n - 1)", 25) +
         "\n\ntask main:\n  o = 1\n  o = d(63)\n";
}

// 64 def frames, each inside 60 nested `if`s.
std::string deep_blocks() {
  std::string body = "r = d(n - 1)\nreturn r\n";
  for (int i = 0; i < 60; ++i) body = "if n > 0:\n" + indented(body);
  return "program p\nout o\n\ndef d(n):\n  if n <= 0:\n    return 0\n" + indented(body) +
         "  return 0\n\ntask main:\n  o = 1\n  o = d(63)\n";
}

// Runs `body` on a stack of `bytes` instead of the test's own.
TaskOutcome on_stack(size_t bytes, const std::function<TaskOutcome()>& body) {
  TaskOutcome outcome;
  base::run_with_stack(bytes, bytes, [&] {
    outcome = body();
    return 0;
  });
  return outcome;
}

TEST(StackExhaustion, EndsTheRunWithAnErrorAndARecordingThatEndsWhole) {
  struct Case {
    const char* name;
    std::string source;
    size_t stack;  // 0: the test's own
  };
  const Case cases[] = {
      {"calls within expressions, on a small stack", deep_defs(), size_t{1} << 20},
      {"calls within blocks, on a small stack", deep_blocks(), size_t{1} << 20},
      // A judgment pushes no frame: only the stack bounds lines that call judgments.
      {"judgments whose lines call judgments",
       "program p\nout o\n\njudgment grade(x):\n  ok = x feels \"good\"\n  log info \"again\" {more: grade(x)}\n\n"
       "task main budget calls 1000000:\n  o = 1\n  o = grade(\"a\")\n",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestRun run(c.source);
    run.with_recording();

    const TaskOutcome outcome = c.stack == 0 ? run.execute() : on_stack(c.stack, [&] { return run.execute(); });
    const auto& error = detail<Pause::Error>(outcome.pause);
    EXPECT_EQ(error.code, RuntimeErrorCode::RecursionLimit);
    EXPECT_EQ(error.message, "calls and expressions nested deeper than the stack holds");
    EXPECT_FALSE(error.retryable);
    EXPECT_NE(outcome.pause.common.source.start.line, 0u);

    expect_ended_whole_with_error(run, "o", Value::number(1));
  }
}

}  // namespace
}  // namespace dravelin::interp
