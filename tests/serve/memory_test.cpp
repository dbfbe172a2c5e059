// `dravelin serve` given a line of 30 MB of empty lists, through the optimized binary under address-space limits:
// refused while it is read where there is room for that, answered as having run out of memory where there is not
// (in parsing, under the request's id; in reading, under none), and in every case the next request is answered.
#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "support/limited_run.h"
#include "support/zem_server.h"

namespace dravelin::serve {
namespace {

using test_run::LimitedOutcome;
using test_run::LimitedRun;
using dravelin::testing::ScratchDir;

constexpr size_t kMegabyte = 1000 * 1000;

TEST(BridgeMemory, ALineTooLargeToHoldIsAnsweredAndTheBridgeServesOn) {
  DRAVELIN_REQUIRE_PLAIN_BINARY();
  struct Case {
    const char* name;
    size_t address_space;
    std::string answer;  // the start of the first line written
    std::string id;      // the end of its error and its id
  };
  constexpr const char* kOutOfMemory = R"({"error":{"code":-32010,"data":{"kind":"type_error",)";
  const Case cases[] = {
      {"refused_while_read", 600 * kMegabyte,
       R"({"error":{"code":-32600,"data":{"detail":"a message may hold at most 16777216 bytes","kind":"invalid_request"},)",
       R"("message":"invalid request"},"id":1,)"},
      // Parsing knows the request it was reading; reading the line had nothing to tell it by.
      {"out_of_memory_parsing", 150 * kMegabyte, kOutOfMemory,
       R"("message":"`task.start` ran out of memory"},"id":1,)"},
      {"out_of_memory_reading", 40 * kMegabyte, kOutOfMemory,
       R"("message":"the request ran out of memory"},"id":null,)"},
  };
  ScratchDir dir;
  std::string input = R"({"jsonrpc":"2.0","id":1,"method":"task.start","params":{"program_id":"program_1",)"
                      R"("name":"main","inputs":{"x":[[])";
  for (size_t i = 1; i < 10 * kMegabyte; ++i) input += ",[]";
  input += "]}}}\n";
  input += R"({"jsonrpc":"2.0","id":2,"method":"run.next","params":{"run_id":"none"}})" "\n";
  const std::string lines = dir.write("lines.jsonl", input);
  input.clear();
  input.shrink_to_fit();

  std::vector<std::unique_ptr<LimitedRun>> runs;
  for (const Case& c : cases) {
    runs.push_back(std::make_unique<LimitedRun>(std::vector<std::string>{"serve"}, c.address_space, lines,
                                                dir.path() / c.name));
  }
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const LimitedOutcome ended = runs[i]->finish();
    EXPECT_EQ(ended.signal, 0);
    EXPECT_EQ(ended.status, 0) << ended.err;
    const size_t first_end = ended.out.find('\n');
    ASSERT_NE(first_end, std::string::npos) << ended.out;
    const std::string first = ended.out.substr(0, first_end);
    EXPECT_EQ(first.rfind(c.answer, 0), 0u) << first;
    EXPECT_NE(first.find(c.id), std::string::npos) << first;
    EXPECT_EQ(ended.out.substr(first_end + 1),
              R"({"error":{"code":-32602,"data":{"kind":"invalid_params"},"message":"unknown run_id `none`"},"id":2,"jsonrpc":"2.0"})"
              "\n");
  }
}

}  // namespace
}  // namespace dravelin::serve
