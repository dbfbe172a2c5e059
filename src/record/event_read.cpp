// Reading the sixteen kinds; apart from event.cpp so that the readers and the writers of the forms are
// instantiated in two objects.
#include "record/event.h"

#include <string>
#include <utility>
#include <variant>

#include "record/event_forms.h"

namespace dravelin::record {

namespace {

template <size_t I = 0>
Result<Event, std::string> read_kind(size_t kind, const json::Value& entries) {
  if constexpr (I == std::variant_size_v<Event::Data>) {
    return err(std::string("unreachable event kind"));
  } else {
    if (kind != I) return read_kind<I + 1>(kind, entries);
    using Kind = std::variant_alternative_t<I, Event::Data>;
    Kind data = TRY(form::read_record<Kind>(entries));
    return Event{Event::Data(std::in_place_index<I>, std::move(data))};
  }
}

}  // namespace

Result<Event, std::string> Event::read_entries(EventKind kind, const json::Value& entries) {
  return read_kind(static_cast<size_t>(kind), entries);
}

}  // namespace dravelin::record
