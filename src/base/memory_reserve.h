// Memory kept aside for what must still be written after an allocation has failed: the last lines of a
// recording, the message that tells the user. One block for the process: address space only (it is never
// touched), so it costs no resident memory.
#pragma once

namespace dravelin::base {

// Takes the block when it is not held; a failure leaves it unheld and is not reported.
void keep_memory_reserve() noexcept;

// Gives the block back to the allocator, so that the allocations that follow find room where the failed one
// found none.
void release_memory_reserve() noexcept;

}  // namespace dravelin::base
