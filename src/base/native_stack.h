// The native stack: running a body on a thread with a stack of a chosen size, and a cheap test of the room the
// calling thread's stack has left, so that recursion that a user's input drives stops with an error of its own
// before it overflows.
//
// Every recursive walk over input keeps a depth limit of its own, sized so that the deepest input it accepts fits
// the stack the program runs on (`run_with_stack`). `stack_exhausted` is the backstop under those limits: for a
// stack smaller than planned (a thread that could not be given its size, an address-space limit) and for walks
// whose depths multiply (calls within expressions within calls).
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>

namespace dravelin::base {

// Runs `body` on a new thread whose stack holds `bytes`, waits for it and returns what it returned. When the
// system refuses a stack that large (an address-space limit), smaller ones are tried down to `minimum`; when none
// can be made, `body` runs on the calling thread. While the body runs, the calling thread blocks every signal, so
// that a signal sent to the process reaches the thread that does the work, with the mask it would have had.
int run_with_stack(size_t bytes, size_t minimum, const std::function<int()>& body);

// How much stack the calling thread has: its whole size, as the thread library reports it.
size_t stack_size() noexcept;

namespace stack_detail {
// The lowest frame address the calling thread's walks may reach: its stack's low end plus the reserve kept for
// reporting a failure. 0 until first asked for.
extern thread_local uintptr_t tls_floor;
uintptr_t find_floor() noexcept;
[[noreturn]] void throw_exhausted();
}  // namespace stack_detail

// Whether the calling thread's stack has run down to its reserve: a walk that asks this at each level stops with
// its own error instead of overflowing. One load and one comparison.
[[gnu::always_inline]] inline bool stack_exhausted() noexcept {
  uintptr_t floor = stack_detail::tls_floor;
  if (floor == 0) [[unlikely]] floor = stack_detail::find_floor();
  return reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) < floor;
}

// What `check_stack` throws: for walks that report failures as values, caught at the same boundaries as a failed
// allocation and turned into an error there.
class StackExhausted : public std::exception {
 public:
  const char* what() const noexcept override;
};

// Throws `StackExhausted` when the stack has run down to its reserve.
[[gnu::always_inline]] inline void check_stack() {
  if (stack_exhausted()) [[unlikely]] stack_detail::throw_exhausted();
}

}  // namespace dravelin::base
