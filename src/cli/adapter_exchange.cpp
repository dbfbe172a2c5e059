/*
 * Builds the JSON request lines sent to adapter subprocesses and turns their reply lines into
 * runtime values, observations or errors. A host's `call` or `observe` builds a request, and
 * `exchange` writes it as one line, reads one reply line, parses it under a size bound and hands
 * it to `read_adapter_reply`. That function takes the member under the reply key, or the adapter's
 * own error. Each failure along this path comes back as an adapter error. `AdapterFleet` owns the
 * processes and ends them all together, while each host only closes its own process's input.
 */
#include <utility>

#include "cli/adapter_hosts.h"
#include "json/reader.h"
#include "json/writer.h"
#include "runtime/value_json.h"

namespace dravelin::cli {
namespace {

std::string quoted_name(std::string_view name) { return std::string("`").append(name) + "`"; }

}  // namespace

RuntimeError adapter_error(std::string message, bool retryable) {
  return runtime::make_runtime_error(runtime::RuntimeErrorCode::AdapterError, std::move(message), retryable);
}

json::Value adapter_call_request(std::string_view capability, std::string_view verb,
                                 const runtime::CallArguments& args) {
  // Members are set in byte order of their keys (args, capability, operation, verb), which is the
  // order the header promises for request lines.
  json::Object request;
  request.set("args", record::call_arguments_to_json(args));
  request.set("capability", capability);
  request.set("operation", "call");
  request.set("verb", verb);
  return json::Value(std::move(request));
}

json::Value adapter_observe_request(std::string_view capability, const runtime::Handle& handle) {
  // The handle's fields first, so that its own `capability` and `id` are what the object holds.
  json::Object object;
  for (const auto& [key, value] : handle.fields) object.set(key, value);
  object.set("capability", handle.capability);
  object.set("id", handle.id);
  json::Object request;
  request.set("capability", capability);
  request.set("handle", json::Value(std::move(object)));
  request.set("operation", "observe");
  return json::Value(std::move(request));
}

Result<json::Value, RuntimeError> read_adapter_reply(const json::Value& reply, std::string_view capability,
                                                     std::string_view reply_key) {
  // An `error` member wins even when the reply key is also there. A missing or non-string message
  // becomes "adapter error", and `retryable` holds only for a boolean true.
  if (const json::Value* error = reply.find("error")) {
    const json::Value* message = error->find("message");
    const json::Value* retryable = error->find("retryable");
    return err(adapter_error(message != nullptr && message->is_string() ? message->as_string() : "adapter error",
                             retryable != nullptr && retryable->is_bool() && retryable->as_bool()));
  }
  if (const json::Value* answer = reply.find(reply_key)) return *answer;
  // For example, capability fs and key result give "adapter `fs` reply lacks `result`".
  return err(adapter_error("adapter " + quoted_name(capability) + " reply lacks " + quoted_name(reply_key)));
}

Result<runtime::Value, RuntimeError> read_call_answer(NeedKind kind, std::string_view verb, const json::Value& answer) {
  // Only `spawn` on an agent answers with a handle map. Every other verb, including `spawn` on
  // other kinds, is read in the tagged value form.
  if (kind == NeedKind::Agent && verb == "spawn") {
    Result<runtime::Handle, std::string> handle = runtime::handle_from_json_map(answer);
    if (!handle) return err(adapter_error(std::move(handle).error()));
    return runtime::Value::handle(std::move(handle).value());
  }
  Result<runtime::Value, std::string> value = runtime::from_tagged_json(answer);
  if (!value) return err(adapter_error(std::move(value).error()));
  return std::move(value).value();
}

// ---- the fleet and the host ----

AdapterFleet::~AdapterFleet() {
  // The pointers let `end_adapter_processes` close every input first and then wait for all the
  // processes under one grace period, instead of one period each.
  std::vector<AdapterProcess*> all;
  all.reserve(processes_.size());
  for (const auto& process : processes_) all.push_back(process.get());
  end_adapter_processes(all, kAdapterGrace);
}

AdapterProcess& AdapterFleet::add(std::unique_ptr<AdapterProcess> process) {
  processes_.push_back(std::move(process));
  // The returned reference stays valid as `processes_` grows, because the vector moves only the
  // owning pointers. Hosts keep it as `process_`.
  return *processes_.back();
}

ProcessAdapterHost::ProcessAdapterHost(std::string name, NeedKind kind, std::shared_ptr<AdapterFleet> fleet,
                                       AdapterProcess& process)
    : name_(std::move(name)), kind_(kind), fleet_(std::move(fleet)), process_(&process) {}

// The adapter sees the end of its input now; it is ended with the rest of its fleet.
ProcessAdapterHost::~ProcessAdapterHost() { process_->close_input(); }

Result<json::Value, RuntimeError> ProcessAdapterHost::exchange(const json::Value& request, std::string_view reply_key) {
  std::string line = json::to_compact(request);
  // The newline ends the request for the adapter, which reads one line per request.
  line += '\n';
  if (Result<Unit, std::string> written = process_->write_all(line); !written) {
    return err(adapter_error("could not write adapter " + quoted_name(name_) + ": " + written.error()));
  }
  Result<std::optional<std::string>, std::string> read = process_->read_line();
  if (!read) return err(adapter_error("could not read adapter " + quoted_name(name_) + ": " + read.error()));
  // An empty optional means the output stream ended with nothing pending. The exit state is then
  // waited for at most `kExitPatience`.
  if (!read.value()) {
    // The stream can end a moment before `sh` does.
    return err(adapter_error("adapter " + quoted_name(name_) +
                             " exited unexpectedly: " + describe_child_state(process_->state(kExitPatience))));
  }
  Result<json::Value, json::ParseError> reply =
      json::parse(*read.value(), json::ReadOptions{.sort_objects = true, .max_held = kMaxAdapterReplyHeld});
  // A reply holding more than `kMaxAdapterReplyHeld` gets the same message as an oversized runtime
  // value, not a parse error.
  if (!reply && reply.error().code == json::ErrorCode::SizeLimitExceeded) {
    return err(adapter_error(runtime::size_error().message));
  }
  if (!reply) {
    return err(adapter_error("adapter " + quoted_name(name_) + " returned malformed JSON: " + reply.error().text()));
  }
  return read_adapter_reply(reply.value(), name_, reply_key);
}

Result<runtime::Value, RuntimeError> ProcessAdapterHost::call(std::string_view verb, runtime::CallArguments args) {
  // TRY returns the exchange's adapter error unchanged, so the answer is read only from a
  // well-formed reply.
  const json::Value answer = TRY(exchange(adapter_call_request(name_, verb, args), "result"));
  return read_call_answer(kind_, verb, answer);
}

Result<record::Observation, RuntimeError> ProcessAdapterHost::observe(const runtime::Handle& handle) {
  const json::Value answer = TRY(exchange(adapter_observe_request(name_, handle), "observation"));
  Result<record::Observation, std::string> observation = record::Observation::read_json(answer);
  if (!observation) return err(adapter_error(std::move(observation).error()));
  return std::move(observation).value();
}

}  // namespace dravelin::cli
