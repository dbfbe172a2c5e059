// The transport's threads, each on a stack mapped for it at the size its work needs. A thread started without a
// size takes the stack limit (`ulimit -s`): 8 MiB of address space each under the usual limit, which a small
// address-space limit cannot give three times over, and too little for the deepest message under a small stack
// limit.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>

#include "base/native_stack.h"

namespace dravelin::lsp::transport {

// The most a transport thread's stack holds is the deepest message the reader accepts (127 levels) being read:
// about 30 KiB in an optimized build and 105 KiB with the sanitizers, whose frames are several times larger (the
// high-water marks of the threads' stacks; freeing and writing took under 20 KiB). The stacks leave room for eight
// times that, and for the sanitizers' reports.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr size_t kThreadStack = size_t{1} << 20;
#else
inline constexpr size_t kThreadStack = size_t{256} << 10;
#endif

class Thread {
 public:
  Thread() = default;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  // A thread still running is joined first.
  ~Thread() { join(); }

  // Starts `body`, which must not throw, on a stack of `stack_bytes` with a guard below it. 0 once it runs;
  // ENOMEM when the stack cannot be mapped, else the error of the system's refusal to start a thread. The thread
  // library itself needs a little of the stack's top.
  int start(std::function<void()> body, size_t stack_bytes = kThreadStack) noexcept;

  // Waits for the thread to end and gives back its stack; nothing when none was started.
  void join() noexcept;

 private:
  static void* run(void* self) noexcept;

  std::function<void()> body_;
  pthread_t thread_{};
  bool running_ = false;
  base::MappedStack stack_;
};

}  // namespace dravelin::lsp::transport
