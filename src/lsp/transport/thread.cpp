#include "lsp/transport/thread.h"

#include <cerrno>
#include <utility>

namespace dravelin::lsp::transport {

int Thread::start(std::function<void()> body, size_t stack_bytes) noexcept {
  if (running_) return EINVAL;
  // Mapped here rather than by the thread library, so that a refusal for want of address space is told apart
  // from a refusal to start a thread at all.
  stack_ = base::map_stack(stack_bytes + base::kStackGuard);
  if (stack_.mapping == nullptr) return ENOMEM;
  pthread_attr_t attr;
  if (int failed = pthread_attr_init(&attr); failed != 0) {
    base::unmap_stack(stack_);
    return failed;
  }
  int failed = pthread_attr_setstack(&attr, reinterpret_cast<void*>(stack_.low()), stack_.usable());
  body_ = std::move(body);
  if (failed == 0) failed = pthread_create(&thread_, &attr, &Thread::run, this);
  pthread_attr_destroy(&attr);
  if (failed != 0) {
    body_ = nullptr;
    base::unmap_stack(stack_);
    return failed;
  }
  running_ = true;
  return 0;
}

void Thread::join() noexcept {
  if (!running_) return;
  pthread_join(thread_, nullptr);
  running_ = false;
  body_ = nullptr;
  base::unmap_stack(stack_);
}

void* Thread::run(void* self) noexcept {
  static_cast<Thread*>(self)->body_();
  return nullptr;
}

}  // namespace dravelin::lsp::transport
