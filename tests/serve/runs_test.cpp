// The store of runs: starting a run with its bindings, ended runs reduced to their final kind under ids told
// apart exactly, and an abort whose execution failed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "run/run.h"
#include "serve/core/runs.h"
#include "serve_test_support.h"

namespace dravelin::serve::core {
namespace {

// A program whose main task only assigns its declared output, so the first `next` takes the run
// straight to Done.
constexpr const char* kDone = "program p\nout greeting\n\ntask main:\n  greeting = \"hi\"\n";
// Its gate states risk 0.9 against the task's risk_confirm threshold of 0.5, and the tests expect
// the first `next` to pause with Confirm, leaving a live run to abort.
constexpr const char* kConfirm =
    "program p\n\ntask main thresholds risk_confirm 0.5:\n  gate risk 0.9, confidence 0.9:\n"
    "    proceed -> log debug \"no confirmation needed\"\n";
// Declares two capabilities, `files` as a tool whose `open` returns a handle and `helper` as an
// agent; main only stops, so these sources test how bindings are checked and filled rather than
// execution.
constexpr const char* kNeeds =
    "program p\nneeds files: tool:\n  open(path) -> handle\n  read(path) -> text\n"
    "needs helper: agent\n\ntask main:\n  stop \"x\"\n";

// A host that is never asked anything in these tests.
class IdleHost final : public record::CapabilityHost {
 public:
  // Keeps the kind from the BindingSpec so that `kind()` reports back exactly what the run store
  // asked the factory for.
  explicit IdleHost(record::NeedKind kind) : kind_(kind) {}
  record::NeedKind kind() const override { return kind_; }
  // Any call fails with an AdapterError, which would surface as a runtime failure if a test ever
  // reached it.
  Result<runtime::Value, runtime::RuntimeError> call(std::string_view, runtime::CallArguments) override {
    return err(runtime::make_runtime_error(runtime::RuntimeErrorCode::AdapterError, "not here"));
  }
  std::optional<std::map<std::string, record::ManifestVerb>> manifest() override { return std::nullopt; }
  Result<record::Observation, runtime::RuntimeError> observe(const runtime::Handle&) override {
    return err(runtime::make_runtime_error(runtime::RuntimeErrorCode::AdapterError, "not here"));
  }

 private:
  record::NeedKind kind_;
};

// Holds one ProgramStore and one RunStore per test, records each BindingSpec the host factory is
// handed and each event kind the sink receives, and can make the sink fail on one chosen kind.
class RunStoreTest : public ::testing::Test {
 protected:
  // Returns the new program id, or an empty string after a failed expectation, so a source that
  // does not load shows up again as a refused start.
  std::string load(const std::string& source) {
    auto loaded = programs_.load(LoadRequest{source, std::nullopt, {}});
    EXPECT_TRUE(loaded.ok());
    return loaded.ok() ? loaded->first : std::string();
  }

  // Starts task "main" with a host factory that records each spec and a sink factory whose sink
  // records events and can fail on one kind.
  Result<std::string, Failure> start(const std::string& program_id, std::vector<Binding> bindings = {},
                                     std::vector<std::string> paths = {}) {
    StartRequest request{program_id, "main", {}, std::move(bindings), std::move(paths)};
    return runs_.start(
        programs_, std::move(request),
        [this](BindingSpec spec) {
          // Pushed in the order the store asks for hosts, which the link test relies on when it
          // indexes specs_.
          specs_.push_back(spec);
          return std::make_unique<IdleHost>(spec.kind);
        },
        [this](const std::string&) -> interp::EventSink {
          return [this](const record::RecordedEvent& event) -> Result<Unit, runtime::RuntimeError> {
            seen_.push_back(event.event.kind());
            // With fail_on_ set, the event is still recorded in seen_ before the sink reports the
            // error, so the abort test can make recording fail at exactly the Abort event.
            if (fail_on_ && event.event.kind() == *fail_on_) {
              return err(runtime::make_runtime_error(runtime::RuntimeErrorCode::AdapterError, "stdout is gone"));
            }
            return Unit{};
          };
        });
  }

  // Flattens a Failure into one prefixed string so a test compares kind and message at once;
  // anything that is none of the three alternatives checked here prints as "compile".
  static std::string failure_text(const Failure& failure) {
    if (const auto* invalid = std::get_if<InvalidParams>(&failure)) return "invalid: " + invalid->message;
    if (const auto* runtime = std::get_if<runtime::RuntimeError>(&failure)) return "runtime: " + runtime->message;
    if (const auto* refusal = std::get_if<runtime::ResumeError>(&failure)) return "refused: " + refusal->text();
    return "compile";
  }

  ProgramStore programs_;
  RunStore runs_;
  std::vector<BindingSpec> specs_;
  std::vector<record::EventKind> seen_;
  // Empty means the sink never fails.
  std::optional<record::EventKind> fail_on_;
};

// After Done, only the run's final kind is kept, and every later call on that id is refused with a
// message naming it.
TEST_F(RunStoreTest, AnEndedRunKeepsOnlyItsFinalKind) {
  auto id = start(load(kDone));
  ASSERT_TRUE(id.ok()) << failure_text(id.error());
  EXPECT_TRUE(seen_.empty()) << "nothing executes before the first next";
  auto done = runs_.next(*id);
  ASSERT_TRUE(done.ok()) << failure_text(done.error());
  EXPECT_EQ(done->kind(), record::PauseKind::Done);
  EXPECT_EQ(seen_.front(), record::EventKind::Start);
  EXPECT_EQ(runs_.live_run(*id), nullptr) << "the run itself, with its journal and hosts, is released";
  EXPECT_TRUE(runs_.has_ended(*id));

  // next, abort, resume and inject all give the same refusal, so none of them can reach a run that
  // has been released.
  EXPECT_EQ(failure_text(runs_.next(*id).error()), "refused: the run has ended with `done`");
  EXPECT_EQ(failure_text(runs_.abort(*id).error()), "refused: the run has ended with `done`");
  EXPECT_EQ(failure_text(runs_.resume(*id, record::Resume{}).error()), "refused: the run has ended with `done`");
  EXPECT_EQ(failure_text(runs_.inject(*id, "helper", "hi").error()), "refused: the run has ended with `done`");
}

// Ids this process made share a table by number; every other id, however much it looks like one of them, is a
// key of its own.
TEST(EndedRuns, TellsEveryIdApart) {
  // Ids look like run_<pid>_<n>; n is read back from the first id so the cases below can be built
  // around it.
  const std::string made = run::next_run_id();
  const std::string prefix = "run_" + std::to_string(getpid()) + "_";
  const uint64_t n = std::stoull(made.substr(prefix.size()));
  const std::string ahead = prefix + std::to_string(n + 2);  // a recording's id from an earlier process
  // Each case differs from `made` in one way: a later number, the same number zero-padded, another
  // process's prefix, or no run shape at all.
  struct Case {
    std::string id;
    record::PauseKind kind;
  } const cases[] = {
      {made, record::PauseKind::Done},
      {ahead, record::PauseKind::Stopped},
      {prefix + "0" + std::to_string(n), record::PauseKind::Error},
      {"run_" + std::to_string(getpid() + 1) + "_" + std::to_string(n), record::PauseKind::Budget},
      {"replayed", record::PauseKind::Confirm},
  };
  EndedRuns ended;
  for (const Case& c : cases) ended.add(c.id, c.kind);
  // Takes n+1, so the following call yields n+2, which is exactly the `ahead` id recorded before
  // it was ever made.
  const std::string between = run::next_run_id();
  EXPECT_EQ(run::next_run_id(), ahead) << "the id is made after its run ended";
  for (const Case& c : cases) EXPECT_EQ(ended.find(c.id), c.kind) << c.id;
  // None of these was added: n+1, n+3, and "+n", whose digits read as n but whose text differs,
  // all miss; only exact ids match.
  for (const std::string& id : {between, prefix + std::to_string(n + 3), prefix + "+" + std::to_string(n), std::string()}) {
    EXPECT_EQ(ended.find(id), std::nullopt) << id;
  }
  // Adding a later id leaves the earlier entries as they were.
  ended.add(between, record::PauseKind::Escalate);
  EXPECT_EQ(ended.find(between), record::PauseKind::Escalate);
  EXPECT_EQ(ended.find(ahead), record::PauseKind::Stopped);
}

TEST_F(RunStoreTest, AnAbortThatCouldNotBeRecordedIsAnsweredWithItsError) {
  auto id = start(load(kConfirm));
  ASSERT_TRUE(id.ok());
  auto paused = runs_.next(*id);
  ASSERT_TRUE(paused.ok());
  ASSERT_EQ(paused->kind(), record::PauseKind::Confirm);

  // The sink now fails when the abort is recorded, standing in for a host whose output has gone.
  fail_on_ = record::EventKind::Abort;
  auto aborted = runs_.abort(*id);
  ASSERT_FALSE(aborted.ok()) << "the abort event never reached the host";
  // The sink's own error is returned as a runtime failure rather than as a successful abort.
  EXPECT_EQ(failure_text(aborted.error()), "runtime: stdout is gone");
}

TEST_F(RunStoreTest, AnAbortOfAPausedRunStopsIt) {
  auto id = start(load(kConfirm));
  ASSERT_TRUE(id.ok());
  ASSERT_TRUE(runs_.next(*id).ok());
  ASSERT_TRUE(runs_.abort(*id).ok());
  // An abort of a paused run ends the journal with End, and the run is then remembered as stopped.
  EXPECT_EQ(seen_.back(), record::EventKind::End);
  EXPECT_EQ(failure_text(runs_.next(*id).error()), "refused: the run has ended with `stopped`");
}

// Each case pairs bindings with the one failure they must give; shape errors come back as invalid
// parameters, while a declared capability left unbound (`helper` in the last case) is a runtime
// failure.
TEST_F(RunStoreTest, RefusesBindingsThatDoNotFitTheProgram) {
  const std::string program = load(kNeeds);
  struct Case {
    std::string name;
    std::vector<Binding> bindings;
    std::vector<std::string> paths;
    std::string failure;
  } cases[] = {
      {"twice", {{"files", "tool", {}}, {"files", "agent", {}}}, {}, "invalid: capability `files` was bound more than once"},
      {"undeclared", {{"mail", "tool", {}}}, {}, "invalid: `mail` is not a declared capability"},
      {"other_kind", {{"files", "agent", {}}}, {}, "invalid: capability `files` is `tool`, not `agent`"},
      {"no_kind", {{"files", "robot", {}}}, {}, "invalid: capability `files` is `tool`, not `robot`"},
      {"paths", {}, {"lib"}, "invalid: `paths` belongs to program.load; task.start uses the already linked program"},
      {"unbound", {{"files", "tool", {}}}, {}, "runtime: capability `helper` was not bound"},
  };
  // Bindings and paths are moved because each case is used for exactly one start.
  for (Case& c : cases) {
    auto started = start(program, std::move(c.bindings), std::move(c.paths));
    ASSERT_FALSE(started.ok()) << c.name;
    EXPECT_EQ(failure_text(started.error()), c.failure) << c.name;
  }
  // A program id the store never handed out is refused before any binding is looked at.
  EXPECT_EQ(failure_text(start("program_9").error()), "invalid: unknown program_id `program_9`");
}

TEST_F(RunStoreTest, FillsEveryHostsLinkWithItsRun) {
  // Binds helper first and files second, with a manifest for files that lists only `read`.
  auto id = start(load(kNeeds), {{"helper", "agent", {}}, {"files", "tool", record::ToolManifest{{{"read", {}}}}}});
  ASSERT_TRUE(id.ok()) << failure_text(id.error());
  ASSERT_EQ(specs_.size(), 2u);
  for (const BindingSpec& spec : specs_) EXPECT_EQ(spec.link->run_id(), *id) << spec.name;
  // The files host's handle_verbs hold `open`, the verb whose declaration returns a handle, even
  // though its manifest names only `read`; the agent has none.
  EXPECT_EQ(specs_[1].handle_verbs, (std::set<std::string>{"open"}));
  EXPECT_TRUE(specs_[0].handle_verbs.empty());
  EXPECT_TRUE(specs_[1].manifest.has_value());

  run::Run* run = runs_.live_run(*id);
  ASSERT_NE(run, nullptr);
  // Requesting an abort through a host's link sets the same flag the live run exposes, so a host
  // can stop its run.
  EXPECT_TRUE(specs_[0].link->request_abort());
  EXPECT_TRUE(run->abort_flag()->load()) << "the link sets the run's own flag";
}

}  // namespace
}  // namespace dravelin::serve::core
