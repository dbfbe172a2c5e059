// The JSON-RPC envelope: the request record every message is read as, the id kept as it was received, and the
// lines the bridge writes (replies, its own requests to the SDK host, notifications).
//
// Every object the bridge writes is an ordered map, so its members come out in byte order of their keys: a
// reply is {"id", "jsonrpc", "result"} or {"error", "id", "jsonrpc"}, a request {"id", "jsonrpc", "method",
// "params"} and a notification {"jsonrpc", "method", "params"}.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/reader.h"
#include "json/value.h"
#include "runtime/value.h"
#include "serve/protocol/errors.h"

namespace dravelin::serve::protocol {

struct Request {
  std::string jsonrpc;            // the empty text when absent
  std::optional<json::Value> id;  // a present null is a null id; absent is a notification
  std::string method;             // the empty text when absent
  json::Value params;             // null when absent

  // An object (members in any order, unknown ones skipped, a repeated one keeping its last value) or the array
  // [jsonrpc, id, method, params]; anything else is "invalid type: <found>, expected struct Request".
  static Result<Request, std::string> read(const json::Value& value);
};

// The id as it is echoed: its JSON text exactly as the peer wrote it, so that numbers with fractions or beyond
// 64 bits and strings with escapes come back byte for byte.
struct MessageId {
  std::string text = "null";

  static MessageId null() { return MessageId{}; }
  // The id's text in `line`, the whole message: the last top-level "id" member of an object, or the second
  // element of an array; `parsed` (that id, read) is written compactly if the text cannot be found.
  static MessageId of(std::string_view line, const json::Value& parsed);
};

// Whether a value is acceptable as an id: a string, a number or null.
bool is_valid_id(const json::Value& id);

// What one message may hold, measured as values are (`json::ReadOptions::max_held`): a value at its bound and as
// much again beside it (more inputs, a program's source, the envelope). A line that holds more is refused while
// it is read, so that whatever the length of a line (up to the line bound), reading it costs a bounded multiple
// of this and not many times the line.
inline constexpr size_t kMaxMessageHeld = 2 * runtime::kMaxValueBytes;

// The detail of a refused message: "a message may hold at most 16777216 bytes".
std::string message_too_large_detail();

// The whole line as one JSON value (objects as ordered maps), held to kMaxMessageHeld: past it, the reader's
// "size limit exceeded".
Result<json::Value, json::ParseError> parse_message_line(std::string_view line);

// What can be told of a message without holding its values, for a line that could not be read whole: the
// method (empty when absent or no string), the id's text when the message has one that is a string, a number
// or null, whether it has an id at all, and whether it answers a request (no method; a result or an error).
struct MessageOutline {
  std::string method;
  std::optional<MessageId> id;
  bool has_id = false;
  bool is_response = false;
};
MessageOutline outline_message(std::string_view line);

std::string result_line(const MessageId& id, const json::Value& result);
std::string error_line(const MessageId& id, const ErrorObject& error);
std::string request_line(uint64_t id, std::string_view method, const json::Value& params);
std::string notification_line(std::string_view method, const json::Value& params);

}  // namespace dravelin::serve::protocol
