// One thread's source of random bytes: a ChaCha20 keystream, handed out from a buffer, under a
// key drawn from the kernel's generator.
//
// Each refill makes eight blocks under the current key: the first 32 bytes become the next key
// and the other 480 fill the buffer, so the key that made the bytes already handed out is gone
// once they are made. Bytes are zeroed in the buffer as they are handed out. Whoever reads this
// memory later learns nothing about earlier output. After `reseed_interval` bytes the key is
// replaced by fresh bytes of the kernel's generator, so the stream is never weaker than the
// kernel's generator and recovers from a disclosed state.
//
// All-zero bytes are a stream without a key: the first read keys it. That lets the stream live in
// memory that the kernel zeroes in a forked child (see crypto.cpp).
#ifndef HALYX_PLATFORM_RANDOM_STREAM_HPP
#define HALYX_PLATFORM_RANDOM_STREAM_HPP

#include "chacha20.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string.h>  // explicit_bzero
#include <type_traits>

namespace halyx::platform::detail {

class random_stream {
 public:
  // Fills `size` bytes at `out` from the kernel's generator; false on failure, with errno set.
  using entropy_source = bool (*)(std::uint8_t* out, std::size_t size) noexcept;

  static constexpr std::size_t refill_blocks = 8;
  static constexpr std::size_t buffer_bytes = refill_blocks * chacha20_block_bytes - chacha20_key_bytes;
  // A new key from the kernel after this many bytes of keystream (a few milliseconds of reading
  // in bulk, a quarter of a million 4-byte reads).
  static constexpr std::size_t reseed_interval = std::size_t{1} << 20;

  // Writes `size` random bytes to `out`. False when the kernel's generator failed to give a key
  // (errno tells why); the stream is then unchanged and the next read tries again.
  bool read(std::uint8_t* out, std::size_t size, entropy_source source) noexcept {
    while (size > 0) {
      if (unread_ == 0 && !refill(source)) return false;
      const std::size_t n = std::min<std::size_t>(size, unread_);
      std::uint8_t* const from = buffer_ + (buffer_bytes - unread_);
      std::memcpy(out, from, n);
      std::memset(from, 0, n);
      unread_ -= static_cast<std::uint32_t>(n);
      out += n;
      size -= n;
    }
    return true;
  }

 private:
  bool refill(entropy_source source) noexcept {
    if (!keyed_ || made_since_reseed_ >= reseed_interval) {
      std::uint8_t fresh[chacha20_key_bytes];
      const bool got = source(fresh, sizeof fresh);
      if (got) std::memcpy(key_, fresh, sizeof key_);
      explicit_bzero(fresh, sizeof fresh);
      if (!got) return false;
      keyed_ = true;
      made_since_reseed_ = 0;
    }
    constexpr std::uint8_t nonce[chacha20_nonce_bytes] = {};  // each key makes only these blocks
    std::uint8_t first[chacha20_block_bytes];
    chacha20_block(key_, 0, nonce, first);
    // Block b covers keystream bytes [64 b, 64 b + 64); the buffer starts at keystream byte 32.
    for (std::uint32_t block = 1; block < refill_blocks; ++block)
      chacha20_block(key_, block, nonce, buffer_ + block * chacha20_block_bytes - chacha20_key_bytes);
    std::memcpy(buffer_, first + chacha20_key_bytes, chacha20_block_bytes - chacha20_key_bytes);
    std::memcpy(key_, first, chacha20_key_bytes);
    explicit_bzero(first, sizeof first);
    made_since_reseed_ += static_cast<std::uint32_t>(refill_blocks * chacha20_block_bytes);
    unread_ = static_cast<std::uint32_t>(buffer_bytes);
    return true;
  }

  std::uint8_t key_[chacha20_key_bytes];
  std::uint8_t buffer_[buffer_bytes];  // the unread bytes are its last `unread_`
  std::uint32_t unread_;
  std::uint32_t made_since_reseed_;
  bool keyed_;
};

// Zeroed memory is a stream, and a stream is copied and wiped as bytes.
static_assert(std::is_trivially_copyable_v<random_stream> && std::is_trivially_default_constructible_v<random_stream>);

}  // namespace halyx::platform::detail

#endif
