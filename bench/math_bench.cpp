// Each exported function of the double and float libraries beside glibc's function of the same
// name, over the same fixed array of arguments spread across the function's usual domain. Both
// are called through a function pointer, so neither is inlined into the loop.
#include <halyx/math/c99.hpp>

#include <benchmark/benchmark.h>

#include <cmath>
#include <math.h>
#include <string>
#include <vector>

namespace {

// One benchmark iteration makes this many calls, so the time per iteration covers 256 calls; the
// items rate counts single calls.
constexpr int argument_count = 256;

// Evenly spaced arguments in [lo, hi], every other one mirrored into a small magnitude so that
// the kernels' short-range branches are taken as well as the long-range ones.
template <class T>
std::vector<T> arguments(double lo, double hi) {
  std::vector<T> values;
  for (int i = 0; i < argument_count; ++i) {
    // Dividing by 255 puts i = 0 on lo and i = 255 on hi. The last index is odd, however, so hi
    // goes into the array only in its scaled form.
    const double x = lo + (hi - lo) * i / (argument_count - 1);
    // Adding a positive lo keeps the scaled values inside the domain. For acosh on [1, 1000], i =
    // 1 gives x = 4.918, stored as 0.0049 + 1 = 1.0049; without lo it would be below 1, where
    // acosh is not defined. For erf on [-5, 5], i = 1 gives x = -4.961, stored as -0.00496.
    values.push_back(static_cast<T>(i % 2 == 0 ? x : x * 1e-3 + (lo > 0 ? lo : 0)));
  }
  return values;
}

// R is separate from T because lround and llround return integers. DoNotOptimize keeps each result
// alive, so no call can be dropped as unused.
template <class R, class T>
void unary(benchmark::State& state, R (*f)(T), std::vector<T> xs) {
  for (auto _ : state)
    for (const T x : xs) benchmark::DoNotOptimize(f(x));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(xs.size()));
}

// U differs from T only for nexttoward, whose second parameter is long double. ys is stored as T
// and converted at the call, so both libraries pay the same for it. ys must be at least as long as
// xs.
template <class T, class U>
void binary(benchmark::State& state, T (*f)(T, U), std::vector<T> xs, std::vector<T> ys) {
  for (auto _ : state)
    for (std::size_t i = 0; i < xs.size(); ++i) benchmark::DoNotOptimize(f(xs[i], static_cast<U>(ys[i])));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(xs.size()));
}

// Held as double for both types; arguments() narrows to T only after computing each value.
struct domain {
  double lo, hi;
};

// Each pair registers "<type>/<function>/halyx" and "<type>/<function>/glibc" side by side.
template <class R, class T>
void pair(const char* type, const char* name, R (*ours)(T), R (*glibc)(T), domain d) {
  // Built once and handed to both registrations, so the two cases see identical inputs. The
  // benchmark library keeps its own copy, so xs may go out of scope before the run.
  const std::vector<T> xs = arguments<T>(d.lo, d.hi);
  benchmark::RegisterBenchmark((std::string(type) + "/" + name + "/halyx").c_str(), unary<R, T>, ours, xs);
  benchmark::RegisterBenchmark((std::string(type) + "/" + name + "/glibc").c_str(), unary<R, T>, glibc, xs);
}

// Chosen over the overload above when the functions take two parameters.
template <class T, class U>
void pair(const char* type, const char* name, T (*ours)(T, U), T (*glibc)(T, U), domain dx, domain dy) {
  const std::vector<T> xs = arguments<T>(dx.lo, dx.hi);
  std::vector<T> ys = arguments<T>(dy.lo, dy.hi);
  // Where both domains are the same, xs and ys start out equal, and each call would get x == y, a
  // trivial case for fmax or nextafter. Reversing also swaps odd and even places, so a full-size
  // value meets a scaled one: on [-1e6, 1e6] the first pair is x = -1e6 and y = 1e6 * 1e-3 = 1000.
  std::reverse(ys.begin(), ys.end());
  benchmark::RegisterBenchmark((std::string(type) + "/" + name + "/halyx").c_str(), binary<T, U>, ours, xs, ys);
  benchmark::RegisterBenchmark((std::string(type) + "/" + name + "/glibc").c_str(), binary<T, U>, glibc, xs, ys);
}

// The upper end stays below about 171.6, where tgamma overflows a double. The negative part covers
// arguments between the poles at the negative integers.
constexpr domain gamma_domain{-30.5, 170.3};
constexpr domain lgamma_domain{0.01, 1000.3};
constexpr domain erf_domain{-5, 5};
// erfc tends to 2 on the left and to 0 on the right; at 25 its result is tiny but still a normal
// double.
constexpr domain erfc_domain{-5, 25};
// Must stay above -1, where log1p goes to minus infinity.
constexpr domain log1p_domain{-0.9, 100};
constexpr domain expm1_domain{-20, 20};
constexpr domain acosh_domain{1, 1000};
constexpr domain asinh_domain{-1000, 1000};
// Must stay strictly inside (-1, 1), as atanh is infinite at both ends.
constexpr domain atanh_domain{-0.99, 0.99};
// At this size the results of lround fit in a long, and a float just below 1e6 still has steps of
// 1/16, so the rounding functions have a fraction to remove.
constexpr domain wide_domain{-1e6, 1e6};

void register_double() {
  const char* t = "double";
  // The unary plus turns the lambda into a plain function pointer. Template deduction does not
  // apply that conversion itself, so without the plus R and T could not be matched.
  pair(t, "tgamma", halyx_tgamma, +[](double x) { return ::tgamma(x); }, gamma_domain);
  pair(t, "lgamma", halyx_lgamma, +[](double x) { return ::lgamma(x); }, lgamma_domain);
  pair(t, "erf", halyx_erf, +[](double x) { return ::erf(x); }, erf_domain);
  pair(t, "erfc", halyx_erfc, +[](double x) { return ::erfc(x); }, erfc_domain);
  pair(t, "log1p", halyx_log1p, +[](double x) { return ::log1p(x); }, log1p_domain);
  pair(t, "expm1", halyx_expm1, +[](double x) { return ::expm1(x); }, expm1_domain);
  pair(t, "acosh", halyx_acosh, +[](double x) { return ::acosh(x); }, acosh_domain);
  pair(t, "asinh", halyx_asinh, +[](double x) { return ::asinh(x); }, asinh_domain);
  pair(t, "atanh", halyx_atanh, +[](double x) { return ::atanh(x); }, atanh_domain);
  pair(t, "cbrt", halyx_cbrt, +[](double x) { return ::cbrt(x); }, wide_domain);
  pair(t, "round", halyx_round, +[](double x) { return ::round(x); }, wide_domain);
  pair(t, "trunc", halyx_trunc, +[](double x) { return ::trunc(x); }, wide_domain);
  pair(t, "lround", halyx_lround, +[](double x) { return ::lround(x); }, wide_domain);
  pair(t, "llround", halyx_llround, +[](double x) { return ::llround(x); }, wide_domain);
  pair(t, "hypot", halyx_hypot, +[](double x, double y) { return ::hypot(x, y); }, wide_domain, wide_domain);
  pair(t, "copysign", halyx_copysign, +[](double x, double y) { return ::copysign(x, y); }, wide_domain, wide_domain);
  pair(t, "fmax", halyx_fmax, +[](double x, double y) { return ::fmax(x, y); }, wide_domain, wide_domain);
  pair(t, "fmin", halyx_fmin, +[](double x, double y) { return ::fmin(x, y); }, wide_domain, wide_domain);
  pair(t, "nextafter", halyx_nextafter, +[](double x, double y) { return ::nextafter(x, y); }, wide_domain, wide_domain);
  // Here U is deduced as long double while T stays double.
  pair(t, "nexttoward", halyx_nexttoward, +[](double x, long double y) { return ::nexttoward(x, y); }, wide_domain,
       wide_domain);
}

void register_float() {
  const char* t = "float";
  // Narrower than gamma_domain because tgamma overflows a float just above 35.
  pair(t, "tgamma", halyx_tgammaf, +[](float x) { return ::tgammaf(x); }, domain{-30.5, 34.3});
  pair(t, "lgamma", halyx_lgammaf, +[](float x) { return ::lgammaf(x); }, lgamma_domain);
  pair(t, "erf", halyx_erff, +[](float x) { return ::erff(x); }, erf_domain);
  // Stops at 9, where erfc is about 4e-37, still a normal float; the 25 used for double would
  // underflow to zero.
  pair(t, "erfc", halyx_erfcf, +[](float x) { return ::erfcf(x); }, domain{-5, 9});
  pair(t, "log1p", halyx_log1pf, +[](float x) { return ::log1pf(x); }, log1p_domain);
  pair(t, "expm1", halyx_expm1f, +[](float x) { return ::expm1f(x); }, expm1_domain);
  pair(t, "acosh", halyx_acoshf, +[](float x) { return ::acoshf(x); }, acosh_domain);
  pair(t, "asinh", halyx_asinhf, +[](float x) { return ::asinhf(x); }, asinh_domain);
  pair(t, "atanh", halyx_atanhf, +[](float x) { return ::atanhf(x); }, atanh_domain);
  pair(t, "cbrt", halyx_cbrtf, +[](float x) { return ::cbrtf(x); }, wide_domain);
  pair(t, "round", halyx_roundf, +[](float x) { return ::roundf(x); }, wide_domain);
  pair(t, "trunc", halyx_truncf, +[](float x) { return ::truncf(x); }, wide_domain);
  pair(t, "lround", halyx_lroundf, +[](float x) { return ::lroundf(x); }, wide_domain);
  pair(t, "llround", halyx_llroundf, +[](float x) { return ::llroundf(x); }, wide_domain);
  pair(t, "hypot", halyx_hypotf, +[](float x, float y) { return ::hypotf(x, y); }, wide_domain, wide_domain);
  pair(t, "copysign", halyx_copysignf, +[](float x, float y) { return ::copysignf(x, y); }, wide_domain, wide_domain);
  pair(t, "fmax", halyx_fmaxf, +[](float x, float y) { return ::fmaxf(x, y); }, wide_domain, wide_domain);
  pair(t, "fmin", halyx_fminf, +[](float x, float y) { return ::fminf(x, y); }, wide_domain, wide_domain);
  pair(t, "nextafter", halyx_nextafterf, +[](float x, float y) { return ::nextafterf(x, y); }, wide_domain, wide_domain);
  pair(t, "nexttoward", halyx_nexttowardf, +[](float x, long double y) { return ::nexttowardf(x, y); }, wide_domain,
       wide_domain);
}

}  // namespace

int main(int argc, char** argv) {
  // Registration has to come before RunSpecifiedBenchmarks, which runs only what is registered by
  // then. The type prefix in the names lets a filter select one library.
  register_double();
  register_float();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
