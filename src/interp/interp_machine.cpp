// State machines: the frame of a called machine and its loop of steps. Each step observes, offers the model
// service the enabled events of the current state (and "stay") as one choice question, passes the answer
// through the machine's own gate, records a `machine_step` event, charges one step and runs the chosen
// transition. Every request, draw and pause goes through the journal, so a re-executed run retraces its steps.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "interp/interpreter_internal.h"
#include "runtime/value_json.h"
#include "zem/answers.h"

namespace dravelin::interp {

using record::Event;
using runtime::RuntimeErrorCode;

namespace {

// Offered as the last label of every menu next to the enabled events. It is also recorded as the
// event when no transition is enabled, or when the gate holds the machine in place.
constexpr std::string_view kStay = "stay";
constexpr std::string_view kStayDescription = "nothing in the observation calls for a transition yet";
constexpr std::string_view kMenuQuestion = "Which enabled event should happen next to advance the goal?";
// Only the latest trace entries go to the model as `recent`. For example, a trace of 10 entries
// sends entries 5 through 10; a trace of 2 sends both.
constexpr size_t kRecentSteps = 6;

// Marks an answer from the model service as unusable, for example a missing Choice or a label that
// was never offered.
RuntimeError rejected(std::string message) {
  return runtime::make_runtime_error(RuntimeErrorCode::ZemRejected, std::move(message));
}

// Linear search by name that returns the first match, or nullptr when no state has that name.
const ir::MachineState* find_state(const ir::Machine& machine, std::string_view name) {
  for (const ir::MachineState& state : machine.states) {
    if (state.name == name) return &state;
  }
  return nullptr;
}

// Builds one entry of the `events` list returned by the machine. The step is a count stored as a
// number.
Value trace_entry(uint64_t step, const std::string& from, std::string_view event, const std::string& to) {
  return Value::record({{"step", Value::number(static_cast<double>(step))},
                        {"from", Value::text(from)},
                        {"event", Value::text(std::string(event))},
                        {"to", Value::text(to)}});
}

}  // namespace

// The clock is read before the account opens so the account starts at the current time. The frame
// is popped before any error is parked, whether or not the run succeeded.
ValueResult Interpreter::enter_machine(const ir::Machine& machine, Scopes scopes, double max) {
  auto now = now_ms();
  if (!now.ok()) return err(park(std::move(now).error()));
  auto account = open_account(machine.budget, machine.thresholds, *now);
  push_frame(Frame{FrameKind::Machine, 0, frame_counter_++, &machine.name, body_setup(&machine, machine.name).module,
                   std::move(account), machine.initial});
  Step<Value> result = run_machine(machine, scopes, max);
  pop_frame();
  if (!result.ok()) return err(park(std::move(result).error()));
  return std::move(*result);
}

// Loops until a done state or the step cap is reached. Each iteration observes, asks, gates,
// records and then either moves or stays.
Step<Value> Interpreter::run_machine(const ir::Machine& machine, Scopes& scopes, double max) {
  // Transition bodies push and pop frames of their own; this machine's frame stays at its index.
  const size_t frame = frames_.size() - 1;
  std::string current = machine.initial;
  uint64_t steps = 0;
  bool verified = false;
  runtime::List trace;

  // Adds one step to every frame that holds an account, so enclosing frames see machine steps in
  // their counts too.
  const auto charge_steps = [this]() {
    for (Frame& f : frames_) {
      if (f.account) f.account->steps_used += 1;
    }
  };

  for (;;) {
    // Kept current on every iteration so the machine's frame shows the state it stands in,
    // including during pauses.
    frames_[frame].state = current;
    const ir::MachineState* state = find_state(machine, current);
    if (state == nullptr) {
      return err(fail(runtime::make_runtime_error(
          RuntimeErrorCode::TypeError, "machine `" + machine.name + "` has no state `" + current + "`", false,
          machine.span)));
    }
    current_span_ = state->span;
    // Ends the run either in a done state or after `max` steps. For example, with `max` 3 the loop
    // returns after its third step with `done` false. `verified` needs both a done state and a
    // last transition that had a `when` test.
    if (state->done || max <= static_cast<double>(steps)) {
      auto result = runtime::within_bounds(Value::record({{"state", Value::text(current)},
                                                          {"steps", Value::number(static_cast<double>(steps))},
                                                          {"done", Value::boolean(state->done)},
                                                          {"verified", Value::boolean(state->done && verified)},
                                                          {"events", Value::list(trace)}}));
      if (!result.ok()) return err(fail(std::move(result).error()));
      return std::move(*result);
    }
    // Checked before observing, so a run with no room left does no evaluation and makes no
    // request.
    TRY(check_budget(BudgetKey::Steps, 1));

    runtime::Record obs;
    for (const ir::ShapeField& field : machine.observe) {
      current_span_ = field.span;
      Value value = TRY(eval(field.value, scopes));
      // Only fields that declare a `max` are held to their cap.
      if (field.max) value = TRY(hold_to_cap(field, std::move(value), false, scopes));
      obs.insert_or_assign(field.name, std::move(value));
    }
    auto observed = runtime::within_bounds(Value::record(obs));
    if (!observed.ok()) return err(fail(std::move(observed).error()));
    // Bound as `obs` so that the `when` tests and descriptions below can read the observation.
    scopes.define("obs", std::move(*observed));

    std::vector<const ir::Transition*> enabled;
    for (const ir::Transition& transition : state->transitions) {
      current_span_ = transition.span;
      if (!transition.when || TRY(truthy(*transition.when, scopes))) enabled.push_back(&transition);
    }

    // With nothing enabled, the loop records a `stay` step, pauses for a person, then charges the
    // step and observes again after the resume.
    if (enabled.empty()) {
      // Nothing can happen: a person decides when to look again.
      steps += 1;
      // The menu holds only `stay`, with no probabilities and zero confidence.
      Event::MachineStep record{machine.name, current, {std::string(kStay)}, std::string(kStay), {}, 0, current};
      if (auto recorded = journal::expect(run_, Event{std::move(record)}, state->span); !recorded.ok()) {
        return err(fail(std::move(recorded).error()));
      }
      TRY(raise_pause(Pause{pause_common_here(state->span), Pause::Escalate{"no_enabled_events", {}}}));
      TRY(check_budget(BudgetKey::Steps, 1));
      charge_steps();
      trace.push_back(trace_entry(steps, current, kStay, current));
      continue;
    }

    Value goal;
    if (machine.goal) goal = TRY(eval(*machine.goal, scopes));

    const zem::Profile& profile = run_.profile();
    // The menu size includes `stay`. For example, 4 enabled events make 5 labels, which must fit
    // the profile's `max_criteria_per_question`.
    const size_t menu = enabled.size() + 1;
    if (menu > profile.max_criteria_per_question) {
      return err(fail(runtime::make_runtime_error(
          RuntimeErrorCode::PickTooMany, "the machine menu has " + std::to_string(menu) + " labels, over the " +
                                             std::to_string(profile.max_criteria_per_question) + " allowed by `" +
                                             profile.model + "`")));
    }

    std::vector<zem::ChoiceLabel> labels;
    std::vector<std::string> valid;
    for (const ir::Transition* transition : enabled) {
      current_span_ = transition->span;
      const Value description = TRY(eval(transition->description, scopes));
      labels.push_back(zem::ChoiceLabel::make(transition->event, description.to_text()));
      valid.push_back(transition->event);
    }
    labels.push_back(zem::ChoiceLabel::make(std::string(kStay), std::string(kStayDescription)));
    valid.emplace_back(kStay);
    current_span_ = state->span;

    zem::Instruction instruction;
    instruction.compare = {"state", "goal", "recent"};
    // Takes the last `min(size, kRecentSteps)` entries of the trace. An empty trace gives an empty
    // list.
    runtime::List recent(trace.end() - static_cast<std::ptrdiff_t>(std::min(trace.size(), kRecentSteps)), trace.end());
    zem::RequestGroup group;
    group.model = profile.model;
    group.questions.emplace_back(
        zem::Question::Choice{"event", "obs", std::string(kMenuQuestion), std::move(labels), std::move(instruction)});
    group.state.set("state", json::Value(current));
    group.state.set("goal", runtime::to_plain_json(goal));
    group.state.set("obs", runtime::to_plain_json(Value::record(std::move(obs))));
    group.state.set("recent", runtime::to_plain_json(Value::list(std::move(recent))));
    // The request is sized against the profile before it is sent, so an oversized state fails here
    // instead of at the service.
    if (auto sized = zem::check_request_size(group, profile); !sized.ok()) return err(fail(std::move(sized).error()));

    // Request failures become interrupts rather than failures, so the run can be resumed.
    auto response = zem_request(group, sample_);
    if (!response.ok()) return err(interrupt_of(std::move(response).error()));
    const zem::ZemAnswer::Choice* answer = nullptr;
    // Takes the first answer with id `event`. If that answer is not a Choice, `answer` stays null
    // and the request is rejected.
    for (const zem::ZemAnswer& candidate : response->answers) {
      if (candidate.id() != "event") continue;
      answer = std::get_if<zem::ZemAnswer::Choice>(&candidate.data);
      break;
    }
    if (answer == nullptr) return err(fail(rejected("machine question `event` did not receive a Choice answer")));
    const auto is_valid = [&](const std::string& label) {
      return std::find(valid.begin(), valid.end(), label) != valid.end();
    };
    if (!is_valid(answer->label)) {
      return err(fail(rejected("machine question `event` returned unknown label `" + answer->label + "`")));
    }
    // Every label that carries a probability must also be one that was offered, not only the
    // chosen label.
    for (const auto& [label, probability] : answer->probabilities) {
      if (!is_valid(label)) {
        return err(fail(rejected("machine question `event` returned a probability for unknown label `" + label + "`")));
      }
    }

    std::string chosen = answer->label;
    // When sampling, a journaled random draw picks the label from the probabilities, so a
    // re-executed run draws the same value.
    if (sample_) {
      auto x = journal::random(run_, current_span_);
      if (!x.ok()) return err(interrupt_of(std::move(x).error()));
      chosen = zem::sample_label(valid, answer->probabilities, *x);
      if (!is_valid(chosen)) return err(fail(rejected("machine question `event` returned unknown label `" + chosen + "`")));
    }

    // Remains null when `stay` was chosen, which makes the gate below keep the current state.
    const ir::Transition* transition = nullptr;
    for (const ir::Transition* candidate : enabled) {
      if (candidate->event == chosen) {
        transition = candidate;
        break;
      }
    }
    // A risky transition counts as risk 1 and any other choice as 0, so a `risk_confirm` threshold
    // above 1 never triggers.
    const double risk = transition != nullptr && transition->risky ? 1 : 0;
    const double confidence = answer->confidence;
    const Span gate_span = transition != nullptr ? transition->span : state->span;

    // The machine's own gate: the first test that holds decides.
    const ir::Thresholds& thresholds = machine.thresholds;
    bool proceeds = transition != nullptr;
    bool stopped = false;
    runtime::Record context{{"confidence", Value::number(confidence)}, {"risk", Value::number(risk)}};
    // Only the first threshold that applies is acted on. For example, with confidence 0.4 and
    // `stop_confidence` 0.5, the run stops even if the transition is risky and `risk_confirm` is
    // set.
    if (thresholds.stop_confidence && confidence < *thresholds.stop_confidence) {
      stopped = true;
      proceeds = false;
    } else if (thresholds.risk_confirm && *thresholds.risk_confirm <= risk) {
      const record::Resume resume = TRY(raise_pause(
          Pause{pause_common_here(gate_span), Pause::Confirm{"Gate asked for confirmation", {"yes", "no"}, context}}));
      const auto* reply = std::get_if<record::Resume::Answer>(&resume.data);
      // Any resume that is not the answer `yes` keeps the machine in its current state.
      if (reply == nullptr || reply->answer != "yes") proceeds = false;
    } else if (thresholds.min_confidence && confidence < *thresholds.min_confidence) {
      TRY(raise_pause(Pause{pause_common_here(gate_span), Pause::Escalate{"Gate escalated", context}}));
      // After a person resumes from the escalation, the step still stays in place.
      proceeds = false;
    }

    // Charged before recording, so steps that are held in place count against the budget as well.
    TRY(check_budget(BudgetKey::Steps, 1));
    charge_steps();
    const std::string to = proceeds ? transition->target : current;
    // The record keeps the model's chosen label even when the gate held the machine. The trace
    // entry below records `stay` in that case.
    Event::MachineStep record{machine.name, current, valid, chosen, answer->probabilities, confidence, to};
    if (auto recorded = journal::expect(run_, Event{std::move(record)}, gate_span); !recorded.ok()) {
      return err(fail(std::move(recorded).error()));
    }
    // Uses `steps + 1` because the counter has not yet been incremented for this step.
    trace.push_back(trace_entry(steps + 1, current, proceeds ? std::string_view(chosen) : kStay, to));

    // The step is journaled and traced before the stop, so a re-executed run sees the same record.
    if (stopped) return err(stop("Gate stopped", gate_span));
    if (!proceeds) {
      steps += 1;
      continue;
    }
    current_span_ = transition->span;
    Flow flow = exec_block(scopes, transition->body);
    // Only an interrupt from the body ends the machine. Any other flow the body returns is not
    // acted on here.
    if (flow.kind == Flow::Kind::Interrupt) return err(Interrupt{std::move(*flow.pause)});
    const ir::MachineState* target = find_state(machine, transition->target);
    // Reset on every move, so `verified` reflects only the transition that reached the current
    // state.
    verified = transition->when.has_value() && target != nullptr && target->done;
    current = transition->target;
    steps += 1;
  }
}

}  // namespace dravelin::interp
