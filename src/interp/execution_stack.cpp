#include "interp/execution_stack.h"

#include "base/native_stack.h"

namespace dravelin::interp {

int on_execution_stack(const std::function<int()>& body) {
  // Even a small stack of its own beats the caller's: under an address-space limit the main thread's stack
  // cannot grow as far as its size says, and running past what it could grow to is a fault, where a stack mapped
  // whole ends every walk at its floor.
  constexpr size_t kSmallest = size_t{256} << 10;
  return base::run_with_stack(kExecutionStack, kSmallest, body);
}

}  // namespace dravelin::interp
