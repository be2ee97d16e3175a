// The registry's first calls, racing in threads of their own while making its lock fails once:
// the thread that failed sees thread_resource_error, the registry is made by one other thread,
// exactly once, and every other call goes through. This program makes no call before.
#include <halyx/thread/exceptions.hpp>
#include <halyx/type_erasure/registry.hpp>

#include <halyx/platform/errors.hpp>
#include <halyx/platform/fault.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <latch>
#include <thread>
#include <typeinfo>
#include <vector>

namespace {

using namespace halyx::type_erasure::detail;
using namespace halyx::platform;

const std::type_info* at(std::uintptr_t address) { return reinterpret_cast<const std::type_info*>(address); }
value_type fake_function(std::uintptr_t value) { return reinterpret_cast<value_type>(value); }

TEST(RegistryFirstCall, RacingFirstCallsMakeOneRegistryAndAFailedAttemptIsTriedAgain) {
  scoped_faults faults;
  // The first attempt makes its first semaphore, fails to make the second, and closes the first.
  inject_fault(operation::CreateSemaphoreA, 1, ERROR_NOT_ENOUGH_MEMORY, 0, 1);
  count_calls();

  constexpr int threads = 6;
  std::latch start(threads);
  std::vector<char> refused(threads, false);
  std::vector<std::thread> callers;
  for (int i = 0; i < threads; ++i) {
    callers.emplace_back([&, i] {
      start.arrive_and_wait();
      try {
        register_function_impl({at(16 * (i + 1))}, fake_function(i + 1));
      } catch (const halyx::thread_resource_error& e) {
        EXPECT_EQ(e.code().value(), EAGAIN);
        refused[i] = true;
      }
    });
  }
  for (std::thread& t : callers) t.join();

  int refusals = 0;
  for (int i = 0; i < threads; ++i) {
    if (refused[i]) {
      ++refusals;
      EXPECT_THROW(lookup_function_impl({at(16 * (i + 1))}), halyx::type_erasure::bad_any_cast);
    } else {
      EXPECT_EQ(lookup_function_impl({at(16 * (i + 1))}), fake_function(i + 1));
    }
  }
  EXPECT_EQ(refusals, 1);
  EXPECT_EQ(call_count(operation::CreateSemaphoreA), 4u) << "two for the failed attempt, two for the registry";
  EXPECT_EQ(call_count(operation::CloseHandle), 1u);
}

}  // namespace
