// The optimized `dravelin` run under an address-space limit, for the tests of what a command does when memory
// runs out. AddressSanitizer reserves terabytes of address space and ends the process when an allocation fails,
// so these run the binary built without it (DRAVELIN_PLAIN_BINARY) and skip when the build has none. The child
// reads its stdin from a file and writes its output to files, so that several can run at once without a reader
// for each, and its peak memory is taken from what it used when it ended. A child may instead be given a stack
// limit, any binary, and a stdin that the test writes to while it runs (a server told the next thing once it
// answered the last); `run_side_by_side` runs many, a few at a time.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/files.h"

namespace dravelin::test_run {

// Skips the calling test when the build has no optimized binary.
#define DRAVELIN_REQUIRE_PLAIN_BINARY()                                                              \
  if (std::string_view(DRAVELIN_PLAIN_BINARY).empty())                                               \
  GTEST_SKIP() << "needs the optimized binary (DRAVELIN_PLAIN_BINARY): `make test` builds it; a "   \
                  "sanitized binary cannot show a failed allocation"

struct LimitedOutcome {
  int status = -1;  // the exit status; -1 when a signal ended the child
  int signal = 0;   // the signal that ended it, else 0
  std::string out;
  std::string err;
  size_t peak_bytes = 0;  // the largest resident set it had
  bool timed_out = false;  // killed for running too long
};

// What a child may use; 0 leaves a limit as this process has it.
struct Limits {
  size_t address_space = 0;  // bytes of address space (RLIMIT_AS)
  size_t stack = 0;          // bytes of stack for the main thread, and by default for the threads it starts
};

// The input that makes the child's stdin a pipe, written through `send`.
inline const std::string kPipedInput = "<piped>";

class LimitedRun {
 public:
  // Starts the optimized binary with `args`, its address space limited to `address_space` bytes (0: as this
  // process's), reading `input` (a file; /dev/null when empty) and writing `<stem>.out` and `<stem>.err`.
  LimitedRun(const std::vector<std::string>& args, size_t address_space, const std::string& input,
             const std::filesystem::path& stem)
      : LimitedRun(DRAVELIN_PLAIN_BINARY, args, Limits{address_space, 0}, input, stem) {}

  // As above, for `binary` under `limits`; `input` may be kPipedInput.
  LimitedRun(const std::string& binary, const std::vector<std::string>& args, Limits limits, const std::string& input,
             const std::filesystem::path& stem)
      : stem_(stem) {
    // Everything the child needs is made before vfork: between vfork and exec only async-signal-safe calls.
    std::vector<std::string> words = {"dravelin"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const bool piped = input == kPipedInput;
    const std::string in = input.empty() ? std::string("/dev/null") : input;
    const std::string out = stem.string() + ".out";
    const std::string err = stem.string() + ".err";
    const rlimit address_space{limits.address_space, limits.address_space};
    rlimit stack{};
    getrlimit(RLIMIT_STACK, &stack);
    stack.rlim_cur = limits.stack;
    int pipe_fds[2] = {-1, -1};
    if (piped && pipe2(pipe_fds, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe failed";
      return;
    }
    // The whole of an input written at once waits in the pipe, so that a child that never reads it holds nothing
    // up.
    if (piped) fcntl(pipe_fds[1], F_SETPIPE_SZ, 1 << 20);
    // The child shares this process's memory until it runs the binary: copying the page tables of a sanitized test
    // program would cost more than most children.
    pid_ = vfork();
    if (pid_ < 0) {
      ADD_FAILURE() << "vfork failed";
      return;
    }
    if (pid_ == 0) {
      const int in_fd = piped ? pipe_fds[0] : open(in.c_str(), O_RDONLY);
      const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (in_fd < 0 || out_fd < 0 || err_fd < 0) _exit(126);
      if (dup2(in_fd, 0) < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0) _exit(126);
      if (limits.address_space > 0 && setrlimit(RLIMIT_AS, &address_space) != 0) _exit(126);
      if (limits.stack > 0 && setrlimit(RLIMIT_STACK, &stack) != 0) _exit(126);
      execv(binary.c_str(), argv.data());
      _exit(127);
    }
    if (piped) {
      close(pipe_fds[0]);
      to_child_ = pipe_fds[1];
    }
    started_ = std::chrono::steady_clock::now();
  }
  LimitedRun(const LimitedRun&) = delete;
  LimitedRun& operator=(const LimitedRun&) = delete;
  ~LimitedRun() {
    end_input();
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // Writes `bytes` to the child's piped stdin; false once the child has stopped reading. SIGPIPE is held back for
  // this thread while it writes (other tests rely on its default action), and taken when the write raised it.
  bool send(std::string_view bytes) {
    if (to_child_ < 0) return false;
    sigset_t pipe_signal, before;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
    bool sent = true;
    while (!bytes.empty()) {
      const ssize_t n = write(to_child_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        if (errno == EPIPE) {
          const timespec now{};
          sigtimedwait(&pipe_signal, nullptr, &now);
        }
        sent = false;
        break;
      }
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return sent;
  }

  pid_t pid() const { return pid_; }

  // Ends the child's piped stdin.
  void end_input() {
    if (to_child_ >= 0) close(to_child_);
    to_child_ = -1;
  }

  // Waits until what the child has written to stdout holds `text`; false when the child ended first or `limit`
  // passed.
  bool wait_for_output(std::string_view text, std::chrono::seconds limit = std::chrono::seconds(120)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (test_files::read_file(stem_.string() + ".out").find(text) != std::string::npos) return true;
      siginfo_t info{};
      if (pid_ <= 0 || waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
          info.si_pid == pid_ || std::chrono::steady_clock::now() > deadline)
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // Whether the child has ended, reaping it and reading what it wrote when it has (see `outcome`); one still
  // running once `limit` has passed since it started is killed and counted as timed out.
  bool ended(std::chrono::seconds limit) {
    if (pid_ <= 0) return true;
    int status = 0;
    rusage usage{};
    const pid_t reaped = wait4(pid_, &status, WNOHANG, &usage);
    if (reaped != pid_) {
      if (reaped == 0 && std::chrono::steady_clock::now() - started_ < limit) return false;
      kill(pid_, SIGKILL);
      wait4(pid_, &status, 0, &usage);
      outcome_.timed_out = true;
    }
    pid_ = -1;
    end_input();
    if (WIFEXITED(status)) outcome_.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status) && !outcome_.timed_out) outcome_.signal = WTERMSIG(status);
    outcome_.peak_bytes = static_cast<size_t>(usage.ru_maxrss) * 1024;
    outcome_.out = test_files::read_file(stem_.string() + ".out");
    outcome_.err = test_files::read_file(stem_.string() + ".err");
    return true;
  }

  // How the child ended, once `ended` has said it has.
  const LimitedOutcome& outcome() const { return outcome_; }

  // Waits for the child (its piped stdin ended first), killing it once `limit` has passed (a failure), and reads
  // what it wrote.
  LimitedOutcome finish(std::chrono::seconds limit = std::chrono::seconds(120)) {
    end_input();
    while (!ended(limit)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (outcome_.timed_out) ADD_FAILURE() << "still running after " << limit.count() << " s; killed";
    return outcome_;
  }

 private:
  pid_t pid_ = -1;
  int to_child_ = -1;
  std::filesystem::path stem_;
  std::chrono::steady_clock::time_point started_;
  LimitedOutcome outcome_;
};

// One child of `run_side_by_side`.
struct LimitedJob {
  std::vector<std::string> args;
  size_t address_space = 0;  // 0: as this process's
  // The child's whole stdin, made once it exists (the bridge names its runs after its process id); /dev/null when
  // empty.
  std::function<std::string(pid_t)> input;
  std::filesystem::path stem;  // <stem>.out and <stem>.err
};

// Runs every job on `binary`, `parallel` children at a time, and returns how each ended, in the jobs' order. A
// child that runs past `limit` is killed and comes back timed out.
inline std::vector<LimitedOutcome> run_side_by_side(const std::string& binary, const std::vector<LimitedJob>& jobs,
                                                    size_t parallel,
                                                    std::chrono::seconds limit = std::chrono::seconds(60)) {
  std::vector<LimitedOutcome> ends(jobs.size());
  std::vector<std::pair<size_t, std::unique_ptr<LimitedRun>>> running;
  size_t next = 0;
  while (next < jobs.size() || !running.empty()) {
    for (; next < jobs.size() && running.size() < parallel; ++next) {
      const LimitedJob& job = jobs[next];
      auto child = std::make_unique<LimitedRun>(binary, job.args, Limits{job.address_space, 0},
                                                job.input ? kPipedInput : std::string(), job.stem);
      if (job.input) {
        child->send(job.input(child->pid()));
        child->end_input();
      }
      running.emplace_back(next, std::move(child));
    }
    bool any = false;
    for (auto it = running.begin(); it != running.end();) {
      if (it->second->ended(limit)) {
        ends[it->first] = it->second->outcome();
        it = running.erase(it);
        any = true;
      } else {
        ++it;
      }
    }
    if (!any) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return ends;
}

}  // namespace dravelin::test_run
