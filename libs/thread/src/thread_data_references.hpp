// Counting the references to a thread record. The record is made in the process heap by the
// library that started the thread and released by whichever holder drops the last reference:
// the thread object, or the thread itself when it ends.
#ifndef HALYX_THREAD_SRC_THREAD_DATA_REFERENCES_HPP
#define HALYX_THREAD_SRC_THREAD_DATA_REFERENCES_HPP

#include <halyx/thread/thread_data.hpp>

#include <halyx/platform/heap.hpp>
#include <halyx/platform/interlocked.hpp>

namespace halyx::detail {

inline void add_reference(thread_data_base* data) noexcept { InterlockedIncrement(&data->count); }

// A null record holds nothing.
inline void drop_reference(thread_data_base* data) noexcept {
  if (data == nullptr || InterlockedDecrement(&data->count) != 0) return;
  data->~thread_data_base();
  HeapFree(GetProcessHeap(), 0, data);
}

}  // namespace halyx::detail

#endif
