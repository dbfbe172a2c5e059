// The language server's threads through the binary: they start on stacks of their own size whatever the stack
// limit says, so that a small limit still holds the deepest message, and under an address-space limit too small
// for them the server ends with its message instead of a signal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "sessions.h"
#include "support/limited_run.h"

namespace dravelin::lsp {
namespace {

using test_run::LimitedOutcome;
using test_run::LimitedRun;
using namespace sessions;

namespace fs = std::filesystem;

fs::path scratch(const std::string& name) {
  return fs::path(::testing::TempDir()) / ("dravelin-lsp-threads-" + std::to_string(getpid()) + "-" + name);
}

void remove_run_files(const fs::path& stem) {
  for (const char* suffix : {".in", ".out", ".err"}) fs::remove(stem.string() + suffix);
}

std::string nested_arrays(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// The message and its parameters are two levels, the arrays the rest: 127 levels, the deepest the reader accepts,
// answered as parameters of the wrong kind, and one level more, refused as the parse error it is. Both are read,
// freed and answered by the threads, on a main-thread stack limit far smaller than either takes.
TEST(ServerThreads, TheDeepestMessageIsReadOnTheThreadsOwnStacksWhateverTheStackLimit) {
  const struct {
    const char* build;
    std::string binary;
    size_t stack;
  } builds[] = {
      {"optimized", DRAVELIN_PLAIN_BINARY, size_t{24} << 10},
      // The sanitizers' frames are several times larger: their start-up alone needs more than 24 KiB.
      {"sanitized", DRAVELIN_BINARY, size_t{64} << 10},
  };
  const fs::path stem = scratch("deep");
  std::ofstream(stem.string() + ".in", std::ios::binary)
      << handshake() + request("2", "textDocument/hover", R"({"textDocument":)" + nested_arrays(125) + "}") +
             request("3", "textDocument/hover", R"({"textDocument":)" + nested_arrays(126) + "}") + goodbye(4);
  for (const auto& build : builds) {
    SCOPED_TRACE(build.build);
    if (build.binary.empty()) continue;
    LimitedRun run(build.binary, {"lsp"}, {0, build.stack}, stem.string() + ".in", stem);
    const LimitedOutcome ended = run.finish();
    EXPECT_EQ(ended.signal, 0);
    EXPECT_EQ(ended.status, 0) << ended.err.substr(0, 2000);
    const std::vector<json::Value> messages = messages_in(ended.out);
    EXPECT_EQ(answers_to(messages, "2"),
              std::vector<std::string>{
                  R"(error {"code":-32602,"message":"invalid type: sequence, expected struct TextDocumentIdentifier"})"});
    EXPECT_EQ(answers_to(messages, "null"),
              std::vector<std::string>{
                  R"(error {"code":-32700,"message":"recursion limit exceeded at line 1 column 205"})"});
    EXPECT_EQ(answers_to(messages, "4"), std::vector<std::string>{"result null"});
  }
  remove_run_files(stem);
}

// Address-space limits from below what the binary needs to load up to the 45 MiB that three threads of the stack
// limit's size (8 MiB each) once could not get: the server serves, or ends with its message and status 1 (where
// its threads' stacks cannot be mapped: "ran out of memory"); never a signal, such as the abort of a thread that
// could not start or of a started one left running while the others unwound.
TEST(ServerThreads, ThreadsThatCannotStartEndTheServerWithItsMessage) {
  DRAVELIN_REQUIRE_PLAIN_BINARY();
  const fs::path input = scratch("start.in");
  std::ofstream(input, std::ios::binary) << handshake() + did_open("untitled:a", "program a\n\ntask main:\n  x = 1\n") +
                                                about("2", "textDocument/hover", "untitled:a", 3, 2) + goodbye(3);
  std::vector<size_t> limits;
  for (size_t kib = 12 << 10; kib < (20 << 10); kib += 256) limits.push_back(kib << 10);
  const size_t roomy = size_t{45} << 20;
  limits.push_back(roomy);
  const size_t stack = size_t{8} << 20;

  int without_threads = 0;  // ended with the message before anything was answered
  int served = 0;
  // Side by side, a few at a time: each takes a fraction of a second.
  constexpr size_t kAtOnce = 8;
  for (size_t first = 0; first < limits.size(); first += kAtOnce) {
    std::vector<std::unique_ptr<LimitedRun>> runs;
    for (size_t i = first; i < std::min(limits.size(), first + kAtOnce); ++i) {
      runs.push_back(std::make_unique<LimitedRun>(DRAVELIN_PLAIN_BINARY, std::vector<std::string>{"lsp"},
                                                  test_run::Limits{limits[i], stack}, input.string(),
                                                  scratch(std::to_string(limits[i]))));
    }
    for (size_t i = first; i < first + runs.size(); ++i) {
      SCOPED_TRACE(std::to_string(limits[i] >> 10) + " KiB of address space");
      const LimitedOutcome ended = runs[i - first]->finish();
      remove_run_files(scratch(std::to_string(limits[i])));
      ASSERT_EQ(ended.signal, 0) << ended.err.substr(0, 2000);
      // Below what the binary needs, the loader refuses before any of it runs.
      if (ended.err.find("error while loading shared libraries") != std::string::npos) continue;
      if (limits[i] == roomy) {
        EXPECT_EQ(ended.status, 0) << ended.err;
        EXPECT_EQ(answers_to(messages_in(ended.out), "2").size(), 1u) << ended.out.substr(0, 2000);
      }
      if (ended.status == 0) {
        ++served;
        EXPECT_EQ(answers_to(messages_in(ended.out), "3"), std::vector<std::string>{"result null"});
        continue;
      }
      ASSERT_EQ(ended.status, 1) << ended.err.substr(0, 2000);
      EXPECT_TRUE(ended.err.starts_with("dravelin: ")) << ended.err;
      EXPECT_EQ(ended.err.find('\n'), ended.err.size() - 1) << ended.err;
      if (ended.err == "dravelin: `lsp` ran out of memory\n" && ended.out.empty()) ++without_threads;
    }
  }
  fs::remove(input);
  EXPECT_GT(without_threads, 0) << "no limit was too small for the threads";
  EXPECT_GT(served, 0) << "no limit let the server serve";
}

}  // namespace
}  // namespace dravelin::lsp
