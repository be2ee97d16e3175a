/*
 * Tests the random number side of the crypto layer from the bottom up. ChaCha20 blocks are
 * compared with published vectors; the same block function then serves to compute what
 * random_stream must hand out, with a scripted key source in place of the kernel. The remaining
 * tests go through the CryptoAPI calls: listing providers, opening a context, reading bytes from
 * it and releasing it, with the errors they give. The statics of counting_source are shared by the
 * stream tests, so each of these resets the call count before it creates its stream.
 */
#include <halyx/platform/crypto.hpp>
#include <halyx/platform/errors.hpp>
#include <halyx/platform/fault.hpp>
#include <halyx/platform/modules.hpp>

#include "chacha20.hpp"
#include "random_stream.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace halyx::platform;
using halyx::platform::detail::chacha20_block;
using halyx::platform::detail::random_stream;
using bytes = std::vector<std::uint8_t>;

// Digits must come in whole pairs, because each step takes two characters; spaces may stand
// between pairs. "10 f1" gives the bytes 0x10 and 0xf1.
bytes from_hex(const char* hex) {
  bytes out;
  for (const char* p = hex; *p;) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
    p += 2;
  }
  return out;
}

// The key must hold 32 bytes and the nonce 12, as the block function gets bare pointers without
// sizes.
bytes keystream_block(const bytes& key, std::uint32_t counter, const bytes& nonce) {
  bytes out(64);
  chacha20_block(key.data(), counter, nonce.data(), out.data());
  return out;
}

TEST(ChaCha20, MatchesTheTestVectorsOfRfc8439) {
  const bytes zero_key(32), zero_nonce(12);
  bytes counting_key;
  // The key bytes run from 0x00 to 0x1f. The other two vectors share an all-zero key and nonce and
  // differ only in the counter, so together they show that the counter enters the block.
  for (int i = 0; i < 32; ++i) counting_key.push_back(static_cast<std::uint8_t>(i));
  const struct {
    const char* source;
    bytes key;
    std::uint32_t counter;
    bytes nonce;
    const char* block;
  } vectors[] = {
      {"section 2.3.2", counting_key, 1, from_hex("000000090000004a00000000"),
       "10f1e7e4d13b5915500fdd1fa32071c4c7d1f4c733c068030422aa9ac3d46c4e"
       "d2826446079faa0914c2d705d98b02a2b5129cd1de164eb9cbd083e8a2503c4e"},
      {"appendix A.1, vector 1", zero_key, 0, zero_nonce,
       "76b8e0ada0f13d90405d6ae55386bd28bdd219b8a08ded1aa836efcc8b770dc7"
       "da41597c5157488d7724e03fb8d84a376a43b8f41518a11cc387b669b2ee6586"},
      {"appendix A.1, vector 2", zero_key, 1, zero_nonce,
       "9f07e7be5551387a98ba977c732d080dcb0f29a048e3656912c6533e32ee7aed"
       "29b721769ce64e43d57133b074d839d531ed1f28510afb45ace10a1f4b794d6f"},
  };
  for (const auto& v : vectors) EXPECT_EQ(keystream_block(v.key, v.counter, v.nonce), from_hex(v.block)) << v.source;
}

// A key source that hands out keys 1, 2, 3, ... (each byte of key n is n) and counts its calls.
struct counting_source {
  static inline int calls = 0;
  static inline bool fails = false;
  static bool give(std::uint8_t* out, std::size_t size) noexcept {
    // A failing call leaves the count alone, so the next key that is given still has the next
    // number.
    if (fails) {
      errno = EIO;
      return false;
    }
    // Counting comes before filling, which makes the first key all ones rather than all zeros.
    ++calls;
    std::memset(out, calls, size);
    return true;
  }
};

// The bytes a stream hands out after one refill under `key`: blocks 0 to 7 of its keystream less
// the first 32 bytes, which become the next key.
std::pair<bytes, bytes> refill_under(const bytes& key) {
  // The nonce can stay zero and the block counter can start at 0 each time because every refill
  // runs under a new key. Eight blocks of 64 bytes make 512; 32 of them become the next key and
  // 480 are handed out.
  const bytes nonce(12);
  bytes stream;
  for (std::uint32_t block = 0; block < random_stream::refill_blocks; ++block) {
    const bytes b = keystream_block(key, block, nonce);
    stream.insert(stream.end(), b.begin(), b.end());
  }
  return {bytes(stream.begin() + 32, stream.end()), bytes(stream.begin(), stream.begin() + 32)};
}

TEST(RandomStream, HandsOutKeystreamButNeverTheBytesThatBecomeTheNextKey) {
  counting_source::calls = 0;
  random_stream stream{};
  // The source's first key is 32 bytes of 1. The second refill is computed from the key that the
  // first one left behind, not from the source's key 2.
  const auto [first_output, next_key] = refill_under(bytes(32, 1));
  const auto [second_output, unused] = refill_under(next_key);

  bytes out(random_stream::buffer_bytes);
  // This read takes 5 bytes and the next one the rest of the buffer, so the second read has to go
  // on exactly where the first stopped.
  ASSERT_TRUE(stream.read(out.data(), 5, counting_source::give));  // reads of any size join up
  ASSERT_TRUE(stream.read(out.data() + 5, out.size() - 5, counting_source::give));
  EXPECT_EQ(out, first_output);
  ASSERT_TRUE(stream.read(out.data(), out.size(), counting_source::give));
  EXPECT_EQ(out, second_output);
  EXPECT_EQ(counting_source::calls, 1) << "one key from the kernel; the next ones come from the keystream";
}

TEST(RandomStream, TakesAFreshKeyFromTheKernelAfterTheReseedInterval) {
  counting_source::calls = 0;
  random_stream stream{};
  // The interval counts generated keystream, of which 32 bytes in every 512 are never handed out.
  // Reading as many bytes as the interval therefore needs more than one interval of keystream and
  // forces a second kernel key.
  bytes out(random_stream::reseed_interval);
  ASSERT_TRUE(stream.read(out.data(), out.size(), counting_source::give));
  EXPECT_EQ(counting_source::calls, 2);
  const auto [output_under_key_2, unused] = refill_under(bytes(32, 2));
  // The interval is a whole number of refills, so the bytes of the second kernel key end the read.
  ASSERT_EQ(random_stream::reseed_interval % (random_stream::refill_blocks * 64), 0u);
  // Whole refills under the first kernel key, times the bytes each one hands out. What is left of
  // the read is 32 bytes for each of those refills, and the comparison below needs a full buffer
  // there, so the interval must span at least 15 refills.
  const std::size_t before_reseed = random_stream::reseed_interval / (random_stream::refill_blocks * 64) *
                                    random_stream::buffer_bytes;
  EXPECT_TRUE(std::equal(output_under_key_2.begin(), output_under_key_2.end(), out.begin() + before_reseed));
}

TEST(RandomStream, AFailingKernelFailsTheReadAndTheNextReadTriesAgain) {
  counting_source::calls = 0;
  random_stream stream{};
  std::uint8_t out[4] = {};
  counting_source::fails = true;
  errno = 0;
  EXPECT_FALSE(stream.read(out, sizeof out, counting_source::give));
  EXPECT_EQ(errno, EIO);
  counting_source::fails = false;
  EXPECT_TRUE(stream.read(out, sizeof out, counting_source::give));
  // The failed attempt was not counted, so 1 means that the second read asked the source again.
  EXPECT_EQ(counting_source::calls, 1);
}

TEST(CryptEnumProviders, ListsEachProviderWithItsTypeThenNoMoreItems) {
  const std::pair<const char*, DWORD> expected[] = {{MS_DEF_PROV_A, PROV_RSA_FULL},
                                                    {MS_ENH_RSA_AES_PROV_A, PROV_RSA_AES}};
  DWORD index = 0;
  for (const auto& [name, type] : expected) {
    char buffer[80];
    // The length goes in as the buffer size and comes back as the name's size, so it must be set
    // anew for each call.
    DWORD length = sizeof buffer, found_type = 0;
    ASSERT_TRUE(CryptEnumProvidersA(index++, nullptr, 0, &found_type, buffer, &length));
    EXPECT_STREQ(buffer, name);
    EXPECT_EQ(length, std::strlen(name) + 1);
    EXPECT_EQ(found_type, type);
  }
  char buffer[80];
  DWORD length = sizeof buffer, type = 0;
  // The index now stands one past the last provider.
  EXPECT_FALSE(CryptEnumProvidersA(index, nullptr, 0, &type, buffer, &length));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
}

TEST(CryptEnumProviders, TellsTheSizeANameNeeds) {
  const DWORD needed = sizeof MS_DEF_PROV_A;
  DWORD length = 0, type = 0;
  // A null buffer asks for the size only, and that call succeeds. The size includes the
  // terminating zero, as sizeof of the literal does.
  ASSERT_TRUE(CryptEnumProvidersA(0, nullptr, 0, &type, nullptr, &length));
  EXPECT_EQ(length, needed);

  char small[10] = "untouched";
  length = sizeof small;
  // When the buffer is too small the call fails but still reports the full size, so the caller can
  // retry; nothing is written to the buffer.
  EXPECT_FALSE(CryptEnumProvidersA(0, nullptr, 0, &type, small, &length));
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  EXPECT_EQ(length, needed);
  EXPECT_STREQ(small, "untouched");
}

TEST(CryptEnumProviders, RefusesReservedArgumentsAndFlags) {
  char buffer[80];
  DWORD length = sizeof buffer, type = 0, reserved = 0;
  EXPECT_FALSE(CryptEnumProvidersA(0, &reserved, 0, &type, buffer, &length));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(CryptEnumProvidersA(0, nullptr, 1, &type, buffer, &length));
  EXPECT_EQ(GetLastError(), NTE_BAD_FLAGS);
}

TEST(CryptAcquireContext, OpensProvidersByNameAndTypeOnly) {
  constexpr DWORD verify = CRYPT_VERIFYCONTEXT | CRYPT_SILENT;
  // The refused rows pin down the rules one by one: the name must fit the type, the match is
  // case-sensitive ("base" is not "Base"), an empty name is not the same as a null one, and a
  // context opens only with CRYPT_VERIFYCONTEXT and without a container.
  const struct {
    const char* container;
    const char* name;
    DWORD type;
    DWORD flags;
    DWORD error;  // ERROR_SUCCESS: opens
  } cases[] = {
      {nullptr, MS_DEF_PROV_A, PROV_RSA_FULL, verify, ERROR_SUCCESS},
      {nullptr, MS_ENH_RSA_AES_PROV_A, PROV_RSA_AES, CRYPT_VERIFYCONTEXT, ERROR_SUCCESS},
      {nullptr, nullptr, PROV_RSA_AES, verify, ERROR_SUCCESS},  // the type's provider
      {nullptr, MS_DEF_PROV_A, PROV_RSA_AES, verify, NTE_PROV_TYPE_NO_MATCH},
      {nullptr, MS_DEF_PROV_A, 0, verify, NTE_PROV_TYPE_NO_MATCH},
      {nullptr, "Microsoft base cryptographic provider v1.0", PROV_RSA_FULL, verify, NTE_KEYSET_NOT_DEF},
      {nullptr, "", PROV_RSA_FULL, verify, NTE_KEYSET_NOT_DEF},
      {nullptr, nullptr, 13, verify, NTE_PROV_TYPE_NOT_DEF},
      {nullptr, MS_DEF_PROV_A, PROV_RSA_FULL, 0, NTE_BAD_KEYSET},
      {"keys", MS_DEF_PROV_A, PROV_RSA_FULL, verify, NTE_BAD_KEYSET},
      {nullptr, MS_DEF_PROV_A, PROV_RSA_FULL, verify | 0x8, NTE_BAD_FLAGS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(null)");
    HCRYPTPROV provider = 0;
    const BOOL opened = CryptAcquireContextA(&provider, c.container, c.name, c.type, c.flags);
    if (c.error == ERROR_SUCCESS) {
      ASSERT_TRUE(opened);
      BYTE b[8];
      // Opening is not enough: the handle must also give bytes and accept its release.
      EXPECT_TRUE(CryptGenRandom(provider, sizeof b, b));
      EXPECT_TRUE(CryptReleaseContext(provider, 0));
    } else {
      EXPECT_FALSE(opened);
      EXPECT_EQ(GetLastError(), c.error);
      // A refused open must leave the caller's handle as it was.
      EXPECT_EQ(provider, 0u);
    }
  }
}

TEST(CryptContexts, OnlyOpenContextsReadAndRelease) {
  HCRYPTPROV provider = 0;
  ASSERT_TRUE(CryptAcquireContextA(&provider, nullptr, MS_DEF_PROV_A, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
  BYTE b[4];
  EXPECT_FALSE(CryptReleaseContext(provider, 1));
  EXPECT_EQ(GetLastError(), NTE_BAD_FLAGS);
  EXPECT_TRUE(CryptGenRandom(provider, sizeof b, b)) << "a refused release leaves the context open";
  EXPECT_TRUE(CryptReleaseContext(provider, 0));

  // Four kinds of handle that are not open: one just released, zero, all bits set and an arbitrary
  // number.
  for (const HCRYPTPROV closed : {provider, HCRYPTPROV{0}, ~HCRYPTPROV{0}, HCRYPTPROV{123456}}) {
    EXPECT_FALSE(CryptGenRandom(closed, sizeof b, b));
    EXPECT_EQ(GetLastError(), NTE_BAD_UID);
    EXPECT_FALSE(CryptReleaseContext(closed, 0));
    EXPECT_EQ(GetLastError(), NTE_BAD_UID);
  }
}

TEST(CryptoApi, IsFoundInAdvapi32) {
  for (const char* function : {"CryptEnumProvidersA", "CryptAcquireContextA", "CryptGenRandom", "CryptReleaseContext"}) {
    EXPECT_NE(GetProcAddress(GetModuleHandleA("advapi32.dll"), function), nullptr) << function;
    // A function must be found only under the library that exports it on Windows, so a lookup in
    // kernel32 has to fail.
    EXPECT_EQ(GetProcAddress(GetModuleHandleA("kernel32.dll"), function), nullptr) << function;
  }
}

// Opens the default provider for a test and closes it when the test ends.
class open_provider {
 public:
  // If the open fails, the handle stays 0, which CryptGenRandom refuses, so the test using it
  // fails there.
  open_provider() { CryptAcquireContextA(&handle_, nullptr, MS_DEF_PROV_A, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT); }
  ~open_provider() { CryptReleaseContext(handle_, 0); }
  // A copy would release the same context a second time.
  open_provider(const open_provider&) = delete;
  open_provider& operator=(const open_provider&) = delete;
  operator HCRYPTPROV() const { return handle_; }

 private:
  HCRYPTPROV handle_ = 0;
};

bytes random_bytes(HCRYPTPROV provider, std::size_t n) {
  bytes out(n);
  EXPECT_TRUE(CryptGenRandom(provider, static_cast<DWORD>(n), out.data()));
  return out;
}

TEST(CryptGenRandom, EachThreadHasAStreamOfItsOwn) {
  open_provider provider;
  bytes other;
  // Joining before the main thread reads means that the two never run at once, and the join also
  // makes the other thread's bytes visible here. Both use the same context, so a difference comes
  // from the streams.
  std::thread([&] { other = random_bytes(provider, 32); }).join();
  EXPECT_NE(random_bytes(provider, 32), other);
}

#if defined(__x86_64__)
// A child made without the C library's fork handlers (as _Fork, or a raw clone, makes one) still
// gets a stream of its own: the kernel wipes the parent's stream in the child. Not on i386, whose
// tests run under qemu's user emulation, which accepts the advice but does not act on it.
TEST(CryptGenRandom, AChildMadeWithoutForkHandlersDoesNotRepeatItsParent) {
  open_provider provider;
  random_bytes(provider, 4);  // the parent's buffer now holds bytes a child could repeat
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  const pid_t child = _Fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    BYTE b[32];
    // The child reports through the pipe and its exit status, since a gtest failure recorded in
    // its copy of the memory would never reach the parent.
    const bool read = CryptGenRandom(provider, sizeof b, b) && write(pipe_ends[1], b, sizeof b) == sizeof b;
    // Ends the child at once, without the exit handlers and buffered output it copied from the
    // parent.
    _exit(read ? 0 : 1);
  }
  // With the parent's write end closed, a child that dies without writing gives end of file here
  // instead of a read that blocks for good.
  close(pipe_ends[1]);
  bytes from_child(32);
  EXPECT_EQ(read(pipe_ends[0], from_child.data(), from_child.size()), 32);
  close(pipe_ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Had the child kept a copy of the stream, both would have taken the same next 32 bytes from it.
  EXPECT_NE(random_bytes(provider, 32), from_child);
}
#endif

TEST(CryptFaults, EachOperationFailsAsInjected) {
  open_provider provider;
  char name[80];
  DWORD length = sizeof name, type = 0;
  HCRYPTPROV opened = 0;
  BYTE b[4];
  // Each function returns true when its call fails. The arguments would succeed without the fault,
  // so a failure can only come from the injection.
  const std::pair<operation, std::function<bool()>> cases[] = {
      {operation::CryptEnumProvidersA, [&] { return !CryptEnumProvidersA(0, nullptr, 0, &type, name, &length); }},
      {operation::CryptAcquireContextA,
       [&] { return !CryptAcquireContextA(&opened, nullptr, MS_DEF_PROV_A, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT); }},
      {operation::CryptGenRandom, [&] { return !CryptGenRandom(provider, sizeof b, b); }},
      {operation::CryptReleaseContext, [&] { return !CryptReleaseContext(provider, 0); }},
  };
  for (const auto& [op, fails] : cases) {
    SCOPED_TRACE(static_cast<unsigned>(op));
    // A fresh scope for each case, so one operation's fault and call count do not carry over into
    // the next.
    scoped_faults faults;
    inject_fault(op, 1, ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_TRUE(fails());
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(call_count(op), 1u);
  }
  // The faulted open stored no handle, and the faulted release below did not close the context.
  EXPECT_EQ(opened, 0u);
  EXPECT_TRUE(CryptGenRandom(provider, sizeof b, b)) << "the context is still open";
}

}  // namespace
