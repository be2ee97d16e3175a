// The exports of one math library: the twenty C99 functions for its floating type and the
// classification templates instantiated for that type. Each library compiles this file with its
// type in HALYX_MATH_TYPE and its name suffix in HALYX_MATH_SUFFIX.
#include "functions.hpp"

namespace m = halyx::math::detail;

#define HALYX_MATH_C99_DEFINE(result, name, suffix, parameters, arguments) \
  result halyx_##name##suffix parameters { return m::name arguments; }

extern "C" {
HALYX_MATH_C99_FUNCTIONS(HALYX_MATH_C99_DEFINE, HALYX_MATH_TYPE, HALYX_MATH_SUFFIX)
}

namespace halyx::math::tr1 {

template int fpclassify<HALYX_MATH_TYPE>(HALYX_MATH_TYPE);
template bool isfinite<HALYX_MATH_TYPE>(HALYX_MATH_TYPE);
template bool isinf<HALYX_MATH_TYPE>(HALYX_MATH_TYPE);
template bool isnan<HALYX_MATH_TYPE>(HALYX_MATH_TYPE);
template bool isnormal<HALYX_MATH_TYPE>(HALYX_MATH_TYPE);
template bool signbit<HALYX_MATH_TYPE>(HALYX_MATH_TYPE);

}  // namespace halyx::math::tr1
