#include "base/memory_reserve.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>

namespace dravelin::base {
namespace {

// Enough for a few short lines and their copies once memory has run out, and more than the smallest mapping the
// allocator takes when its heap cannot grow in place.
constexpr size_t kReserveBytes = size_t{2} << 20;

std::atomic<void*> held{nullptr};

}  // namespace

void keep_memory_reserve() noexcept {
  if (held.load(std::memory_order_acquire) != nullptr) return;
  void* block = std::malloc(kReserveBytes);
  if (block == nullptr) return;
  void* expected = nullptr;
  if (!held.compare_exchange_strong(expected, block, std::memory_order_acq_rel)) std::free(block);
}

void release_memory_reserve() noexcept { std::free(held.exchange(nullptr, std::memory_order_acq_rel)); }

}  // namespace dravelin::base
