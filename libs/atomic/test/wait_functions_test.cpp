// Resolving the system's address-wait functions: once, from any number of threads, and all three
// or none.
#include <halyx/atomic/lock_pool.hpp>
#include <halyx/platform/errors.hpp>
#include <halyx/platform/fault.hpp>
#include <halyx/platform/sync.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

namespace atomics = halyx::atomics::detail;
using namespace halyx::platform;

constexpr const char* synch_module = "api-ms-win-core-synch-l1-2-0.dll";

// Gives the tests atomic access to the flag's plain byte, so they can reset it and read it back
// without changing its type.
std::atomic_ref<std::uint8_t> once_flag_state() { return std::atomic_ref(atomics::wait_functions_once_flag.m_flag); }

class WaitFunctions : public ::testing::Test {
 protected:
  // Back to the state the library loads with, so each test resolves afresh.
  void SetUp() override {
    // Both parts of the reset matter. A flag left at initialized would keep the next test from
    // resolving at all, and pointers left from an earlier test would fail the checks for null.
    once_flag_state().store(atomics::once_flag::uninitialized);
    atomics::wait_on_address = nullptr;
    atomics::wake_by_address_single = nullptr;
    atomics::wake_by_address_all = nullptr;
  }

  // Many threads make the first call at the same moment.
  static void initialize_from_many_threads() {
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&] {
        while (!go) {
        }
        atomics::initialize_wait_functions();
      });
    }
    // Released only after all eight threads exist; otherwise the first could finish resolving
    // before the last has started, and the calls would not overlap.
    go = true;
    for (auto& t : threads) t.join();
  }

  scoped_faults faults;
};

TEST_F(WaitFunctions, ResolvesOnceFromManyThreads) {
  count_calls();
  initialize_from_many_threads();
  EXPECT_EQ(once_flag_state().load(), atomics::once_flag::initialized);
  EXPECT_EQ(atomics::wait_on_address, &WaitOnAddress);
  EXPECT_EQ(atomics::wake_by_address_single, &WakeByAddressSingle);
  EXPECT_EQ(atomics::wake_by_address_all, &WakeByAddressAll);
  // Totals over all eight threads: one module lookup and one lookup for each of the three names.
  // If two threads both resolved, these would read 2 and 6.
  EXPECT_EQ(call_count(operation::GetModuleHandleW), 1u);
  EXPECT_EQ(call_count(operation::GetProcAddress), 3u);

  atomics::initialize_wait_functions();
  EXPECT_EQ(call_count(operation::GetModuleHandleW), 1u);
}

TEST_F(WaitFunctions, PublishedFunctionsWaitAndWake) {
  atomics::initialize_wait_functions();
  ASSERT_NE(atomics::wait_on_address, nullptr);
  std::atomic<std::uint32_t> value{0};
  std::thread waker([&] {
    value = 1;
    atomics::wake_by_address_all(&value);
  });
  // The wait sleeps only while value still equals old_value, so if the waker stores 1 first, the
  // call returns at once and no wake-up is lost. The loop checks value again because WaitOnAddress
  // may also return without a wake.
  std::uint32_t old_value = 0;
  while (value.load() == old_value) atomics::wait_on_address(&value, &old_value, sizeof old_value, INFINITE);
  waker.join();
}

// The module not loaded, or any of the three names missing from it: the pointers stay null and
// the flag still ends resolved.
struct missing_case {
  const char* name;
  // A plain function pointer, so the lambdas in the case list must not capture anything.
  void (*arrange)();
};

class MissingWaitFunctions : public WaitFunctions, public ::testing::WithParamInterface<missing_case> {};

TEST_P(MissingWaitFunctions, LeaveAllThreePointersNull) {
  // Runs after SetUp has reset the flag and before any thread starts, so every thread meets the
  // same failure.
  GetParam().arrange();
  initialize_from_many_threads();
  EXPECT_EQ(once_flag_state().load(), atomics::once_flag::initialized);
  // With one name hidden the other two can still be found, so these checks would catch pointers
  // published one by one.
  EXPECT_EQ(atomics::wait_on_address, nullptr);
  EXPECT_EQ(atomics::wake_by_address_single, nullptr);
  EXPECT_EQ(atomics::wake_by_address_all, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Missing, MissingWaitFunctions,
    ::testing::Values(missing_case{"module", [] { hide_module(synch_module); }},
                      missing_case{"WaitOnAddress", [] { hide_function(synch_module, "WaitOnAddress"); }},
                      missing_case{"WakeByAddressSingle", [] { hide_function(synch_module, "WakeByAddressSingle"); }},
                      missing_case{"WakeByAddressAll", [] { hide_function(synch_module, "WakeByAddressAll"); }},
                      missing_case{"lookup_failure",
                                   [] { inject_fault(operation::GetProcAddress, 1, ERROR_PROC_NOT_FOUND, 0, 2); }}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
