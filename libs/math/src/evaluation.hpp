// What the special functions share: the constants of their 53-bit evaluation type (double, in all
// three libraries) and the ways coefficient tables are evaluated.
//
// Every coefficient table and derived constant of the libraries is a compile-time constant in
// read-only data, so all of them exist before the first call from any thread: nothing is built
// on first use, and loading a library runs no code of ours.
#ifndef HALYX_MATH_SRC_EVALUATION_HPP
#define HALYX_MATH_SRC_EVALUATION_HPP

#include <bit>
#include <cstddef>
#include <limits>
#include <type_traits>

namespace halyx::math::detail {

inline constexpr double epsilon = std::numeric_limits<double>::epsilon();  // 2^-52
inline constexpr double root_epsilon = 0x1p-26;                           // √ε
inline constexpr double fourth_root_epsilon = 0x1p-13;                    // ε^(1/4)
// The largest argument for which exp is finite, rounded down.
inline constexpr double log_max = 709;
inline constexpr double euler_gamma = 0.5772156649015329;

static_assert(root_epsilon * root_epsilon == epsilon && fourth_root_epsilon * fourth_root_epsilon == root_epsilon);

// The evaluations below are always inlined: in the x87 format an argument or a value passed
// through memory (as the calling convention passes long double) is stored and at once reloaded,
// which the processor cannot forward from the store and stalls on, for longer than the
// evaluation itself takes.
//
// a·x + c, in one rounding when Fused (for the kernels built with fused steps, in double: the x87
// format has no fused form).
template <bool Fused, class T>
[[gnu::always_inline]] inline T multiply_add_step(T a, T x, T c) {
  if constexpr (Fused && std::is_same_v<T, double>)
    return __builtin_fma(a, x, c);
  else
    return a * x + c;
}

// A polynomial with coefficients c[0] (constant term) to c[N-1], by second-order Horner's rule:
// the even and the odd coefficients accumulate in x² as two independent chains, and the value is
// even + x·odd. T is the type evaluated in: double, or the x87 format where a kernel carries
// more bits.
template <bool Fused = false, class T, class C, std::size_t N>
[[gnu::always_inline]] inline T eval_poly(const C (&c)[N], T x) {
  static_assert(N >= 2);
  const T s = x * x;
  // Highest even and odd indices.
  constexpr std::size_t top_even = (N - 1) % 2 == 0 ? N - 1 : N - 2;
  constexpr std::size_t top_odd = (N - 1) % 2 == 1 ? N - 1 : N - 2;
  T even = static_cast<T>(c[top_even]);
  for (std::size_t i = top_even; i >= 2; i -= 2) even = multiply_add_step<Fused>(even, s, static_cast<T>(c[i - 2]));
  T odd = static_cast<T>(c[top_odd]);
  for (std::size_t i = top_odd; i >= 3; i -= 2) odd = multiply_add_step<Fused>(odd, s, static_cast<T>(c[i - 2]));
  return multiply_add_step<Fused>(x, odd, even);
}

// Terms First … First + Count − 1 of a polynomial by Estrin's scheme: the lower part, whose
// length L is the largest power of two below Count, plus x^L times the upper part, recursively,
// so the dependent chain is about log2(Count) multiply-adds long instead of Count. coefficient(i)
// gives the coefficient of x^i and powers[k] holds x^(2^k).
template <std::size_t First, std::size_t Count, bool Fused, class T, class Coefficient>
[[gnu::always_inline]] inline T estrin(const Coefficient& coefficient, const T* powers) {
  if constexpr (Count == 1) {
    return coefficient(First);
  } else {
    constexpr std::size_t lower = std::bit_floor(Count - 1);
    return multiply_add_step<Fused>(powers[std::countr_zero(lower)],
                                    estrin<First + lower, Count - lower, Fused>(coefficient, powers),
                                    estrin<First, lower, Fused>(coefficient, powers));
  }
}

// v, computed at this point of the program. A value needed only on one side of a branch that
// follows a call is otherwise sunk past the call into that branch, so that its own chain starts
// only when the call's has ended instead of running beside it.
template <class T>
[[gnu::always_inline]] inline T computed_here(T v) {
  asm volatile("" : "+x"(v));
  return v;
}

// A polynomial with coefficients c[0] to c[N-1] by Estrin's scheme: its chain is about log2(N)
// multiply-adds long instead of N/2. For the short evaluations in the x87 format, whose
// operations are slow to follow one another (carried in 64 bits, its sums in another order cost
// no accuracy that reaches a double result), and for long series in double whose terms fall
// quickly, so that the order of the sums matters as little.
template <bool Fused = false, class T, class C, std::size_t N>
[[gnu::always_inline]] inline T eval_poly_estrin(const C (&c)[N], T x) {
  constexpr std::size_t levels = std::bit_width(N - 1);
  T powers[levels];
  powers[0] = x;
  for (std::size_t k = 1; k < levels; ++k) powers[k] = powers[k - 1] * powers[k - 1];
  return estrin<0, N, Fused>([&](std::size_t i) { return static_cast<T>(c[i]); }, powers);
}

// The ratio of two polynomials of equal degree, for the Lanczos sums. Up to 2^64 both are
// evaluated in z (their powers stay far inside the range for the 13 terms used); beyond, in 1/z
// with the coefficients taken in reverse, which is the same ratio (both divided by z^(N-1))
// without overflowing. Both use Estrin's scheme: the coefficients and the argument are all
// positive, so the order of the additions costs no accuracy, and the chains are a third as long
// as Horner's rule. The reciprocal is left to where it is needed: it would lengthen the chain
// by a division.
template <bool Fused = false, class T, class Numerator, class Denominator, std::size_t N>
[[gnu::always_inline]] inline T eval_rational(const Numerator (&num)[N], const Denominator (&den)[N], T z) {
  static_assert(N <= 16, "z^(N-1) must stay finite below 2^64");
  constexpr std::size_t levels = std::bit_width(N - 1);
  const bool reversed = z > 0x1p64;
  T powers[levels];
  powers[0] = reversed ? 1 / z : z;
  for (std::size_t k = 1; k < levels; ++k) powers[k] = powers[k - 1] * powers[k - 1];
  const auto index = [reversed](std::size_t i) { return reversed ? N - 1 - i : i; };
  const T n = estrin<0, N, Fused>([&](std::size_t i) { return static_cast<T>(num[index(i)]); }, powers);
  const T d = estrin<0, N, Fused>([&](std::size_t i) { return static_cast<T>(den[index(i)]); }, powers);
  return n / d;
}

}  // namespace halyx::math::detail

#endif
