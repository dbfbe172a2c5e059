// Calls of the program's own units by name: judgments, defs, tasks and machines, with their parameters, the
// frames they push and the recursion limit.
#include <string>
#include <utility>
#include <vector>

#include "base/native_stack.h"
#include "interp/interpreter_internal.h"

namespace dravelin::interp {

using runtime::CallArguments;
using runtime::RuntimeErrorCode;

namespace {

RuntimeError type_error(std::string message, const Span& span = {}) {
  return runtime::make_runtime_error(RuntimeErrorCode::TypeError, std::move(message), false, span);
}

// Used wherever a name resolves to nothing, whether through `call`, `call_from` or the positional
// path that falls back to `call_from`.
RuntimeError no_unit(std::string_view callee) {
  return type_error(std::string("`").append(callee) + "` is not a def, judgment, task or machine of this program");
}

// Raised only through `refused`, once the counted frames of the callee's kind reach
// `kRecursionLimit`, so the message names the limit itself.
RuntimeError recursed(std::string_view unit) {
  return runtime::make_runtime_error(RuntimeErrorCode::RecursionLimit,
                                     std::string("`").append(unit) + "` recursed past " +
                                         std::to_string(kRecursionLimit) + " frames");
}

// A call refused at the frame limit, or with the stack run down to its reserve (a stack smaller than planned, or
// judgments whose lines call judgments, which no frame counts).
[[gnu::noinline, gnu::cold]] RuntimeError refused(std::string_view unit, size_t frames) {
  // The frame count is checked first, so a call at the limit reports recursion even when the stack
  // is also low. Below the limit the only reason left is the stack reserve.
  return frames >= kRecursionLimit ? recursed(unit) : runtime::out_of_stack_error();
}

}  // namespace

// Builds the name index on the first lookup and answers later lookups from it. Each entry holds at
// most one unit per kind, so one name can be a judgment, a def, a task and a machine at once. If
// the program has no units, the map stays empty and the empty index is walked again on every
// lookup.
const Interpreter::Units* Interpreter::units_named(std::string_view name) {
  if (units_.empty()) {
    const auto index = [&](const auto& units, auto member) {
      for (const auto& unit : units) {
        // `operator[]` creates the entry the first time a name is seen, and the member pointer
        // picks the slot for this unit's kind.
        auto& slot = units_[unit.name].*member;
        // Only the first unit of a kind under a name is kept; a later one with the same name and
        // kind can never be reached by name.
        if (slot == nullptr) slot = &unit;
      }
    };
    index(ir_.judgments, &Units::judgment);
    index(ir_.defs, &Units::def);
    index(ir_.tasks, &Units::task);
    index(ir_.machines, &Units::machine);
  }
  auto found = units_.find(name);
  return found == units_.end() ? nullptr : &found->second;
}

// Example: `parse` called from a frame of module `json` tries `json.parse`, then `parse`, then
// `std.parse`. `std.parse` tries itself, then `parse`. `json.parse` tries only `json.parse`.
const Interpreter::Units* Interpreter::find_units(std::string_view callee) {
  // The candidates, in order: the calling module's own unit, the name as written, then the prelude's.
  const bool qualified = callee.find('.') != std::string_view::npos;
  const Units* units = nullptr;
  std::string candidate;
  // The module step is skipped when there is no frame or when the innermost frame's module name is
  // empty.
  if (!qualified && !frames_.empty() && !innermost_frame().module->empty()) {
    candidate = *innermost_frame().module + "." + std::string(callee);
    units = units_named(candidate);
  }
  if (units == nullptr) units = units_named(callee);
  if (units == nullptr && !qualified) {
    candidate = "std." + std::string(callee);
    units = units_named(candidate);
  } else if (units == nullptr && callee.substr(0, 4) == "std.") {
    units = units_named(callee.substr(4));
  }
  return units;
}

// Resolves afresh on every call, with no call-site memo.
ValueResult Interpreter::call(std::string_view callee, CallArguments args) {
  const Units* units = find_units(callee);
  if (units == nullptr) return err(no_unit(callee));
  return call_units(*units, args);
}

// Only a found unit is memoised, so a name that fails is looked up again each time. The memo also
// records the interpreter, so a memo reached from another interpreter misses instead of returning
// that interpreter's unit. This needs a frame on the stack, so callers check `frames_` first.
const Interpreter::Units* Interpreter::units_from(std::string_view callee, runtime::CallSiteMemo& memo) {
  // What a name finds depends on the module of the calling frame alone: the memo holds that module's name as
  // `capabilities_by_module_` keeps it, which is where every frame's module points, so one address says it.
  const std::string* module = innermost_frame().module;
  if (memo.host == this && memo.key == module) return static_cast<const Units*>(memo.found);
  const Units* units = find_units(callee);
  if (units != nullptr) memo = runtime::CallSiteMemo{this, module, units};
  return units;
}

// With no frame there is no module to key the memo on, so the plain lookup runs and the memo is
// left untouched.
ValueResult Interpreter::call_from(std::string_view callee, CallArguments& args, runtime::CallSiteMemo& memo) {
  if (frames_.empty()) return call(callee, std::move(args));
  const Units* units = units_from(callee, memo);
  if (units == nullptr) return err(no_unit(callee));
  return call_units(*units, args);
}

ValueResult Interpreter::call_positional(std::string_view callee, Value* args, size_t count,
                                         runtime::CallSiteMemo& memo) {
  // With no frame, or a name that finds nothing, the values go through `call_listed`, whose
  // `call_from` reports the missing unit.
  const Units* units = frames_.empty() ? nullptr : units_from(callee, memo);
  // A def (and no judgment of its name, which would win) takes the values where they are.
  if (units == nullptr || units->judgment != nullptr || units->def == nullptr) {
    return call_listed(callee, args, count, memo);
  }
  return call_def_held(*units, args, count);
}

// Passes no named arguments and no list, so `bind_params` binds from `args` alone and has no list
// to give back.
ValueResult Interpreter::call_def_held(const Units& units, Value* args, size_t count) {
  // The one result, returned by name, is made in the caller's place.
  const Span caller_span = current_span_;
  ValueResult result = call_def(*units.def, def_setup(units), ParamArguments{args, count, nullptr, nullptr});
  current_span_ = caller_span;
  return result;
}

// The values are moved out of `args`, which leaves the caller's array holding moved-from values.
// The list starts from the one `take_argument_list` returns.
ValueResult Interpreter::call_listed(std::string_view callee, Value* args, size_t count,
                                     runtime::CallSiteMemo& memo) {
  CallArguments list;
  list.positional = take_argument_list();
  for (size_t i = 0; i < count; ++i) list.positional.push_back(std::move(args[i]));
  return call_from(callee, list, memo);
}

ValueResult Interpreter::call_units(const Units& units, CallArguments& args) {
  // A call runs statements of its own; the caller's statement is the current one again afterwards.
  const Span caller_span = current_span_;
  // The first kind present wins in this order, so a name that is both a judgment and a def always
  // calls the judgment. The machine branch is reached only when the other three are null.
  ValueResult result = units.judgment != nullptr ? call_judgment(*units.judgment, std::move(args))
                       : units.def != nullptr    ? call_def(*units.def, def_setup(units), param_arguments(args))
                       : units.task != nullptr   ? call_task(*units.task, std::move(args))
                                                 : call_machine(*units.machine, std::move(args));
  current_span_ = caller_span;
  return result;
}

Interpreter::BodySetup& Interpreter::def_setup(const Units& units) {
  // The def's body setup is fetched once per `Units` entry and cached on it, so later calls skip
  // `body_setup`.
  if (units.def_setup == nullptr) units.def_setup = &body_setup(units.def, units.def->name);
  return *units.def_setup;
}

ValueResult Interpreter::call_judgment(const ir::Judgment& judgment, CallArguments args) {
  // A judgment pushes no frame, so only the stack check bounds it, not the frame limit.
  if (base::stack_exhausted()) return err(runtime::out_of_stack_error());
  Scopes scopes(body_setup(&judgment, judgment.name).layout);
  // One positional record with nothing named is read as the whole argument set: each parameter
  // takes the record's field of its name, and the record itself is never bound. Otherwise a named
  // value wins over the positional one at the same index. Example: params `(a, b)` with `{a: 1, b:
  // 2}` bind a=1, b=2; with `(1, b: 5)` they bind a=1, b=5; with `(1)` they fail on `b`.
  const runtime::Record* whole =
      args.positional.size() == 1 && args.named.empty() ? std::as_const(args.positional.front()).if_record() : nullptr;
  for (size_t i = 0; i < judgment.params.size(); ++i) {
    const std::string& param = judgment.params[i];
    const Value* value = nullptr;
    if (whole != nullptr) {
      auto field = whole->find(param);
      if (field != whole->end()) value = &field->second;
    } else if (auto named = args.named.find(param); named != args.named.end()) {
      value = &named->second;
    } else if (i < args.positional.size()) {
      value = &args.positional[i];
    }
    if (value == nullptr) return err(type_error("judgment `" + judgment.name + "` needs a value for `" + param + "`"));
    scopes.define(param, *value);
  }

  // The judges point into `judgment.results`, which must outlive the `ask_judgments` call.
  std::vector<zem::NamedJudge> judges;
  judges.reserve(judgment.results.size());
  for (const ir::JudgmentResult& result : judgment.results)
    judges.push_back(zem::NamedJudge{result.name, &result.question});
  runtime::Record answers = TRY(ask_judgments(scopes, judges, judgment.params));

  // Results become visible to logs in order. Before each log, the results up to its `after` count
  // are bound, capped at the number of results, and `bound` only grows. Example: three results
  // with logs after 1 and after 3 give the first log only the first result and the second log all
  // three. A log whose `after` is smaller than the previous one binds nothing new.
  size_t bound = 0;
  for (const ir::JudgmentLog& log : judgment.logs) {
    const size_t reached = std::min<size_t>(log.after, judgment.results.size());
    for (; bound < reached; ++bound) {
      const std::string& name = judgment.results[bound].name;
      auto answer = answers.find(name);
      scopes.define(name, answer != answers.end() ? answer->second : Value::none());
    }
    runtime::EvalContext ctx = context();
    TRY(runtime::eval_expr(ctx, log.log, scopes));
  }

  // Every declared result name is in the returned record, set to none when `ask_judgments` gave no
  // answer for it.
  runtime::Record results;
  for (const ir::JudgmentResult& result : judgment.results) {
    auto answer = answers.find(result.name);
    results.insert_or_assign(result.name, answer != answers.end() ? answer->second : Value::none());
  }
  // A `pick among` answer holds a copy of the element it picked: several can add up past the bound.
  return runtime::within_bounds(Value::record(std::move(results)));
}

// Reads the per-kind counters rather than walking the stack. Passing one kind twice counts it
// once, so `(Def, Def)` gives the def frames alone, not double them.
size_t Interpreter::count_frames(FrameKind a, FrameKind b) const {
  const size_t count = frames_of_kind_[static_cast<size_t>(a)];
  return a == b ? count : count + frames_of_kind_[static_cast<size_t>(b)];
}

// A return gives its value, an interrupt parks its pause as the call's error, and any other flow,
// such as running off the end of the body, yields none.
ValueResult Interpreter::call_outcome(Flow& flow) {
  switch (flow.kind) {
    case Flow::Kind::Return: return std::move(flow.value);
    case Flow::Kind::Interrupt: return err(park(Interrupt{std::move(*flow.pause)}));
    default: return Value::none();
  }
}

ValueResult Interpreter::call_def(const ir::Def& def, BodySetup& setup, ParamArguments args) {
  // Defs are limited by def frames alone, apart from tasks and machines, which share their own
  // count.
  if (const size_t frames = count_frames(FrameKind::Def, FrameKind::Def);
      frames >= kRecursionLimit || base::stack_exhausted()) [[unlikely]] {
    return err(refused(def.name, frames));
  }
  Scopes::Lease lease(setup.scopes, *setup.layout, *setup.capabilities);
  Scopes& scopes = *lease;
  const size_t params = def.params.size();
  // The fast path needs the slots already built for this parameter count, which the first call
  // builds in `bind_params`, and at least as many positional values as parameters. Positional
  // values past the last parameter are ignored here, as they are in `bind_params`.
  if (args.named == nullptr && args.count >= params && setup.param_slots.size() == params) {
    // Every parameter by position, as most calls go.
    for (size_t i = 0; i < params; ++i) scopes.bind_param(setup.param_slots[i], std::move(args.positional[i]));
  } else {
    TRY(bind_params(def.name, def.params, setup, scopes, args));
  }
  // The frame is pushed only after binding succeeds, so a binding error returns with nothing to
  // pop.
  push_def_frame(&def.name, setup.module);
  // The body is resolved against the first call's scopes and reused by every later call through
  // this setup.
  if (setup.body == nullptr) setup.body = &resolved_body(scopes, def.body);
  const ResolvedBody& body = *setup.body;
  // A body that is a single return is evaluated directly, and `call_returning` pops the frame
  // itself.
  if (body.count == 1 && body.stmts[body.first].op == StmtOp::Return) return call_returning(body, scopes);
  Flow flow = exec_resolved(scopes, body, body.first, body.count);
  pop_frame();
  if (flow.kind == Flow::Kind::Return) return std::move(flow.value);
  return call_outcome(flow);
}

// Both the success path and the failure path pop the frame pushed by `call_def`, so no caller pops
// it again.
ValueResult Interpreter::call_returning(const ResolvedBody& body, Scopes& scopes) {
  // As `exec_resolved` runs the statement; a failure is the call's outcome, which only parks its pause.
  const ResolvedStmt& stmt = body.stmts[body.first];
  current_span_ = *stmt.span;
  ValueResult result = eval_resolved(body, stmt.expr, scopes);
  if (!result.ok()) [[unlikely]] {
    Flow flow = interrupted(std::move(result).error());
    result = call_outcome(flow);
  }
  pop_frame();
  return result;
}

ValueResult Interpreter::call_task(const ir::Task& task, CallArguments args) {
  // Tasks and machines calling each other are bounded like defs, so that no program can exhaust the stack.
  if (const size_t frames = count_frames(FrameKind::Task, FrameKind::Machine);
      frames >= kRecursionLimit || base::stack_exhausted()) {
    return err(refused(task.name, frames));
  }
  BodySetup& setup = body_setup(&task, task.name);
  Scopes scopes = body_scopes(setup);
  TRY(bind_params(task.name, task.params, setup, scopes, param_arguments(args)));
  // If the frame cannot be pushed, the pause it raised is parked and the call fails; nothing was
  // pushed, so nothing is popped.
  if (auto pushed = push_task_frame(task, *setup.module); !pushed.ok()) {
    return err(park(std::move(pushed).error()));
  }
  Flow flow = exec_body(scopes, setup, task.body);
  pop_frame();
  return call_outcome(flow);
}

ValueResult Interpreter::call_machine(const ir::Machine& machine, CallArguments args) {
  auto max = args.named.find("max");
  // `max` is checked before the frame limit, so a call without it fails as a type error even at
  // the limit.
  if (max == args.named.end() || !max->second.is_numeric()) {
    return err(type_error("machine `" + machine.name + "` needs the numeric named argument `max`", machine.span));
  }
  if (const size_t frames = count_frames(FrameKind::Task, FrameKind::Machine);
      frames >= kRecursionLimit || base::stack_exhausted()) {
    return err(refused(machine.name, frames));
  }
  const double steps = *max->second.if_numeric();
  // `max` is removed before binding, so it is never taken as a parameter named `max`. Example:
  // `m(x, max: 10)` passes 10 as `steps` and binds `x` by position.
  args.named.erase(max);
  BodySetup& setup = body_setup(&machine, machine.name);
  Scopes scopes = body_scopes(setup);
  TRY(bind_params(machine.name, machine.params, setup, scopes, param_arguments(args)));
  return enter_machine(machine, std::move(scopes), steps);
}

Flow Interpreter::exec_body(Scopes& scopes, BodySetup& setup, const std::vector<ir::Stmt>& body) {
  // Resolves the body once per setup, on the first call, and runs it from its first statement.
  if (setup.body == nullptr) setup.body = &resolved_body(scopes, body);
  return exec_resolved(scopes, *setup.body, setup.body->first, setup.body->count);
}

Result<Unit, RuntimeError> Interpreter::bind_params(std::string_view unit, const std::vector<ir::DefParam>& params,
                                                    BodySetup& setup, Scopes& scopes, ParamArguments args) {
  // Slots and default expressions are rebuilt whenever their count differs from the parameter
  // count, so the first call with a fresh setup builds them and later calls reuse them.
  if (setup.param_slots.size() != params.size()) {
    setup.param_slots.clear();
    setup.param_defaults.clear();
    for (const ir::DefParam& param : params) {
      setup.param_slots.push_back(runtime::layout_slot(*setup.layout, param.name));
      setup.param_defaults.push_back(param.default_value
                                         ? runtime::resolve_expr(setup.defaults, *param.default_value, *setup.layout)
                                         : runtime::kNoSlot);
    }
  }
  // Each value moves straight from the arguments into its slot.
  auto* named = args.named != nullptr && !args.named->empty() ? args.named : nullptr;
  const size_t count = params.size();
  size_t next_positional = 0;
  // Each parameter takes, in order of preference, its named value, the next unused positional
  // value, or its default, and fails if none applies. Positional values are used up only by
  // parameters not given by name. Example: params `(a, b, c)` with `(1, 2, b: 5)` bind a=1, b=5,
  // c=2. Named values that match no parameter and leftover positional values are ignored.
  for (size_t i = 0; i < count; ++i) {
    const ir::DefParam& param = params[i];
    const uint32_t slot = setup.param_slots[i];
    Value* by_name = nullptr;
    if (named != nullptr) {
      auto found = named->find(param.name);
      if (found != named->end()) by_name = &found->second;
    }
    if (by_name != nullptr) {
      scopes.bind_param(slot, std::move(*by_name));
    } else if (next_positional < args.count) {
      scopes.bind_param(slot, std::move(args.positional[next_positional++]));
    } else if (setup.param_defaults[i] != runtime::kNoSlot) {
      // The default is evaluated in the callee's scopes, where the parameters before this one are
      // already bound.
      runtime::EvalContext ctx = context();
      scopes.bind_param(slot, TRY(runtime::eval_resolved(ctx, setup.defaults, setup.param_defaults[i], scopes)));
    } else {
      return err(type_error(std::string("`").append(unit) + "` needs an argument `" + param.name + "`"));
    }
  }
  // The argument list, when the arguments carry one, is handed back after its values have been
  // moved out.
  if (args.list != nullptr) give_argument_list(std::move(*args.list));
  return Unit{};
}

}  // namespace dravelin::interp
