#include "base/native_stack.h"

#include <pthread.h>
#include <sys/mman.h>

#include <algorithm>
#include <exception>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define DRAVELIN_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DRAVELIN_ASAN 1
#endif
#endif

#if defined(DRAVELIN_ASAN)
#include <sanitizer/common_interface_defs.h>
#endif

namespace dravelin::base {

namespace stack_detail {

constinit thread_local uintptr_t tls_floor = UINTPTR_MAX;

namespace {

// The size of the stack that `run_with_stack` switched the calling thread onto; 0 on the thread's own.
constinit thread_local size_t tls_switched_size = 0;

// The room kept below the floor for what follows a refusal: unwinding, writing the error, ending a recording
// (whose writers walk values up to their own depth limit). The sanitizers' frames are several times larger.
#if defined(DRAVELIN_ASAN)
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

uintptr_t find_floor() noexcept {
  const uintptr_t here = stack_pointer();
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
  return floor;
}

}  // namespace

bool below_floor(uintptr_t address) noexcept {
  if (tls_floor == UINTPTR_MAX) tls_floor = find_floor();
  return address < tls_floor;
}

}  // namespace stack_detail

size_t stack_size() noexcept {
  if (stack_detail::tls_switched_size != 0) return stack_detail::tls_switched_size;
  size_t size = 0;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    void* low = nullptr;
    if (pthread_attr_getstack(&attr, &low, &size) != 0) size = 0;
    pthread_attr_destroy(&attr);
  }
  return size;
}

MappedStack map_stack(size_t size) noexcept {
  if (size <= kStackGuard) return {};
  void* mapping =
      mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  if (mapping == MAP_FAILED) return {};
  if (mprotect(mapping, kStackGuard, PROT_NONE) != 0) {
    munmap(mapping, size);
    return {};
  }
  return MappedStack{mapping, size};
}

void unmap_stack(MappedStack& stack) noexcept {
  if (stack.mapping != nullptr) munmap(stack.mapping, stack.size);
  stack = {};
}

}  // namespace dravelin::base

#if defined(__x86_64__)
// Calls `fn(arg)` with the stack pointer at `top` and returns on the stack it was called on. The caller's stack
// pointer is kept in %rbx, which `fn` preserves, and the call frame information says so, so that debuggers and
// unwinders walk from the new stack back onto the old one.
extern "C" void dravelin_call_on_stack(void* arg, void (*fn)(void*), void* top);
asm(R"(
  .text
  .p2align 4
  .globl dravelin_call_on_stack
  .hidden dravelin_call_on_stack
  .type dravelin_call_on_stack, @function
dravelin_call_on_stack:
  .cfi_startproc
  pushq %rbx
  .cfi_def_cfa_offset 16
  .cfi_offset %rbx, -16
  movq %rsp, %rbx
  .cfi_def_cfa_register %rbx
  movq %rdx, %rsp
  callq *%rsi
  movq %rbx, %rsp
  .cfi_def_cfa_register %rsp
  popq %rbx
  .cfi_def_cfa_offset 8
  ret
  .cfi_endproc
  .size dravelin_call_on_stack, .-dravelin_call_on_stack
)");
#define DRAVELIN_SWITCHES_STACKS 1
#endif

namespace dravelin::base {

#if defined(DRAVELIN_SWITCHES_STACKS)
namespace {

struct Switch {
  const std::function<int()>* body = nullptr;
  int result = 1;
  std::exception_ptr failure;
#if defined(DRAVELIN_ASAN)
  // The stack the caller runs on, as the sanitizer knows it.
  const void* caller_bottom = nullptr;
  size_t caller_size = 0;
#endif
};

void run_switched(void* arg) noexcept {
  auto* s = static_cast<Switch*>(arg);
#if defined(DRAVELIN_ASAN)
  __sanitizer_finish_switch_fiber(nullptr, &s->caller_bottom, &s->caller_size);
#endif
  try {
    s->result = (*s->body)();
  } catch (...) {
    s->failure = std::current_exception();
  }
#if defined(DRAVELIN_ASAN)
  // No fake frames of this stack outlive it.
  __sanitizer_start_switch_fiber(nullptr, s->caller_bottom, s->caller_size);
#endif
}

}  // namespace
#endif

// The body runs on the calling thread, on a stack of its own: a second thread would make the process
// multi-threaded, and every allocation would take the locking path of the allocator from then on.
int run_with_stack(size_t bytes, size_t minimum, const std::function<int()>& body) {
#if defined(DRAVELIN_SWITCHES_STACKS)
  MappedStack stack;
  for (size_t size = bytes; size >= minimum && size > kStackGuard && stack.mapping == nullptr; size /= 2) {
    stack = map_stack(size);
  }
  // Falling back to the caller's stack is no way out: the limit that refused every size here refuses that stack's
  // growth too, and running past what it could grow to is a fault instead of an error.
  if (stack.mapping == nullptr) throw std::bad_alloc();
  const uintptr_t low = stack.low();
  const size_t usable = stack.usable();

  Switch s;
  s.body = &body;
  const uintptr_t caller_floor = stack_detail::tls_floor;
  const size_t caller_size = stack_detail::tls_switched_size;
  stack_detail::tls_floor = low + stack_detail::reserve_for(usable);
  stack_detail::tls_switched_size = usable;
#if defined(DRAVELIN_ASAN)
  void* fake_stack = nullptr;
  __sanitizer_start_switch_fiber(&fake_stack, reinterpret_cast<const void*>(low), usable);
#endif
  dravelin_call_on_stack(&s, run_switched, reinterpret_cast<void*>(low + usable));
#if defined(DRAVELIN_ASAN)
  __sanitizer_finish_switch_fiber(fake_stack, nullptr, nullptr);
#endif
  stack_detail::tls_floor = caller_floor;
  stack_detail::tls_switched_size = caller_size;
  unmap_stack(stack);
  if (s.failure) std::rethrow_exception(s.failure);
  return s.result;
#else
  (void)bytes;
  (void)minimum;
  return body();
#endif
}

}  // namespace dravelin::base
