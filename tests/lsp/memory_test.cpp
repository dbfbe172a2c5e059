// `dravelin lsp` running out of memory, through the optimized binary: messages of 30 MB of empty lists, documents
// too large to analyse, and a response too large to write. Each request that runs out of memory is answered with
// an error under its id, each notification or publication that does is told in the log, and the server answers
// what comes after and ends as asked.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "lsp/transport/framing.h"
#include "sessions.h"
#include "support/limited_run.h"

namespace dravelin::lsp {
namespace {

using test_run::LimitedOutcome;
using test_run::LimitedRun;
using transport::encode_frame;
using namespace sessions;

constexpr size_t kMegabyte = 1000 * 1000;

// `"x":[[],[],...]` of about 30 MB.
std::string empty_lists() {
  std::string text = R"("x":[[])";
  for (size_t i = 1; i < 10 * kMegabyte; ++i) text += ",[]";
  text += "]";
  return text;
}

TEST(ServerMemory, AMessageThatRunsOutOfMemoryIsAnsweredOrDroppedAndTheServerServesOn) {
  DRAVELIN_REQUIRE_PLAIN_BINARY();
  const std::filesystem::path stem =
      std::filesystem::path(::testing::TempDir()) / ("dravelin-lsp-memory-" + std::to_string(getpid()));
  std::string input = encode_frame(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"capabilities":{}}})");
  input += encode_frame(R"({"jsonrpc":"2.0","method":"initialized","params":{}})");
  input += encode_frame(R"({"jsonrpc":"2.0","id":2,"method":"textDocument/hover","params":{)" + empty_lists() + "}}");
  input += encode_frame(R"({"jsonrpc":"2.0","method":"workspace/didChangeConfiguration","params":{)" +
                        empty_lists() + "}}");
  input += encode_frame(R"({"jsonrpc":"2.0","id":3,"method":"shutdown"})");
  input += encode_frame(R"({"jsonrpc":"2.0","method":"exit"})");
  const std::string frames = stem.string() + ".in";
  std::ofstream(frames, std::ios::binary) << input;
  input.clear();
  input.shrink_to_fit();

  LimitedRun run({"lsp"}, 600 * kMegabyte, frames, stem);
  const LimitedOutcome ended = run.finish();
  for (const char* suffix : {".in", ".out", ".err"}) std::filesystem::remove(stem.string() + suffix);
  EXPECT_EQ(ended.signal, 0);
  EXPECT_EQ(ended.status, 0) << ended.err;
  const std::string expected[] = {
      R"({"jsonrpc":"2.0","id":2,"error":{"code":-32603,"message":"`textDocument/hover` ran out of memory"}})",
      R"({"jsonrpc":"2.0","method":"window/logMessage","params":{"message":"dropped a message: `workspace/didChangeConfiguration` ran out of memory","type":1}})",
      R"({"jsonrpc":"2.0","id":3,"result":null})",
  };
  size_t at = ended.out.find(R"("id":1,"result")");
  ASSERT_NE(at, std::string::npos) << ended.out.substr(0, 2000);
  for (const std::string& message : expected) {
    const size_t found = ended.out.find(encode_frame(message), at);
    ASSERT_NE(found, std::string::npos) << message << "\n" << ended.out.substr(0, 2000);
    at = found;
  }
}

// A document too large to analyse under the limit. Opened, it is held; its requests run out of memory, and so do
// finding the documents that import it and its diagnostics, which the server once ran unguarded after each batch
// and ended on. Edited, each batch of full-text edits runs out of memory again.
struct LargeDocument {
  const char* name;
  size_t address_space;
  std::string text;
  int edits;
};

// 200,000 lines, about 6 MB.
std::string long_document() {
  std::string text = "program big\n\ntask main:\n  value_0 = 0\n";
  for (int i = 1; i < 200000; ++i)
    text += "  value_" + std::to_string(i) + " = value_" + std::to_string(i - 1) + " + 1\n";
  return text;
}

// 20,000 lines of about 100 bytes.
std::string dense_document() {
  std::string text = "program big\n\ntask main:\n  v0 = 0\n";
  for (int i = 0; i < 20000; ++i) {
    const std::string v = "v" + std::to_string(i);
    text += "  v" + std::to_string(i + 1) + " = [[" + v + ", [1, 2], [3, 4]], {a: {b: {c: [5, " + v +
            "]}}}, [x + 1 for x in [" + v + ", 2, 3]]]\n";
  }
  return text;
}

TEST(ServerMemory, ADocumentTooLargeToAnalyseIsAnsweredOrLoggedAndTheServerServesOn) {
  DRAVELIN_REQUIRE_PLAIN_BINARY();
  const LargeDocument cases[] = {
      {"opened", 300 * kMegabyte, long_document(), 0},
      // Fewer edits than an editor would send show it as well: each batch runs out of memory anew.
      {"edited", 200 * kMegabyte, dense_document(), 30},
  };
  const std::string big = "untitled:big";
  const std::string small = "untitled:small";
  for (const LargeDocument& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path stem = std::filesystem::path(::testing::TempDir()) /
                                       ("dravelin-lsp-large-" + std::string(c.name) + std::to_string(getpid()));
    LimitedRun run(DRAVELIN_PLAIN_BINARY, {"lsp"}, {c.address_space, 0}, test_run::kPipedInput, stem);
    ASSERT_TRUE(run.send(handshake() + did_open(big, c.text)));
    for (int i = 0; i < c.edits; ++i) {
      const std::string edited = c.text + "  edit = " + std::to_string(i) + "\n";
      ASSERT_TRUE(run.send(notification("textDocument/didChange",
                                        R"({"textDocument":{"uri":")" + big + R"(","version":)" + std::to_string(i + 2) +
                                            R"(},"contentChanges":[{"text":)" + json::escape_string(edited) + "}]}")));
    }
    ASSERT_TRUE(run.send(about("2", "textDocument/hover", big, 4, 3) +
                         request("3", "textDocument/documentSymbol", R"({"textDocument":{"uri":")" + big + R"("}})")));
    // Once both are answered the batch is over, and its diagnostics are published before anything else is read.
    ASSERT_TRUE(run.wait_for_output(R"("id":3,)"));
    ASSERT_TRUE(run.send(did_open(small, "program small\n\ntask main:\n  x = 1\n  return x\n") +
                         about("4", "textDocument/hover", small, 3, 2)));
    ASSERT_TRUE(run.wait_for_output(R"("id":4,)"));
    ASSERT_TRUE(run.send(goodbye(5)));
    const LimitedOutcome ended = run.finish();
    for (const char* suffix : {".out", ".err"}) std::filesystem::remove(stem.string() + suffix);
    EXPECT_EQ(ended.signal, 0);
    EXPECT_EQ(ended.status, 0) << ended.err;

    const std::vector<json::Value> messages = messages_in(ended.out);
    const struct {
      const char* id;
      const char* method;
    } about_big[] = {{"2", "textDocument/hover"}, {"3", "textDocument/documentSymbol"}};
    for (const auto& request : about_big) {
      const std::vector<std::string> answers = answers_to(messages, request.id);
      ASSERT_EQ(answers.size(), 1u) << request.method;
      if (answers[0].starts_with("error ")) {
        EXPECT_EQ(answers[0], std::string(R"(error {"code":-32603,"message":"`)") + request.method +
                                  "` ran out of memory\"}");
      }
    }
    const std::vector<std::string> hover = answers_to(messages, "4");
    ASSERT_EQ(hover.size(), 1u);
    EXPECT_NE(hover[0].find("*variable*"), std::string::npos) << hover[0];
    EXPECT_EQ(answers_to(messages, "5"), std::vector<std::string>{"result null"});
    // Whatever ran out of memory is told: nothing of the large document is lost without a word.
    bool published = false;
    bool told = false;
    for (const json::Value& message : messages) {
      const json::Value* method = message.find("method");
      if (method == nullptr) continue;
      if (method->as_string() == "textDocument/publishDiagnostics" &&
          message.find("params")->find("uri")->as_string() == big)
        published = true;
      if (method->as_string() == "window/logMessage" &&
          message.find("params")->find("message")->as_string().find("ran out of memory") != std::string::npos)
        told = true;
    }
    EXPECT_TRUE(published || told) << ended.out.substr(0, 3000);
  }
}

// A response the writer cannot put together for want of memory: the locations of 300 references, each holding a
// URI of 50,000 quotation marks that the JSON text doubles (15 MB built, 30 MB written). The writer answers with
// the error it ran into, written without allocating, under the request's id (a text it escapes as it writes).
// Where memory runs out moves with the limit, so a few limits are tried: at least one leaves the writer short.
TEST(ServerMemory, AResponseTooLargeToWriteIsAnsweredWithTheErrorUnderItsId) {
  DRAVELIN_REQUIRE_PLAIN_BINARY();
  const std::string uri = "untitled:" + std::string(50000, '"');
  std::string text = "program refs\n\ndef f(a):\n  return a\n\ntask main:\n";
  for (int i = 0; i < 300; ++i) text += "  x = f(1)\n";
  const std::string id = json::escape_string("refs \"f\"\n");
  const std::string session =
      handshake() + did_open(uri, text) +
      request(id, "textDocument/references",
              R"({"textDocument":{"uri":)" + json::escape_string(uri) +
                  R"(},"position":{"line":2,"character":4},"context":{"includeDeclaration":true}})") +
      request("10", "textDocument/hover",
              R"({"textDocument":{"uri":"untitled:other"},"position":{"line":0,"character":0}})") +
      goodbye(11);
  const std::filesystem::path dir = std::filesystem::path(::testing::TempDir());
  const std::string input = (dir / ("dravelin-lsp-response-" + std::to_string(getpid()) + ".in")).string();
  std::ofstream(input, std::ios::binary) << session;

  const size_t limits[] = {70 * kMegabyte, 90 * kMegabyte, 110 * kMegabyte};
  std::vector<std::unique_ptr<LimitedRun>> runs;
  for (size_t limit : limits) {
    runs.push_back(std::make_unique<LimitedRun>(
        std::vector<std::string>{"lsp"}, limit, input,
        dir / ("dravelin-lsp-response-" + std::to_string(getpid()) + "-" + std::to_string(limit))));
  }
  const std::string fallback = encode_frame(R"({"jsonrpc":"2.0","id":)" + id +
                                            R"(,"error":{"code":-32603,"message":"the response ran out of memory"}})");
  int fell_back = 0;
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(std::to_string(limits[i] / kMegabyte) + " MB");
    const LimitedOutcome ended = runs[i]->finish();
    EXPECT_EQ(ended.signal, 0);
    EXPECT_EQ(ended.status, 0) << ended.err;
    // Answered once: with its locations, with the error the writer ran into, or with the handler's own.
    size_t answers = 0;
    for (size_t at = ended.out.find(R"("id":)" + id + ","); at != std::string::npos;
         at = ended.out.find(R"("id":)" + id + ",", at + 1))
      ++answers;
    EXPECT_EQ(answers, 1u) << ended.out.substr(0, 2000);
    if (ended.out.find(fallback) != std::string::npos) ++fell_back;
    EXPECT_NE(ended.out.find(R"("id":10,"result":null)"), std::string::npos) << ended.out.substr(0, 2000);
    EXPECT_NE(ended.out.find(R"("id":11,"result":null)"), std::string::npos) << ended.out.substr(0, 2000);
  }
  EXPECT_GT(fell_back, 0) << "no limit left the writer short of memory";
  std::filesystem::remove(input);
  for (size_t limit : limits) {
    for (const char* suffix : {".out", ".err"})
      std::filesystem::remove(dir / ("dravelin-lsp-response-" + std::to_string(getpid()) + "-" +
                                     std::to_string(limit) + suffix));
  }
}

}  // namespace
}  // namespace dravelin::lsp
