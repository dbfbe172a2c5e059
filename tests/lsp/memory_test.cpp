// `dravelin lsp` given messages of 30 MB of empty lists under a 600 MB address-space limit, through the optimized
// binary: the request that runs out of memory is answered with an error under its id, the notification is dropped
// with a log message, and the server answers what comes after and ends as asked.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "lsp/transport/framing.h"
#include "support/limited_run.h"

namespace dravelin::lsp {
namespace {

using test_run::LimitedOutcome;
using test_run::LimitedRun;
using transport::encode_frame;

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

}  // namespace
}  // namespace dravelin::lsp
