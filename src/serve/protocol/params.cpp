/*
 * Defines how the bridge's method parameters are laid out in JSON and reads them through the
 * shared record-form reader. Each describe overload names its record, lists each field as
 * required, defaulted or omitted, and wraps the result as a map description; each read method
 * passes the value to read_record for its record type. Two codecs handle fields that are not
 * plain: one keeps an object as raw JSON members, and the other decodes tagged runtime values and
 * bounds each one. RunResumeParams and RunInjectParams add checks after the generic read, so
 * values that would exceed runtime bounds are refused before a run sees them.
 */
#include "serve/protocol/params.h"

#include "json/reader.h"
#include "json/record_form.h"
#include "runtime/value_bounds.h"
#include "runtime/value_json.h"

namespace dravelin::serve::protocol {
namespace form = json::record_form;

namespace {

// A value that a run may hold, or the size or nesting message. A copy shares the value's payload.
Result<Unit, std::string> within_value_bounds(const runtime::Value& value) {
  // The runtime error is reduced to its message, so callers see the same text as any other params
  // failure.
  auto bounded = runtime::within_bounds(value);
  if (!bounded.ok()) return err(std::move(bounded).error().message);
  return Unit{};
}

// An object whose members stay JSON values; "a map".
struct ObjectCodec {
  template <class Out>
  static void write(Out& out, const json::Object& object) {
    // The whole object is written back as one JSON value, with its members unchanged.
    out.value(json::Value(object));
  }
  static form::ReadResult<json::Object> read(const json::Value& value) {
    // A non-object yields the invalid-type message, with "a map" as what was expected.
    const json::Object* object = value.if_object();
    if (object == nullptr) return err(json::invalid_type_message(value, "a map"));
    return *object;
  }
};

// An object of runtime values in their tagged JSON form; "a map", then the value reader's text.
struct TaggedValuesCodec {
  template <class Out>
  static void write(Out& out, const runtime::Record& values) {
    out.value(runtime::tagged_members_to_json(values));
  }
  static form::ReadResult<runtime::Record> read(const json::Value& value) {
    const json::Object* object = value.if_object();
    if (object == nullptr) return err(json::invalid_type_message(value, "a map"));
    // A member that does not decode fails the whole field with the tagged reader's own message,
    // before any bound is checked.
    runtime::Record values = TRY(runtime::tagged_members_from_json(*object));
    // Bounded as a capability's reply is: the value reader bounds lists and records only.
    for (const auto& entry : values) TRY(within_value_bounds(entry.second));
    return values;
  }
};

// The record and field types are deduced here, so each describe below can wrap its fields in a
// single call.
template <class R, class... F>
constexpr auto as_map(form::Description<R, F...> d) {
  return form::read_as_map(d);
}

}  // namespace

constexpr auto describe(std::type_identity<ProgramLoadParams>) {
  using P = ProgramLoadParams;
  // Source and path may each be missing, while a missing paths member takes its default.
  return as_map(form::fields_of<P>("struct ProgramLoadParams", form::omitted("source", &P::source),
                                   form::omitted("path", &P::path), form::defaulted("paths", &P::paths)));
}

constexpr auto describe(std::type_identity<JudgmentRunParams>) {
  using P = JudgmentRunParams;
  // The state must be an object, and ObjectCodec keeps its members as JSON without converting them
  // to runtime values.
  return as_map(form::fields_of<P>("struct JudgmentRunParams", form::required("program_id", &P::program_id),
                                   form::required("name", &P::name),
                                   form::required<ObjectCodec>("state", &P::state),
                                   form::omitted("model", &P::model), form::omitted("profiles", &P::profiles)));
}

constexpr auto describe(std::type_identity<BindingParam>) {
  using P = BindingParam;
  return as_map(form::fields_of<P>("struct BindingParam", form::required("name", &P::name),
                                   form::required("kind", &P::kind), form::omitted("manifest", &P::manifest)));
}

constexpr auto describe(std::type_identity<TaskStartParams>) {
  using P = TaskStartParams;
  // Inputs go through TaggedValuesCodec, so each input is decoded and bounds-checked while the
  // params are read; when inputs is missing it takes its default.
  return as_map(form::fields_of<P>(
      "struct TaskStartParams", form::required("program_id", &P::program_id), form::required("name", &P::name),
      form::defaulted<TaggedValuesCodec>("inputs", &P::inputs), form::defaulted("bindings", &P::bindings),
      form::omitted("record", &P::record), form::omitted("replay", &P::replay), form::omitted("redact", &P::redact),
      form::omitted("model", &P::model), form::omitted("sample", &P::sample),
      form::omitted("profiles", &P::profiles), form::defaulted("paths", &P::paths)));
}

constexpr auto describe(std::type_identity<RunParams>) {
  return as_map(form::fields_of<RunParams>("struct RunParams", form::required("run_id", &RunParams::run_id)));
}

constexpr auto describe(std::type_identity<RunResumeParams>) {
  using P = RunResumeParams;
  return as_map(form::fields_of<P>("struct RunResumeParams", form::required("run_id", &P::run_id),
                                   form::required("payload", &P::payload)));
}

constexpr auto describe(std::type_identity<RunInjectParams>) {
  using P = RunInjectParams;
  return as_map(form::fields_of<P>("struct RunInjectParams", form::required("run_id", &P::run_id),
                                   form::required("capability", &P::capability),
                                   form::required("message", &P::message)));
}

Result<ProgramLoadParams, std::string> ProgramLoadParams::read(const json::Value& value) {
  return form::read_record<ProgramLoadParams>(value);
}
Result<JudgmentRunParams, std::string> JudgmentRunParams::read(const json::Value& value) {
  return form::read_record<JudgmentRunParams>(value);
}
Result<BindingParam, std::string> BindingParam::read(const json::Value& value) {
  return form::read_record<BindingParam>(value);
}
Result<TaskStartParams, std::string> TaskStartParams::read(const json::Value& value) {
  return form::read_record<TaskStartParams>(value);
}
Result<RunParams, std::string> RunParams::read(const json::Value& value) { return form::read_record<RunParams>(value); }
Result<RunResumeParams, std::string> RunResumeParams::read(const json::Value& value) {
  // The generic read runs first; a malformed record fails here, before any bound is checked.
  RunResumeParams params = TRY(form::read_record<RunResumeParams>(value));
  // An answer becomes the value the asking call returns.
  if (const auto* answer = std::get_if<record::Resume::Answer>(&params.payload.data)) {
    // The answer is wrapped exactly as the asking call will receive it, as a pause result, so the
    // check measures the value the run will hold. Other payload kinds are not checked here.
    TRY(within_value_bounds(runtime::Value::pause_result(runtime::PauseResult{answer->answer, answer->text})));
  }
  return params;
}
Result<RunInjectParams, std::string> RunInjectParams::read(const json::Value& value) {
  RunInjectParams params = TRY(form::read_record<RunInjectParams>(value));
  // The message is sent as a text value.
  if (!runtime::text_fits(params.message.size())) return err(runtime::size_error().message);
  return params;
}

}  // namespace dravelin::serve::protocol
