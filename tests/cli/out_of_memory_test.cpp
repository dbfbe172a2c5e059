// Memory that runs out outside a run, and adapter replies that hold more than a value may, through the optimized
// binary: a command ends with its message and status 1, never with a signal, and a reply is refused while it is
// read rather than after it was built.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/limited_run.h"
#include "support/zem_server.h"

namespace dravelin::cli {
namespace {

using test_run::LimitedOutcome;
using test_run::LimitedRun;
using testing::ScratchDir;

constexpr size_t kMegabyte = 1000 * 1000;

// A program of 200,000 lines, far more than 300 MB of address space can check.
std::string long_program() {
  std::string text = "program big\nout total\n\ntask main:\n  total = 0\n";
  for (int i = 5; i < 200000; ++i) text += "  total = total + " + std::to_string(i % 97) + "\n";
  return text;
}

TEST(OutOfMemory, ACommandEndsWithItsMessageAndStatusOne) {
  DRAVELIN_REQUIRE_PLAIN_BINARY();
  ScratchDir dir;
  const std::string program = dir.write("big.zem", long_program());
  const std::vector<std::string> commands = {"check", "compile", "run"};
  // Side by side: each takes seconds to reach its limit.
  std::vector<std::unique_ptr<LimitedRun>> runs;
  for (const std::string& command : commands) {
    runs.push_back(std::make_unique<LimitedRun>(std::vector<std::string>{command, program}, 300 * kMegabyte, "",
                                                dir.path() / command));
  }
  for (size_t i = 0; i < commands.size(); ++i) {
    SCOPED_TRACE(commands[i]);
    const LimitedOutcome ended = runs[i]->finish();
    EXPECT_EQ(ended.signal, 0);
    EXPECT_EQ(ended.status, 1);
    EXPECT_EQ(ended.err, "dravelin: `" + commands[i] + "` ran out of memory\n");
    EXPECT_EQ(ended.out, "");
  }
}

// An adapter's reply is held to the value bound as it is read: a flood of empty lists is refused with the size
// message long before it is built (whole, it took 1.7 GB), and a reply at the bound still reads.
TEST(OutOfMemory, AnAdapterReplyIsHeldToTheValueBoundWhileItIsRead) {
  DRAVELIN_REQUIRE_PLAIN_BINARY();
  struct Case {
    const char* name;
    const char* returns;
    std::string reply;
    int status;
    std::string printed;  // a part of the outcome
  };
  std::string flood = R"({"result":[[])";
  for (size_t i = 1; i < 20 * kMegabyte; ++i) flood += ",[]";
  flood += "]}";
  const Case cases[] = {
      {"flood_of_empty_lists", "list", std::move(flood), 1,
       R"("code": "adapter_error",
  "message": "a value may hold at most 8388608 bytes")"},
      {"text_at_the_bound", "text", R"({"result":")" + std::string(8388608, 'a') + "\"}", 0,
       R"("n": 8388608)"},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string reply = dir.write(std::string(c.name) + ".json", c.reply + "\n");
    const std::string program = dir.write(
        "fetch.zem", std::string("program fetch\nout n\n\nneeds store: tool:\n  fetch() -> ") + c.returns +
                         "\n\ntask main:\n  n = len(store.fetch())\n  return n\n");
    LimitedRun run({"run", program, "--bind", "store=read -r request; cat '" + reply + "'; read -r request"},
                   0, "", dir.path() / c.name);
    const LimitedOutcome ended = run.finish();
    EXPECT_EQ(ended.status, c.status) << ended.err;
    EXPECT_NE(ended.out.find(c.printed), std::string::npos) << ended.out;
    EXPECT_LT(ended.peak_bytes, 700 * kMegabyte);
  }
}

}  // namespace
}  // namespace dravelin::cli
