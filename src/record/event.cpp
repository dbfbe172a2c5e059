/*
 * Writes events as JSON through one template shared by the streaming writer and the value builder.
 * It also gives the record enumerations their texts and turns log entries and step records into
 * events and values, using the forms in event_forms.h.
 */
#include "record/event.h"

#include <utility>

#include "record/event_forms.h"
#include "runtime/value_json.h"

namespace dravelin::record {

namespace {

// Instantiated for json::Writer and json::ValueBuilder alike, so both outputs hold the same
// entries: the "event" tag first, then the fields of whichever kind the variant holds.
template <class Out>
void write_event_entries(const Event& event, Out& out) {
  out.field_tag("event", event_kind_name(event.kind()));
  std::visit([&](const auto& data) { form::write_fields(data, out); }, event.data);
}

// A log entry as a value: the log event's keys with plain texts and values.
constexpr auto kLogEntryForm = form::fields_of<LogEntry>(
    "struct LogEntry", form::required("level", &LogEntry::level), form::required("message", &LogEntry::message),
    form::omitted("fields", &LogEntry::fields), form::required("task", &LogEntry::task),
    form::required("source", &LogEntry::source));

}  // namespace

// The enumerator's value indexes the names table, so the table must follow the enumeration's
// order.
std::string_view effect_operation_name(EffectOperation operation) {
  return EffectOperationNames::names[static_cast<size_t>(operation)];
}

std::string_view effect_operation_display_name(EffectOperation operation) {
  // Indexed the same way, so these four texts must stay in EffectOperation's order.
  static constexpr std::string_view kDisplay[] = {"Request", "Call", "Observe", "Generate"};
  return kDisplay[static_cast<size_t>(operation)];
}

std::string_view draw_kind_name(DrawKind kind) { return DrawKindNames::names[static_cast<size_t>(kind)]; }

std::string_view step_outcome_name(StepOutcome outcome) {
  return StepOutcomeNames::names[static_cast<size_t>(outcome)];
}

std::string_view log_level_name(LogLevel level) { return syntax::enum_name(level); }

Event::Event() = default;
Event::Event(const Event&) = default;
Event::Event(Event&&) noexcept = default;
Event& Event::operator=(const Event&) = default;
Event& Event::operator=(Event&&) noexcept = default;
Event::~Event() = default;
bool operator==(const Event&, const Event&) = default;

void Event::write_entries(json::Writer& out) const { write_event_entries(*this, out); }
void Event::write_entries(json::ValueBuilder& out) const { write_event_entries(*this, out); }

Event log_entry_to_event(const LogEntry& entry) {
  Event::Log log;
  log.level = entry.level;
  // The log event holds its message and field values in Recorded wrappers, and each one is stored
  // full here.
  log.message = Recorded<std::string>::full(entry.message);
  for (const auto& [name, value] : entry.fields) log.fields.emplace(name, Recorded<runtime::Value>::full(value));
  log.task = entry.task;
  log.source = entry.source;
  return Event{std::move(log)};
}

// LogEntry has no describe overload, so its form is passed in; its keys match those of
// Event::Log's form.
json::Value log_entry_to_json_value(const LogEntry& entry) {
  json::ValueBuilder builder;
  form::write_record_with(kLogEntryForm, entry, builder);
  return builder.take();
}

// Each record goes through its JSON value and then through from_plain_json, and the result keeps
// the records' order.
std::vector<runtime::Value> step_records_to_values(const std::vector<StepRecord>& records) {
  std::vector<runtime::Value> out;
  out.reserve(records.size());
  for (const StepRecord& record : records) out.push_back(runtime::from_plain_json(form::to_value(record)));
  return out;
}

}  // namespace dravelin::record
