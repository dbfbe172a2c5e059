// The run harness of the interpreter tests, compiled once for all of them.
#include "interp/run_harness.h"

namespace dravelin::interp::testing {

// Parses and then compiles the source; on either failure it records a test failure with the
// diagnostics and returns an empty IR named "broken", so the calling test goes on and fails on its
// own checks instead of stopping here.
ir::Ir compile(const std::string& source) {
  auto program = syntax::parse_program(source);
  EXPECT_TRUE(program.ok()) << source << "\n" << (program.ok() ? "" : syntax::debug_string(program.error()));
  if (!program.ok()) return ir::Ir::empty_named("broken");
  auto compiled = compiler::compile_source(*program, std::nullopt, compiler::ModuleSources{});
  EXPECT_TRUE(compiled.ok()) << source << "\n" << (compiled.ok() ? "" : syntax::debug_string(compiled.error()));
  if (!compiled.ok()) return ir::Ir::empty_named("broken");
  return std::move(compiled->ir);
}

zem::Profile test_profile() {
  zem::Profile profile;
  profile.model = "zem-test";
  profile.endpoint = "https://zem.invalid/v1/judge";
  profile.total_tokens = 100000;
  profile.state_plus_question_tokens = 50000;
  profile.max_questions_per_request = 8;
  profile.max_criteria_per_question = 8;
  profile.price_per_million_input_usd = 0.042;
  return profile;
}

// The group is stored in `asked` before anything else, so a test can still see the request when
// `on_ask` throws or a queued failure is returned. Each request takes at most one queued failure.
Result<zem::ZemResponse, zem::ZemError> ScriptedService::ask(const zem::RequestGroup& group) {
  asked.push_back(group);
  if (on_ask) on_ask();
  if (!failures.empty()) {
    zem::ZemError error = failures.front();
    failures.pop_front();
    return err(std::move(error));
  }
  zem::ZemResponse response;
  response.tokens = tokens;
  response.usd = usd;
  response.latency_ms = 12;
  for (const zem::Question& question : group.questions) {
    const std::string& id = question.id();
    if (const auto* choice = std::get_if<zem::Question::Choice>(&question.data)) {
      // The chosen label gets 0.8 and the other labels share 0.2 evenly: with three labels, the
      // chosen one gets 0.8 and each of the other two gets 0.1.
      std::string label = labels.count(id) ? labels[id] : choice->labels.front().name;
      zem::Probabilities probabilities;
      for (const auto& l : choice->labels)
        probabilities[l.name] = l.name == label ? 0.8 : 0.2 / double(choice->labels.size() - 1);
      response.answers.emplace_back(zem::ZemAnswer::Choice{id, label, 0.8, probabilities});
    } else if (std::holds_alternative<zem::Question::Score>(question.data)) {
      response.answers.emplace_back(zem::ZemAnswer::Score{id, 0, 0.0, 0.7, {{"0", 0.7}, {"1", 0.3}}});
    } else {
      const auto& noul = std::get<zem::Question::Noul>(question.data);
      double prob = probs.count(id) ? probs[id] : 0.9;
      // A probability set for the condition overrides one set for the id, because it is checked
      // second.
      if (by_condition.count(noul.condition)) prob = by_condition[noul.condition];
      response.answers.emplace_back(zem::ZemAnswer::Noul{id, prob});
    }
  }
  return response;
}

Result<uint64_t, runtime::RuntimeError> MemorySink::record(const Event& event) {
  if (recording_.failed || recording_.closed ||
      (recording_.fail_at && recording_.lines.size() >= *recording_.fail_at)) {
    recording_.failed = true;
    return err(
        runtime::make_runtime_error(RuntimeErrorCode::AdapterError, "could not write the recording: disk full"));
  }
  std::string line;
  // The timestamp is fixed so that lines repeat from run to run. Metadata goes only on the start
  // event.
  record::write_recorded_line(line, "2024-05-01T12:00:00.000Z", run_id_, recording_.lines.size(),
                              event.kind() == EventKind::Start ? metadata_ : nullptr, event);
  // Returns the byte offset at which this line begins, counting a newline after each line: a first
  // line of 100 bytes returns 0, and the next returns 101.
  const uint64_t at = recording_.offset;
  recording_.offset += line.size() + 1;
  recording_.lines.push_back(std::move(line));
  return at;
}

TestRun::TestRun(const std::string& source, runtime::Record inputs, bool sample)
    : inputs_(std::move(inputs)) {
  record::Sample setting;
  setting.setting = sample;
  run = RunConfig{compile(source), test_profile(), setting, "run_1_1", 7}.with_tokenizer();
  // Both callbacks capture `this`, so the run reads this object's `clock_ms` and `service`, and a
  // test can change them between executions.
  run.clock = [this] { return clock_ms; };
  run.make_service = [this](const zem::Profile&) -> Result<std::unique_ptr<zem::ZemService>, runtime::RuntimeError> {
    return std::unique_ptr<zem::ZemService>(std::make_unique<SharedService>(service));
  };
}

TestRun::~TestRun() = default;

TestRun& TestRun::with_recording() {
  // The sink writes into this object's `recording` and reads the run's metadata through a pointer.
  run.recorder = std::make_unique<MemorySink>(recording, run.run_id, &run.metadata);
  return *this;
}

TaskOutcome TestRun::execute(std::string task) {
  TaskOutcome outcome = execute_task(run, std::move(task), inputs_);
  last = outcome.pause;
  return outcome;
}

TaskOutcome TestRun::resume(Resume payload) {
  // The payload goes into the journal first. The execution after it always runs `main`, whatever
  // task the earlier execution ran.
  auto recorded = journal::record_resume(run, std::move(payload));
  EXPECT_TRUE(recorded.ok()) << (recorded.ok() ? "" : recorded.error().text());
  return execute();
}

TaskOutcome TestRun::answer(std::string text) { return resume(Resume{Resume::Answer{std::move(text), std::nullopt}}); }

std::vector<std::string> TestRun::kinds() const {
  std::vector<std::string> out;
  for (const Event& event : run.journal.events) out.emplace_back(record::event_kind_name(event.kind()));
  return out;
}

std::string describe(const Pause& pause) {
  std::string out;
  pause.write_json(out);
  return out;
}

void expect_ended_whole_with_error(const TestRun& run, const std::string& output, const Value& value) {
  // A write that failed, or an event that was never recorded, leaves fewer lines than the journal
  // holds.
  ASSERT_EQ(run.recording.lines.size(), run.run.journal.events.size());
  for (const std::string& line : run.recording.lines) {
    auto read = record::RecordedEvent::read_line(line);
    ASSERT_TRUE(read.ok()) << read.error();
  }
  const auto kinds = run.kinds();
  ASSERT_GE(kinds.size(), 3u);
  EXPECT_EQ(kinds.front(), "start");
  EXPECT_EQ(kinds.back(), "end");
  // Both the last pause and the end must carry the error kind. The output is compared with the
  // value it held when the run failed.
  EXPECT_EQ(run.events_of<Event::Pause>().back()->kind, PauseKind::Error);
  const auto* end = run.events_of<Event::End>().back();
  EXPECT_EQ(end->kind, PauseKind::Error);
  EXPECT_EQ(end->outputs.at(output), value);
}

}  // namespace dravelin::interp::testing
