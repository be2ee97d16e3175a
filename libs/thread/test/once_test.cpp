#include "once.hpp"

#include <halyx/platform/errors.hpp>
#include <halyx/platform/fault.hpp>
#include <halyx/platform/handles.hpp>
#include <halyx/platform/time.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using halyx::detail::call_once;
using halyx::detail::once_flag;
using namespace halyx::platform;
using namespace std::chrono_literals;

// The flag's event name: the fixed prefix, then 'A' plus each 4-bit digit of the flag's address
// (two per byte of a word) and of the process id, least significant first.
std::string event_name(const once_flag& flag) {
  std::string name = "Local\\{C15730E2-145C-4c5e-B005-3BC753F42475}-once-flag";
  auto append = [&](std::uint64_t value, std::size_t digits) {
    for (std::size_t i = 0; i < digits; ++i, value >>= 4) name += static_cast<char>('A' + (value & 0xF));
  };
  append(reinterpret_cast<std::uintptr_t>(&flag), 2 * sizeof(void*));
  append(GetCurrentProcessId(), 8);
  return name;
}

bool event_exists(const once_flag& flag) {
  const HANDLE h = OpenEventA(SYNCHRONIZE, FALSE, event_name(flag).c_str());
  if (h == nullptr) return false;
  CloseHandle(h);
  return true;
}

// A function that takes a while, so that the other callers find it running, and that records
// what the callers saw.
struct slow_function {
  std::atomic<int> runs{0};
  std::atomic<bool> completed{false};
  std::atomic<bool> event_seen_while_running{false};
  const once_flag* flag = nullptr;
  int failures_left = 0;  // runs that throw before one succeeds

  static void run(void* self) {
    auto& f = *static_cast<slow_function*>(self);
    ++f.runs;
    std::this_thread::sleep_for(60ms);
    if (event_exists(*f.flag)) f.event_seen_while_running = true;
    if (f.failures_left > 0) {
      --f.failures_left;
      throw std::runtime_error("not this time");
    }
    f.completed = true;
  }
};

// Calls the once-only call from `threads` threads at once; counts the calls that returned after
// the function had completed and those that threw.
struct contended_calls {
  int returned_after_completion = 0;
  int threw = 0;
};

contended_calls call_from_threads(once_flag& flag, slow_function& function, int threads) {
  std::atomic<int> after{0}, threw{0}, ready{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < threads; ++i)
    callers.emplace_back([&] {
      ++ready;
      while (ready < threads) std::this_thread::yield();
      try {
        call_once(flag, slow_function::run, &function);
        if (function.completed) ++after;
      } catch (const std::runtime_error&) {
        ++threw;
      }
    });
  for (auto& c : callers) c.join();
  return {after.load(), threw.load()};
}

TEST(CallOnce, RunsTheFunctionOnceAndReturnsEverywhereAfterIt) {
  static_assert(sizeof(once_flag) == 8);
  once_flag flag;
  slow_function function;
  function.flag = &flag;
  const contended_calls calls = call_from_threads(flag, function, 6);
  EXPECT_EQ(function.runs, 1);
  EXPECT_EQ(calls.returned_after_completion, 6);
  EXPECT_EQ(static_cast<std::uint32_t>(flag.status), 0xC15730E2u);
  EXPECT_GE(flag.count, 2) << "the waiters counted themselves";
  EXPECT_TRUE(function.event_seen_while_running) << "waiters sleep on the flag's named event";
  EXPECT_FALSE(event_exists(flag)) << "every caller closed its handle";

  call_once(flag, slow_function::run, &function);
  EXPECT_EQ(function.runs, 1) << "a later call finds the flag done";
}

TEST(CallOnce, AFunctionThatThrowsLeavesTheFlagForTheNextCaller) {
  once_flag flag;
  slow_function function;
  function.flag = &flag;
  function.failures_left = 1;
  EXPECT_THROW(call_once(flag, slow_function::run, &function), std::runtime_error);
  EXPECT_EQ(flag.status, 0);
  call_once(flag, slow_function::run, &function);
  EXPECT_EQ(function.runs, 2);
  EXPECT_TRUE(function.completed);
  EXPECT_FALSE(event_exists(flag));
}

TEST(CallOnce, AWaiterRunsTheFunctionAgainWhenTheRunnerThrows) {
  once_flag flag;
  slow_function function;
  function.flag = &flag;
  function.failures_left = 1;
  const contended_calls calls = call_from_threads(flag, function, 4);
  EXPECT_EQ(function.runs, 2);
  EXPECT_EQ(calls.threw, 1);
  EXPECT_EQ(calls.returned_after_completion, 3);
  EXPECT_FALSE(event_exists(flag));
}

TEST(CallOnce, WaitersNeitherHangNorSpinWhenNoEventCanBeMade) {
  scoped_faults faults;
  inject_fault(operation::CreateEventA, every_call, ERROR_NOT_ENOUGH_MEMORY);
  inject_fault(operation::OpenEventA, every_call, ERROR_NOT_ENOUGH_MEMORY);
  once_flag flag;
  slow_function function;
  function.flag = &flag;
  const contended_calls calls = call_from_threads(flag, function, 4);
  EXPECT_EQ(function.runs, 1);
  EXPECT_EQ(calls.returned_after_completion, 4);
  // Each waiter looks again every few milliseconds while the function runs for 60: a few dozen
  // looks, not the thousands of a spin.
  EXPECT_LT(call_count(operation::SleepEx) + call_count(operation::WaitForSingleObjectEx), 200u);
  EXPECT_GT(call_count(operation::SleepEx), 0u);
}

}  // namespace
