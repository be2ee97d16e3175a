/*
 * Checks that the last error is kept per thread: a new thread reads ERROR_SUCCESS while the
 * caller's value stays.
 */
#include <halyx/platform/errors.hpp>

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(LastError, BelongsToTheCallingThread) {
  SetLastError(ERROR_INVALID_PARAMETER);
  DWORD seen_elsewhere = 1;
  std::thread([&] { seen_elsewhere = GetLastError(); }).join();
  EXPECT_EQ(seen_elsewhere, ERROR_SUCCESS);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
