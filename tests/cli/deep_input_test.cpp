// The deepest input each reader accepts, and one level more, through the binary on a quarter of the stack a thread
// usually gets: programs nested to the parser's limit in every way a program nests, compiled, loaded by the SDK
// bridge and opened in the language server with the requests an editor makes; recordings whose lines nest to the
// recording reader's limit, replayed; and a workspace whose folders nest as deeply as paths reach. The deepest
// input must fit with room to spare, and the next level must be its reader's clear error, never a signal.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli/deepest_programs.h"
#include "cli/stack_bounded.h"
#include "json/reader.h"
#include "json/writer.h"
#include "record/recorded_event.h"
#include "support/files.h"
#include "support/texts.h"
#include "support/zem_server.h"

namespace dravelin::cli {
namespace {

namespace fs = std::filesystem;
using testing::Build;
using testing::nestings;
using testing::Nesting;
using testing::repeat;
using testing::ScratchDir;
using testing::StackBoundedChild;
using test_texts::json_depth;

// A quarter of the 8 MiB that a main thread, and a thread started without a size, usually get: the deepest
// input must fit with room to spare in either build.
constexpr rlim_t kStack = rlim_t{2} << 20;

constexpr std::string_view kTooDeep = "this nests too deeply; the limit is 100 levels of nesting";

std::string program(const std::vector<std::string>& units) {
  std::string text = "program deep\n\n";
  for (const std::string& unit : units) text += unit + "\n";
  return text + "def f(a):\n  return a\n";
}

// The program holding one nesting `levels` deep.
std::string program_of(const Nesting& nesting, int levels) { return program({nesting.unit(levels)}); }

// A child that ended by itself, without AddressSanitizer's report.
void expect_clean_end(const StackBoundedChild& child, int status) {
  EXPECT_EQ(child.term_signal, 0) << child.err.substr(0, 2000);
  EXPECT_EQ(child.status, status) << child.err.substr(0, 2000);
  EXPECT_EQ(child.err.find("AddressSanitizer"), std::string::npos) << child.err.substr(0, 2000);
}

class DeepInput : public ::testing::TestWithParam<Build> {
 protected:
  void SetUp() override {
    binary_ = testing::binary_of(GetParam());
    if (binary_.empty()) GTEST_SKIP() << "no optimized dravelin configured (DRAVELIN_PLAIN_BINARY)";
  }

  // Runs the binary with `args` and `input` on stdin to its end.
  StackBoundedChild& run(const std::vector<std::string>& args, const std::string& input = "",
                         rlim_t stack = kStack) {
    children_.push_back(std::make_unique<StackBoundedChild>(binary_, args, stack));
    StackBoundedChild& child = *children_.back();
    EXPECT_TRUE(child.send(input));
    child.finish();
    return child;
  }

  std::string binary_;
  ScratchDir dir_;
  std::vector<std::unique_ptr<StackBoundedChild>> children_;
};

// ---------------------------------------------------------------------------------------------------------------
// The compiler, from the command line and from the SDK bridge.

TEST_P(DeepInput, EveryNestingAtTheParsersLimitCompilesAndOneLevelMoreIsItsDiagnostic) {
  std::vector<std::string> units;
  for (const Nesting& nesting : nestings()) units.push_back(nesting.unit(nesting.deepest));
  const StackBoundedChild& compiled = run({"compile", dir_.write("deepest.zem", program(units))});
  expect_clean_end(compiled, 0);
  EXPECT_EQ(compiled.out.rfind("{\n  \"ir_version\": \"0.1\",", 0), 0u) << compiled.out.substr(0, 200);
  EXPECT_TRUE(compiled.err.empty()) << compiled.err.substr(0, 2000);

  // One level more, as the command line reports it (the bridge and the language server below meet every form).
  const Nesting& interpolations = nestings()[7];
  ASSERT_STREQ(interpolations.name, "interpolations");
  const std::string past = dir_.write("past.zem", program_of(interpolations, interpolations.deepest + 1));
  const StackBoundedChild& refused = run({"check", past});
  expect_clean_end(refused, 1);
  EXPECT_NE(refused.err.find(past + ":4:204: syntax: " + std::string(kTooDeep) + "\n"), std::string::npos)
      << refused.err;
}

TEST_P(DeepInput, TheBridgeLoadsEveryNestingAtItsLimitAndRefusesOneLevelMore) {
  std::string requests;
  int id = 0;
  for (const Nesting& nesting : nestings()) {
    for (int levels : {nesting.deepest, nesting.deepest + 1}) {
      requests += "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(++id) +
                  ",\"method\":\"program.load\",\"params\":{\"source\":" +
                  json::escape_string(program_of(nesting, levels)) + "}}\n";
    }
  }
  const StackBoundedChild& bridge = run({"serve"}, requests);
  expect_clean_end(bridge, 0);

  std::vector<json::Value> replies;
  for (size_t start = 0; start < bridge.out.size();) {
    const size_t end = bridge.out.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    // A program's interface nests as deeply as its inputs' shapes: three levels for each record.
    auto reply = json::parse(std::string_view(bridge.out).substr(start, end - start),
                             json::ReadOptions{.recursion_limit = 1000});
    ASSERT_TRUE(reply.ok()) << reply.error().text();
    replies.push_back(std::move(reply).value());
    start = end + 1;
  }
  ASSERT_EQ(replies.size(), 2 * nestings().size());
  for (size_t i = 0; i < nestings().size(); ++i) {
    SCOPED_TRACE(nestings()[i].name);
    const json::Value& deepest = replies[2 * i];
    ASSERT_NE(deepest.find("result"), nullptr) << json::to_compact(deepest);
    EXPECT_NE(deepest.find("result")->find("program_id"), nullptr);
    const json::Value* refused = replies[2 * i + 1].find("error");
    ASSERT_NE(refused, nullptr) << json::to_compact(replies[2 * i + 1]);
    EXPECT_EQ(json::to_compact(*refused->find("code")), "-32020");
    EXPECT_EQ(refused->find("message")->as_string(), kTooDeep);
  }
}

// ---------------------------------------------------------------------------------------------------------------
// The language server: every nesting at its limit and one level more, analysed and asked what an editor asks.

std::string frame(const std::string& body) { return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body; }

std::string request(int id, std::string_view method, const std::string& params) {
  return frame("{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) + ",\"method\":\"" + std::string(method) +
               "\",\"params\":" + params + "}");
}

std::string notification(std::string_view method, const std::string& params) {
  return frame("{\"jsonrpc\":\"2.0\",\"method\":\"" + std::string(method) + "\",\"params\":" + params + "}");
}

// The bodies of the messages in `out`, parsed.
std::vector<json::Value> messages_in(const std::string& out) {
  std::vector<json::Value> messages;
  size_t at = 0;
  while (true) {
    const size_t header = out.find("Content-Length: ", at);
    const size_t body = out.find("\r\n\r\n", header == std::string::npos ? at : header);
    if (header == std::string::npos || body == std::string::npos) break;
    const size_t length = std::stoul(out.substr(header + 16, body - header - 16));
    if (out.size() < body + 4 + length) break;
    // Answers nest as deeply as what they describe (the outline of a record nested a hundred levels).
    auto parsed = json::parse(std::string_view(out).substr(body + 4, length), json::ReadOptions{.recursion_limit = 1000});
    EXPECT_TRUE(parsed.ok()) << parsed.error().text();
    if (parsed.ok()) messages.push_back(std::move(parsed).value());
    at = body + 4 + length;
  }
  return messages;
}

size_t publications_in(const std::string& out) {
  size_t count = 0;
  for (size_t at = out.find("textDocument/publishDiagnostics"); at != std::string::npos;
       at = out.find("textDocument/publishDiagnostics", at + 1))
    ++count;
  return count;
}

TEST_P(DeepInput, TheLanguageServerAnswersOnEveryNestingAtItsLimitAndOneLevelMore) {
  struct Document {
    std::string uri;
    bool past;
  };
  std::vector<Document> documents;
  std::string opened;
  for (const Nesting& nesting : nestings()) {
    for (int levels : {nesting.deepest, nesting.deepest + 1}) {
      const bool past = levels > nesting.deepest;
      const std::string uri = "untitled:" + std::string(nesting.name) + (past ? "_past" : "");
      documents.push_back({uri, past});
      opened += notification("textDocument/didOpen",
                             "{\"textDocument\":{\"uri\":\"" + uri + "\",\"languageId\":\"dravelin\",\"version\":1,"
                             "\"text\":" + json::escape_string(program_of(nesting, levels)) + "}}");
    }
  }
  StackBoundedChild server(binary_, {"lsp"}, kStack);
  ASSERT_TRUE(server.send(request(1, "initialize", "{\"processId\":null,\"rootUri\":null,\"capabilities\":{}}") +
                          notification("initialized", "{}") + opened));
  // Publications wait while messages keep coming: every document is analysed before the requests are sent.
  ASSERT_TRUE(server.read_until([&](const std::string& out) { return publications_in(out) >= documents.size(); }))
      << server.err.substr(0, 2000);

  std::string asked;
  int id = 1;
  std::map<int, std::string> asked_of;
  for (const Document& d : documents) {
    const std::string doc = "{\"uri\":\"" + d.uri + "\"}";
    const std::string at = "\"position\":{\"line\":4,\"character\":6}";
    for (const auto& [method, params] : std::vector<std::pair<std::string, std::string>>{
             {"textDocument/hover", "{\"textDocument\":" + doc + "," + at + "}"},
             {"textDocument/semanticTokens/full", "{\"textDocument\":" + doc + "}"},
             {"textDocument/foldingRange", "{\"textDocument\":" + doc + "}"},
             {"textDocument/documentSymbol", "{\"textDocument\":" + doc + "}"},
             {"textDocument/completion", "{\"textDocument\":" + doc + "," + at + "}"},
             {"textDocument/definition", "{\"textDocument\":" + doc + "," + at + "}"}}) {
      asked += request(++id, method, params);
      asked_of[id] = d.uri + " " + method;
    }
  }
  ASSERT_TRUE(server.send(asked + request(++id, "shutdown", "null") + notification("exit", "null")));
  server.finish();
  expect_clean_end(server, 0);

  std::map<std::string, std::vector<std::string>> diagnostics;
  std::set<int> answered;
  for (const json::Value& message : messages_in(server.out)) {
    if (const json::Value* method = message.find("method")) {
      if (method->as_string() != "textDocument/publishDiagnostics") continue;
      const json::Value& params = *message.find("params");
      std::vector<std::string>& texts = diagnostics[params.find("uri")->as_string()];
      texts.clear();
      for (const json::Value& d : params.find("diagnostics")->as_array()) {
        const std::string severity = json::to_compact(*d.find("severity"));
        texts.push_back(severity + " " + d.find("message")->as_string());
      }
      continue;
    }
    const int answer = static_cast<int>(message.find("id")->as_uint());
    EXPECT_EQ(message.find("error"), nullptr) << asked_of[answer] << ": " << json::to_compact(message);
    answered.insert(answer);
  }
  EXPECT_EQ(answered.size(), static_cast<size_t>(id));
  for (const Document& d : documents) {
    SCOPED_TRACE(d.uri);
    const std::vector<std::string>& found = diagnostics[d.uri];
    if (d.past) {
      ASSERT_EQ(found.size(), 1u);
      EXPECT_EQ(found[0].rfind("1 " + std::string(kTooDeep), 0), 0u) << found[0];
    } else {
      for (const std::string& text : found) EXPECT_NE(text.rfind("1 ", 0), 0u) << text;  // no error
    }
  }
}

// ---------------------------------------------------------------------------------------------------------------
// The protocol readers: a message nested as deeply as the JSON reader reads (127 levels), one level more, and far
// more.

TEST_P(DeepInput, TheProtocolReadersTakeMessagesNestedToTheJsonLimitAndRefuseDeeperOnes) {
  // The message and its parameters are two levels; the arrays in them make the rest.
  const auto nested = [](int arrays) { return repeat("[", arrays) + repeat("]", arrays); };
  const std::vector<int> depths = {125, 126, 100000};

  std::string lines;
  for (size_t i = 0; i < depths.size(); ++i) {
    lines += "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(i + 1) +
             ",\"method\":\"program.load\",\"params\":{\"source\":" + nested(depths[i]) + "}}\n";
  }
  const StackBoundedChild& bridge = run({"serve"}, lines);
  expect_clean_end(bridge, 0);
  const std::string refused =
      "{\"error\":{\"code\":-32700,\"data\":{\"detail\":\"recursion limit exceeded at line 1 column 193\","
      "\"kind\":\"parse_error\"},\"message\":\"parse error\"},\"id\":null,\"jsonrpc\":\"2.0\"}\n";
  EXPECT_EQ(bridge.out,
            "{\"error\":{\"code\":-32602,\"data\":{\"kind\":\"invalid_params\"},\"message\":\"invalid parameters: invalid "
            "type: sequence, expected a string\"},\"id\":1,\"jsonrpc\":\"2.0\"}\n" +
                refused + refused);

  std::string messages = request(1, "initialize", "{\"processId\":null,\"rootUri\":null,\"capabilities\":{}}") +
                         notification("initialized", "{}");
  for (size_t i = 0; i < depths.size(); ++i)
    messages += request(static_cast<int>(i + 2), "textDocument/hover", "{\"textDocument\":" + nested(depths[i]) + "}");
  const StackBoundedChild& server =
      run({"lsp"}, messages + request(5, "shutdown", "null") + notification("exit", "null"));
  expect_clean_end(server, 0);
  std::vector<std::string> errors;
  for (const json::Value& message : messages_in(server.out)) {
    if (const json::Value* error = message.find("error"))
      errors.push_back(json::to_compact(*message.find("id")) + " " + json::to_compact(*error));
  }
  // A message that does not parse is answered by the transport, in its own time beside the main loop's answers.
  std::sort(errors.begin(), errors.end());
  const std::string parse_error =
      "null {\"code\":-32700,\"message\":\"recursion limit exceeded at line 1 column 205\"}";
  EXPECT_EQ(errors, (std::vector<std::string>{
                        "2 {\"code\":-32602,\"message\":\"invalid type: sequence, expected struct "
                        "TextDocumentIdentifier\"}",
                        parse_error, parse_error}))
      << server.out.substr(0, 2000);
}

// ---------------------------------------------------------------------------------------------------------------
// Recordings: lines nested to the reader's limit, in a value and in the linked program.

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// The input passes to an output as it is, and the `not` nests in the linked program as deeply as a test makes it.
constexpr const char* kEcho = R"(program echo
in t: list
out x
out y

task main:
  x = t
  y = not false
)";

class DeepRecording : public DeepInput {
 protected:
  void SetUp() override {
    DeepInput::SetUp();
    if (IsSkipped()) return;
    const std::string recording = (dir_.path() / "echo.jsonl").string();
    const StackBoundedChild& made =
        run({"run", dir_.write("echo.zem", kEcho), "--input", R"({"t": [1]})", "--record", recording});
    expect_clean_end(made, 0);
    lines_ = lines_of(test_files::read_file(recording));
    ASSERT_EQ(lines_.size(), 5u);  // start, two clock readings, the done pause and the end
  }

  // The recording with the input nested `levels` deep, and so the outputs that the pause and end lines hold.
  std::vector<std::string> with_value_levels(int levels) const {
    std::vector<std::string> lines = lines_;
    const std::string deep = repeat("[", levels) + "1" + repeat("]", levels);
    for (std::string& line : lines) {
      replace_all(line, "\"t\":[1]", "\"t\":" + deep);
      replace_all(line, "\"x\":[1]", "\"x\":" + deep);
    }
    return lines;
  }

  // The recording with `extra` more `not`s around the one in the linked program.
  std::vector<std::string> with_ir_levels(int extra) const {
    std::vector<std::string> lines = lines_;
    std::string& start = lines[0];
    const size_t node = start.find("{\"node\":\"unary\"");
    size_t end = node;
    for (int open = 0; end < start.size(); ++end) {
      if (start[end] == '{') ++open;
      if (start[end] == '}' && --open == 0) break;
    }
    const std::string unary = start.substr(node, end + 1 - node);
    const std::string span = unary.substr(unary.rfind(",\"span\":"));  // with the node's closing brace
    start.replace(node, unary.size(), repeat("{\"node\":\"unary\",\"op\":\"not\",\"operand\":", extra) + unary +
                                          repeat(span, extra));
    return lines;
  }

  StackBoundedChild& replay(const std::vector<std::string>& lines) {
    const std::string path = dir_.write("tampered.jsonl", joined(lines));
    return run({"replay", path});
  }

  static int deepest_line(const std::vector<std::string>& lines) {
    int deepest = 0;
    for (const std::string& line : lines) deepest = std::max(deepest, json_depth(line));
    return deepest;
  }

  std::vector<std::string> lines_;
};

TEST_P(DeepRecording, AValueNestedToTheLineLimitReplaysAndOneLevelMoreIsRefused) {
  // The pause line holds the outputs three levels down.
  const int levels = record::kRecordingLineDepthLimit - 1 - 3;
  const std::vector<std::string> deepest = with_value_levels(levels);
  ASSERT_EQ(deepest_line(deepest), record::kRecordingLineDepthLimit - 1);
  const StackBoundedChild& replayed = replay(deepest);
  expect_clean_end(replayed, 0);
  EXPECT_NE(replayed.out.find("\"kind\": \"done\""), std::string::npos) << replayed.out.substr(0, 300);

  const StackBoundedChild& refused = replay(with_value_levels(levels + 1));
  expect_clean_end(refused, 1);
  EXPECT_NE(refused.err.find("line 4 of the recording " + (dir_.path() / "tampered.jsonl").string() +
                             " is not a recorded event: recursion limit exceeded at line 1 column "),
            std::string::npos)
      << refused.err;
}

TEST_P(DeepRecording, ALinkedProgramNestedToTheLineLimitIsReadAndOneLevelMoreIsRefused) {
  // The line's deepest place is elsewhere until the `not`s reach past it; from there each one adds a level.
  const int extra = record::kRecordingLineDepthLimit - 1 - (json_depth(with_ir_levels(100)[0]) - 100);
  const std::vector<std::string> deepest = with_ir_levels(extra);
  ASSERT_EQ(json_depth(deepest[0]), record::kRecordingLineDepthLimit - 1);
  // The recording is read; what the run makes of a program deeper than any the compiler writes is the
  // interpreter's: the recorded outcome, or a divergence it reports.
  const StackBoundedChild& replayed = replay(deepest);
  EXPECT_EQ(replayed.term_signal, 0) << replayed.err.substr(0, 2000);
  EXPECT_EQ(replayed.err.find("AddressSanitizer"), std::string::npos) << replayed.err.substr(0, 2000);
  EXPECT_EQ(replayed.err.find("is not a recorded event"), std::string::npos) << replayed.err.substr(0, 2000);
  if (replayed.status != 0) {
    EXPECT_EQ(replayed.status, 1);
    EXPECT_NE(replayed.err.find("replay_diverged"), std::string::npos) << replayed.err.substr(0, 2000);
  }

  const StackBoundedChild& refused = replay(with_ir_levels(extra + 1));
  expect_clean_end(refused, 1);
  EXPECT_NE(refused.err.find("line 1 of the recording " + (dir_.path() / "tampered.jsonl").string() +
                             " is not a recorded event: recursion limit exceeded at line 1 column "),
            std::string::npos)
      << refused.err;
}

// ---------------------------------------------------------------------------------------------------------------
// A workspace of folders nested far deeper than a walk that took the call stack a folder at a time could go on the
// stack given here (the optimized build's walk took about 0.3 KiB a folder, the sanitized one's 0.85 KiB), walked
// for the references of a unit.

TEST_P(DeepInput, TheLanguageServerWalksAWorkspaceOfDeeplyNestedFolders) {
  fs::path deepest = dir_.path();
  for (int i = 0; i < 1000; ++i) {
    deepest /= "a";
    ASSERT_EQ(::mkdir(deepest.c_str(), 0700), 0) << i;
  }
  const std::string root = "file://" + dir_.path().string();
  const std::string uri = root + "/main.zem";
  const std::string text = "program main\n\ndef f(a):\n  return a\n\ntask main:\n  return f(1)\n";
  StackBoundedChild server(binary_, {"lsp"}, rlim_t{256} << 10);
  ASSERT_TRUE(server.send(
      request(1, "initialize", "{\"processId\":null,\"rootUri\":\"" + root + "\",\"capabilities\":{}}") +
      notification("initialized", "{}") +
      notification("textDocument/didOpen", "{\"textDocument\":{\"uri\":\"" + uri +
                                               "\",\"languageId\":\"dravelin\",\"version\":1,\"text\":" +
                                               json::escape_string(text) + "}}") +
      request(2, "textDocument/references",
              "{\"textDocument\":{\"uri\":\"" + uri +
                  "\"},\"position\":{\"line\":2,\"character\":4},\"context\":{\"includeDeclaration\":true}}") +
      request(3, "shutdown", "null") + notification("exit", "null")));
  server.finish();
  expect_clean_end(server, 0);
  bool answered = false;
  for (const json::Value& message : messages_in(server.out)) {
    const json::Value* id = message.find("id");
    if (id == nullptr || json::to_compact(*id) != "2") continue;
    answered = true;
    ASSERT_NE(message.find("result"), nullptr) << json::to_compact(message);
    EXPECT_EQ(message.find("result")->as_array().size(), 2u) << json::to_compact(message);
  }
  EXPECT_TRUE(answered) << server.out.substr(0, 2000);
}

INSTANTIATE_TEST_SUITE_P(Builds, DeepInput, ::testing::Values(Build::sanitized, Build::optimized),
                         [](const auto& info) { return std::string(testing::build_name(info.param)); });
INSTANTIATE_TEST_SUITE_P(Builds, DeepRecording, ::testing::Values(Build::sanitized, Build::optimized),
                         [](const auto& info) { return std::string(testing::build_name(info.param)); });

}  // namespace
}  // namespace dravelin::cli
