// The frames a test writes to `dravelin lsp` and the messages it reads back, for the tests that run the binary.
#pragma once

#include <string>
#include <vector>

#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"
#include "lsp/transport/framing.h"

namespace dravelin::lsp::sessions {

// `id` and `params` as JSON texts.
inline std::string request(const std::string& id, const std::string& method, const std::string& params = "null") {
  return transport::encode_frame(R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":")" + method +
                                 R"(","params":)" + params + "}");
}

inline std::string notification(const std::string& method, const std::string& params = "null") {
  return transport::encode_frame(R"({"jsonrpc":"2.0","method":")" + method + R"(","params":)" + params + "}");
}

inline std::string handshake() {
  return request("1", "initialize", R"({"processId":null,"rootUri":null,"capabilities":{}})") +
         notification("initialized", "{}");
}

inline std::string goodbye(int id) { return request(std::to_string(id), "shutdown") + notification("exit"); }

inline std::string did_open(const std::string& uri, const std::string& text) {
  return notification("textDocument/didOpen", R"({"textDocument":{"uri":)" + json::escape_string(uri) +
                                                  R"(,"languageId":"dravelin","version":1,"text":)" +
                                                  json::escape_string(text) + "}}");
}

// A request about a position of a document.
inline std::string about(const std::string& id, const std::string& method, const std::string& uri, int line,
                         int character) {
  return request(id, method,
                 R"({"textDocument":{"uri":)" + json::escape_string(uri) + R"(},"position":{"line":)" +
                     std::to_string(line) + R"(,"character":)" + std::to_string(character) + "}}");
}

// The messages of the frames the server wrote, as far as they are whole.
inline std::vector<json::Value> messages_in(const std::string& out) {
  transport::FrameParser parser;
  parser.feed(out);
  std::vector<json::Value> messages;
  for (;;) {
    auto body = parser.next();
    if (!body.ok() || !body->has_value()) break;
    auto message = json::parse(**body);
    if (message.ok()) messages.push_back(std::move(message).value());
  }
  return messages;
}

// The answers to the request `id` (a JSON text) among `messages`: each a `result` or an `error`, compact.
inline std::vector<std::string> answers_to(const std::vector<json::Value>& messages, const std::string& id) {
  std::vector<std::string> answers;
  for (const json::Value& message : messages) {
    const json::Value* found = message.find("id");
    if (found == nullptr || message.find("method") != nullptr || json::to_compact(*found) != id) continue;
    if (const json::Value* error = message.find("error")) answers.push_back("error " + json::to_compact(*error));
    if (const json::Value* result = message.find("result")) answers.push_back("result " + json::to_compact(*result));
  }
  return answers;
}

}  // namespace dravelin::lsp::sessions
