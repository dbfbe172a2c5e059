// A `dravelin` child process whose main thread may use no more stack than the test gives it (the threads it
// starts get the same size by default), spoken to through its standard streams while it runs. A command that
// overflows its stack ends by a signal (the optimized build) or with AddressSanitizer's report on stderr (the
// sanitized build), never with the clear error the tests expect.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "support/child_streams.h"

namespace dravelin::testing {

// The builds a stack case runs on: their frames differ, and the optimized one is what ships.
enum class Build { sanitized, optimized };

inline const char* build_name(Build build) { return build == Build::sanitized ? "sanitized" : "optimized"; }

// The build's binary; empty for the optimized one when the build did not name it (DRAVELIN_PLAIN_BINARY).
inline std::string binary_of(Build build) {
  return build == Build::sanitized ? DRAVELIN_BINARY : DRAVELIN_PLAIN_BINARY;
}

class StackBoundedChild {
 public:
  // Starts `path` with `args` and a stack limit of `stack_bytes`.
  StackBoundedChild(const std::string& path, const std::vector<std::string>& args, rlim_t stack_bytes) {
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) {
      ADD_FAILURE() << "pipe failed";
      return;
    }
    pid_ = fork();
    if (pid_ < 0) {
      ADD_FAILURE() << "fork failed";
      return;
    }
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
      rlimit limit{};
      getrlimit(RLIMIT_STACK, &limit);
      limit.rlim_cur = stack_bytes;
      if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < stack_bytes) _exit(125);
      if (setrlimit(RLIMIT_STACK, &limit) != 0) _exit(125);
      exec_as(path.c_str(), "dravelin", args);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    to_child_ = in[1];
    fcntl(to_child_, F_SETFL, fcntl(to_child_, F_GETFL) | O_NONBLOCK);
    fds_[0] = {out[0], POLLIN, 0};
    fds_[1] = {err[0], POLLIN, 0};
  }
  ~StackBoundedChild() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      finish();
    }
  }
  StackBoundedChild(const StackBoundedChild&) = delete;
  StackBoundedChild& operator=(const StackBoundedChild&) = delete;

  // Writes `bytes` to the child's stdin, reading its output meanwhile so that neither side waits on the other.
  // False when the child stopped reading first or the deadline passed.
  bool send(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      if (!pump(&bytes, &sent)) return false;
    }
    return true;
  }

  // Reads the child's output until `done` holds for its stdout so far. False when the output ended or the
  // deadline passed first.
  bool read_until(const std::function<bool(const std::string&)>& done) {
    while (!done(out)) {
      if (fds_[0].fd < 0 && fds_[1].fd < 0) return false;
      if (!pump(nullptr, nullptr)) return false;
    }
    return true;
  }

  // Ends the child's input, reads its output to the end and reaps it.
  void finish() {
    if (to_child_ >= 0) close(to_child_);
    to_child_ = -1;
    pollfd* streams = fds_;
    std::string* sinks[2] = {&out, &err};
    if (!collect_streams(std::span<pollfd>(streams, 2), sinks, deadline_)) {
      ADD_FAILURE() << "the child still ran at its deadline; killed";
      kill(pid_, SIGKILL);
    }
    close_streams(std::span<pollfd>(streams, 2));
    int wait_status = 0;
    waitpid(pid_, &wait_status, 0);
    reaped_ = true;
    status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    term_signal = WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0;
  }

  std::string out;
  std::string err;
  int status = -1;  // the exit status once finished; -1 after a signal
  int term_signal = 0;

 private:
  // One round of waiting: writes what it can of `bytes` from `*sent` on, when given, and reads what has arrived.
  bool pump(const std::string* bytes, size_t* sent) {
    pollfd fds[3] = {fds_[0], fds_[1], {bytes != nullptr ? to_child_ : -1, POLLOUT, 0}};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ADD_FAILURE() << "the child did not answer before its deadline";
      return false;
    }
    const int ready = poll(fds, 3, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) return false;
    std::string* sinks[2] = {&out, &err};
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        close(fds_[i].fd);
        fds_[i].fd = -1;
      }
    }
    if (bytes != nullptr && fds[2].revents != 0) {
      if ((fds[2].revents & (POLLERR | POLLHUP)) != 0) return false;
      const ssize_t n = write_holding_sigpipe(to_child_, bytes->data() + *sent, bytes->size() - *sent);
      if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
      if (n > 0) *sent += static_cast<size_t>(n);
    }
    return true;
  }

  // A write to a child that has ended fails with EPIPE instead of ending the test program: SIGPIPE is held back
  // for this thread while it writes (other tests rely on its default action), and taken when the write raised it.
  static ssize_t write_holding_sigpipe(int fd, const char* data, size_t size) {
    sigset_t pipe_signal, before;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
    const ssize_t n = write(fd, data, size);
    const int write_errno = errno;
    if (n < 0 && write_errno == EPIPE) {
      const timespec now{};
      sigtimedwait(&pipe_signal, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = write_errno;
    return n;
  }

  pid_t pid_ = -1;
  bool reaped_ = false;
  int to_child_ = -1;
  pollfd fds_[2] = {{-1, POLLIN, 0}, {-1, POLLIN, 0}};
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(120);
};

}  // namespace dravelin::testing
