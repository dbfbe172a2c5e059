// The native stack: running a body on a stack of a chosen size, and a cheap test of the room the calling thread's
// stack has left, so that recursion that a user's input drives stops with an error of its own before it overflows.
//
// Every recursive walk over input keeps a depth limit of its own, sized so that the deepest input it accepts fits
// the stack the program runs on (`run_with_stack`). `stack_exhausted` is the backstop under those limits: for a
// stack smaller than planned (a stack that could not be mapped at its size, an address-space limit) and for walks
// whose depths multiply (calls within expressions within calls).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace dravelin::base {

// Runs `body` on a stack of its own that holds `bytes`, on the calling thread, and returns what it returned, or
// throws what it threw. When the system refuses a stack that large (an address-space limit), smaller ones are
// tried by halves down to `minimum`; when none can be had, it throws std::bad_alloc without running `body`. While
// the body runs, `stack_exhausted` measures against the new stack and `stack_size` reports its size.
int run_with_stack(size_t bytes, size_t minimum, const std::function<int()>& body);

// Below every stack mapped here, so that running past its end faults instead of writing over whatever lies there.
// Large enough that a frame probing its pages one by one cannot step over it.
inline constexpr size_t kStackGuard = size_t{64} << 10;

// A stack mapped whole: `size` bytes from `mapping`, the lowest `kStackGuard` of them the guard.
struct MappedStack {
  void* mapping = nullptr;  // null when the system refused
  size_t size = 0;

  // The lowest address of the usable stack, above the guard, and how many bytes it has.
  uintptr_t low() const noexcept { return reinterpret_cast<uintptr_t>(mapping) + kStackGuard; }
  size_t usable() const noexcept { return size - kStackGuard; }
};

// Maps a stack of `size` bytes, its guard included; an empty one when the system refuses the mapping or its guard.
MappedStack map_stack(size_t size) noexcept;
// Gives the stack back; an empty one is left as it is.
void unmap_stack(MappedStack& stack) noexcept;

// How much stack the calling code has: the size of the stack `run_with_stack` gave it, else the thread's whole
// stack as the thread library reports it; 0 when it cannot say.
size_t stack_size() noexcept;

namespace stack_detail {
// The lowest stack address the calling thread's walks may reach: its stack's low end plus the reserve kept for
// reporting a failure. The largest address until it is first needed, so that the first test takes the slow path,
// which finds it; constant-initialized, so that reading it is a plain thread-local load.
extern constinit thread_local uintptr_t tls_floor;
// The slow path of `stack_exhausted`: finds the floor when it is not known yet, then compares.
bool below_floor(uintptr_t address) noexcept;

// The stack pointer of the calling function. Read from the register: `__builtin_frame_address` would make every
// function that tests it keep a frame pointer.
[[gnu::always_inline]] inline uintptr_t stack_pointer() noexcept {
#if defined(__x86_64__)
  uintptr_t sp;
  asm("movq %%rsp, %0" : "=r"(sp));
  return sp;
#elif defined(__aarch64__)
  uintptr_t sp;
  asm("mov %0, sp" : "=r"(sp));
  return sp;
#else
  return reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
#endif
}
}  // namespace stack_detail

// Whether the calling thread's stack has run down to its reserve: a walk that asks this at each level stops with
// its own error instead of overflowing. One thread-local load and one comparison.
[[gnu::always_inline]] inline bool stack_exhausted() noexcept {
  const uintptr_t here = stack_detail::stack_pointer();
  if (here >= stack_detail::tls_floor) [[likely]] return false;
  return stack_detail::below_floor(here);
}

}  // namespace dravelin::base
