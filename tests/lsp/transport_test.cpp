#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "json/writer.h"
#include "lsp/transport/connection.h"
#include "lsp/transport/frame_output.h"
#include "lsp/transport/framing.h"
#include "lsp/transport/message.h"

namespace dravelin::lsp::transport {
namespace {

// Feeds the bytes one at a time and collects every body, or the first error.
std::vector<std::string> bodies(const std::string& bytes, std::string* error = nullptr, size_t max_body = kMaxBodyBytes) {
  FrameParser parser(max_body);
  std::vector<std::string> out;
  for (char c : bytes) {
    parser.feed(std::string_view(&c, 1));
    for (;;) {
      auto body = parser.next();
      if (!body.ok()) {
        if (error) *error = body.error();
        return out;
      }
      if (!body->has_value()) break;
      out.emplace_back(**body);
    }
  }
  return out;
}

TEST(Framing, ReadsFramesWhateverTheChunking) {
  std::string bytes = encode_frame("{\"a\":1}") + "content-length:  2\r\nContent-Type: x\r\n\r\n{}" + encode_frame("");
  EXPECT_EQ(bodies(bytes), (std::vector<std::string>{"{\"a\":1}", "{}", ""}));
  FrameParser whole;
  whole.feed(bytes);
  int count = 0;
  while (whole.next()->has_value()) ++count;
  EXPECT_EQ(count, 3);
  EXPECT_FALSE(whole.holds_partial_frame());
}

TEST(Framing, KnowsWhenAFrameIsCutShort) {
  FrameParser parser;
  parser.feed("Content-Length: 10\r\n\r\n");
  EXPECT_FALSE(parser.next()->has_value());
  EXPECT_TRUE(parser.holds_partial_frame());
}

struct BadFrame {
  const char* name;
  std::string bytes;
  std::string error;
};
// Cases show their names in test listings, not their bytes.
void PrintTo(const BadFrame& c, std::ostream* os) { *os << c.name; }

class FramingErrors : public testing::TestWithParam<BadFrame> {};

TEST_P(FramingErrors, AreReported) {
  std::string error;
  bodies(GetParam().bytes, &error, 1000);
  EXPECT_EQ(error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FramingErrors,
    testing::Values(
        BadFrame{"NoLength", "Content-Type: x\r\n\r\n{}", "message header without Content-Length"},
        BadFrame{"NotANumber", "Content-Length: 1x\r\n\r\n", "invalid Content-Length `1x`"},
        BadFrame{"Negative", "Content-Length: -1\r\n\r\n", "invalid Content-Length `-1`"},
        BadFrame{"OverTheLimit", "Content-Length: 1001\r\n\r\n", "Content-Length 1001 exceeds the limit of 1000 bytes"},
        BadFrame{"HugeIsRefusedBeforeAnyAllocation", "Content-Length: 99999999999999999999\r\n\r\n",
                 "invalid Content-Length `99999999999999999999`"},
        BadFrame{"LineWithoutColon", "garbage\r\n\r\n", "malformed message header line `garbage`"},
        BadFrame{"Conflicting", "Content-Length: 1\r\nContent-Length: 2\r\n\r\n", "conflicting Content-Length headers"},
        BadFrame{"EndlessHeader", std::string(kMaxHeaderBytes + 2, 'x'), "message header longer than 16384 bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

// A frame that memory could not hold is given up: the part of its body held so far comes back, the rest of the
// body is skipped as it arrives, however it is cut, and the frame after it reads whole.
TEST(Framing, ADroppedFrameIsSkippedToItsEnd) {
  const std::string body = R"({"jsonrpc":"2.0","id":9,"method":"m","params":[1,2,3]})";
  const std::string next = encode_frame("{}");
  for (size_t held : {size_t{0}, size_t{10}, body.size() - 1}) {
    for (size_t cut : {size_t{0}, size_t{5}, body.size() - held}) {
      SCOPED_TRACE("held " + std::to_string(held) + ", cut " + std::to_string(cut));
      FrameParser parser;
      parser.feed("Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, held));
      ASSERT_FALSE(parser.next()->has_value());
      // The rest of the body and the next frame, in two reads; the first is the one that could not be taken.
      const std::string rest = body.substr(held) + next;
      const std::optional<std::string_view> dropped = parser.drop_frame(std::string_view(rest).substr(0, cut));
      ASSERT_TRUE(dropped.has_value());
      EXPECT_EQ(*dropped, body.substr(0, held));
      // Until the body has been skipped to its end, the input ending would cut a message.
      EXPECT_EQ(parser.holds_partial_frame(), cut != body.size() - held);
      parser.feed(std::string_view(rest).substr(cut));
      auto read = parser.next();
      ASSERT_TRUE(read.ok() && read->has_value());
      EXPECT_EQ(**read, "{}");
      EXPECT_FALSE(parser.holds_partial_frame());
    }
  }
  FrameParser before_any_header;
  before_any_header.feed("Content-Len");
  EXPECT_FALSE(before_any_header.drop_frame("gth: 2\r\n\r\n{}").has_value());
}

TEST(Messages, ClassifiesRequestsNotificationsAndResponses) {
  auto request = parse_message(R"({"jsonrpc":"2.0","id":"x1","method":"m","params":{"a":1}})");
  ASSERT_TRUE(request.ok());
  EXPECT_EQ(std::get<Request>(*request).id, json::Value("x1"));
  auto note = parse_message(R"({"jsonrpc":"2.0","method":"n"})");
  ASSERT_TRUE(note.ok());
  EXPECT_TRUE(std::get<Notification>(*note).params.is_null());
  auto response = parse_message(R"({"jsonrpc":"2.0","id":3,"result":null})");
  ASSERT_TRUE(response.ok());
  EXPECT_TRUE(std::holds_alternative<Response>(*response));
}

struct BadMessage {
  const char* name;
  std::string body;
  int64_t code;
  json::Value id;
};
void PrintTo(const BadMessage& c, std::ostream* os) { *os << c.name; }

class MalformedMessages : public testing::TestWithParam<BadMessage> {};

TEST_P(MalformedMessages, AreRefusedWithTheirCodeAndId) {
  auto message = parse_message(GetParam().body);
  ASSERT_FALSE(message.ok());
  EXPECT_EQ(message.error().code, GetParam().code);
  EXPECT_EQ(message.error().id, GetParam().id);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedMessages,
    testing::Values(BadMessage{"NotJson", "{", error_code::kParseError, nullptr},
                    BadMessage{"NotAnObject", "[1]", error_code::kInvalidRequest, nullptr},
                    BadMessage{"FractionalId", R"({"id":1.5,"method":"m"})", error_code::kInvalidRequest, nullptr},
                    BadMessage{"MethodNotText", R"({"id":4,"method":7})", error_code::kInvalidRequest, 4},
                    BadMessage{"NeitherMethodNorId", R"({"params":{}})", error_code::kInvalidRequest, nullptr},
                    BadMessage{"ResponseWithoutResult", R"({"id":5})", error_code::kInvalidRequest, 5}),
    [](const auto& info) { return std::string(info.param.name); });

// A message that ran out of memory is told by what its body shows of it, read no further than needed: a request
// is answered under its id, a notification or a response dropped; a body cut short still gives what came first.
TEST(Messages, AnUnheldMessageIsToldByItsIdAndMethod) {
  struct Case {
    const char* name;
    std::string body;
    std::string message;
    json::Value id;
    bool dropped;
  };
  const Case cases[] = {
      {"request", R"({"jsonrpc":"2.0","params":[[],[]],"id":4,"method":"textDocument/hover"})",
       "`textDocument/hover` ran out of memory", 4, false},
      {"request_cut_short", R"({"jsonrpc":"2.0","id":"a","method":"m","params":[[],[)", "`m` ran out of memory", "a",
       false},
      {"notification", R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":{}})",
       "`textDocument/didOpen` ran out of memory", nullptr, true},
      {"response", R"({"jsonrpc":"2.0","id":5,"result":[[],[]]})", "a message ran out of memory", 5, true},
      {"neither", R"({"jsonrpc":"2.0","params":[[],[)", "a message ran out of memory", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MalformedMessage refused = unheld_message(c.body);
    EXPECT_EQ(refused.code, error_code::kInternalError);
    EXPECT_EQ(refused.message, c.message);
    EXPECT_EQ(refused.id, c.id);
    EXPECT_EQ(refused.dropped, c.dropped);
  }
}

TEST(Messages, WritesJsonRpcFirstAndOmitsAbsentParams) {
  EXPECT_EQ(message_to_json(make_result(json::Value(7), json::Value())), R"({"jsonrpc":"2.0","id":7,"result":null})");
  EXPECT_EQ(message_to_json(make_error(json::Value("a"), -32601, "unhandled method `x`")),
            R"({"jsonrpc":"2.0","id":"a","error":{"code":-32601,"message":"unhandled method `x`"}})");
  EXPECT_EQ(message_to_json(Notification{"exit", json::Value()}), R"({"jsonrpc":"2.0","method":"exit"})");
}

// The writer's answer for a response it cannot put together is written from pieces without allocating: byte for
// byte the frame the JSON writer makes of the same error, whatever the id, and a write that fails is told.
TEST(FrameOutput, AnErrorFrameFromPiecesIsTheFrameOfTheSameError) {
  const json::Value ids[] = {
      json::Value(7),
      json::Value(int64_t{-9223372036854775807} - 1),
      json::Value(uint64_t{18446744073709551615u}),
      json::Value("plain"),
      json::Value(std::string("q\"b\\s\bf\fn\nr\rt\t\x01\x1f\x7f\0 \xc3\xa9") + std::string(2000, '"')),
      json::Value(""),
      json::Value(),
  };
  for (const json::Value& id : ids) {
    SCOPED_TRACE(json::to_compact(id).substr(0, 80));
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    // The frames are small enough for the pipe's buffer.
    ASSERT_EQ(write_error_frame(out[1], id, error_code::kInternalError, "the response ran out of memory"), 0);
    close(out[1]);
    std::string written;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) written.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    EXPECT_EQ(written, encode_frame(message_to_json(make_error(id, error_code::kInternalError,
                                                               "the response ran out of memory"))));
  }
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  EXPECT_EQ(write_error_frame(full, json::Value(1), error_code::kInternalError, "x"), ENOSPC);
  EXPECT_EQ(write_frame(full, "{}"), ENOSPC);
  close(full);
}

// An editor that has sent `initialize` keeps its end open and waits for the answer. When that answer cannot be
// written, the connection must end its input too, or the server and the editor would wait for each other forever.
TEST(Connection, AFailedWriteEndsTheInputThoughThePeerKeepsItOpen) {
  int input[2];
  ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  std::unique_ptr<Connection> connection = Connection::open(input[0], full).value();
  ASSERT_TRUE(connection->send(make_result(json::Value(1), json::Value())));

  std::future<std::optional<Message>> received = std::async(std::launch::async, [&] { return connection->receive(); });
  const bool ended = received.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  close(input[1]);  // lets a connection that still reads end, so that a failure does not hang the test
  EXPECT_TRUE(ended) << "the connection went on waiting for input";
  EXPECT_FALSE(received.get().has_value());
  EXPECT_FALSE(connection->send(make_result(json::Value(2), json::Value())));
  EXPECT_EQ(connection->join(), std::optional<std::string>("cannot write the output: No space left on device"));
  close(input[0]);
  close(full);
}

}  // namespace
}  // namespace dravelin::lsp::transport
