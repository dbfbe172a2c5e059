#include "base/native_stack.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <exception>

namespace dravelin::base {

namespace stack_detail {

thread_local uintptr_t tls_floor = 0;

namespace {

// The room kept below the floor for what follows a refusal: unwinding, writing the error, ending a recording
// (whose writers walk values up to their own depth limit). The sanitizers' frames are several times larger.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kReserveScale = 4;
#else
constexpr size_t kReserveScale = 1;
#endif

size_t reserve_for(size_t size) {
  const size_t wanted = std::clamp<size_t>(size / 16, size_t{256} << 10, size_t{16} << 20) * kReserveScale;
  return std::min(wanted, size / 2);
}

// A thread whose stack the thread library cannot describe is given this much below where it first asked.
constexpr size_t kUnknownStack = size_t{1} << 20;

}  // namespace

uintptr_t find_floor() noexcept {
  const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  uintptr_t floor = here > kUnknownStack ? here - kUnknownStack : 1;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* low = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &low, &size) == 0 && low != nullptr && size > 0) {
      floor = reinterpret_cast<uintptr_t>(low) + reserve_for(size);
    }
    pthread_attr_destroy(&attr);
  }
  tls_floor = floor;
  return floor;
}

void throw_exhausted() { throw StackExhausted(); }

}  // namespace stack_detail

const char* StackExhausted::what() const noexcept { return "the native stack ran out"; }

size_t stack_size() noexcept {
  size_t size = 0;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* low = nullptr;
    if (pthread_attr_getstack(&attr, &low, &size) != 0) size = 0;
    pthread_attr_destroy(&attr);
  }
  return size;
}

namespace {

struct Start {
  const std::function<int()>* body = nullptr;
  sigset_t mask;
  int result = 1;
  std::exception_ptr failure;
};

void* start(void* arg) {
  auto* s = static_cast<Start*>(arg);
  pthread_sigmask(SIG_SETMASK, &s->mask, nullptr);
  try {
    s->result = (*s->body)();
  } catch (...) {
    s->failure = std::current_exception();
  }
  return nullptr;
}

}  // namespace

int run_with_stack(size_t bytes, size_t minimum, const std::function<int()>& body) {
  Start s;
  s.body = &body;
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &s.mask);
  pthread_t thread{};
  bool started = false;
  for (size_t size = bytes; size >= minimum && size > 0 && !started; size /= 2) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) break;
    if (pthread_attr_setstacksize(&attr, size) == 0) {
      const int created = pthread_create(&thread, &attr, start, &s);
      started = created == 0;
      if (!started && created != EAGAIN && created != ENOMEM) size = 0;
    }
    pthread_attr_destroy(&attr);
  }
  if (!started) {
    pthread_sigmask(SIG_SETMASK, &s.mask, nullptr);
    return body();
  }
  pthread_join(thread, nullptr);
  pthread_sigmask(SIG_SETMASK, &s.mask, nullptr);
  if (s.failure) std::rethrow_exception(s.failure);
  return s.result;
}

}  // namespace dravelin::base
