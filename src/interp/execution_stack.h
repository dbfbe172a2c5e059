// The native stack that executions run on.
//
// An execution's stack grows with every frame the recursion limit lets stand (64 of defs, 64 of tasks and
// machines) times the statements and expressions nested in each, which the parser bounds at 100 levels: about
// 21 MiB for the deepest program in an optimized build and 45 MiB with the sanitizers, far past the 8 MiB the
// main thread usually has. The commands that execute programs therefore run on a stack of their own, sized with
// room to spare; the reserve kept for reporting a failure comes off its end.
#pragma once

#include <cstddef>
#include <functional>

namespace dravelin::interp {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr size_t kExecutionStack = size_t{128} << 20;
#else
inline constexpr size_t kExecutionStack = size_t{32} << 20;
#endif

// Runs `body` on a stack of `kExecutionStack` and returns its result. Where the system refuses that much (an
// address-space limit), on the largest smaller one it allows, by halves: executions then fail with
// `out_of_stack_error` where the stack runs out. Where it refuses even the smallest, throws std::bad_alloc.
int on_execution_stack(const std::function<int()>& body);

}  // namespace dravelin::interp
