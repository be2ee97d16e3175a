// The debug twin of a library reports a failed check in the run-time's form and ends the
// process; the release library checks nothing.
#include <dlfcn.h>

#include <gtest/gtest.h>

namespace {

using checked_increment_fn = int (*)(int);

checked_increment_fn load(const char* path) {
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(library, nullptr) << dlerror();
  return library ? reinterpret_cast<checked_increment_fn>(dlsym(library, "checked_increment")) : nullptr;
}

TEST(DebugTwin, ReleaseBuildMakesNoCheck) {
  checked_increment_fn f = load(RELEASE_PROBE);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f(1), 2);
  EXPECT_EQ(f(-5), -4);
}

TEST(DebugTwinDeathTest, DebugBuildReportsTheExpressionFileAndLine) {
  checked_increment_fn f = load(DEBUG_PROBE);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f(1), 2);
  EXPECT_DEATH(f(-5), "^Assertion failed: value >= 0, file tests/assert/assert_probe.cpp, line 5\n");
}

}  // namespace
