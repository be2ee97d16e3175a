// Stack capture on the unwinder of the C++ run-time (_Unwind_Backtrace), which walks the frames
// by the unwind tables that every object carries for exceptions.
#include <halyx/platform/stack_capture.hpp>

#include <unwind.h>

#include <cstdint>
#include <limits>

namespace {

struct capture {
  std::uint64_t frames_to_skip;  // this function's own frame and the caller's request, in 64 bits
  DWORD capacity;
  DWORD count;
  void** back_trace;
};

_Unwind_Reason_Code record_frame(_Unwind_Context* context, void* argument) {
  auto& c = *static_cast<capture*>(argument);
  const _Unwind_Ptr address = _Unwind_GetIP(context);
  // The outermost frame reports no return address: the stack ends there.
  if (address == 0) return _URC_END_OF_STACK;
  if (c.frames_to_skip > 0) {
    --c.frames_to_skip;
    return _URC_NO_REASON;
  }
  c.back_trace[c.count++] = reinterpret_cast<void*>(address);
  return c.count == c.capacity ? _URC_END_OF_STACK : _URC_NO_REASON;
}

}  // namespace

// The unwinder's first frame is this function's own (the caller of _Unwind_Backtrace), which is
// skipped, so the trace starts in the caller. For that the function must keep a frame of its own:
// it is never inlined, and the walk is not its last act, so it is no sibling call either.
[[gnu::noinline]] WORD RtlCaptureStackBackTrace(DWORD frames_to_skip, DWORD frames_to_capture, void** back_trace,
                                                DWORD* back_trace_hash) {
  capture c{std::uint64_t{frames_to_skip} + 1, frames_to_capture, 0, back_trace};
  if (c.capacity > std::numeric_limits<WORD>::max()) c.capacity = std::numeric_limits<WORD>::max();
  if (c.capacity > 0) _Unwind_Backtrace(record_frame, &c);
  if (back_trace_hash != nullptr) {
    DWORD hash = 0;
    for (DWORD i = 0; i < c.count; ++i) hash += static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(back_trace[i]));
    *back_trace_hash = hash;
  }
  return static_cast<WORD>(c.count);
}
