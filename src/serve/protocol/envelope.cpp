/*
 * Reads each incoming JSON-RPC line as a Request and writes the lines the bridge sends: replies,
 * its own requests and notifications. A line is parsed whole by parse_message_line under the
 * kMaxMessageHeld bound. When that fails, outline_message recovers the method, the id and the
 * response shape from the raw member text without holding any values. Ids are echoed as raw text:
 * MessageId::of rescans the line with raw_id for the id's exact bytes, and falls back to writing
 * the parsed value compactly.
 */
#include "serve/protocol/envelope.h"

#include <utility>

#include "json/members.h"
#include "json/reader.h"
#include "json/record_form.h"
#include "json/writer.h"

namespace dravelin::serve::protocol {
namespace form = json::record_form;

namespace {

// Any JSON value, a present null included (unlike an optional field, for which null is absent).
struct PresentValueCodec {
  template <class Out>
  static void write(Out& out, const std::optional<json::Value>& value) {
    // An absent id is written as null, so writing cannot tell the two apart.
    if (value) out.value(*value);
    else out.null();
  }
  // Whatever value is present is wrapped, null included, so only a missing member leaves the id
  // empty and marks a notification.
  static form::ReadResult<std::optional<json::Value>> read(const json::Value& value) {
    return std::optional<json::Value>(value);
  }
};

}  // namespace

constexpr auto describe(std::type_identity<Request>) {
  // The id alone goes through PresentValueCodec, so a null id stays present; the other three
  // fields take their defaults when missing.
  return form::read_as_map(form::fields_of<Request>("struct Request", form::defaulted("jsonrpc", &Request::jsonrpc),
                                                    form::omitted<PresentValueCodec>("id", &Request::id),
                                                    form::defaulted("method", &Request::method),
                                                    form::defaulted("params", &Request::params)));
}

Result<Request, std::string> Request::read(const json::Value& value) { return form::read_record<Request>(value); }

// Objects, arrays and booleans are refused, and a present null is accepted.
bool is_valid_id(const json::Value& id) { return id.is_string() || id.is_number() || id.is_null(); }

namespace {

// The text of the value at the reader's place, or none when it cannot be read.
std::optional<std::string_view> raw_value(json::Reader& reader) {
  // Peeking first lets the start offset fall on the value itself, so the slice spans only the
  // skipped value.
  reader.peek();
  const size_t start = reader.offset();
  if (!reader.skip_value().ok()) return std::nullopt;
  // The slice runs from the value's start to where skipping stopped, so `1.50` comes back as
  // "1.50" and not as a rewritten number.
  return reader.text().substr(start, reader.offset() - start);
}

// Only top-level members are examined, because raw_value skips each nested value whole, so an "id"
// inside params is never taken.
std::optional<std::string_view> raw_id(std::string_view line) {
  json::Reader reader(line);
  const int first = reader.peek();
  if (first == '{') {
    if (!reader.begin_object().ok()) return std::nullopt;
    std::optional<std::string_view> found;
    std::string key;
    for (;;) {
      auto more = reader.next_key(key);
      if (!more.ok()) return std::nullopt;
      if (!*more) break;
      if (!reader.colon().ok()) return std::nullopt;
      auto value = raw_value(reader);
      if (!value) return std::nullopt;
      if (key == "id") found = value;  // a repeated member keeps its last value
    }
    return found;
  }
  if (first == '[') {
    if (!reader.begin_array().ok()) return std::nullopt;
    for (size_t index = 0;; ++index) {
      auto more = reader.next_element();
      // An array shorter than two elements has no id: for ["2.0"], the second call to next_element
      // reports no more elements and the result is none.
      if (!more.ok() || !*more) return std::nullopt;
      auto value = raw_value(reader);
      if (!value) return std::nullopt;
      // Index 1 is the id's place in the array form [jsonrpc, id, method, params].
      if (index == 1) return value;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string message_too_large_detail() {
  return "a message may hold at most " + std::to_string(kMaxMessageHeld) + " bytes";
}

Result<json::Value, json::ParseError> parse_message_line(std::string_view line) {
  return json::parse(line, json::ReadOptions{.sort_objects = true, .max_held = kMaxMessageHeld});
}

MessageOutline outline_message(std::string_view line) {
  // The results come back in the order the keys were asked for: 0 id, 1 method, 2 result, 3 error.
  const auto found = json::raw_members(line, {"id", "method", "result", "error"});
  MessageOutline outline;
  if (const auto& method = found[1]) {
    // The method's raw text is parsed on its own so that escapes are decoded; a non-string method
    // leaves the method empty.
    auto text = json::parse(*method);
    if (text.ok() && text->is_string()) outline.method = std::move(text).value().as_string();
  }
  if (const auto& id = found[0]) {
    outline.has_id = true;
    // Filtering on the first character keeps strings, numbers and null while dropping arrays,
    // objects and booleans, which matches is_valid_id without parsing the id; has_id stays true
    // either way.
    const char first = id->front();
    if (first != '[' && first != '{' && first != 't' && first != 'f') outline.id = MessageId{std::string(*id)};
  }
  // A message that has a method is never a response, even if it also carries a result.
  outline.is_response = !found[1] && (found[2] || found[3]);
  return outline;
}

MessageId MessageId::of(std::string_view line, const json::Value& parsed) {
  if (auto text = raw_id(line)) return MessageId{std::string(*text)};
  return MessageId{json::to_compact(parsed)};
}

std::string result_line(const MessageId& id, const json::Value& result) {
  std::string out;
  json::Writer w(out);
  // Keys are written by hand in byte order, and the id is inserted raw.
  w.begin_object().key("id").raw(id.text).field_string("jsonrpc", "2.0").key("result").value(result).end_object();
  return out;
}

std::string error_line(const MessageId& id, const ErrorObject& error) {
  std::string out;
  json::Writer w(out);
  // The error reply's keys follow the same byte order: error, id, jsonrpc.
  w.begin_object().key("error").value(error.to_json_value()).key("id").raw(id.text).field_string("jsonrpc", "2.0");
  w.end_object();
  return out;
}

std::string request_line(uint64_t id, std::string_view method, const json::Value& params) {
  std::string out;
  json::Writer w(out);
  w.begin_object().field_u64("id", id).field_string("jsonrpc", "2.0").field_string("method", method);
  w.key("params").value(params).end_object();
  return out;
}

std::string notification_line(std::string_view method, const json::Value& params) {
  std::string out;
  json::Writer w(out);
  w.begin_object().field_string("jsonrpc", "2.0").field_string("method", method).key("params").value(params);
  w.end_object();
  return out;
}

}  // namespace dravelin::serve::protocol
