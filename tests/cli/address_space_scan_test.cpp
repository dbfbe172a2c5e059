// Every command with the deepest input it takes, under every address-space limit from the least under which the
// optimized binary starts at all up to 40 MiB more: each ends with status 0 or 1 and something written, never
// with a signal. Just above that least limit no stack of a command's own can be mapped, and the limit that refuses
// it refuses the main thread's stack its growth as well.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cli/deepest_programs.h"
#include "cli/local_service.h"
#include "json/writer.h"
#include "support/limited_run.h"
#include "support/zem_server.h"

namespace dravelin::cli {
namespace {

namespace fs = std::filesystem;
using test_run::LimitedJob;
using test_run::LimitedOutcome;
using testing::calls;
using testing::nestings;
using testing::recursive_def;
using testing::repeat;
using testing::ScratchDir;

constexpr size_t kKiB = 1024;
constexpr size_t kMiB = 1024 * kKiB;

// Children side by side: most end within milliseconds, failing to get what they ask for.
constexpr size_t kSideBySide = 4;

// The binary scanned: the optimized build's, or DRAVELIN_SCAN_BINARY to take another build's figures the same way.
std::string scanned_binary() {
  const char* other = std::getenv("DRAVELIN_SCAN_BINARY");
  return other != nullptr && *other != '\0' ? other : DRAVELIN_PLAIN_BINARY;
}

// The least address space, to 4 KiB, under which `dravelin --version` succeeds.
size_t start_up_floor(const std::string& binary, const fs::path& dir) {
  const auto starts = [&](size_t limit) {
    return test_run::run_side_by_side(binary, {{{"--version"}, limit, nullptr, dir / "version"}}, 1)[0].status == 0;
  };
  size_t low = 1 * kMiB;
  size_t high = 256 * kMiB;
  EXPECT_FALSE(starts(low));
  EXPECT_TRUE(starts(high));
  while (high - low > 4 * kKiB) {
    const size_t middle = (low + high) / 2 / (4 * kKiB) * (4 * kKiB);
    (starts(middle) ? high : low) = middle;
  }
  return high;
}

// Every 16 KiB for the first 512 KiB above the floor, where no command found room for a stack of its own and the
// faults were; then steps of an eighth of the distance from the floor, up to 40 MiB above it, where the largest
// stack a command asks for fits.
std::vector<size_t> limits_above(size_t floor) {
  std::vector<size_t> limits;
  size_t above = 0;
  for (; above < 512 * kKiB; above += 16 * kKiB) limits.push_back(floor + above);
  for (; above <= 40 * kMiB; above += above / 8 / (4 * kKiB) * (4 * kKiB)) limits.push_back(floor + above);
  return limits;
}

// The deepest program to run: 64 task frames over 64 def frames, each call inside as many calls as nest. Kept
// apart from the deepest source: under the limits where a run goes deep on little room, reading a larger source
// first would end the command before its run began.
std::string deepest_execution() { return testing::deep_programs()[1].source; }

// The deepest program to read: every nesting at its deepest beside the deepest execution, and a def that shadows
// the prelude's, so that `check` has a warning to print when it succeeds.
std::string deepest_source() {
  const std::string head = "program deep\n";
  const std::string executed = deepest_execution();
  EXPECT_EQ(executed.rfind(head, 0), 0u);
  EXPECT_STREQ(nestings()[0].name, "input_shapes");  // a declaration, before every unit
  std::string text = head + nestings()[0].unit(nestings()[0].deepest) + executed.substr(head.size()) + "\n";
  for (size_t i = 1; i < nestings().size(); ++i) text += nestings()[i].unit(nestings()[i].deepest) + "\n";
  return text + "def stuck(steps):\n  return steps\n";
}

// A judgment as deep as one goes: its subject a path at the parser's limit, its log line's value the deepest
// recursion of defs.
std::string deepest_judgment() {
  return "program deep\n\n" + recursive_def(96, 0) + "\njudgment j(x, n):\n  a = x" + repeat(".b", 98) +
         " feels \"is it\"\n  log info \"seen\" {v: " + calls("f", "d(n)", 95) + "}\n";
}

std::string judged_state() { return R"({"x": )" + repeat(R"({"b": )", 98) + "1" + repeat("}", 98) + R"(, "n": 63})"; }

std::string rpc(int id, const std::string& method, const std::string& params) {
  return "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) + ",\"method\":\"" + method + "\",\"params\":" + params +
         "}";
}

// The bridge loads the deepest program to run and runs it to its end, then loads the deepest program to read (in
// this order: a larger source first would take the room in which the run faulted). It names its runs after its
// process.
std::string bridge_input(pid_t pid) {
  static const std::string loaded =
      rpc(1, "program.load", "{\"source\":" + json::escape_string(deepest_execution()) + "}") + "\n" +
      rpc(2, "task.start", R"({"program_id":"program_1","name":"main","inputs":{}})") + "\n";
  static const std::string read =
      rpc(4, "program.load", "{\"source\":" + json::escape_string(deepest_source()) + "}") + "\n";
  return loaded + rpc(3, "run.next", "{\"run_id\":\"run_" + std::to_string(pid) + "_1\"}") + "\n" + read;
}

std::string framed(const std::string& body) {
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The language server opens the deepest program to read and answers what an editor asks of it, and a message
// nested as deeply as the JSON reader takes (the message and its parameters are two levels).
std::string language_server_input() {
  const std::string uri = "untitled:deep";
  const std::string document = "{\"textDocument\":{\"uri\":\"" + uri + "\"}";
  const std::string at = document + ",\"position\":{\"line\":10,\"character\":6}}";
  std::string text = framed(rpc(1, "initialize", R"({"processId":null,"rootUri":null,"capabilities":{}})")) +
                     framed(R"({"jsonrpc":"2.0","method":"initialized","params":{}})") +
                     framed(R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":{"uri":")" +
                            uri + R"(","languageId":"dravelin","version":1,"text":)" +
                            json::escape_string(deepest_source()) + "}}}");
  int id = 1;
  for (const auto& [method, params] : std::vector<std::pair<std::string, std::string>>{
           {"textDocument/hover", at},
           {"textDocument/semanticTokens/full", document + "}"},
           {"textDocument/foldingRange", document + "}"},
           {"textDocument/documentSymbol", document + "}"},
           {"textDocument/completion", at},
           {"textDocument/definition", at},
           {"textDocument/hover", "{\"textDocument\":" + repeat("[", 125) + repeat("]", 125) + "}"}}) {
    text += framed(rpc(++id, method, params));
  }
  return text + framed(rpc(++id, "shutdown", "null")) + framed(R"({"jsonrpc":"2.0","method":"exit","params":null})");
}

struct Scanned {
  const char* command;
  // "{dir}" stands for a directory of the child's own.
  std::vector<std::string> args;
  std::function<std::string(pid_t)> input;
};

std::string with_dir(const std::string& arg, const fs::path& dir) {
  const size_t at = arg.find("{dir}");
  return at == std::string::npos ? arg : arg.substr(0, at) + dir.string() + arg.substr(at + 5);
}

std::string signal_name(int signal) {
  const char* name = strsignal(signal);
  return std::to_string(signal) + " (" + (name != nullptr ? name : "?") + ")";
}

// What is wrong with how a child ended; empty when nothing is.
std::string fault_of(const LimitedOutcome& end) {
  if (end.timed_out) return "still running after 60 s";
  if (end.signal != 0) return "ended by signal " + signal_name(end.signal);
  if (end.status != 0 && end.status != 1) return "ended with status " + std::to_string(end.status);
  if (end.out.empty() && end.err.empty()) return "ended with status " + std::to_string(end.status) + " and no message";
  return "";
}

TEST(AddressSpaceScan, EveryCommandEndsWithAStatusAndAMessageUnderEveryLimit) {
  DRAVELIN_REQUIRE_PLAIN_BINARY();
  const std::string binary = scanned_binary();
  ScratchDir dir;
  auto started = testing::ZemServer::start();
  ASSERT_TRUE(started.ok()) << started.error();
  const std::unique_ptr<testing::ZemServer> service = std::move(started).value();
  testing::ScopedEnv env;
  testing::use_local_service(env, *service);
  const std::string profiles = dir.write("profiles.json", testing::local_profiles(service->url()));

  const std::string source = dir.write("source.zem", deepest_source());
  const std::string execution = dir.write("execution.zem", deepest_execution());
  const std::string judgment = dir.write("judgment.zem", deepest_judgment());
  const std::string cases =
      dir.write("cases.jsonl", "{\"state\": " + judged_state() + ", \"expected\": {\"a\": true}}\n");
  const std::string recording = (dir.path() / "deep.jsonl").string();
  const std::string lsp_input = language_server_input();
  const std::vector<Scanned> scanned = {
      {"compile", {"compile", source}, nullptr},
      {"check", {"check", source}, nullptr},
      {"run", {"run", execution, "--record", "{dir}/run.jsonl"}, nullptr},
      {"replay", {"replay", recording}, nullptr},
      {"judge", {"judge", judgment, "j", "--state", judged_state(), "--profiles", profiles}, nullptr},
      {"eval", {"eval", judgment, "j", "--cases", cases, "--profiles", profiles}, nullptr},
      {"serve", {"serve"}, bridge_input},
      {"lsp", {"lsp"}, [&](pid_t) { return lsp_input; }},
      {"setup", {"setup", "--agent", "codex", "--project", "{dir}"}, nullptr},
  };

  // A job for each command under `limit` (0: none), in a directory named after `name`.
  const auto jobs_at = [&](size_t limit, const std::string& name) {
    std::vector<LimitedJob> jobs;
    for (const Scanned& s : scanned) {
      const fs::path own = dir.path() / (std::string(s.command) + "_" + name);
      fs::create_directory(own);
      std::vector<std::string> args;
      for (const std::string& arg : s.args) args.push_back(with_dir(arg, own));
      jobs.push_back({std::move(args), limit, s.input, own / "child"});
    }
    return jobs;
  };
  // Each input does what it is for when nothing is limited, the recording replayed below among them.
  const LimitedOutcome made = test_run::run_side_by_side(
      binary, {{{"run", execution, "--record", recording}, 0, nullptr, dir.path() / "made"}}, 1)[0];
  ASSERT_EQ(made.status, 0) << made.err.substr(0, 2000);
  const std::vector<LimitedOutcome> unlimited = test_run::run_side_by_side(binary, jobs_at(0, "unlimited"), kSideBySide);
  std::map<std::string, const LimitedOutcome*> ended;
  for (size_t i = 0; i < scanned.size(); ++i) {
    EXPECT_EQ(unlimited[i].status, 0) << scanned[i].command << ": " << unlimited[i].err.substr(0, 2000);
    ended[scanned[i].command] = &unlimited[i];
  }
  EXPECT_NE(ended["serve"]->out.find(R"("id":3,"jsonrpc":"2.0","result":{"kind":"done")"), std::string::npos)
      << ended["serve"]->out.substr(0, 2000);
  EXPECT_NE(ended["serve"]->out.find(R"("id":4,"jsonrpc":"2.0","result":{)"), std::string::npos)
      << ended["serve"]->out.substr(0, 2000);
  EXPECT_NE(ended["check"]->err.find("warning: prelude_shadowed"), std::string::npos) << ended["check"]->err;

  const size_t floor = start_up_floor(binary, dir.path());
  const std::vector<size_t> limits = limits_above(floor);
  std::vector<LimitedJob> jobs;
  for (size_t k = 0; k < limits.size(); ++k) {
    std::vector<LimitedJob> at = jobs_at(limits[k], std::to_string(k));
    jobs.insert(jobs.end(), std::make_move_iterator(at.begin()), std::make_move_iterator(at.end()));
  }
  const auto began = std::chrono::steady_clock::now();
  const std::vector<LimitedOutcome> ends = test_run::run_side_by_side(binary, jobs, kSideBySide);
  std::cout << "scanned " << limits.size() << " limits from " << floor << " bytes (the least `--version` starts "
            << "under) to " << limits.back() << " in "
            << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count()
            << " ms\n";

  // At the floor no command finds room for a stack of its own, and none runs without one.
  for (size_t i = 0; i < scanned.size(); ++i) {
    EXPECT_EQ(ends[i].err, "dravelin: `" + std::string(scanned[i].command) + "` ran out of memory\n");
    EXPECT_EQ(ends[i].status, 1) << scanned[i].command;
  }
  for (size_t j = 0; j < jobs.size(); ++j) {
    const Scanned& s = scanned[j % scanned.size()];
    const std::string fault = fault_of(ends[j]);
    if (fault.empty()) continue;
    const size_t limit = jobs[j].address_space;
    ADD_FAILURE() << "`" << s.command << "` under an address-space limit of " << limit << " bytes ("
                  << (limit - floor) / kKiB << " KiB above the floor): " << fault
                  << "; stderr: " << ends[j].err.substr(0, 300);
  }
}

}  // namespace
}  // namespace dravelin::cli
