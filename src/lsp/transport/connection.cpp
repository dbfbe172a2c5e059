#include "lsp/transport/connection.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "lsp/transport/channel.h"
#include "lsp/transport/frame_output.h"
#include "lsp/transport/framing.h"
#include "lsp/transport/thread.h"

namespace dravelin::lsp::transport {
namespace {

bool is_exit(const Message& message) {
  const auto* note = std::get_if<Notification>(&message);
  return note != nullptr && note->method == "exit";
}

class StdioConnection final : public Connection {
 public:
  StdioConnection(int input_fd, int output_fd) : input_fd_(input_fd), output_fd_(output_fd) {}

  ~StdioConnection() override { stop(); }

  // Starts the threads: 0, or the first refusal's errno with the threads already started stopped again.
  int start() {
    if (::pipe(wake_) != 0) {
      wake_[0] = wake_[1] = -1;
      record_error("cannot create the reader's wake-up pipe", errno);
    }
    // The reader last: the others end once their channels close, but a reader without its wake-up pipe ends
    // only with the input.
    int failed = writer_.start([this] { write_loop(); });
    if (failed == 0) failed = releaser_.start([this] { release_loop(); });
    if (failed == 0) failed = reader_.start([this] { read_loop(); });
    if (failed != 0) stop();
    return failed;
  }

  std::optional<Message> receive() override { return incoming_.receive(); }

  Received try_receive(Message& out) override {
    switch (incoming_.try_receive(out)) {
      case TryReceive::Item: return Received::Message;
      case TryReceive::Empty: return Received::Empty;
      case TryReceive::Disconnected: break;
    }
    return Received::Disconnected;
  }

  std::optional<Message> receive_until(std::chrono::steady_clock::time_point deadline, bool& timed_out) override {
    return incoming_.receive_until(deadline, timed_out);
  }

  bool send(Message&& message) override {
    if (writer_gone_.load(std::memory_order_acquire)) return false;
    return outgoing_.send(std::move(message));
  }

  // Once the releasing thread has ended, or when its queue cannot grow, the message is simply freed here.
  void release(Message message) override {
    try {
      released_.send(std::move(message));
    } catch (const std::bad_alloc&) {
    }
  }

  std::optional<std::string> join() override {
    stop();
    return error();
  }

 private:
  void stop() noexcept {
    if (stopped_) return;
    stopped_ = true;
    wake_reader();
    reader_.join();
    outgoing_.close();
    writer_.join();
    released_.close();
    releaser_.join();
    for (int fd : wake_)
      if (fd >= 0) ::close(fd);
  }

  std::optional<std::string> error() {
    std::lock_guard lock(error_mutex_);
    if (bare_error_ != nullptr) return std::string(bare_error_);
    return error_;
  }

  // Makes the reader stop at its next wait for input.
  void wake_reader() noexcept {
    if (wake_[1] < 0) return;
    const char byte = 0;
    while (::write(wake_[1], &byte, 1) < 0 && errno == EINTR) {
    }
  }

  // Keeps the first error: `what`, followed by the text of `error_number` when that is not 0. Never throws, since
  // the threads call it whatever memory is left: `what` alone is kept when the whole text cannot be.
  void record_error(const char* what, int error_number = 0) noexcept {
    std::lock_guard lock(error_mutex_);
    if (error_ || bare_error_ != nullptr) return;
    try {
      error_ = error_number == 0 ? std::string(what) : std::string(what) + ": " + std::strerror(error_number);
    } catch (const std::bad_alloc&) {
      bare_error_ = what;
    } catch (const std::length_error&) {
      bare_error_ = what;
    }
  }

  void record_error(std::string&& message) noexcept {
    std::lock_guard lock(error_mutex_);
    if (!error_ && bare_error_ == nullptr) error_ = std::move(message);
  }

  // Waits for input or for the wake-up byte of `join`; false when reading should stop.
  bool wait_for_input() {
    pollfd fds[2] = {{input_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    for (;;) {
      int n = ::poll(fds, wake_[0] >= 0 ? 2 : 1, -1);
      if (n >= 0) break;
      if (errno == EINTR) continue;
      record_error("cannot wait for input", errno);
      return false;
    }
    return (fds[1].revents & POLLIN) == 0;
  }

  // A malformed message is answered under whatever id it has; one dropped for want of memory is logged instead.
  // When not even that can be queued, the message goes without an answer, and reading goes on.
  void refuse(MalformedMessage&& bad) noexcept {
    try {
      if (bad.dropped) {
        send(make_log_error("dropped a message: " + bad.message));
      } else {
        send(make_error(std::move(bad.id), bad.code, std::move(bad.message)));
      }
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
  }

  // A message read whole that the main loop's queue, or the batch on its way there, has no room for is refused as
  // one that ran out of memory.
  void refuse_unqueued(const Message& message) noexcept {
    try {
      refuse(unqueued_message(message));
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
  }

  void add_to_batch(std::vector<Message>& batch, Message&& message) noexcept {
    try {
      batch.push_back(std::move(message));
      return;
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    refuse_unqueued(message);
  }

  void queue_batch(std::vector<Message>&& batch) noexcept {
    try {
      incoming_.send_all(std::move(batch));
      return;
    } catch (const std::bad_alloc&) {
    }
    for (const Message& message : batch) refuse_unqueued(message);
  }

  // Takes one read into the parser. A frame too large for the memory left is dropped, its body skipped as it
  // arrives and refused as a message that ran out of memory; false when even that is impossible and the stream
  // has lost its frame boundaries.
  bool feed(FrameParser& parser, std::string_view input) {
    try {
      parser.feed(input);
      return true;
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    const std::optional<std::string_view> held = parser.drop_frame(input);
    if (!held) {
      record_error("cannot hold the input: out of memory");
      return false;
    }
    try {
      refuse(unheld_message(*held));
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    return true;
  }

  // The message a body holds; nothing when it is refused, or when even refusing it runs out of memory (it then
  // goes without an answer, and reading goes on).
  std::optional<Message> take_message(std::string_view body) noexcept {
    try {
      auto message = parse_message(body);
      if (message.ok()) return std::move(message).value();
      refuse(std::move(message).error());
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    return std::nullopt;
  }

  void read_loop() noexcept {
    try {
      read_frames();
    } catch (const std::bad_alloc&) {
      record_error("cannot read the input: out of memory");
    } catch (const std::length_error&) {
      record_error("cannot read the input: out of memory");
    }
    incoming_.close();
  }

  void read_frames() {
    FrameParser parser;
    std::vector<char> buffer(64 * 1024);
    bool done = false;
    while (!done && wait_for_input()) {
      ssize_t n = ::read(input_fd_, buffer.data(), buffer.size());
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        record_error("cannot read the input", errno);
        break;
      }
      if (n == 0) {
        if (parser.holds_partial_frame()) record_error("the input ended inside a message");
        break;
      }
      const std::string_view input(buffer.data(), static_cast<size_t>(n));
      if (!feed(parser, input)) break;
      // Every message of one read is queued at once: a burst the client wrote together is one batch.
      std::vector<Message> batch;
      for (;;) {
        auto body = parser.next();
        if (!body.ok()) {
          record_error("unreadable message frame: " + body.error());
          done = true;
          break;
        }
        if (!body->has_value()) break;
        std::optional<Message> message = take_message(**body);
        if (!message) continue;
        const bool exit = is_exit(*message);
        add_to_batch(batch, std::move(*message));
        // Nothing after `exit` is read, so that waiting for this thread never depends on the input closing.
        if (exit) {
          done = true;
          break;
        }
      }
      queue_batch(std::move(batch));
    }
  }

  // Writes a message's frame: 0, or the errno of the write that failed. A response too large for the memory left
  // goes as the error it ran into, put together without allocating, so that its request is still answered; any
  // other message that cannot be put together is dropped.
  int write_message(const Message& message) noexcept {
    try {
      return write_frame(output_fd_, message_to_json(message));
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    const auto* response = std::get_if<Response>(&message);
    if (response == nullptr) return 0;
    return write_error_frame(output_fd_, response->id, error_code::kInternalError, "the response ran out of memory");
  }

  void write_loop() noexcept {
    while (std::optional<Message> message = outgoing_.receive()) {
      if (writer_gone_.load(std::memory_order_relaxed)) continue;
      const int failed = write_message(*message);
      if (failed == 0) continue;
      record_error("cannot write the output", failed);
      writer_gone_.store(true, std::memory_order_release);
      // Nothing can be answered any more: reading stops too, so that the main loop ends instead of waiting for a
      // client that waits for an answer.
      wake_reader();
    }
  }

  void release_loop() noexcept {
    while (released_.receive()) {
    }
  }

  int input_fd_;
  int output_fd_;
  int wake_[2] = {-1, -1};
  Channel<Message> incoming_;
  Channel<Message> outgoing_;
  Channel<Message> released_;
  std::atomic<bool> writer_gone_{false};
  std::mutex error_mutex_;
  std::optional<std::string> error_;
  const char* bare_error_ = nullptr;  // the first error, when its whole text could not be held
  bool stopped_ = false;
  Thread reader_;
  Thread writer_;
  Thread releaser_;
};

}  // namespace

Result<std::unique_ptr<Connection>, int> Connection::open(int input_fd, int output_fd) {
  auto connection = std::make_unique<StdioConnection>(input_fd, output_fd);
  if (const int failed = connection->start(); failed != 0) return err(failed);
  return std::unique_ptr<Connection>(std::move(connection));
}

}  // namespace dravelin::lsp::transport
