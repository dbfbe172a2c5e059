#include "lsp/transport/thread.h"

#include <sys/mman.h>

#include <cerrno>
#include <utility>

namespace dravelin::lsp::transport {
namespace {

// Below the stack, so that running past its end faults instead of writing over whatever lies there; large enough
// that a frame probing its pages one by one cannot step over it.
constexpr size_t kGuard = size_t{64} << 10;

}  // namespace

int Thread::start(std::function<void()> body, size_t stack_bytes) noexcept {
  if (running_) return EINVAL;
  // Mapped here rather than by the thread library, so that a refusal for want of address space is told apart
  // from a refusal to start a thread at all.
  const size_t size = stack_bytes + kGuard;
  void* mapping = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK,
                       -1, 0);
  if (mapping == MAP_FAILED) return ENOMEM;
  mapping_ = mapping;
  mapped_ = size;
  if (mprotect(mapping, kGuard, PROT_NONE) != 0) {
    unmap();
    return ENOMEM;
  }
  pthread_attr_t attr;
  if (int failed = pthread_attr_init(&attr); failed != 0) {
    unmap();
    return failed;
  }
  int failed = pthread_attr_setstack(&attr, static_cast<char*>(mapping) + kGuard, stack_bytes);
  body_ = std::move(body);
  if (failed == 0) failed = pthread_create(&thread_, &attr, &Thread::run, this);
  pthread_attr_destroy(&attr);
  if (failed != 0) {
    body_ = nullptr;
    unmap();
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
  unmap();
}

void* Thread::run(void* self) noexcept {
  static_cast<Thread*>(self)->body_();
  return nullptr;
}

void Thread::unmap() noexcept {
  if (mapping_ != nullptr) munmap(mapping_, mapped_);
  mapping_ = nullptr;
  mapped_ = 0;
}

}  // namespace dravelin::lsp::transport
