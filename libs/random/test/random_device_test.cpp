// The random device on the platform's CryptoAPI, through its public interface only: this file
// also tests the debug twin.
#include <halyx/exception/exception.hpp>
#include <halyx/random/random_device.hpp>
#include <halyx/system/system_error.hpp>

#include <halyx/platform/crypto.hpp>
#include <halyx/platform/errors.hpp>
#include <halyx/platform/fault.hpp>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>
#include <set>
#include <string>
#include <vector>

namespace {

// Blocks from operator new that are not deleted yet: a device that fails must free what it made.
std::atomic<long> live_blocks{0};

// Blocks from operator new now. The platform sets up its message table for good on the first
// error text; one is looked up first, so that only what a device makes counts.
long live_blocks_now() {
  static const std::string first_text = halyx::system::system_category().message(0);
  return live_blocks;
}

}  // namespace

void* operator new(std::size_t size) {
  void* const block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  ++live_blocks;
  return block;
}

void operator delete(void* block) noexcept {
  if (block == nullptr) return;
  --live_blocks;
  std::free(block);
}

void operator delete(void* block, std::size_t) noexcept { operator delete(block); }

namespace {

using halyx::random::random_device;
using halyx::system::system_error;
using namespace halyx::platform;

int as_int(DWORD error) { return static_cast<int>(error); }

// The text of a device's exception: what failed, the provider, and the platform's text for the
// error without its full stop.
std::string failure_text(const char* what_failed, const std::string& provider, const char* error_text) {
  return std::string("halyx::random_device: ") + what_failed + " Cryptographic Service Provider " + provider + ": " +
         error_text;
}

void expect_system_error(const system_error& e, DWORD error, const std::string& text) {
  EXPECT_EQ(e.code().value(), as_int(error));
  EXPECT_TRUE(e.code().category() == halyx::system::system_category());
  EXPECT_EQ(e.what(), text);
  EXPECT_NE(dynamic_cast<const halyx::exception*>(&e), nullptr) << "thrown wrapped";
}

TEST(RandomDevice, ClaimsTenBitsOfEntropy) {
  random_device device;
  EXPECT_EQ(device.entropy(), 10.0);
}

TEST(RandomDevice, OutputHasNoStuckBitsAndNoRepeats) {
  random_device device;
  constexpr int reads = 4096;
  int set[32] = {};
  std::set<std::uint64_t> pairs;
  for (int i = 0; i < reads / 2; ++i) {
    const std::uint32_t a = device(), b = device();
    for (int bit = 0; bit < 32; ++bit) set[bit] += (a >> bit & 1) + (b >> bit & 1);
    pairs.insert(std::uint64_t{a} << 32 | b);
  }
  for (int bit = 0; bit < 32; ++bit) {
    // 12 standard deviations from half: a fair bit never lands outside.
    EXPECT_GT(set[bit], reads * 4 / 10) << "bit " << bit;
    EXPECT_LT(set[bit], reads * 6 / 10) << "bit " << bit;
  }
  EXPECT_EQ(pairs.size(), std::size_t{reads / 2});
}

TEST(RandomDevice, AForkedChildDoesNotRepeatItsParent) {
  random_device device;
  device();  // the parent's generator now holds bytes that a careless child would repeat
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::uint32_t values[8];
    for (std::uint32_t& v : values) v = device();
    _exit(write(pipe_ends[1], values, sizeof values) == sizeof values ? 0 : 1);
  }
  close(pipe_ends[1]);
  std::vector<std::uint32_t> from_child(8), from_parent(8);
  EXPECT_EQ(read(pipe_ends[0], from_child.data(), 32), 32);
  close(pipe_ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (std::uint32_t& v : from_parent) v = device();
  EXPECT_NE(from_parent, from_child);
}

TEST(RandomDevice, OpensAProviderOfAnotherTypeWithItsOwnType) {
  random_device device(MS_ENH_RSA_AES_PROV_A);  // type 24, where the default provider is of type 1
  device();
}

TEST(RandomDevice, ANameNoProviderHasFailsAcquisitionAndLeavesNothingBehind) {
  const std::string base = MS_DEF_PROV_A;
  for (const std::string& token : {std::string(), std::string("no such provider"), base + " ",
                                   base.substr(0, base.size() - 1), std::string("microsoft base cryptographic provider v1.0")}) {
    SCOPED_TRACE(token);
    const long blocks_before = live_blocks_now();
    try {
      random_device device(token);
      ADD_FAILURE() << "opened";
    } catch (const system_error& e) {
      expect_system_error(e, NTE_KEYSET_NOT_DEF,
                          failure_text("Could not acquire CSP context", token,
                                       "The requested cryptographic provider is not installed"));
    }
    EXPECT_EQ(live_blocks, blocks_before);
  }
}

TEST(RandomDevice, EnumerationMovesOnOnlyPastANameTooLongForItsBuffer) {
  const struct {
    const char* token;
    DWORD error;         // what the enumeration fails with
    int calls;           // how many calls fail
    unsigned successes;  // after this many that succeed
    DWORD outcome;       // ERROR_SUCCESS: the device opens; else the acquisition's error
    unsigned enumerated;
  } cases[] = {
      // Past the base provider, which it cannot read, to the AES provider.
      {MS_ENH_RSA_AES_PROV_A, ERROR_MORE_DATA, 1, 0, ERROR_SUCCESS, 2},
      // Past the base provider to the end: the last type seen (AES) does not match the base provider.
      {MS_DEF_PROV_A, ERROR_MORE_DATA, 1, 0, NTE_PROV_TYPE_NO_MATCH, 3},
      // Any other failure ends the enumeration with the type seen last (the base provider's).
      {MS_ENH_RSA_AES_PROV_A, ERROR_NOT_ENOUGH_MEMORY, 1, 1, NTE_PROV_TYPE_NO_MATCH, 2},
      // An enumeration that keeps failing is asked once, not again and again; no type was seen.
      {MS_DEF_PROV_A, ERROR_ACCESS_DENIED, 100, 0, NTE_PROV_TYPE_NO_MATCH, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.token << ", error " << c.error);
    scoped_faults faults;
    inject_fault(operation::CryptEnumProvidersA, c.calls, c.error, 0, c.successes);
    try {
      random_device device(c.token);
      EXPECT_EQ(c.outcome, ERROR_SUCCESS);
      device();
    } catch (const system_error& e) {
      EXPECT_EQ(e.code().value(), as_int(c.outcome));
    }
    EXPECT_EQ(call_count(operation::CryptEnumProvidersA), c.enumerated);
  }
}

TEST(RandomDevice, EachFailingOperationThrowsWithItsOwnMessage) {
  const struct {
    operation failing;
    const char* message;
    std::function<void()> use;
  } cases[] = {
      {operation::CryptAcquireContextA, "Could not acquire CSP context", [] { random_device device; }},
      {operation::CryptGenRandom, "error while reading",
       [] {
         random_device device;
         try {
           device();
         } catch (...) {
           clear_faults();
           device();  // the device still works
           throw;
         }
       }},
      // The destructor throws, after it has freed the device.
      {operation::CryptReleaseContext, "Could not release CSP context", [] { random_device device; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    scoped_faults faults;
    inject_fault(c.failing, 1, ERROR_ACCESS_DENIED);
    const long blocks_before = live_blocks_now();
    try {
      c.use();
      ADD_FAILURE() << "no exception";
    } catch (const system_error& e) {
      expect_system_error(e, ERROR_ACCESS_DENIED, failure_text(c.message, MS_DEF_PROV_A, "Access is denied"));
    }
    EXPECT_EQ(live_blocks, blocks_before);
  }
}

}  // namespace
