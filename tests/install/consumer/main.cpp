// A program built outside the halyx tree against the installed package: it includes the public
// headers, links the libraries it names and calls each of them once.
#include <halyx/atomic/lock_pool.hpp>
#include <halyx/chrono/chrono.hpp>
#include <halyx/container/heap.hpp>
#include <halyx/math/c99.hpp>
#include <halyx/random/random_device.hpp>
#include <halyx/stacktrace/capture.hpp>
#include <halyx/stacktrace/frame.hpp>
#include <halyx/system/error_code.hpp>
#include <halyx/timer/timer.hpp>
#include <halyx/type_erasure/registry.hpp>

#include <cstdio>
#include <string>
#include <typeinfo>

namespace {

// Counts failed checks across the run; main turns it into the closing message and the exit status.
int failures = 0;

// Reports a failure and carries on, so one run lists every check that fails instead of stopping at
// the first.
void check(bool ok, const char* what) {
  if (!ok) {
    std::printf("failed: %s\n", what);
    ++failures;
  }
}

}  // namespace

int main() {
  using namespace halyx;

  const system::error_code denied(5, system::system_category());
  check(denied.message() == "Access is denied", "the system category's message for 5");

  // Starts with a non-zero value, since otherwise the check that the reading clears it would pass
  // without proving anything.
  system::error_code ec(1, system::generic_category());
  const auto before = chrono::steady_clock::now(ec);
  check(!ec, "a steady-clock reading clears the code");
  check(chrono::steady_clock::now() >= before, "the steady clock does not go back");

  timer::cpu_timer stopwatch;
  stopwatch.stop();
  // Three decimal places force a decimal point into the wall time, even when the elapsed time
  // rounds to zero.
  check(stopwatch.format(3, "%w").find('.') != std::string::npos, "the timer formats its wall time");

  void* block = container::halyx_cont_malloc(100);
  // The size may exceed the request, hence >=. The null test comes first, so the size is not asked
  // of a failed allocation.
  check(block != nullptr && container::halyx_cont_size(block) >= 100, "a heap block of 100 bytes");
  container::halyx_cont_free(block);

  void* entry = atomics::detail::lock_pool::short_lock(42);
  // Unlocking takes the entry that short_lock returned, not the hash.
  atomics::detail::lock_pool::unlock(entry);

  check(halyx_tgamma(5.0) == 24.0, "tgamma(5) is 24");

  random::random_device device;
  // Fails only if both pairs of readings match, so a single chance repeat is tolerated.
  check(device() != device() || device() != device(), "the random device reads");

  const type_erasure::detail::key_type key{&typeid(int)};
  // The registry holds one generic function pointer type, hence the cast. The pointer is only
  // compared here, never called through.
  type_erasure::detail::register_function_impl(key, reinterpret_cast<void (*)()>(&halyx_tgamma));
  check(type_erasure::detail::lookup_function_impl(key) == reinterpret_cast<void (*)()>(&halyx_tgamma),
        "the registry finds what was registered");

  stacktrace::native_frame_ptr_t frames[4];
  const std::size_t captured = stacktrace::detail::this_thread_frames::collect(frames, 4, 0);
  // With nothing skipped, frame 0 is collect itself and frame 1 its caller, main. The count is
  // tested first so that frames[1] is read only when filled.
  check(captured >= 2 && stacktrace::frame(frames[1]).name() == "main", "a trace names main");

  std::printf("%s\n", failures == 0 ? "the installed package works" : "the installed package fails");
  return failures == 0 ? 0 : 1;
}
