// Many children of a `dravelin` binary, each under an address-space limit of its own, run a few at a time. A
// child's input may depend on its process id (the bridge names its runs after its process): it is made once the
// child exists and waits whole in the pipe the child reads. Output goes to files, so that no child waits for a
// reader.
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
#include <thread>
#include <vector>

#include "support/files.h"

namespace dravelin::testing {

struct LimitedJob {
  std::vector<std::string> args;
  size_t address_space = 0;  // 0: no limit
  // The child's stdin, made from its process id.
  std::function<std::string(pid_t)> input;
  std::filesystem::path stem;  // <stem>.out and <stem>.err
};

struct LimitedEnd {
  int status = -1;  // the exit status; -1 when a signal ended the child
  int signal = 0;   // the signal that ended it, else 0
  bool timed_out = false;
  std::string out;
  std::string err;
};

class LimitedChild {
 public:
  LimitedChild(const std::string& binary, const LimitedJob& job) : stem_(job.stem) {
    // Everything the child needs is made before it starts: it shares this process's memory until it runs the
    // binary (vfork: copying the page tables of a sanitized test program would cost more than most children).
    std::vector<std::string> words = {"dravelin"};
    words.insert(words.end(), job.args.begin(), job.args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const std::string out = stem_.string() + ".out";
    const std::string err = stem_.string() + ".err";
    const rlimit limit{job.address_space, job.address_space};
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe failed";
      return;
    }
    // The whole input waits in the pipe, so that a child that never reads it holds nothing up.
    fcntl(in[1], F_SETPIPE_SZ, 1 << 20);
    pid_ = vfork();
    if (pid_ == 0) {
      const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (out_fd < 0 || err_fd < 0) _exit(126);
      if (dup2(in[0], 0) < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0) _exit(126);
      if (job.address_space > 0 && setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
      execv(binary.c_str(), argv.data());
      _exit(127);
    }
    close(in[0]);
    if (pid_ < 0) {
      ADD_FAILURE() << "vfork failed";
      close(in[1]);
      return;
    }
    started_ = std::chrono::steady_clock::now();
    if (job.input) write_input(in[1], job.input(pid_));
    close(in[1]);
  }
  LimitedChild(const LimitedChild&) = delete;
  LimitedChild& operator=(const LimitedChild&) = delete;
  ~LimitedChild() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // Whether the child has ended, reaping it when it has; one that outlived `limit` is killed first.
  bool ended(std::chrono::seconds limit) {
    if (pid_ <= 0) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) {
      if (std::chrono::steady_clock::now() - started_ < limit) return false;
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      end_.timed_out = true;
    }
    pid_ = -1;
    if (WIFEXITED(status)) end_.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status) && !end_.timed_out) end_.signal = WTERMSIG(status);
    end_.out = test_files::read_file(stem_.string() + ".out");
    end_.err = test_files::read_file(stem_.string() + ".err");
    return true;
  }

  const LimitedEnd& end() const { return end_; }

 private:
  // A child that ended before reading its input is no failure of the writer: SIGPIPE is held back while it
  // writes, and taken when the write raised it.
  static void write_input(int fd, const std::string& input) {
    sigset_t pipe_signal, before;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    const ssize_t n = write(fd, input.data(), input.size());
    if (n < 0 && errno == EPIPE) {
      const timespec now{};
      sigtimedwait(&pipe_signal, nullptr, &now);
    } else if (n != static_cast<ssize_t>(input.size())) {
      ADD_FAILURE() << "the pipe holds " << n << " bytes of an input of " << input.size();
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }

  pid_t pid_ = -1;
  std::filesystem::path stem_;
  std::chrono::steady_clock::time_point started_;
  LimitedEnd end_;
};

// Runs every job on `binary`, `parallel` children at a time, and returns how each ended, in the jobs' order.
inline std::vector<LimitedEnd> run_side_by_side(const std::string& binary, const std::vector<LimitedJob>& jobs,
                                                size_t parallel,
                                                std::chrono::seconds limit = std::chrono::seconds(60)) {
  std::vector<LimitedEnd> ends(jobs.size());
  std::vector<std::pair<size_t, std::unique_ptr<LimitedChild>>> running;
  size_t next = 0;
  while (next < jobs.size() || !running.empty()) {
    while (next < jobs.size() && running.size() < parallel) {
      running.emplace_back(next, std::make_unique<LimitedChild>(binary, jobs[next]));
      ++next;
    }
    bool any = false;
    for (auto it = running.begin(); it != running.end();) {
      if (it->second->ended(limit)) {
        ends[it->first] = it->second->end();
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

}  // namespace dravelin::testing
