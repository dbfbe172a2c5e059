// `dravelin serve` through the optimized binary under address-space limits: a line of 30 MB of empty lists is
// refused while it is read where there is room for that, answered as having run out of memory where there is not
// (in parsing, under the request's id; in reading, under none), and in every case the next request is answered;
// a recorded run that runs out of memory ends its events and its recording with its last lines.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/limited_run.h"
#include "support/whole_recording.h"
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

// The lines of `text` that contain `needle`.
std::vector<std::string> lines_with(const std::string& text, const std::string& needle) {
  std::vector<std::string> found;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (line.find(needle) != std::string::npos) found.push_back(line);
    start = end + 1;
  }
  return found;
}

// A run that logs a line a step until the journal cannot grow: its event notifications, like its recording, end
// with the error pause, the clock reading and the end, its `run.next` is answered with that pause, and the bridge
// serves on.
TEST(BridgeMemory, ARecordedRunThatRunsOutOfMemoryEndsItsEventsAndItsRecording) {
  DRAVELIN_REQUIRE_PLAIN_BINARY();
  ScratchDir dir;
  const std::filesystem::path recording = dir.path() / "run.jsonl";
  const std::filesystem::path stem = dir.path() / "bridge";
  LimitedRun bridge(DRAVELIN_PLAIN_BINARY, {"serve"}, {100 * kMegabyte, 0}, test_run::kPipedInput, stem);
  ASSERT_TRUE(bridge.send(
      R"({"jsonrpc":"2.0","id":1,"method":"program.load","params":{"source":"program logs\nout n\n\ntask main:\n  n = 0\n  loop max 3000000:\n    n = n + 1\n    log info \"step\" {i: n}\n"}})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"task.start","params":{"program_id":"program_1","name":"main","bindings":[],"record":")" +
      recording.string() + "\"}}\n"));
  // The run's id is known once the bridge has answered: it is made from the bridge's process id.
  const std::string started = R"({"id":2,"jsonrpc":"2.0","result":{"run_id":")";
  ASSERT_TRUE(bridge.wait_for_output(started));
  const std::string written = test_files::read_file(stem.string() + ".out");
  const size_t from = written.find(started) + started.size();
  const std::string run_id = written.substr(from, written.find('"', from) - from);
  for (const char* id : {"3", "4"}) {
    ASSERT_TRUE(bridge.send(R"({"jsonrpc":"2.0","id":)" + std::string(id) +
                            R"(,"method":"run.next","params":{"run_id":")" + run_id + "\"}}\n"));
  }
  const LimitedOutcome ended = bridge.finish(std::chrono::seconds(300));
  EXPECT_EQ(ended.signal, 0);
  EXPECT_EQ(ended.status, 0) << ended.err;

  const std::vector<std::string> events = lines_with(ended.out, R"("method":"event")");
  ASSERT_GT(events.size(), 3u) << ended.out.substr(0, 2000) << ended.err;
  const char* const last_kinds[] = {R"("event":"pause","kind":"error")", R"("event":"draw","kind":"now")",
                                    R"("event":"end","kind":"error")"};
  for (size_t i = 0; i < 3; ++i) {
    const std::string& event = events[events.size() - 3 + i];
    EXPECT_NE(event.find(last_kinds[i]), std::string::npos) << event.substr(0, 300);
  }
  const std::vector<std::string> answered = lines_with(ended.out, R"("id":3,)");
  ASSERT_EQ(answered.size(), 1u);
  EXPECT_NE(answered[0].find(R"("message":"the run ran out of memory")"), std::string::npos) << answered[0];
  EXPECT_EQ(answered[0].find(R"("recording_offset":0,)"), std::string::npos) << answered[0];
  const std::vector<std::string> after = lines_with(ended.out, R"("id":4,)");
  ASSERT_EQ(after.size(), 1u);
  EXPECT_NE(after[0].find("the run has ended with `error`"), std::string::npos) << after[0];

  uint64_t lines = 0;
  EXPECT_EQ(test_recordings::recording_fault(recording, lines), "");
  EXPECT_EQ(lines, events.size());
}

}  // namespace
}  // namespace dravelin::serve
