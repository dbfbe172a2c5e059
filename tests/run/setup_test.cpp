/*
 * Tests for setting up a run: what `start_task_run` and `Run::create` refuse before anything
 * exists, and what a successful set-up leaves behind. The parameterized refusal cases each build
 * hosts through `make_hosts`, run the start with a scratch recording path, and check the error's
 * code, message, retryable flag and span, and that no recording file appeared. The remaining tests
 * cover the run ids the process hands out and how `made_run_sequence` reads them back, the random
 * state a seeded sample fixes, an existing recording file, and the descriptors and permissions of
 * recording files.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "run/run.h"
#include "run/run_test_support.h"
#include "support/zem_server.h"

namespace dravelin::run {
namespace {

using dravelin::testing::ScopedEnv;
using dravelin::testing::ScratchDir;
using runtime::RuntimeErrorCode;
using testing::compile_or_fail;
using testing::ManifestHost;

// The tests rely on `mail` being declared before `files`, on `files` being called with `read`,
// `move` and `delete`, and on `send` being called on the spawned `m`, not on `mail`, so `spawn` is
// the only verb `mail` itself needs.
constexpr const char* kTwoNeeds = R"(program office
needs mail: agent
needs files: tool

task main:
  a = files.read "notes"
  b = files.move "notes"
  c = files.delete "notes"
  m = mail.spawn "notes"
  m.send "thanks"
  stop "done"
)";

// Hosts by capability name: a list of manifest verbs, or none for a host without a manifest.
using HostSpec = std::map<std::string, std::optional<std::vector<std::string>>>;

// Builds one `ManifestHost` per named capability, giving it the need kind the program declares
// under that name; a `nullopt` verb list means a host with no manifest.
record::CapabilityHosts make_hosts(const ir::Ir& program, const HostSpec& spec) {
  record::CapabilityHosts hosts;
  for (const auto& [name, verbs] : spec) {
    // A name the program does not declare falls back to a tool host, and if several needs share a
    // name, the last one's kind wins.
    record::NeedKind kind = record::NeedKind::Tool;
    for (const ir::Need& need : program.needs)
      if (need.name == name) kind = need.kind;
    hosts.emplace(name, std::make_unique<ManifestHost>(kind, verbs));
  }
  return hosts;
}

// One refusal scenario: `options` edits default run options, `hosts` feeds `make_hosts`, and a
// missing `span_of` means the error must carry a default-constructed span.
struct RefusalCase {
  std::string name;
  std::string task;
  std::function<void(record::RunOptions&)> options;
  HostSpec hosts;
  RuntimeErrorCode code;
  std::string message;
  std::optional<std::string> span_of;  // the need whose declaration the error points at
};

class StartRefusals : public ::testing::TestWithParam<RefusalCase> {};

// Every case must fail before it creates anything, so the file check at the end is as much the
// point as the error itself.
TEST_P(StartRefusals, RefuseBeforeAnythingIsCreated) {
  const RefusalCase& c = GetParam();
  ScopedEnv env;
  env.unset("DRAVELIN_PROFILES");
  ScratchDir dir;
  const ir::Ir program = compile_or_fail(kTwoNeeds);
  record::RunOptions options;
  c.options(options);
  const std::string recording = (dir.path() / "out.jsonl").string();
  // A case that sets `replay` keeps its own `record` option, so the mutual-exclusion case still
  // sees both; every other case records into the scratch dir, where the final check can see
  // whether a file was created.
  if (!options.replay) options.record = recording;

  auto run = start_task_run(program, c.task, options, make_hosts(program, c.hosts));
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error().code, c.code);
  EXPECT_EQ(run.error().message, c.message);
  EXPECT_FALSE(run.error().retryable);
  // A nonzero start line proves that the named need was found, so the comparison below is not
  // between two empty spans.
  syntax::Span span;
  if (c.span_of) {
    for (const ir::Need& need : program.needs)
      if (need.name == *c.span_of) span = need.span;
    EXPECT_NE(span.start.line, 0u);
  }
  EXPECT_EQ(run.error().span, span);
  EXPECT_FALSE(std::filesystem::exists(recording)) << "a refused run created its recording";
}

// The cases also fix the order of checks and the wording: `Main` is refused because task lookup is
// case-sensitive, and the missing verbs are listed sorted (`delete`, `move`) although the program
// calls `move` first.
INSTANTIATE_TEST_SUITE_P(
    Run, StartRefusals,
    ::testing::Values(
        RefusalCase{"record_with_replay_before_task_lookup", "nope",
                    [](record::RunOptions& o) {
                      // Both paths point nowhere, and the task `nope` is undeclared, yet the
                      // expected error is the exclusivity one: it is checked before the task is
                      // looked up or any file is touched.
                      o.replay = "/nonexistent/in.jsonl";
                      o.record = "/nonexistent/out.jsonl";
                    },
                    {}, RuntimeErrorCode::TypeError, "the `record` and `replay` options are mutually exclusive",
                    std::nullopt},
        RefusalCase{"task_not_declared", "Main", [](record::RunOptions&) {}, {{"mail", {}}, {"files", {}}},
                    RuntimeErrorCode::TypeError, "`office` declares no task `Main`", std::nullopt},
        RefusalCase{"first_unbound_capability_in_declaration_order", "main", [](record::RunOptions&) {},
                    {{"files", {}}}, RuntimeErrorCode::BindingMissing, "capability `mail` was not bound", "mail"},
        RefusalCase{"manifest_lacks_verbs_listed_in_byte_order", "main", [](record::RunOptions&) {},
                    {{"mail", {}}, {"files", std::vector<std::string>{"read"}}}, RuntimeErrorCode::VerbMissing,
                    "the adapter bound to `files` does not declare `delete`, `move`", "files"},
        RefusalCase{"manifest_of_an_agent_lacks_a_verb_called_on_its_name", "main", [](record::RunOptions&) {},
                    {{"mail", std::vector<std::string>{"send"}}, {"files", {}}}, RuntimeErrorCode::VerbMissing,
                    "the adapter bound to `mail` does not declare `spawn`", "mail"},
        RefusalCase{"unknown_model_before_the_recording", "main",
                    [](record::RunOptions& o) { o.model = "zem-nowhere"; },
                    {{"mail", {}}, {"files", std::vector<std::string>{"read", "move", "delete"}}},
                    RuntimeErrorCode::ProfileMissing,
                    "no profile for model `zem-nowhere`; set DRAVELIN_PROFILES or pass `profiles`", std::nullopt},
        // Two inputs of control characters, each within a value's bound, take six bytes a character in the start
        // line: more than a line holds.
        RefusalCase{"start_line_too_long_for_a_recording", "main",
                    [](record::RunOptions& o) {
                      // 11 << 19 is 5,767,168 characters a value; at six bytes each that is
                      // 34,603,008 bytes, and two inputs make 69,206,016, past the 67,108,864
                      // limit.
                      const runtime::Value wide = runtime::Value::text(std::string(size_t{11} << 19, '\x01'));
                      o.inputs = runtime::Record{{"t", wide}, {"u", wide}};
                    },
                    {{"mail", {}}, {"files", {}}}, RuntimeErrorCode::TypeError,
                    "a `start` event would be longer than the 67108864 bytes a recording line may hold",
                    std::nullopt}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

// `Run::create` itself, without `start_task_run`, also looks up the task before it opens the
// recording file.
TEST(RunCreate, ChecksTheTaskBeforeCreatingTheRecording) {
  ScratchDir dir;
  record::RunOptions options;
  options.record = (dir.path() / "out.jsonl").string();
  auto run = Run::create(compile_or_fail("program p\n\ntask main:\n  stop \"x\"\n"), "other", options, {});
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error().message, "`p` declares no task `other`");
  EXPECT_FALSE(std::filesystem::exists(*options.record));
}

// Passing the replay flag with no `replay` option is refused with the same message as a recording
// whose start event lacks its metadata.
TEST(RunCreate, ReplayMarkWithoutARecordingIsRefused) {
  auto run = Run::create(ir::Ir::empty_named("replay"), "", {}, {}, true);
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error().code, RuntimeErrorCode::ReplayDiverged);
  EXPECT_EQ(run.error().message, "the recording start event lacks linked IR, resolved profile or sample metadata");
}

// A manifest may list more verbs than the program calls (`stat` here). A successful start runs
// nothing: the run stays idle, with an empty journal and no pause.
TEST(RunCreate, AHostWithoutManifestAndAFullManifestPass) {
  ScopedEnv env;
  env.unset("DRAVELIN_PROFILES");
  const ir::Ir program = compile_or_fail(kTwoNeeds);
  auto run = start_task_run(program, "main", {},
                            make_hosts(program, {{"mail", {}}, {"files", std::vector<std::string>{"delete", "move",
                                                                                                   "read", "stat"}}}));
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run->status(), RunStatus::Idle);
  EXPECT_EQ(run->state().profile().model, "zem-1.13.0");  // zem-latest, through its alias
  EXPECT_TRUE(run->state().journal.events.empty());
  EXPECT_FALSE(run->last_pause());
}

// Ids take the form `run_<pid>_<n>`; `rfind(prefix, 0) == 0` is a prefix test, and two creations
// in a row take consecutive numbers.
TEST(RunCreate, IdsCountRunsOfTheProcess) {
  const ir::Ir program = compile_or_fail("program p\n\ntask main:\n  stop \"x\"\n");
  auto first = Run::create(program, "main", {}, {});
  auto second = Run::create(program, "main", {}, {});
  ASSERT_TRUE(first.ok() && second.ok());
  const std::string prefix = "run_" + std::to_string(getpid()) + "_";
  ASSERT_EQ(first->id().rfind(prefix, 0), 0u) << first->id();
  ASSERT_EQ(second->id().rfind(prefix, 0), 0u) << second->id();
  EXPECT_EQ(std::stoull(second->id().substr(prefix.size())), std::stoull(first->id().substr(prefix.size())) + 1);
}

// Only the exact text `next_run_id` gave for a number it has reached reads as that number.
TEST(RunCreate, AMadeIdReadsAsItsNumber) {
  // Calling `next_run_id` moves the counter on, so `n` is now the highest number reached, and any
  // lower number such as 1 also reads back.
  const std::string made = next_run_id();
  const std::string prefix = "run_" + std::to_string(getpid()) + "_";
  const uint64_t n = std::stoull(made.substr(prefix.size()));
  EXPECT_EQ(made_run_sequence(made), n);
  EXPECT_EQ(made_run_sequence(prefix + "1"), 1u);
  const std::string not_made[] = {
      prefix + std::to_string(n + 1),  // not yet made
      prefix + "0" + std::to_string(n),
      prefix + "+" + std::to_string(n),
      prefix + std::to_string(n) + " ",
      prefix + "0",
      prefix,
      prefix + "184467440737095516160",  // past 64 bits
      "run_" + std::to_string(getpid() + 1) + "_" + std::to_string(n),
      "run_0" + std::to_string(getpid()) + "_" + std::to_string(n),
      "x" + made,
  };
  // Each id here is refused: a number not yet reached, a leading zero or sign, trailing text,
  // zero, no digits, overflow, another process id, or any change to the prefix.
  for (const std::string& id : not_made) EXPECT_EQ(made_run_sequence(id), std::nullopt) << id;
  // With `made` at `run_<pid>_5`, the id `run_<pid>_6` is refused until this call makes it, and is
  // then read as 6.
  const std::string later = prefix + std::to_string(n + 1);
  EXPECT_EQ(next_run_id(), later);
  EXPECT_EQ(made_run_sequence(later), n + 1) << "read as made once it has been";
}

// With the same seed, two runs start from the same random state, and that state equals the
// generator seeded directly with 7. An unseeded run draws another state, and its metadata holds
// the default sample.
TEST(RunCreate, ASeededSampleFixesTheRandomSource) {
  const ir::Ir program = compile_or_fail("program p\n\ntask main:\n  stop \"x\"\n");
  record::RunOptions seeded;
  seeded.sample = record::Sample{record::Sample::Seeded{7}};
  auto a = Run::create(program, "main", seeded, {});
  auto b = Run::create(program, "main", seeded, {});
  auto unseeded = Run::create(program, "main", {}, {});
  ASSERT_TRUE(a.ok() && b.ok() && unseeded.ok());
  EXPECT_EQ(a->state().journal.random, b->state().journal.random);
  EXPECT_EQ(a->state().journal.random, zem::Xoshiro256StarStar::from_seed(7).state());
  EXPECT_NE(unseeded->state().journal.random, a->state().journal.random);
  EXPECT_EQ(a->state().metadata.sample, *seeded.sample);
  EXPECT_EQ(unseeded->state().metadata.sample, record::Sample{});  // absent is written as false
}

// A path that already exists is an adapter error, and the file's content is left as it was, with
// nothing truncated or appended.
TEST(RunCreate, AnExistingRecordingIsRefusedAndLeftUntouched) {
  ScratchDir dir;
  const std::string path = dir.write("taken.jsonl", "precious\n");
  record::RunOptions options;
  options.record = path;
  auto run = Run::create(compile_or_fail("program p\n\ntask main:\n  stop \"x\"\n"), "main", options, {});
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error().code, RuntimeErrorCode::AdapterError);
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "precious\n");
}

// Creation makes the recording file but writes nothing into it.
TEST(RunCreate, TheRecordingIsCreatedEmpty) {
  ScratchDir dir;
  record::RunOptions options;
  options.record = (dir.path() / "new.jsonl").string();
  auto run = Run::create(compile_or_fail("program p\n\ntask main:\n  stop \"x\"\n"), "main", options, {});
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_TRUE(std::filesystem::exists(*options.record));
  EXPECT_EQ(std::filesystem::file_size(*options.record), 0u);
}

// The descriptors this process holds open on `path`, found through /proc/self/fd.
std::vector<int> descriptors_on(const std::filesystem::path& path) {
  // Entries whose link cannot be read are skipped. Targets are compared as exact paths, which is
  // why callers pass a canonical path.
  std::vector<int> fds;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), ec);
    if (!ec && target == path) fds.push_back(std::stoi(entry.path().filename().string()));
  }
  return fds;
}

// With `redact` set, set-up opens a `.replay.jsonl` companion beside the recording. Each of the
// two files must be open exactly once with close-on-exec set.
TEST(RunCreate, RecordingFilesAreClosedOnExec) {
  ScratchDir dir;
  record::RunOptions options;
  options.record = (std::filesystem::canonical(dir.path()) / "secret.jsonl").string();
  options.redact = true;
  auto run = Run::create(compile_or_fail("program p\n\ntask main:\n  stop \"x\"\n"), "main", options, {});
  ASSERT_TRUE(run.ok()) << run.error();
  for (const std::string& path : {*options.record, *options.record + ".replay.jsonl"}) {
    const std::vector<int> fds = descriptors_on(path);
    ASSERT_EQ(fds.size(), 1u) << path;
    EXPECT_NE(fcntl(fds.front(), F_GETFD) & FD_CLOEXEC, 0) << path << " would leak into child processes";
  }
  // The companion is readable and writable by its owner alone, with no group or other permission
  // bits.
  EXPECT_EQ(std::filesystem::status(*options.record + ".replay.jsonl").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

}  // namespace
}  // namespace dravelin::run
