/*
 * Registrations and lookups run against the one registry of the process, mostly through the two
 * functions callers use, with the_registry() opened only to read its lock's word. Entries are
 * never removed, so what one test stores is still there for the next, and a test that starts from
 * an absent key needs one that nothing registered before it. Keys are either real type records or
 * made-up addresses, the latter where the order of the addresses matters or many keys are needed.
 */
#include "registry.hpp"

#include <halyx/type_erasure/registry.hpp>

#include <halyx/platform/errors.hpp>
#include <halyx/platform/fault.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <new>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

namespace {

using namespace halyx::type_erasure;
using namespace halyx::type_erasure::detail;

// Each N is a type of its own, so t<N> points to a type record of its own. How these addresses
// order among themselves is not known, so tests using them rely on identity alone.
template <int>
struct type {};
template <int N>
const std::type_info* t = &typeid(type<N>);

// The bodies are never run. Distinct functions have distinct addresses, which is all that the
// comparisons need.
template <int>
void function() {}
template <int N>
const value_type f = &function<N>;

// A type record at a chosen address, for keys that are compared and never looked into.
const std::type_info* at(std::uintptr_t address) { return reinterpret_cast<const std::type_info*>(address); }
// A stored function that is never called.
value_type fake_function(std::uintptr_t value) { return reinterpret_cast<value_type>(value); }

// Only bad_any_cast counts as absent; another exception, such as a lock_error, passes through and
// fails the test.
bool registered(const key_type& key) {
  try {
    lookup_function_impl(key);
    return true;
  } catch (const bad_any_cast&) {
    return false;
  }
}

TEST(Registry, TheFirstRegistrationForAKeyStays) {
  register_function_impl({t<1>, t<2>}, f<1>);
  // A duplicate is not an error: the call returns normally and f<2> is dropped.
  register_function_impl({t<1>, t<2>}, f<2>);
  EXPECT_EQ(lookup_function_impl({t<1>, t<2>}), f<1>);
}

TEST(Registry, AKeyIsTheWholeListInItsOrder) {
  register_function_impl({t<10>}, f<1>);
  register_function_impl({t<10>, t<11>, t<12>}, f<2>);
  EXPECT_EQ(lookup_function_impl({t<10>}), f<1>);
  EXPECT_EQ(lookup_function_impl({t<10>, t<11>, t<12>}), f<2>);
  // The key {t<10>, t<11>} sorts between the two stored ones, so a search that took the nearest
  // entry without checking for equality would wrongly find the longer key.
  for (const key_type& absent : {key_type{t<10>, t<11>}, key_type{t<11>, t<10>}, key_type{t<10>, t<10>},
                                 key_type{t<10>, t<11>, t<12>, t<13>}, key_type{t<11>}}) {
    try {
      lookup_function_impl(absent);
      ADD_FAILURE() << "found a key of " << absent.size() << " types";
    } catch (const bad_any_cast& e) {
      EXPECT_STREQ(e.what(), "bad cast");
      EXPECT_NE(dynamic_cast<const std::bad_cast*>(&e), nullptr);
    }
  }
}

TEST(Registry, TheEmptyKeyIsAKey) {
  EXPECT_FALSE(registered({}));
  register_function_impl({}, f<3>);
  EXPECT_EQ(lookup_function_impl({}), f<3>);
}

TEST(KeyOrder, ComparesWholeMachineWordsElementByElementWithPrefixesFirst) {
  // The top bit of a word: an order on signed or on 32-bit values gets these wrong.
  constexpr std::uintptr_t top = ~(~std::uintptr_t{0} >> 1);
  const key_order before;
  // top - 8 is the larger value when read as signed, and its low 32 bits are larger than those of
  // top, so either mistake reverses the last two rows. {16, 8} before {32} shows that the first
  // difference decides, not the length.
  const struct {
    key_type a, b;  // a orders before b
  } cases[] = {
      {{}, {at(16)}},
      {{at(16)}, {at(32)}},
      {{at(16)}, {at(16), at(8)}},
      {{at(16), at(8)}, {at(32)}},
      {{at(top - 8)}, {at(top)}},
      {{at(8), at(top - 8)}, {at(8), at(top)}},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(before(c.a, c.b)) << c.a.size() << " before " << c.b.size();
    EXPECT_FALSE(before(c.b, c.a)) << c.b.size() << " after " << c.a.size();
    // A key must not order before itself: the map takes two keys as equal when neither orders
    // before the other.
    EXPECT_FALSE(before(c.a, c.a));
  }
#if UINTPTR_MAX > 0xFFFFFFFFu
  // Addresses that share their low 32 bits are different types.
  const std::uintptr_t low = 0x1000, high = (std::uintptr_t{1} << 32) | low;
  // If only the low halves were compared, the second registration would count as a duplicate and
  // the lookup of high would return fake_function(1).
  register_function_impl({at(low)}, fake_function(1));
  register_function_impl({at(high)}, fake_function(2));
  EXPECT_EQ(lookup_function_impl({at(low)}), fake_function(1));
  EXPECT_EQ(lookup_function_impl({at(high)}), fake_function(2));
#endif
}

TEST(Registry, AFailedLookupLeavesTheLockFree) {
  EXPECT_THROW(lookup_function_impl({t<20>}), bad_any_cast);
  // The lookup throws while holding the lock shared, and unwinding must give it back. A holder
  // left behind would show as 1 here, and the registration in the next thread would wait forever.
  EXPECT_EQ(the_registry().lock.state(), 0u);
  std::thread([] { register_function_impl({t<20>}, f<4>); }).join();
  EXPECT_EQ(lookup_function_impl({t<20>}), f<4>);
}

TEST(Registry, WithoutMemoryARegistrationThrowsAndChangesNothing) {
  using namespace halyx::platform;
  // The key must already be registered, by the first test in this process, or this lookup would
  // throw.
  lookup_function_impl({t<1>, t<2>});  // the registry exists
  // The entry's node, then the copy of the key.
  for (unsigned allocations_first : {0u, 1u}) {
    SCOPED_TRACE(allocations_first);
    {
      // The faults last only for this block, so the checks after it and the final registration
      // have a working heap.
      scoped_faults faults;
      inject_fault(operation::malloc, 1, ERROR_NOT_ENOUGH_MEMORY, ENOMEM, allocations_first);
      EXPECT_THROW(register_function_impl({t<30>, t<31>}, f<5>), std::bad_alloc);
    }
    EXPECT_EQ(the_registry().lock.state(), 0u);
    EXPECT_FALSE(registered({t<30>, t<31>}));
  }
  register_function_impl({t<30>, t<31>}, f<5>);
  EXPECT_EQ(lookup_function_impl({t<30>, t<31>}), f<5>);
}

TEST(Registry, ReadersFindEveryKeyRegisteredBeforeTheyLookWhileAWriterAddsMore) {
  constexpr std::uintptr_t base = 0x10000, keys = 200;
  std::atomic<std::uintptr_t> published{0};  // keys [0, published) are registered
  std::thread writer([&] {
    // The count is published only after the registration has returned. A reader that acquires n
    // may therefore expect every key below n, and nothing about later ones.
    for (std::uintptr_t i = 0; i < keys; ++i) {
      register_function_impl({at(base), at(base + 8 * i)}, fake_function(i + 1));
      published.store(i + 1, std::memory_order_release);
    }
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      for (std::uintptr_t n; (n = published.load(std::memory_order_acquire)) < keys;) {
        // Every seventh key is enough for a pass: n = 15 looks up 0, 7 and 14. A reader that
        // starts after the writer has finished makes no pass at all, so the last key is looked up
        // once more after the joins.
        for (std::uintptr_t i = 0; i < n; i += 7)
          ASSERT_EQ(lookup_function_impl({at(base), at(base + 8 * i)}), fake_function(i + 1));
      }
    });
  }
  writer.join();
  for (std::thread& r : readers) r.join();
  EXPECT_EQ(lookup_function_impl({at(base), at(base + 8 * (keys - 1))}), fake_function(keys));
  EXPECT_EQ(the_registry().lock.state(), 0u);
}

}  // namespace
