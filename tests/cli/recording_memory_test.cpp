// A recorded run that runs out of memory, wherever that happens, through the optimized binary under address-space
// limits: the command ends with status 1 and its outcome or its message, never a signal; the recording is whole
// (every line an event, numbered from 0, the end last) or, for a run that could not start, absent; and `replay`
// prints the outcome the run printed.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/limited_run.h"
#include "support/whole_recording.h"
#include "support/zem_server.h"

namespace dravelin::cli {
namespace {

namespace fs = std::filesystem;
using test_recordings::recording_fault;
using test_run::LimitedJob;
using test_run::LimitedOutcome;
using test_run::LimitedRun;
using testing::ScratchDir;

constexpr size_t kMebibyte = size_t{1} << 20;

// One log line a step: the journal, the recording and the queue of lines grow with every step.
std::string logging_program(int steps) {
  return "program logs\nout n\n\ntask main:\n  n = 0\n  loop max " + std::to_string(steps) +
         ":\n    n = n + 1\n    log info \"step\" {i: n}\n";
}

// Below the smallest limit the binary starts under, the loader refuses it before it runs.
bool refused_by_the_loader(const LimitedOutcome& ended) {
  return ended.status == 127 && ended.err.find("error while loading shared libraries") != std::string::npos;
}

// Checks what a recorded run left: a whole recording that replays to the outcome the run printed, or none. Returns
// the number of recorded events.
uint64_t expect_whole_and_replayed(const LimitedOutcome& ended, const fs::path& recording, const fs::path& stem) {
  EXPECT_EQ(ended.signal, 0);
  EXPECT_TRUE(ended.status == 0 || ended.status == 1) << ended.status << ": " << ended.err;
  if (!fs::exists(recording)) {
    // A run that could not start tells so, and leaves nothing behind.
    EXPECT_NE(ended.err.find("ran out of memory"), std::string::npos) << ended.err;
    return 0;
  }
  uint64_t lines = 0;
  const std::string fault = recording_fault(recording, lines);
  EXPECT_EQ(fault, "") << "after " << lines << " lines";
  if (!fault.empty()) return lines;
  LimitedRun replay({"replay", recording.string()}, 0, "", stem.string() + "-replay");
  const LimitedOutcome replayed = replay.finish();
  EXPECT_EQ(replayed.status, ended.status) << replayed.err;
  EXPECT_EQ(replayed.out, ended.out);
  return lines;
}

// Memory runs out at a different point under every limit: in the journal's growth, an event's line, a value, the
// queue, or before the start was recorded. Fine steps from the loader's floor, where the run barely starts, and
// coarser ones above meet all of them.
TEST(RecordingOutOfMemory, EveryLimitLeavesAWholeRecordingThatReplaysToTheOutcome) {
  DRAVELIN_REQUIRE_PLAIN_BINARY();
  ScratchDir dir;
  const std::string program = dir.write("logs.zem", logging_program(100000));
  std::vector<size_t> all_limits;
  for (size_t limit = 12 * kMebibyte; limit < 16 * kMebibyte; limit += kMebibyte / 4) all_limits.push_back(limit);
  for (size_t limit = 16 * kMebibyte; limit <= 52 * kMebibyte; limit += kMebibyte) all_limits.push_back(limit);
  std::vector<LimitedJob> jobs;
  for (size_t limit : all_limits) {
    const std::string stem = "limit-" + std::to_string(limit);
    jobs.push_back({{"run", program, "--record", (dir.path() / (stem + ".jsonl")).string()}, limit, nullptr,
                    dir.path() / stem});
  }
  const std::vector<LimitedOutcome> ends = test_run::run_side_by_side(DRAVELIN_PLAIN_BINARY, jobs, 4);
  size_t whole = 0;
  for (size_t i = 0; i < jobs.size(); ++i) {
    SCOPED_TRACE("address space of " + std::to_string(jobs[i].address_space) + " bytes");
    EXPECT_FALSE(ends[i].timed_out);
    if (refused_by_the_loader(ends[i])) continue;
    const fs::path recording = jobs[i].args[3];
    if (expect_whole_and_replayed(ends[i], recording, jobs[i].stem) > 0) ++whole;
    fs::remove(recording);
  }
  // Most limits let the run start and record a while before memory runs out.
  EXPECT_GT(whole, all_limits.size() / 2);
}

// A run of millions of events under 200 MB: the journal that holds them cannot double again, and the run's last
// lines still go into the room it kept for them.
TEST(RecordingOutOfMemory, AJournalThatCannotGrowStillTakesTheLastLines) {
  DRAVELIN_REQUIRE_PLAIN_BINARY();
  ScratchDir dir;
  const std::string program = dir.write("logs.zem", logging_program(3000000));
  const fs::path recording = dir.path() / "long.jsonl";
  LimitedRun run({"run", program, "--record", recording.string()}, 200 * 1000 * 1000, "", dir.path() / "long");
  const LimitedOutcome ended = run.finish(std::chrono::seconds(300));
  EXPECT_EQ(ended.status, 1);
  EXPECT_NE(ended.out.find(R"("message": "the run ran out of memory")"), std::string::npos) << ended.out;
  // The outcome points at its own line, which the recording holds.
  EXPECT_EQ(ended.out.find(R"("recording_offset": 0,)"), std::string::npos) << ended.out;
  EXPECT_GT(expect_whole_and_replayed(ended, recording, dir.path() / "long"), 100000u);
}

}  // namespace
}  // namespace dravelin::cli
