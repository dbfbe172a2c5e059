// The descriptions of the events and their sub-records, shared by the event writers (event.cpp) and readers
// (event_read.cpp), which are compiled apart: each instantiates half of the forms. Private to the record library.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "json/record_form.h"
#include "record/codecs.h"
#include "record/event.h"

namespace dravelin::record {

namespace form = json::record_form;

// ---- sub-records ----

constexpr auto describe(std::type_identity<StepRecord>) {
  // Picked by its std::type_identity argument, as is every describe here, so a record type's
  // description is found by overload resolution on the type alone. Event::Step carries one of
  // these records, and event.cpp turns lists of them into runtime values through this form.
  return form::fields_of<StepRecord>("struct StepRecord", form::required("step", &StepRecord::step),
                                     form::required("action", &StepRecord::action),
                                     form::required("target", &StepRecord::target),
                                     form::required("args", &StepRecord::args),
                                     form::required("changed", &StepRecord::changed),
                                     form::required("outcome", &StepRecord::outcome));
}
constexpr auto describe(std::type_identity<BindingRecord>) {
  return form::fields_of<BindingRecord>("struct BindingRecord", form::required("name", &BindingRecord::name),
                                        form::required("kind", &BindingRecord::kind));
}

// The forms of an identity, written without a tag and told apart by their keys when read.
constexpr auto describe(std::type_identity<EffectIdentity::Request>) {
  // The only identity form keyed by request_id alone; the same key names the request in
  // Event::Request and Event::Answers.
  return form::fields_of<EffectIdentity::Request>("struct variant EffectIdentity::Request",
                                                  form::required("request_id", &EffectIdentity::Request::request_id));
}
constexpr auto describe(std::type_identity<EffectIdentity::Call>) {
  // The keys match the first three of Event::Call. The Observe and Generate forms below match
  // their events' first keys in the same way.
  return form::fields_of<EffectIdentity::Call>("struct variant EffectIdentity::Call",
                                               form::required("capability", &EffectIdentity::Call::capability),
                                               form::required("verb", &EffectIdentity::Call::verb),
                                               form::required("args", &EffectIdentity::Call::args));
}
constexpr auto describe(std::type_identity<EffectIdentity::Observe>) {
  return form::fields_of<EffectIdentity::Observe>("struct variant EffectIdentity::Observe",
                                                  form::required("capability", &EffectIdentity::Observe::capability),
                                                  form::required("handle", &EffectIdentity::Observe::handle));
}
constexpr auto describe(std::type_identity<EffectIdentity::Generate>) {
  // The key is "using", and the member is using_value because `using` is a C++ keyword;
  // Event::Generate maps it the same way. It is defaulted, unlike the identity's other keys.
  return form::fields_of<EffectIdentity::Generate>(
      "struct variant EffectIdentity::Generate", form::required("capability", &EffectIdentity::Generate::capability),
      form::required("instruction", &EffectIdentity::Generate::instruction),
      form::defaulted("using", &EffectIdentity::Generate::using_value));
}

// The codec given explicitly to Event::EffectError's identity field, in place of a describe
// overload, because the identity's forms carry no tag.
struct EffectIdentityCodec {
  template <class Out>
  static void write(Out& out, const EffectIdentity& identity) {
    // Writes the held alternative as its own record and adds no key saying which one it is, so a
    // reader must tell the forms apart by their keys.
    std::visit([&](const auto& data) { form::write_record(data, out); }, identity.data);
  }

  template <size_t I = 0>
  static std::optional<EffectIdentity> first_form(const json::Value& value) {
    // Past the last alternative: no form matched.
    if constexpr (I == std::variant_size_v<decltype(EffectIdentity::data)>) {
      return std::nullopt;
    } else {
      using Form = std::variant_alternative_t<I, decltype(EffectIdentity::data)>;
      auto read = form::read_record<Form>(value);
      if (read.ok()) return EffectIdentity{std::move(read).value()};
      return first_form<I + 1>(value);
    }
  }

  static form::ReadResult<EffectIdentity> read(const json::Value& value) {
    // The single message below stands for every alternative's failure, so it does not say which
    // key was wrong.
    if (std::optional<EffectIdentity> identity = first_form(value)) return std::move(*identity);
    return err(std::string("data did not match any variant of untagged enum EffectIdentity"));
  }
};

// ---- the sixteen kinds ----

constexpr auto describe(std::type_identity<Event::Start>) {
  using E = Event::Start;
  // Only Start carries bindings and ir_version. The companion check takes the agent capability
  // names from this kind before it redacts the lines that follow.
  return form::objects_only(form::fields_of<E>(
      "struct variant Event::Start", form::required("program", &E::program), form::required("task", &E::task),
      form::required("inputs", &E::inputs), form::required("bindings", &E::bindings),
      form::required("ir_version", &E::ir_version)));
}
constexpr auto describe(std::type_identity<Event::Request>) {
  using E = Event::Request;
  // state is the payload that has_redacted_payload checks for this kind; the Answers kind below
  // carries the same request_id key.
  return form::objects_only(form::fields_of<E>("struct variant Event::Request",
                                               form::required("request_id", &E::request_id),
                                               form::required("state", &E::state),
                                               form::required("questions", &E::questions)));
}
constexpr auto describe(std::type_identity<Event::Answers>) {
  using E = Event::Answers;
  // sampled is given with form::omitted, as Log's fields are. Every other key of the sixteen kinds
  // is required, apart from Generate's defaulted "using".
  return form::objects_only(form::fields_of<E>(
      "struct variant Event::Answers", form::required("request_id", &E::request_id),
      form::required("answers", &E::answers), form::required("usage", &E::usage),
      form::required("latency_ms", &E::latency_ms), form::omitted("sampled", &E::sampled)));
}
constexpr auto describe(std::type_identity<Event::Generate>) {
  using E = Event::Generate;
  return form::objects_only(form::fields_of<E>(
      "struct variant Event::Generate", form::required("capability", &E::capability),
      form::required("instruction", &E::instruction), form::defaulted("using", &E::using_value),
      form::required("output", &E::output), form::required("usage", &E::usage)));
}
constexpr auto describe(std::type_identity<Event::Call>) {
  using E = Event::Call;
  // result is the payload that has_redacted_payload checks for this kind.
  return form::objects_only(form::fields_of<E>(
      "struct variant Event::Call", form::required("capability", &E::capability), form::required("verb", &E::verb),
      form::required("args", &E::args), form::required("result", &E::result),
      form::required("latency_ms", &E::latency_ms)));
}
constexpr auto describe(std::type_identity<Event::Observe>) {
  using E = Event::Observe;
  // observation is the payload that has_redacted_payload checks for this kind.
  return form::objects_only(form::fields_of<E>("struct variant Event::Observe",
                                               form::required("capability", &E::capability),
                                               form::required("handle", &E::handle),
                                               form::required("observation", &E::observation)));
}
constexpr auto describe(std::type_identity<Event::EffectError>) {
  using E = Event::EffectError;
  // identity is the only key given an explicit codec, so it is read by trying each identity form
  // in turn; operation is written beside it as its own key.
  return form::objects_only(form::fields_of<E>(
      "struct variant Event::EffectError", form::required("operation", &E::operation),
      form::required<EffectIdentityCodec>("identity", &E::identity), form::required("code", &E::code),
      form::required("message", &E::message), form::required("retryable", &E::retryable),
      form::required("source", &E::source)));
}
constexpr auto describe(std::type_identity<Event::Draw>) {
  using E = Event::Draw;
  return form::objects_only(form::fields_of<E>("struct variant Event::Draw", form::required("kind", &E::kind),
                                               form::required("value", &E::value)));
}
constexpr auto describe(std::type_identity<Event::Warning>) {
  using E = Event::Warning;
  return form::objects_only(form::fields_of<E>("struct variant Event::Warning", form::required("code", &E::code),
                                               form::required("message", &E::message),
                                               form::required("source", &E::source)));
}
constexpr auto describe(std::type_identity<Event::Log>) {
  using E = Event::Log;
  // Same keys in the same order as kLogEntryForm in event.cpp. Here, though, message and each
  // field value are Recorded wrappers, and has_redacted_payload checks them for summaries.
  return form::objects_only(form::fields_of<E>(
      "struct variant Event::Log", form::required("level", &E::level), form::required("message", &E::message),
      form::omitted("fields", &E::fields), form::required("task", &E::task), form::required("source", &E::source)));
}
constexpr auto describe(std::type_identity<Event::Pause>) {
  using E = Event::Pause;
  return form::objects_only(form::fields_of<E>("struct variant Event::Pause", form::required("kind", &E::kind),
                                               form::required("payload", &E::payload)));
}
constexpr auto describe(std::type_identity<Event::Resume>) {
  using E = Event::Resume;
  return form::objects_only(
      form::fields_of<E>("struct variant Event::Resume", form::required("payload", &E::payload)));
}
constexpr auto describe(std::type_identity<Event::Abort>) {
  using E = Event::Abort;
  return form::objects_only(form::fields_of<E>("struct variant Event::Abort", form::required("reason", &E::reason)));
}
constexpr auto describe(std::type_identity<Event::Step>) {
  using E = Event::Step;
  // record is read and written through the StepRecord form above.
  return form::objects_only(form::fields_of<E>("struct variant Event::Step", form::required("record", &E::record)));
}
constexpr auto describe(std::type_identity<Event::MachineStep>) {
  using E = Event::MachineStep;
  return form::objects_only(form::fields_of<E>(
      "struct variant Event::MachineStep", form::required("machine", &E::machine),
      form::required("state", &E::state), form::required("enabled", &E::enabled),
      form::required("chosen", &E::chosen), form::required("probabilities", &E::probabilities),
      form::required("confidence", &E::confidence), form::required("to", &E::to)));
}
constexpr auto describe(std::type_identity<Event::End>) {
  using E = Event::End;
  return form::objects_only(form::fields_of<E>("struct variant Event::End", form::required("kind", &E::kind),
                                               form::required("outputs", &E::outputs),
                                               form::required("verified", &E::verified),
                                               form::required("usage", &E::usage)));
}

}  // namespace dravelin::record
