/*
 * Drives the server's main loop through in-memory connections that hand it scripted batches of
 * messages and record everything it sends, then checks the responses, publications and log lines
 * that come out. ScriptedConnection delivers one batch per blocking `receive`, so a batch stands
 * for messages that were all waiting at once. LateMessageConnection wraps it to slip in one more
 * message after a given number of publications, which shows how work is interleaved with
 * publishing. The free helpers build messages from JSON text, and `summary` and `publications`
 * flatten what was sent into strings the tests compare. The ImportChain fixture opens a chain of
 * 80 documents that import each other, to check that each is published once and that requests are
 * still answered meanwhile.
 */
#include "lsp/server/server_loop.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "compiler/temp_dir.h"
#include "json/reader.h"
#include "json/writer.h"
#include "lsp/core/uri.h"

namespace dravelin::lsp {
namespace {

using transport::Message;
using transport::Notification;
using transport::Request;
using transport::Response;

// A connection that hands out scripted batches: each batch's first message through `receive`, the rest
// through `try_receive`, as if they had all been waiting; the next batch arrives only once the server blocks
// in `receive` again. Everything sent is kept, but what `full` picks: the queue has no room for it.
class ScriptedConnection final : public transport::Connection {
 public:
  // Each batch is copied into a deque so its messages can be popped from the front as they are
  // handed out.
  explicit ScriptedConnection(std::vector<std::vector<Message>> batches) {
    for (auto& batch : batches) batches_.emplace_back(batch.begin(), batch.end());
  }

  // Exhausted batches are skipped first, so a blocking read moves on to the next batch. Once no
  // batch is left, nullopt reads as end of input, which is what EndOfInputAfterShutdownIsAnError
  // relies on.
  std::optional<Message> receive() override {
    while (!batches_.empty() && batches_.front().empty()) batches_.pop_front();
    if (batches_.empty()) return std::nullopt;
    Message m = std::move(batches_.front().front());
    batches_.front().pop_front();
    return m;
  }
  transport::Received try_receive(Message& out) override {
    if (batches_.empty()) return transport::Received::Disconnected;
    // An emptied batch reads as Empty while later batches remain, so the server sees the end of
    // what was waiting and comes back to `receive`. Only the last emptied batch reads as
    // Disconnected.
    if (batches_.front().empty())
      return batches_.size() == 1 ? transport::Received::Disconnected : transport::Received::Empty;
    out = std::move(batches_.front().front());
    batches_.front().pop_front();
    return transport::Received::Message;
  }
  std::optional<Message> receive_until(std::chrono::steady_clock::time_point, bool& timed_out) override {
    // The deadline is ignored: this read never times out and behaves as a plain `receive`.
    timed_out = false;
    return receive();
  }
  bool send(Message&& message) override {
    // Throwing bad_alloc plays the writer queue having no room; the message is then not recorded,
    // so `sent` holds only what got through.
    if (full && full(message)) throw std::bad_alloc();
    sent.push_back(std::move(message));
    return true;
  }
  void release(Message) override {}
  std::optional<std::string> join() override { return std::nullopt; }

  // Unset, every message is accepted; a test assigns a predicate to choose which sends fail.
  std::function<bool(const Message&)> full;

  // The publications sent, as "uri version count" (version "-" when absent).
  std::vector<std::string> publications() const {
    std::vector<std::string> out;
    for (const Message& m : sent) {
      const auto* note = std::get_if<Notification>(&m);
      if (note == nullptr || note->method != "textDocument/publishDiagnostics") continue;
      const json::Value* version = note->params.find("version");
      // "-" marks a publication without a version, as on close (ClosingPublishes expects
      // "untitled:a - 0").
      out.push_back(note->params.find("uri")->as_string() + " " +
                    (version ? std::to_string(*version->to_i64()) : std::string("-")) + " " +
                    std::to_string(note->params.find("diagnostics")->as_array().size()));
    }
    return out;
  }

  // Every accepted message, in send order, including the handshake's response.
  std::vector<Message> sent;

 private:
  // The outer deque holds the batches; each inner deque holds that batch's messages not yet
  // delivered.
  std::deque<std::deque<Message>> batches_;
};

// As ScriptedConnection, with one more message that turns up once `after` publications have been sent, as a
// request the editor sends while the server is busy publishing.
class LateMessageConnection final : public transport::Connection {
 public:
  // `after` counts publications sent, not messages, so the late message is tied to publishing
  // progress.
  LateMessageConnection(std::vector<std::vector<Message>> batches, Message late, size_t after)
      : script_(std::move(batches)), late_(std::move(late)), after_(after) {}

  std::optional<Message> receive() override {
    // The late message goes ahead of any scripted one on both read paths, so it arrives at the
    // first read once the threshold is met, even in the middle of a batch.
    if (late_ready()) return take_late();
    return script_.receive();
  }
  transport::Received try_receive(Message& out) override {
    if (late_ready()) {
      out = take_late();
      return transport::Received::Message;
    }
    return script_.try_receive(out);
  }
  std::optional<Message> receive_until(std::chrono::steady_clock::time_point deadline, bool& timed_out) override {
    return script_.receive_until(deadline, timed_out);
  }
  bool send(Message&& message) override { return script_.send(std::move(message)); }
  void release(Message) override {}
  std::optional<std::string> join() override { return std::nullopt; }

  std::vector<std::string> publications() const { return script_.publications(); }
  const std::vector<Message>& sent() const { return script_.sent; }

 private:
  // `late_` is reset when taken, so the message is delivered at most once, however many
  // publications follow.
  bool late_ready() const { return late_ && script_.publications().size() >= after_; }
  Message take_late() {
    Message m = std::move(*late_);
    late_.reset();
    return m;
  }

  // Owns the scripted batches and the record of sent messages; this class only adds the late one.
  ScriptedConnection script_;
  std::optional<Message> late_;
  size_t after_;
};

json::Value parse_json(const std::string& text) { return json::parse(text).value(); }

// Params are written as JSON text and parsed; the default "null" gives a request without params.
// Ids are always integers here.
Message request(int id, const std::string& method, const std::string& params = "null") {
  return Request{json::Value(id), method, parse_json(params)};
}
Message notification(const std::string& method, const std::string& params = "null") {
  return Notification{method, parse_json(params)};
}
Message open(const std::string& uri, const std::string& text, int version = 1) {
  // The text goes through `escape_string` so its newlines survive inside the JSON params.
  return notification("textDocument/didOpen", R"({"textDocument":{"uri":")" + uri +
                                                  R"(","languageId":"dravelin","version":)" +
                                                  std::to_string(version) + R"(,"text":)" + json::escape_string(text) +
                                                  "}}");
}
Message change(const std::string& uri, int version, const std::string& text) {
  // The whole text is sent as one content change with no range, so each change replaces the
  // document.
  return notification("textDocument/didChange", R"({"textDocument":{"uri":")" + uri + R"(","version":)" +
                                                    std::to_string(version) + R"(},"contentChanges":[{"text":)" +
                                                    json::escape_string(text) + "}]}");
}

std::vector<Message> handshake() {
  // `initialize` always carries id 1, which `summary` skips and the tests count as the first
  // response.
  return {request(1, "initialize", R"({"capabilities":{}})"), notification("initialized")};
}

// kClean yields no diagnostics; kBroken ends in a dangling `+`, and the tests expect exactly one
// diagnostic for it.
const std::string kClean = "program p\n\ntask a:\n  return 1\n";
const std::string kBroken = "program p\n\ntask a:\n  x = 1 +\n";
using Strings = std::vector<std::string>;

// Versions 2 to 10 alternate: odd versions are clean and even ones broken, so version 10 is
// broken. A single publication "untitled:a 10 1" shows that no intermediate version was published.
TEST(ServerLoop, OneBatchOfChangesIsOnePublicationOfTheLastVersion) {
  std::vector<Message> burst{open("untitled:a", kClean)};
  for (int v = 2; v <= 10; ++v) burst.push_back(change("untitled:a", v, v % 2 ? kClean : kBroken));
  ScriptedConnection connection({handshake(), burst, {request(2, "shutdown"), notification("exit")}});
  ASSERT_TRUE(server_main_loop(connection).ok());
  EXPECT_EQ(connection.publications(), (Strings{"untitled:a 10 1"}));
}

// Closing `a` in the same batch as its broken open yields only an empty, unversioned list for `a`,
// while `b` keeps its one diagnostic.
TEST(ServerLoop, ClosingPublishesAnEmptyListAtOnceAndNothingMoreForThatDocument) {
  ScriptedConnection connection({handshake(),
                                 {open("untitled:a", kBroken), open("untitled:b", kBroken),
                                  notification("textDocument/didClose", R"({"textDocument":{"uri":"untitled:a"}})")},
                                 {request(2, "shutdown"), notification("exit")}});
  ASSERT_TRUE(server_main_loop(connection).ok());
  EXPECT_EQ(connection.publications(), (Strings{"untitled:a - 0", "untitled:b 1 1"}));
}

// The first didOpen has no text or version and is dropped, so request 2 finds no document;
// results[0] is the handshake's response.
TEST(ServerLoop, UnreadableNotificationsAreIgnoredAndRequestsAnsweredInOrder) {
  ScriptedConnection connection(
      {handshake(),
       {notification("textDocument/didOpen", R"({"textDocument":{"uri":"untitled:a"}})"),
        request(2, "textDocument/foldingRange", R"({"textDocument":{"uri":"untitled:a"}})"), open("untitled:a", kClean),
        request(3, "textDocument/foldingRange", R"({"textDocument":{"uri":"untitled:a"}})")},
       {request(4, "shutdown"), notification("exit")}});
  ASSERT_TRUE(server_main_loop(connection).ok());
  std::vector<std::string> results;
  for (const Message& m : connection.sent)
    if (const auto* r = std::get_if<Response>(&m)) results.push_back(json::to_compact(*r->result));
  EXPECT_EQ(results[1], "null");                           // not open yet
  EXPECT_EQ(results[2], R"([{"startLine":2,"endLine":3}])");  // the open just before it counts
  EXPECT_EQ(connection.publications(), (Strings{"untitled:a 1 0"}));
}

// The broken open shares a batch with `exit`, and its diagnostics are never published because the
// loop ends first.
TEST(ServerLoop, ExitWithoutShutdownEndsWithAnErrorAndPublishesNothingPending) {
  ScriptedConnection connection({handshake(), {open("untitled:a", kBroken), notification("exit")}});
  auto result = server_main_loop(connection);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "received the exit notification before a shutdown request");
  EXPECT_TRUE(connection.publications().empty());
}

// Everything after shutdown is turned away: the open yields no publication and request 3 is the
// last message sent, refused as invalid.
TEST(ServerLoop, AfterShutdownRequestsAreRefusedUntilExit) {
  ScriptedConnection connection({handshake(),
                                 {request(2, "shutdown"), open("untitled:a", kBroken),
                                  request(3, "textDocument/foldingRange", R"({"textDocument":{"uri":"untitled:a"}})"),
                                  notification("exit")}});
  ASSERT_TRUE(server_main_loop(connection).ok());
  const auto& refusal = std::get<Response>(connection.sent.back());
  EXPECT_EQ(refusal.id, json::Value(3));
  ASSERT_TRUE(refusal.error);
  EXPECT_EQ(refusal.error->code, transport::error_code::kInvalidRequest);
  EXPECT_TRUE(connection.publications().empty());
}

TEST(ServerLoop, EndOfInputAfterShutdownIsAnError) {
  ScriptedConnection connection({handshake(), {request(2, "shutdown")}});
  auto result = server_main_loop(connection);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "channel disconnected waiting for exit notification");
}

// What was sent, one line each: "<id> <result or error>", "publish <uri> <count>", "log <message>".
Strings summary(const std::vector<Message>& sent) {
  Strings out;
  for (const Message& m : sent) {
    if (const auto* r = std::get_if<Response>(&m)) {
      if (r->id == json::Value(1)) continue;  // the handshake's
      // An error is shown as its code and message; a success only as "result", without its value.
      out.push_back(json::to_compact(r->id) + " " +
                    (r->error ? std::to_string(r->error->code) + " " + r->error->message : "result"));
    } else if (const auto* note = std::get_if<Notification>(&m)) {
      if (note->method == "window/logMessage") {
        out.push_back("log " + note->params.find("message")->as_string());
      } else {
        out.push_back("publish " + note->params.find("uri")->as_string() + " " +
                      std::to_string(note->params.find("diagnostics")->as_array().size()));
      }
    }
  }
  return out;
}

bool is_response(const Message& m, int id) {
  const auto* r = std::get_if<Response>(&m);
  return r != nullptr && r->id == json::Value(id);
}

bool is_note(const Message& m, const std::string& method) {
  const auto* note = std::get_if<Notification>(&m);
  return note != nullptr && note->method == method;
}

// The queue to the writer has no room for a message: the request is still answered, the loss told in the log,
// and the server goes on; when not even the answer or the log line fits, the server still goes on.
TEST(ServerLoop, WhatTheQueueHasNoRoomForIsAnsweredOrLoggedAndTheServerGoesOn) {
  const Message hover = request(2, "textDocument/hover", R"({"textDocument":{"uri":"untitled:a"},"position":{"line":2,"character":5}})");
  const Message later = request(3, "textDocument/foldingRange", R"({"textDocument":{"uri":"untitled:a"}})");
  // Each case names which sends the queue refuses; `sent` is the expected summary. The batches
  // run: the open, which publishes `a` with one diagnostic; the hover alone; the clean change with
  // request 3, publishing zero; then shutdown.
  const struct {
    const char* name;
    std::function<bool(const Message&)> full;
    Strings sent;
  } cases[] = {
      {"a response",
       [](const Message& m) {
         const auto* r = std::get_if<Response>(&m);
         // Only a successful result for id 2 is refused, so the error response that replaces it
         // still goes through.
         return r != nullptr && r->result.has_value() && r->id == json::Value(2);
       },
       {"publish untitled:a 1", "2 -32603 `textDocument/hover` ran out of memory", "3 result", "publish untitled:a 0",
        "4 result"}},
      {"a response and its failure", [](const Message& m) { return is_response(m, 2); },
       {"publish untitled:a 1", "3 result", "publish untitled:a 0", "4 result"}},
      {"a publication",
       [refused = std::make_shared<bool>(false)](const Message& m) {
         if (*refused || !is_note(m, "textDocument/publishDiagnostics")) return false;
         return *refused = true;
       },
       {"log the diagnostics of untitled:a ran out of memory", "2 result", "3 result", "publish untitled:a 0",
        "4 result"}},
      {"a publication and its log line",
       [](const Message& m) { return std::holds_alternative<Notification>(m); },
       {"2 result", "3 result", "4 result"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedConnection connection({handshake(),
                                   {open("untitled:a", kBroken)},
                                   {hover},
                                   {change("untitled:a", 2, kClean), later},
                                   {request(4, "shutdown"), notification("exit")}});
    // Each case's predicate is copied in before the loop runs, on a fresh connection.
    connection.full = c.full;
    ASSERT_TRUE(server_main_loop(connection).ok());
    EXPECT_EQ(summary(connection.sent), c.sent);
  }
}

// Documents that import each other in a chain, all opened in one batch: the last one reads a variable it never
// assigns, so each document's diagnostics hold that one finding, reached through every document below it.
class ImportChain : public testing::Test {
 protected:
  static constexpr int kDocuments = 80;

  // Document m_k imports m_{k+1} through a "./" relative path, and only the last one, m79, reads
  // `missing`.
  ImportChain() {
    // Resolving symlinks in the temp directory makes the URIs and `last_file_` come from one
    // spelling of the path.
    const std::filesystem::path dir = std::filesystem::canonical(dir_.path());
    for (int k = 0; k < kDocuments; ++k) {
      const std::string name = "m" + std::to_string(k);
      const std::string text =
          k + 1 < kDocuments
              ? "program " + name + "\nuse \"./m" + std::to_string(k + 1) + ".zem\" as next\n\ndef f(x):\n  return next.f(x)\n"
              : "program " + name + "\n\ndef f(x):\n  return missing\n";
      uris_.push_back(path_to_uri(dir / (name + ".zem")));
      opens_.push_back(open(uris_.back(), text));
    }
    // As the linker names it: the importer's directory joined with the written "./" path.
    last_file_ = (dir / "." / ("m" + std::to_string(kDocuments - 1) + ".zem")).string();
  }

  // Each document's publications, in the order sent, as the messages of their diagnostics.
  static std::map<std::string, std::vector<Strings>> published(const std::vector<Message>& sent) {
    std::map<std::string, std::vector<Strings>> out;
    for (const Message& m : sent) {
      const auto* note = std::get_if<Notification>(&m);
      if (note == nullptr || note->method != "textDocument/publishDiagnostics") continue;
      Strings messages;
      for (const json::Value& d : note->params.find("diagnostics")->as_array())
        messages.push_back(d.find("message")->as_string());
      // Keyed by URI, each publication adds one entry, so a document published twice shows two
      // lists.
      out[note->params.find("uri")->as_string()].push_back(std::move(messages));
    }
    return out;
  }

  compiler::test_support::TempDir dir_;  // the files are never written: the documents exist only as opened
  std::vector<std::string> uris_;
  std::vector<Message> opens_;
  std::string last_file_;
};

TEST_F(ImportChain, OpenedAtOncePublishesEachDocumentOnceAndAnswersARequestMeanwhile) {
  // The request turns up once the first publication is out, as an editor's request sent while the server is
  // busy publishing the rest.
  LateMessageConnection connection({handshake(), opens_, {request(3, "shutdown"), notification("exit")}},
                                   request(2, "textDocument/foldingRange",
                                           R"({"textDocument":{"uri":")" + uris_.back() + R"("}})"),
                                   1);
  ASSERT_TRUE(server_main_loop(connection).ok());

  const auto by_document = published(connection.sent());
  // One entry per document: each of the 80 was published, and no other URI was.
  ASSERT_EQ(by_document.size(), size_t{kDocuments});
  const std::string unassigned = "`missing` is read before it is assigned (spec section 5.3)";
  for (int k = 0; k < kDocuments; ++k) {
    const auto found = by_document.find(uris_[k]);
    ASSERT_NE(found, by_document.end()) << uris_[k];
    // Documents above the last one report the finding inside m79, prefixed with that file's linker
    // path; the last one reports it plain.
    const Strings expected{k + 1 < kDocuments ? "in `" + last_file_ + "`: " + unassigned : unassigned};
    // Exactly one list per document: opening all 80 in one batch publishes each once.
    EXPECT_EQ(found->second, std::vector<Strings>{expected}) << uris_[k];
  }

  // Answered between two publications, not after all of them.
  size_t publications_before = 0;
  bool answered = false;
  for (const Message& m : connection.sent()) {
    if (const auto* r = std::get_if<Response>(&m); r != nullptr && r->id == json::Value(2)) {
      answered = true;
      break;
    }
    // Every notification counts, log lines included; fewer than 80 before the answer shows the
    // reply came before at least one publication.
    if (std::holds_alternative<Notification>(m)) ++publications_before;
  }
  ASSERT_TRUE(answered);
  EXPECT_LT(publications_before, size_t{kDocuments});
}

// The change to m0 arrives after the first publication, so m0 may be published twice; the others
// are still published once each.
TEST_F(ImportChain, ChangesArrivingDuringThePublicationArePublishedFromTheNewText) {
  // The first document is repaired after one publication: what is left to publish is computed from the new
  // text, and the repaired document's last publication is clean.
  const std::string repaired = "program m0\n\ndef f(x):\n  return x\n";
  LateMessageConnection connection({handshake(), opens_, {request(3, "shutdown"), notification("exit")}},
                                   change(uris_[0], 2, repaired), 1);
  ASSERT_TRUE(server_main_loop(connection).ok());
  const auto by_document = published(connection.sent());
  ASSERT_EQ(by_document.size(), size_t{kDocuments});
  // `back()` is used because m0 may have been published from the old text before the change came.
  EXPECT_EQ(by_document.at(uris_[0]).back(), Strings{});
  for (int k = 1; k < kDocuments; ++k) EXPECT_EQ(by_document.at(uris_[k]).size(), 1u) << uris_[k];
}

}  // namespace
}  // namespace dravelin::lsp
