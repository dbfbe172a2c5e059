/*
 * Keeps the runs a bridge drives, keyed by run id, and carries out start, next, resume, abort and
 * inject on them. `start` checks each binding against the program's declared needs and makes a
 * host per binding that shares a `RunLink`; once the run exists, every link is filled with its id
 * and abort flag. Every operation looks the run up through `find`, which turns an ended id into
 * the ended error. After the run acts, `settle` moves a run that has ended from `live_` into
 * `ended_`.
 */
#include "serve/core/runs.h"

#include <optional>
#include <utility>

#include "record/capability.h"
#include "run/run.h"

namespace dravelin::serve::core {
namespace {

Err<Failure> invalid(std::string message) { return err(Failure{InvalidParams{std::move(message)}}); }

}  // namespace

// The two locks are taken one after the other, never together, so a host reading the id and one
// requesting an abort each wait on one lock only.
void RunLink::fill(std::string run_id, run::AbortFlag flag) {
  {
    std::lock_guard<std::mutex> held(id_lock_);
    run_id_ = std::move(run_id);
  }
  std::lock_guard<std::mutex> held(abort_lock_);
  abort_ = std::move(flag);
}

std::string RunLink::run_id() const {
  std::lock_guard<std::mutex> held(id_lock_);
  return run_id_;
}

// The flag is copied under its lock and the abort is requested after the lock is released; an
// empty flag, before `fill`, answers false.
bool RunLink::request_abort() const {
  run::AbortFlag flag;
  {
    std::lock_guard<std::mutex> held(abort_lock_);
    flag = abort_;
  }
  if (!flag) return false;
  run::request_abort(flag);
  return true;
}

std::set<std::string> handle_verbs(const ir::Need& need) {
  std::set<std::string> verbs;
  if (need.kind != record::NeedKind::Tool) return verbs;
  for (const ir::ToolSignature& signature : need.signatures) {
    if (signature.returns == ir::ToolReturnType::Handle) verbs.insert(signature.name);
  }
  return verbs;
}

void EndedRuns::add(const std::string& id, record::PauseKind kind) {
  const std::optional<uint64_t> n = run::made_run_sequence(id);
  if (!n) {
    other_.emplace(id, kind);
    return;
  }
  // The vector grows to n bytes so that index n - 1 exists: n = 5 on an empty vector resizes it to
  // 5, stores at index 4 and leaves 0, "not ended", at indexes 0 to 3.
  if (made_.size() < *n) made_.resize(*n);
  // Stored as kind + 1 so that 0 stays free to mean no run of that sequence has ended.
  made_[*n - 1] = static_cast<uint8_t>(static_cast<uint8_t>(kind) + 1);
}

std::optional<record::PauseKind> EndedRuns::find(const std::string& id) const {
  // An id that reads as one of this process's may still sit in the map: it was added before this process made
  // it (a recording of an earlier process with the same pid).
  if (const std::optional<uint64_t> n = run::made_run_sequence(id); n && *n <= made_.size() && made_[*n - 1] != 0) {
    return static_cast<record::PauseKind>(made_[*n - 1] - 1);
  }
  auto at = other_.find(id);
  if (at == other_.end()) return std::nullopt;
  return at->second;
}

Result<std::string, Failure> RunStore::start(const ProgramStore& programs, StartRequest request,
                                             const HostMaker& make_host, const SinkMaker& make_sink) {
  if (!request.paths.empty()) {
    return invalid("`paths` belongs to program.load; task.start uses the already linked program");
  }
  const ir::Ir* program = TRY(programs.find(request.program_id));

  record::CapabilityHosts hosts;
  std::vector<std::shared_ptr<RunLink>> links;
  // Any refusal returns before the run is made, so no host is handed to a run from a request that
  // fails.
  for (Binding& binding : request.bindings) {
    if (hosts.count(binding.name) != 0) return invalid("capability `" + binding.name + "` was bound more than once");
    const ir::Need* need = nullptr;
    for (const ir::Need& declared : program->needs) {
      if (declared.name == binding.name) {
        need = &declared;
        break;
      }
    }
    if (need == nullptr) return invalid("`" + binding.name + "` is not a declared capability");
    const std::string_view declared_kind = record::need_kind_name(need->kind);
    if (binding.kind != declared_kind) {
      return invalid("capability `" + binding.name + "` is `" + std::string(declared_kind) + "`, not `" +
                     binding.kind + "`");
    }
    auto link = std::make_shared<RunLink>();
    BindingSpec spec{binding.name, need->kind, std::nullopt, handle_verbs(*need), link};
    // A given manifest replaces the empty optional with its verbs; without one, `spec.manifest`
    // stays empty.
    if (binding.manifest) spec.manifest = std::move(binding.manifest->verbs);
    hosts.emplace(binding.name, make_host(std::move(spec)));
    links.push_back(std::move(link));
  }

  auto started = run::start_task_run(*program, std::move(request.task), std::move(request.options), std::move(hosts));
  if (!started.ok()) return err(Failure{std::move(started).error()});
  run::Run created = std::move(started).value();
  std::string id = created.id();
  // A replayed run takes its recording's id: a second replay of one recording must not take over the first
  // run's entry.
  if (live_.count(id) != 0 || ended_.find(id)) return invalid("a run with run_id `" + id + "` already exists");

  // Filled after the clash check and before anything executes, as `RunLink` promises its hosts.
  for (const auto& link : links) link->fill(id, created.abort_flag());
  if (service_factory_) created.set_service_factory(service_factory_);
  created.set_event_sink(make_sink(id));
  // Every line goes out as a notification as it is pushed; nothing else reads them.
  created.stop_queueing();
  live_.emplace(id, std::move(created));
  return id;
}

Result<run::Run*, Failure> RunStore::find(const std::string& id) {
  auto at = live_.find(id);
  if (at != live_.end()) return &at->second;
  if (const std::optional<record::PauseKind> kind = ended_.find(id)) {
    return err(Failure{runtime::ResumeError::ended(*kind)});
  }
  return invalid("unknown run_id `" + id + "`");
}

run::Run* RunStore::live_run(const std::string& id) {
  auto at = live_.find(id);
  return at == live_.end() ? nullptr : &at->second;
}

bool RunStore::has_ended(const std::string& id) const { return ended_.find(id).has_value(); }

void RunStore::settle(const std::string& id) {
  auto at = live_.find(id);
  if (at == live_.end()) return;
  const run::Run& live = at->second;
  // A run that has stopped without a recorded last pause, or has not ended, stays live.
  if (live.status() != run::RunStatus::Ended || !live.last_pause()) return;
  ended_.add(id, live.last_pause()->kind());
  // Dropping the run closes its recording and releases its hosts.
  live_.erase(at);
}

Result<record::Pause, Failure> RunStore::next(const std::string& id) {
  run::Run* run = TRY(find(id));
  auto outcome = run->next();
  // Settled even when execution failed, since a failing step may still have ended the run; `run`
  // is not used afterwards because `settle` may erase it.
  settle(id);
  if (!outcome.ok()) return err(Failure{std::move(outcome).error()});
  return std::move(outcome).value();
}

Result<Unit, Failure> RunStore::resume(const std::string& id, record::Resume payload) {
  run::Run* run = TRY(find(id));
  auto resumed = run->resume(std::move(payload));
  settle(id);
  if (!resumed.ok()) return err(Failure{std::move(resumed).error()});
  return Unit{};
}

Result<Unit, Failure> RunStore::abort(const std::string& id) {
  run::Run* run = TRY(find(id));
  auto aborted = run->abort();
  if (!aborted.ok()) {
    settle(id);
    return err(Failure{std::move(aborted).error()});
  }
  // The execution that carried the abort out ended in an error (the abort event could not be recorded, say):
  // the run did not stop as asked.
  std::optional<runtime::RuntimeError> failed;
  // The error is built from the last pause before `settle`, which may erase the run and with it
  // that pause.
  if (const auto& last = run->last_pause()) {
    if (const auto* error = std::get_if<record::Pause::Error>(&last->detail)) {
      failed = runtime::make_runtime_error(error->code, error->message, error->retryable, last->common.source);
    }
  }
  settle(id);
  if (failed) return err(Failure{std::move(*failed)});
  return Unit{};
}

Result<Unit, Failure> RunStore::inject(const std::string& id, const std::string& capability,
                                       const std::string& message) {
  run::Run* run = TRY(find(id));
  auto injected = run->inject(capability, message);
  settle(id);
  if (!injected.ok()) return err(Failure{std::move(injected).error()});
  return Unit{};
}

}  // namespace dravelin::serve::core
