// The stack that `run`, `replay` and `serve` execute programs on, through the built binaries (with the sanitizers
// and without): the deepest programs the limits allow run to their end, and a stack smaller than planned ends a
// run with its error and a recording that ends whole, never with a signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "cli/deepest_programs.h"
#include "cli/printed_outcomes.h"
#include "json/reader.h"
#include "json/writer.h"
#include "record/recorded_event.h"
#include "support/child_streams.h"
#include "support/files.h"
#include "support/zem_server.h"

namespace dravelin::cli {
namespace {

using testing::ScratchDir;
using testing::Deep;
using testing::deep_programs;
using testing::recursive_def;

struct Ran {
  int status = -1;  // the exit status, or -1 when a signal ended the process
  int signal = 0;
  std::string out;
  std::string err;
};

// Runs `binary` with `args` and what `input` makes of the child's process id on stdin; `address_space`, when not
// 0, limits the process's address space. The model service's key is taken away, so that a machine's question
// fails the same way everywhere.
Ran run_binary_with(const std::string& binary, const std::vector<std::string>& args,
                    const std::function<std::string(pid_t)>& input, rlim_t address_space = 0) {
  Ran ran;
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
    ADD_FAILURE() << "pipe failed";
    return ran;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
    unsetenv("VELTRANE_API_KEY");
    if (address_space != 0) {
      const rlimit limit{address_space, address_space};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
    }
    dravelin::testing::exec_as(binary.c_str(), "dravelin", args);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  // Small enough to fit in the pipe before the child reads any of it.
  const std::string text = input(pid);
  if (!text.empty() && write(in_pipe[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    ADD_FAILURE() << "short write to stdin";
  }
  close(in_pipe[1]);
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&ran.out, &ran.err};
  if (!dravelin::testing::collect_streams(fds, sinks, std::chrono::steady_clock::now() + std::chrono::seconds(120))) {
    ADD_FAILURE() << "still running after 120 s; killed";
    kill(pid, SIGKILL);
  }
  for (const pollfd& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) ran.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) ran.signal = WTERMSIG(status);
  return ran;
}

Ran run_binary(const std::string& binary, const std::vector<std::string>& args, rlim_t address_space = 0) {
  return run_binary_with(binary, args, [](pid_t) { return std::string(); }, address_space);
}

// The binaries to run: the sanitized one, and the optimized one when the build names it.
std::vector<std::string> binaries() {
  std::vector<std::string> out = {DRAVELIN_BINARY};
  if (std::string(DRAVELIN_PLAIN_BINARY).empty()) {
    std::cerr << "no optimized binary configured (DRAVELIN_PLAIN_BINARY): the sanitized one alone is run\n";
  } else {
    out.push_back(DRAVELIN_PLAIN_BINARY);
  }
  return out;
}

// The event of each line of a recording, read back as a replay reads it.
std::vector<std::string> recorded_events(const std::string& path) {
  std::vector<std::string> events;
  const std::string text = test_files::read_file(path);
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    auto line = record::RecordedEvent::read_line(std::string_view(text).substr(start, end - start));
    EXPECT_TRUE(line.ok()) << line.error();
    if (!line.ok()) break;
    events.emplace_back(record::event_kind_name(line->event.kind()));
    start = end + 1;
  }
  return events;
}

TEST(ExecutionStack, TheDeepestProgramsTheLimitsAllowRunOnEveryBuild) {
  ScratchDir dir;
  for (const Deep& deep : deep_programs()) {
    const std::string program = dir.write("deep.zem", deep.source);
    for (const std::string& binary : binaries()) {
      SCOPED_TRACE(std::string(deep.name) + " on " + binary);
      const std::string recording = (dir.path() / "deep.jsonl").string();
      std::filesystem::remove(recording);
      const Ran ran = run_binary(binary, {"run", program, "--record", recording});
      ASSERT_EQ(ran.signal, 0) << ran.err.substr(0, 2000);
      const auto printed = dravelin::testing::outcomes(ran.out);
      ASSERT_EQ(printed.size(), 1u) << ran.err.substr(0, 2000);
      EXPECT_EQ(printed[0].as_object().find("kind")->as_string(), deep.kind) << ran.err.substr(0, 2000);
      if (*deep.code != '\0') {
        EXPECT_NE(ran.err.find(std::string(deep.code) + ": "), std::string::npos) << ran.err;
      }
      const auto events = recorded_events(recording);
      ASSERT_FALSE(events.empty());
      EXPECT_EQ(events.back(), "end");
    }
  }
}

TEST(ExecutionStack, TheDeepestProgramsNestAsDeepAsTheParserAccepts) {
  ScratchDir dir;
  const std::string head = "program deep\nout total\n\n";
  const std::string main = "\ntask main:\n  total = d(3)\n";
  const struct {
    const char* name;
    std::string source;
  } deeper[] = {
      {"one more call", head + recursive_def(97, 0) + main},
      {"one more loop", head + recursive_def(1, 96) + main},
  };
  for (const auto& c : deeper) {
    SCOPED_TRACE(c.name);
    const Ran ran = run_binary(DRAVELIN_BINARY, {"check", dir.write("deeper.zem", c.source)});
    EXPECT_EQ(ran.status, 1);
    EXPECT_NE(ran.err.find("this nests too deeply"), std::string::npos) << ran.err;
  }
}

TEST(ExecutionStack, AStackSmallerThanPlannedEndsTheRunWithItsErrorNeverASignal) {
  if (std::string(DRAVELIN_PLAIN_BINARY).empty()) {
    GTEST_SKIP() << "needs the optimized binary (DRAVELIN_PLAIN_BINARY): the sanitizers need more address space "
                    "than any limit this test sets";
  }
  ScratchDir dir;
  const std::vector<Deep> programs = deep_programs();
  const std::string program = dir.write("deep.zem", programs[1].source);
  const std::string recording = (dir.path() / "deep.jsonl").string();
  // Address-space limits from roomy down to too small to start: the stack the run gets shrinks by halves with
  // them. Each run ends with an outcome or a set-up failure, never a signal.
  int out_of_stack = 0;
  for (rlim_t megabytes = 160; megabytes >= 8; megabytes -= 4) {
    SCOPED_TRACE(std::to_string(megabytes) + " MiB of address space");
    std::filesystem::remove(recording);
    const Ran ran = run_binary(DRAVELIN_PLAIN_BINARY, {"run", program, "--record", recording}, megabytes << 20);
    ASSERT_EQ(ran.signal, 0) << ran.err;
    if (ran.err.find("recursion_limit: calls and expressions nested deeper than the stack holds") ==
        std::string::npos) {
      continue;
    }
    ++out_of_stack;
    const auto printed = dravelin::testing::outcomes(ran.out);
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_EQ(printed[0].as_object().find("kind")->as_string(), "error");
    const auto events = recorded_events(recording);
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front(), "start");
    EXPECT_EQ(events.back(), "end");
  }
  EXPECT_GT(out_of_stack, 0) << "no limit left the run a stack too small for it";
}

TEST(ExecutionStack, ADeepRecordingReplaysToItsEnd) {
  ScratchDir dir;
  const std::vector<Deep> programs = deep_programs();
  const std::string program = dir.write("deep.zem", programs[0].source);
  for (const std::string& binary : binaries()) {
    SCOPED_TRACE(binary);
    const std::string recording = (dir.path() / "deep.jsonl").string();
    std::filesystem::remove(recording);
    ASSERT_EQ(run_binary(binary, {"run", program, "--record", recording}).status, 0);
    const Ran replayed = run_binary(binary, {"replay", recording});
    ASSERT_EQ(replayed.signal, 0) << replayed.err.substr(0, 2000);
    EXPECT_EQ(replayed.status, 0) << replayed.err.substr(0, 2000);
    const auto printed = dravelin::testing::outcomes(replayed.out);
    ASSERT_EQ(printed.size(), 1u);
    EXPECT_EQ(printed[0].as_object().find("kind")->as_string(), "done");
  }
}

// Every `for` of `body` wrapped in `loops` more, and the value its first statement assigns in `adds` additions of
// 0: IR as deep as a recording line may nest, which no source compiles to.
void deepen(json::Value& body, int adds, int loops) {
  for (json::Value& stmt : body.as_array()) {
    if (stmt.as_object().find("stmt")->as_string() != "for") continue;
    json::Value& assign = stmt.as_object().find("body")->as_array().front();
    json::Value& value = *assign.as_object().find("value");
    for (int i = 0; i < adds; ++i) {
      const json::Value span = *value.as_object().find("span");
      json::Object zero;
      zero.append("node", "number");
      zero.append("value", 0.0);
      zero.append("span", span);
      json::Object sum;
      sum.append("node", "binary");
      sum.append("op", "add");
      sum.append("left", std::move(value));
      sum.append("right", json::Value(std::move(zero)));
      sum.append("span", span);
      value = json::Value(std::move(sum));
    }
    for (int i = 0; i < loops; ++i) {
      json::Object loop;
      loop.append("stmt", "for");
      loop.append("names", json::Value(json::Array{json::Value("q")}));
      loop.append("iterable", *stmt.as_object().find("iterable"));
      loop.append("span", *stmt.as_object().find("span"));
      loop.append("body", json::Value(json::Array{std::move(stmt)}));
      stmt = json::Value(std::move(loop));
    }
  }
}

TEST(ExecutionStack, AReplayOfARecordingNestedPastTheStackEndsWithAnError) {
  ScratchDir dir;
  const std::string program = dir.write(
      "deep.zem",
      "program deep\nout total\n\ndef d(n):\n  if n <= 0:\n    return 0\n  for q in [1]:\n    r = d(n - 1)\n"
      "    return r\n  return 0\n\ntask t(n):\n  if n <= 0:\n    return d(63)\n  for q in [1]:\n"
      "    r = t(n - 1)\n    return r\n  return 0\n\ntask main:\n  total = t(62)\n");
  for (const std::string& binary : binaries()) {
    SCOPED_TRACE(binary);
    const std::string recording = (dir.path() / "deep.jsonl").string();
    std::filesystem::remove(recording);
    ASSERT_EQ(run_binary(binary, {"run", program, "--record", recording}).status, 0);
    // The start line's program made as deep as a line may hold: about twice the stack either build gives.
    std::string text = test_files::read_file(recording);
    const size_t first = text.find('\n');
    auto start = json::parse(std::string_view(text).substr(0, first),
                             json::ReadOptions{.recursion_limit = record::kRecordingLineDepthLimit});
    ASSERT_TRUE(start.ok());
    json::Value& ir = *start->as_object().find("ir");
    for (const char* units : {"defs", "tasks"}) {
      for (json::Value& unit : ir.as_object().find(units)->as_array()) deepen(*unit.as_object().find("body"), 250, 80);
    }
    text = json::to_compact(*start) + text.substr(first);
    const std::string crafted = dir.write("crafted.jsonl", text);
    ASSERT_TRUE(record::RecordedEvent::read_line(std::string_view(text).substr(0, text.find('\n'))).ok());

    const Ran replayed = run_binary(binary, {"replay", crafted});
    ASSERT_EQ(replayed.signal, 0) << replayed.err.substr(0, 2000);
    EXPECT_EQ(replayed.status, 1);
    const auto printed = dravelin::testing::outcomes(replayed.out);
    ASSERT_EQ(printed.size(), 1u) << replayed.err.substr(0, 2000);
    EXPECT_EQ(printed[0].as_object().find("kind")->as_string(), "error");
  }
}

TEST(ExecutionStack, TheBridgeRunsADeepProgramAndGoesOnServing) {
  const std::vector<Deep> programs = deep_programs();
  std::string source;
  for (char c : programs[0].source) source += c == '\n' ? std::string("\\n") : std::string(1, c);
  // The bridge numbers its runs after its process.
  const auto input = [&](pid_t pid) {
    const std::string run_id = "run_" + std::to_string(pid) + "_1";
    const std::string request = R"({"jsonrpc":"2.0","id":)";
    return request + R"(1,"method":"program.load","params":{"source":")" + source + "\"}}\n" + request +
           R"(2,"method":"task.start","params":{"program_id":"program_1","name":"main","inputs":{}}})" + "\n" +
           request + R"(3,"method":"run.next","params":{"run_id":")" + run_id + "\"}}\n" + request +
           R"(4,"method":"program.load","params":{"source":"program q\n\ntask main:\n  x = 1\n"}})" + "\n";
  };
  for (const std::string& binary : binaries()) {
    SCOPED_TRACE(binary);
    const Ran ran = run_binary_with(binary, {"serve"}, input);
    ASSERT_EQ(ran.signal, 0) << ran.err.substr(0, 2000);
    EXPECT_EQ(ran.status, 0);
    std::vector<json::Value> replies;
    size_t start = 0;
    while (start < ran.out.size()) {
      const size_t end = ran.out.find('\n', start);
      // The event notifications carry the program, nested as deep as it is.
      auto message = json::parse(std::string_view(ran.out).substr(start, end - start),
                                 json::ReadOptions{.recursion_limit = record::kRecordingLineDepthLimit});
      ASSERT_TRUE(message.ok()) << ran.out.substr(start, 200);
      if (message->as_object().find("id") != nullptr) replies.push_back(std::move(message).value());
      start = end + 1;
    }
    ASSERT_EQ(replies.size(), 4u) << ran.out.substr(0, 2000);
    const json::Value* ended = replies[2].as_object().find("result");
    ASSERT_NE(ended, nullptr) << json::to_compact(replies[2]).substr(0, 2000);
    EXPECT_EQ(ended->as_object().find("kind")->as_string(), "done");
    const json::Value* loaded = replies[3].as_object().find("result");
    ASSERT_NE(loaded, nullptr) << json::to_compact(replies[3]).substr(0, 2000);
    EXPECT_EQ(loaded->as_object().find("program_id")->as_string(), "program_2");
  }
}

}  // namespace
}  // namespace dravelin::cli
