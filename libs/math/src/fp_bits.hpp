// The bit-level view of the three floating formats the math libraries work in: IEEE single,
// IEEE double and the x87 80-bit extended format of long double. Classification, the rounding
// functions and the next/prior steps read values through this one helper, so they never compare
// floating values to classify them (no floating-point exception, every NaN payload alike).
//
//   halyx::math::detail::fp_bits<double> bits(x);
//   if (bits.is_nan()) ...
//
// The x87 format differs from the IEEE ones in keeping its integer bit explicitly. Classification
// follows the processor: an exponent field of 0 is zero or subnormal whatever the integer bit
// says, and a nonzero exponent field with a clear integer bit (unnormals, pseudo-infinities,
// pseudo-NaNs) is a NaN.
#ifndef HALYX_MATH_SRC_FP_BITS_HPP
#define HALYX_MATH_SRC_FP_BITS_HPP

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace halyx::math::detail {

// The classes fpclassify reports, numbered as the exported function returns them.
enum fp_class : int { fp_zero = 0, fp_normal = 1, fp_infinite = 2, fp_nan = 3, fp_subnormal = 4 };

template <class T>
struct fp_bits;

// The IEEE formats: one unsigned word holds sign, exponent field and fraction field.
template <class T, class Word, int FractionBits, int ExponentBits>
struct ieee_bits {
  using word = Word;
  static constexpr int fraction_bits = FractionBits;
  static constexpr int exponent_bits = ExponentBits;
  static constexpr word sign_mask = word(1) << (fraction_bits + exponent_bits);
  static constexpr word fraction_mask = (word(1) << fraction_bits) - 1;
  static constexpr word exponent_mask = ((word(1) << exponent_bits) - 1) << fraction_bits;
  // The pattern of +infinity: every magnitude above it is a NaN.
  static constexpr word infinity_pattern = exponent_mask;
  static constexpr int exponent_bias = (1 << (exponent_bits - 1)) - 1;
  // The exponent of the least normal value, and of the least subnormal one.
  static constexpr int min_exponent = 1 - exponent_bias;
  static constexpr int min_subnormal_exponent = min_exponent - fraction_bits;

  word pattern;

  explicit ieee_bits(T value) : pattern(std::bit_cast<word>(value)) {}

  word magnitude() const { return pattern & ~sign_mask; }
  word exponent_field() const { return pattern & exponent_mask; }
  word fraction_field() const { return pattern & fraction_mask; }

  bool sign() const { return (pattern & sign_mask) != 0; }
  bool is_nan() const { return magnitude() > infinity_pattern; }
  bool is_inf() const { return magnitude() == infinity_pattern; }
  bool is_finite() const { return exponent_field() != exponent_mask; }
  bool is_normal() const { return exponent_field() != 0 && exponent_field() != exponent_mask; }

  fp_class classify() const {
    if (exponent_field() == 0) return magnitude() != 0 ? fp_subnormal : fp_zero;
    if (exponent_field() != exponent_mask) return fp_normal;
    return fraction_field() != 0 ? fp_nan : fp_infinite;
  }

  T with_sign_inverted() const { return std::bit_cast<T>(word(pattern ^ sign_mask)); }

  // The value as m·2^e with 0.5 ≤ |m| < 1, as frexp gives it, for a finite nonzero value; normal
  // values are split by their fields alone.
  T fraction_and_exponent(int& exponent) const {
    if (exponent_field() == 0) return std::frexp(std::bit_cast<T>(pattern), &exponent);
    exponent = static_cast<int>(exponent_field() >> fraction_bits) - exponent_bias + 1;
    return std::bit_cast<T>(word((pattern & ~exponent_mask) | (word(exponent_bias - 1) << fraction_bits)));
  }

  // 2^n for n up to the largest exponent, built from its pattern; 0 below the least subnormal
  // value. Unlike ldexp it never touches errno.
  static T power_of_two(int n) {
    if (n >= min_exponent) return std::bit_cast<T>(word(n + exponent_bias) << fraction_bits);
    if (n >= min_subnormal_exponent) return std::bit_cast<T>(word(1) << (n - min_subnormal_exponent));
    return T(0);
  }
};

template <>
struct fp_bits<float> : ieee_bits<float, std::uint32_t, 23, 8> {
  using ieee_bits::ieee_bits;
};

template <>
struct fp_bits<double> : ieee_bits<double, std::uint64_t, 52, 11> {
  using ieee_bits::ieee_bits;
};

// The x87 extended format: a 64-bit significand whose top bit is the explicit integer bit, then
// 15 exponent bits and the sign in the next 16-bit word. The rest of the object's storage (2 bytes
// on i386, 6 on x86-64) is padding and is never read.
template <>
struct fp_bits<long double> {
  static_assert(std::numeric_limits<long double>::digits == 64, "long double is the x87 extended format");

  static constexpr std::uint16_t sign_mask = 0x8000;
  static constexpr std::uint16_t exponent_mask = 0x7FFF;
  static constexpr std::uint64_t integer_bit = std::uint64_t(1) << 63;
  static constexpr std::uint64_t fraction_mask = integer_bit - 1;
  static constexpr int exponent_bias = 16383;
  static constexpr int min_exponent = 1 - exponent_bias;
  static constexpr int min_subnormal_exponent = min_exponent - 63;

  std::uint64_t significand;
  std::uint16_t sign_exponent;

  // Reads the fields straight from the value's storage (an argument's stack slot, usually): a
  // copy through the x87 unit would make the narrower loads that follow wait for its store.
  explicit fp_bits(const long double& value) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&value);
    std::memcpy(&significand, bytes, sizeof significand);
    std::memcpy(&sign_exponent, bytes + sizeof significand, sizeof sign_exponent);
  }

  // A value from its fields; the padding bytes are zero.
  static long double make(bool sign, std::uint16_t exponent, std::uint64_t significand_bits) {
    unsigned char bytes[sizeof(long double)] = {};
    const std::uint16_t high = static_cast<std::uint16_t>((sign ? sign_mask : 0) | (exponent & exponent_mask));
    std::memcpy(bytes, &significand_bits, sizeof significand_bits);
    std::memcpy(bytes + sizeof significand_bits, &high, sizeof high);
    long double value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
  }

  std::uint16_t exponent_field() const { return sign_exponent & exponent_mask; }
  bool sign() const { return (sign_exponent & sign_mask) != 0; }
  bool has_integer_bit() const { return (significand & integer_bit) != 0; }

  fp_class classify() const {
    if (exponent_field() == 0) return significand != 0 ? fp_subnormal : fp_zero;
    if (!has_integer_bit()) return fp_nan;  // unnormal, pseudo-infinity or pseudo-NaN
    if (exponent_field() != exponent_mask) return fp_normal;
    return (significand & fraction_mask) != 0 ? fp_nan : fp_infinite;
  }

  bool is_nan() const { return classify() == fp_nan; }
  bool is_inf() const { return classify() == fp_infinite; }
  bool is_finite() const {
    const fp_class c = classify();
    return c != fp_nan && c != fp_infinite;
  }
  bool is_normal() const { return classify() == fp_normal; }

  long double with_sign_inverted() const { return make(!sign(), exponent_field(), significand); }

  long double fraction_and_exponent(int& exponent) const {
    return std::frexp(make(sign(), exponent_field(), significand), &exponent);
  }

  // 2^n for n up to the largest exponent; 0 below the least subnormal value.
  static long double power_of_two(int n) {
    if (n >= min_exponent) return make(false, static_cast<std::uint16_t>(n + exponent_bias), integer_bit);
    if (n >= min_subnormal_exponent) return make(false, 0, std::uint64_t(1) << (n - min_subnormal_exponent));
    return 0.0L;
  }
};

}  // namespace halyx::math::detail

#endif
