// A library with one internal check, built as a release library and as its _d twin.
#include <halyx/platform/assert.hpp>

extern "C" HALYX_EXPORT int checked_increment(int value) {
  HALYX_ASSERT(value >= 0);
  return value + 1;
}
