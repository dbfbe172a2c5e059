// The test of the room a stack has left, on the stacks code runs on (the main thread's, a created thread's, one
// that run_with_stack switched to), and run_with_stack itself: results, exceptions and a size it cannot have.
#include "base/native_stack.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

namespace dravelin::base {
namespace {

struct Descent {
  size_t levels = 0;
  uintptr_t lowest = 0;  // the stack pointer where it stopped
};

// Recurses, a frame of some size at a time, until the stack has run down to its reserve.
[[gnu::noinline]] void descend(Descent& descent) {
  volatile char frame[512];
  frame[0] = 0;
  if (stack_exhausted()) {
    descent.lowest = stack_detail::stack_pointer();
    return;
  }
  ++descent.levels;
  descend(descent);
  frame[1] = frame[0];  // keeps the call from becoming a jump
}

// How far down from here the stack lets a walk go, as a share of the stack's size; a floor found wrongly shows as
// a crash (too low) or as a share near 0 (too high).
double room_walked() {
  const uintptr_t start = stack_detail::stack_pointer();
  Descent descent;
  descend(descent);
  EXPECT_GT(descent.levels, 0u);
  return static_cast<double>(start - descent.lowest) / static_cast<double>(stack_size());
}

TEST(NativeStack, WalksStopAtTheFloorOfTheStackTheyRunOn) {
  struct Case {
    const char* name;
    std::function<double()> walk;
  };
  const Case cases[] = {
      {"main thread", room_walked},
      {"created thread",
       [] {
         double walked = 0;
         std::thread([&] { walked = room_walked(); }).join();
         return walked;
       }},
      {"switched stack",
       [] {
         double walked = 0;
         run_with_stack(size_t{16} << 20, size_t{16} << 20, [&] {
           walked = room_walked();
           return 0;
         });
         return walked;
       }},
      {"switched stack of a created thread",
       [] {
         double walked = 0;
         std::thread([&] {
           run_with_stack(size_t{4} << 20, size_t{4} << 20, [&] {
             walked = room_walked();
             return 0;
           });
         }).join();
         return walked;
       }},
      {"the main thread's again, after a switched one",
       [] {
         run_with_stack(size_t{4} << 20, size_t{4} << 20, [] { return room_walked() > 0 ? 0 : 1; });
         return room_walked();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double walked = c.walk();
    // The reserve is at most half of a stack; what the test itself stood on takes a little more.
    EXPECT_GT(walked, 0.3);
    EXPECT_LT(walked, 1.0);
  }
}

TEST(NativeStack, RunWithStackReturnsTheBodysResultOnAStackOfThatSize) {
  const size_t own = stack_size();
  size_t inside = 0;
  const int result = run_with_stack(size_t{64} << 20, size_t{1} << 20, [&] {
    inside = stack_size();
    return 42;
  });
  EXPECT_EQ(result, 42);
  EXPECT_GT(inside, size_t{63} << 20);
  EXPECT_LE(inside, size_t{64} << 20);
  EXPECT_EQ(stack_size(), own);
}

TEST(NativeStack, RunWithStackPassesOnWhatTheBodyThrows) {
  EXPECT_THROW(
      {
        try {
          run_with_stack(size_t{4} << 20, size_t{1} << 20, []() -> int { throw std::runtime_error("from the body"); });
        } catch (const std::runtime_error& error) {
          EXPECT_STREQ(error.what(), "from the body");
          throw;
        }
      },
      std::runtime_error);
  // A walk that runs the stack down throws from the depth, and the caller catches it on its own stack.
  const auto exhaust = [] {
    std::function<int(int)> down = [&](int depth) {
      if (stack_exhausted()) throw std::length_error("the stack ran down");
      volatile char frame[512];
      frame[0] = static_cast<char>(depth);
      return down(depth + 1) + frame[0];
    };
    return down(0);
  };
  EXPECT_THROW(run_with_stack(size_t{2} << 20, size_t{2} << 20, exhaust), std::length_error);
}

TEST(NativeStack, RunWithStackThrowsWithoutRunningTheBodyWhenNoStackThatLargeCanBeHad) {
  // Larger than any address space: refused at every size down to the minimum. The caller's own stack is no
  // fallback, since whatever refused the mapping limits that stack's growth as well.
  bool ran = false;
  EXPECT_THROW(run_with_stack(size_t{1} << 62, size_t{1} << 61,
                              [&] {
                                ran = true;
                                return 7;
                              }),
               std::bad_alloc);
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace dravelin::base
