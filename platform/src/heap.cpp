// The process heap on the C run-time's malloc.
#include <halyx/platform/heap.hpp>

#include <halyx/platform/errors.hpp>

#include "intercept.hpp"
#include "last_error.hpp"

#include <cstdlib>

namespace halyx::platform::detail {
namespace {

// The heap's handle only has to be a unique, non-null value.
const char process_heap_object = 0;
// Only the address counts: the functions below compare it and never read or write through it, so
// casting away const is harmless.
HANDLE const process_heap = const_cast<char*>(&process_heap_object);

}  // namespace
}  // namespace halyx::platform::detail

using namespace halyx::platform;
using namespace halyx::platform::detail;

HANDLE GetProcessHeap() {
  if (intercept(operation::GetProcessHeap).fail) return nullptr;
  return process_heap;
}

void* HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
  if (intercept(operation::HeapAlloc).fail) return nullptr;
  if (heap != process_heap) {
    fail_with(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // `malloc(0)` may return null, which would look like a failure here; a request for 0 bytes
  // therefore takes 1 and gets a block of its own.
  const SIZE_T at_least_one = bytes != 0 ? bytes : 1;
  // Flags other than HEAP_ZERO_MEMORY have no effect.
  void* const block = (flags & HEAP_ZERO_MEMORY) ? std::calloc(1, at_least_one) : std::malloc(at_least_one);
  if (block == nullptr) fail_with(ERROR_NOT_ENOUGH_MEMORY);
  return block;
}

BOOL HeapFree(HANDLE heap, DWORD, void* block) {
  if (intercept(operation::HeapFree).fail) return FALSE;
  // Checked before the block is touched, so a call with a wrong heap leaves it allocated.
  if (heap != process_heap) return fail_with(ERROR_INVALID_HANDLE);
  // Null is accepted: `free` ignores it and the call returns TRUE.
  std::free(block);
  return TRUE;
}
