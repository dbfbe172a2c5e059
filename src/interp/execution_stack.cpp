#include "interp/execution_stack.h"

#include "base/native_stack.h"

namespace dravelin::interp {

int on_execution_stack(const std::function<int()>& body) {
  // Even a small stack of its own beats the caller's: under an address-space limit the main thread's stack
  // cannot grow as far as its size says, and running past what it could grow to is a fault, where a stack mapped
  // whole ends every walk at its floor. Not smaller than the other commands' smallest, though: before a program
  // runs it is read and compiled, and those walks are bounded by their depth limits alone (the deepest program
  // the parser accepts takes about a quarter of a mebibyte), not by the floor.
  constexpr size_t kSmallest = size_t{1} << 20;
  return base::run_with_stack(kExecutionStack, kSmallest, body);
}

}  // namespace dravelin::interp
