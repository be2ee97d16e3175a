// The ChaCha20 block function of RFC 8439: 64 bytes of keystream from a 256-bit key, a 32-bit
// block counter and a 96-bit nonce. The platform's random generator runs on it (random_stream.hpp).
#ifndef HALYX_PLATFORM_CHACHA20_HPP
#define HALYX_PLATFORM_CHACHA20_HPP

#include <cstddef>
#include <cstdint>

namespace halyx::platform::detail {

inline constexpr std::size_t chacha20_key_bytes = 32;
inline constexpr std::size_t chacha20_nonce_bytes = 12;
inline constexpr std::size_t chacha20_block_bytes = 64;

namespace chacha20_internal {

inline std::uint32_t load_le32(const std::uint8_t* p) noexcept {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

inline void store_le32(std::uint8_t* p, std::uint32_t v) noexcept {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

inline std::uint32_t rotl(std::uint32_t v, int n) noexcept { return v << n | v >> (32 - n); }

inline void quarter_round(std::uint32_t* x, int a, int b, int c, int d) noexcept {
  x[a] += x[b]; x[d] = rotl(x[d] ^ x[a], 16);
  x[c] += x[d]; x[b] = rotl(x[b] ^ x[c], 12);
  x[a] += x[b]; x[d] = rotl(x[d] ^ x[a], 8);
  x[c] += x[d]; x[b] = rotl(x[b] ^ x[c], 7);
}

}  // namespace chacha20_internal

// Writes block `counter` of the keystream of `key` and `nonce` to `out`.
inline void chacha20_block(const std::uint8_t* key, std::uint32_t counter, const std::uint8_t* nonce,
                           std::uint8_t* out) noexcept {
  using namespace chacha20_internal;
  // The state: the constant "expand 32-byte k", the key, the counter and the nonce, as
  // little-endian words.
  std::uint32_t input[16] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
  for (int i = 0; i < 8; ++i) input[4 + i] = load_le32(key + 4 * i);
  input[12] = counter;
  for (int i = 0; i < 3; ++i) input[13 + i] = load_le32(nonce + 4 * i);

  std::uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = input[i];
  for (int double_round = 0; double_round < 10; ++double_round) {
    quarter_round(x, 0, 4, 8, 12);  // columns
    quarter_round(x, 1, 5, 9, 13);
    quarter_round(x, 2, 6, 10, 14);
    quarter_round(x, 3, 7, 11, 15);
    quarter_round(x, 0, 5, 10, 15);  // diagonals
    quarter_round(x, 1, 6, 11, 12);
    quarter_round(x, 2, 7, 8, 13);
    quarter_round(x, 3, 4, 9, 14);
  }
  for (int i = 0; i < 16; ++i) store_le32(out + 4 * i, x[i] + input[i]);
}

}  // namespace halyx::platform::detail

#endif
