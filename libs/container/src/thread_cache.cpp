// Per-thread caches of small free chunks for the process heap. halyx_cont_free files a small
// block in its thread's cache, and halyx_cont_malloc takes a block of the same chunk size from
// there, without the heap lock; everything else goes through the heap.
//
// To the heap a cached chunk is still in use: it is not merged and sits in no bin, so the heap
// never touches it, and only its thread does. Its first payload word links it into its size's
// list, the second holds a tag made from its address, by which a second free of a cached block
// is caught: a block whose tag matches is looked for in the thread's list, and found there ends
// the process as a second free does in the heap. (A live block whose contents happen to equal
// its tag is not found and is freed as usual.)
//
// The counts stay exact without a shared word: each thread's record keeps how many chunks of each
// size its cache holds, and the bytes that its flushes gave back to the heap. The heap's counter
// still counts a chunk in a cache, or flushed from one, in use; these take it off. Only that
// thread writes them; readers add them up (a relaxed load sees everything that the reader's
// thread did or synchronised with). Records are never given back: a thread that ends flushes its
// cache into the heap, and its record, with its count, serves a later thread. The statistics,
// trim and the check flush the caller's cache first.
//
// How many chunks of a size the cache holds adapts to the thread. Each size starts with room for
// 128; a size that the thread both runs out of (a request finds its list empty) and overflows (a
// free finds it full) doubles its room, while the rooms of all sizes together stay within a
// budget. So a thread that churns thousands of blocks of a size keeps them in its cache, and a
// thread that only frees many (tearing down a structure) gives them to the heap, where they
// merge. A new thread, and a trim, give every size its first room.
//
// While several threads have caches, a list that runs out takes a batch of chunks side by side
// from the heap, so that each thread's small blocks lie apart from the others' (take_from_heap).
//
// A larger block that the thread frees, up to 256 KiB, waits in its record for the thread's next
// call to the heap, which frees it first under the lock that it takes anyway; meanwhile it counts
// as a cached chunk does, and is poisoned like one.
#include "heap.hpp"

#include <halyx/platform/memory.hpp>

#include <algorithm>

namespace halyx::container::detail {

namespace {

// Chunks below this size are cached: the small-bin sizes and the smallest tree sizes, which
// small requests of a few hundred bytes take.
constexpr word cached_sizes_below = 2 * tree_chunk_threshold;
constexpr unsigned cache_lists = static_cast<unsigned>(cached_sizes_below >> small_bin_shift);
// A freed block of this size or more never waits for the thread's next call: the thread may not
// call again for a long time, and so large a block should merge, and perhaps go back to the
// system, now.
constexpr word deferred_sizes_below = default_direct_map_threshold;

// Each record lies on cache lines of its own: its thread writes it on every cached call, and a
// line shared with the next record would pass between the two threads' processors each time.
struct alignas(64) thread_cache {
  chunk* heads[cache_lists];                        // indexed by size / 8
  std::atomic<std::uint16_t> counts[cache_lists];  // the chunks in each list
  std::uint16_t rooms[cache_lists];                // how many chunks each list may hold
  bool ran_out[cache_lists];  // a request found the list empty since its room last grew
  bool overflowed[cache_lists];  // a free found the list full and its room could not grow
  word room_bytes;            // the rooms in bytes, summed over the sizes
  void* deferred;             // a larger block freed by the thread, for its next call to the heap
  std::atomic<word> deferred_bytes;
  std::atomic<word> flushed_bytes;
  thread_cache* next_record;  // every record ever made, newest first; fixed once published
  thread_cache* next_spare;   // records of ended threads, waiting for a new thread
};

void add_to(std::atomic<word>& counter, word bytes) {
  counter.store(counter.load(std::memory_order_relaxed) + bytes, std::memory_order_relaxed);
}

word count_of(const thread_cache* c, unsigned i) { return c->counts[i].load(std::memory_order_relaxed); }

// What the cache holds, read by its thread or, relaxed, by any other.
struct cache_contents {
  word bytes = 0;
  word chunks = 0;
};
cache_contents contents_of(const thread_cache* c) {
  cache_contents held;
  for (unsigned i = 0; i < cache_lists; ++i) {
    held.bytes += count_of(c, i) * (word{i} << small_bin_shift);
    held.chunks += count_of(c, i);
  }
  return held;
}

constinit std::atomic<thread_cache*> all_records{nullptr};
constinit thread_cache* spare_records = nullptr;
constinit char* record_space = nullptr;  // the rest of the granule that new records come from
constinit word record_space_left = 0;
constinit std::uint32_t registry_lock = 0;
// The threads whose caches are set up and have not ended. Written under the registry lock.
constinit std::atomic<unsigned> live_caches{0};

// The calling thread's cache; null until it is set up; `no_cache` while it is being set up (what
// that allocates goes the locked way) and after the thread's flush at its end.
thread_cache* const no_cache = reinterpret_cast<thread_cache*>(alignof(thread_cache));
__attribute__((tls_model("initial-exec"))) constinit thread_local thread_cache* current_cache = nullptr;

// The calling thread's cache once it is set up and until the thread's end; otherwise null.
inline thread_cache* own_cache() {
  thread_cache* const c = current_cache;
  return c != no_cache ? c : nullptr;
}

thread_cache* take_record() noexcept {
  spin_acquire(registry_lock);
  thread_cache* record = spare_records;
  if (record != nullptr) {
    spare_records = record->next_spare;
  } else {
    if (record_space_left < sizeof(thread_cache)) {
      // Records live in memory of their own, outside the heap's footprint and statistics.
      const word granule = parameters.granularity;
      record_space = static_cast<char*>(VirtualAlloc(nullptr, granule, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
      record_space_left = record_space != nullptr ? granule : 0;
    }
    if (record_space_left >= sizeof(thread_cache)) {
      record = reinterpret_cast<thread_cache*>(record_space);  // fresh pages: all zero
      record_space += sizeof(thread_cache);
      record_space_left -= sizeof(thread_cache);
      record->next_record = all_records.load(std::memory_order_relaxed);
      all_records.store(record, std::memory_order_release);
    }
  }
  if (record != nullptr) live_caches.store(live_caches.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  spin_release(registry_lock);
  return record;
}

// The thread's deferred block, which the caller frees; null if there is none.
void* take_deferred(thread_cache* c) noexcept {
  void* const mem = c->deferred;
  if (mem != nullptr) {
    c->deferred = nullptr;
    c->deferred_bytes.store(0, std::memory_order_relaxed);
  }
  return mem;
}

// Every size that can be cached gets its first room.
void reset_rooms(thread_cache* c) noexcept {
  c->room_bytes = 0;
  for (unsigned i = 0; i < cache_lists; ++i) {
    const word size = word{i} << small_bin_shift;
    const bool cached = size >= min_chunk_size && (size & alignment_mask) == 0;
    c->rooms[i] = cached ? cache_first_room : 0;
    c->ran_out[i] = false;
    c->overflowed[i] = false;
    c->room_bytes += c->rooms[i] * size;
  }
}

// Gives the cached chunks back to the heap.
void flush(thread_cache* c) noexcept {
  const word cached_bytes = contents_of(c).bytes;
  if (cached_bytes == 0 && c->deferred == nullptr) return;
  heap_lock lock(process_heap);
  process_heap.free_deferred(take_deferred(c));  // the lock took it, unless the thread is ending
  for (unsigned i = 0; i < cache_lists; ++i) {
    for (chunk* p = c->heads[i]; p != nullptr;) {
      chunk* const next = p->fd;
      process_heap.heap_free(payload_of(p));
      p = next;
    }
    c->heads[i] = nullptr;
    c->counts[i].store(0, std::memory_order_relaxed);
  }
  add_to(c->flushed_bytes, cached_bytes);
}

// At the end of a thread: its cache goes back to the heap and its record to the spares.
struct flush_at_thread_end {
  ~flush_at_thread_end() {
    thread_cache* const c = current_cache;
    current_cache = no_cache;
    if (c == nullptr || c == no_cache) return;
    flush(c);
    spin_acquire(registry_lock);
    c->next_spare = spare_records;
    spare_records = c;
    live_caches.store(live_caches.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
    spin_release(registry_lock);
  }
};
thread_local flush_at_thread_end thread_end_hook;

// A thread's first call of halyx_cont_malloc or halyx_cont_free sets up its cache; without
// memory for a record the thread does without one.
void set_up_own_cache() noexcept {
  current_cache = no_cache;
  ensure_initialised();  // the record's memory comes in granules
  thread_cache* const c = take_record();
  if (c == nullptr) return;
  reset_rooms(c);
  // Using the hook sets it up for this thread (the run-time may allocate for that).
  asm volatile("" : : "r"(&thread_end_hook));
  current_cache = c;
}

word tag_of(const chunk* p) {
  return (reinterpret_cast<word>(p) * static_cast<word>(0x9E3779B97F4A7C15ull)) ^ parameters.magic.load(std::memory_order_relaxed);
}

// The second payload word: the tag while the chunk is cached.
word& tag_word(chunk* p) { return static_cast<word*>(payload_of(p))[1]; }

// A tagged block that is in the cache already is being freed a second time.
void check_not_cached(const thread_cache* c, unsigned i, const chunk* p) noexcept {
  for (const chunk* q = c->heads[i]; q != nullptr; q = q->fd) {
    if (q == p) corrupted();
  }
}

// Files the chunk p in list i, unless the list is full.
[[gnu::always_inline]] inline bool file_in_cache(thread_cache* c, chunk* p, unsigned i, word tag) {
  const std::uint16_t count = c->counts[i].load(std::memory_order_relaxed);
  if (count == c->rooms[i]) return false;
  p->fd = c->heads[i];
  tag_word(p) = tag;
  c->heads[i] = p;
  c->counts[i].store(static_cast<std::uint16_t>(count + 1), std::memory_order_relaxed);
  poison_block(payload_of(p));
  return true;
}

// The rare cases of a cached free are out of line, and the common one ends in no call that it
// must come back from, so it saves no registers.

// A free into a full list: the list gets more room if the thread ran out of this size since its
// room last grew, and the budget allows; otherwise the chunk goes to the heap.
[[gnu::noinline]] void free_into_full_list(thread_cache* c, chunk* p, unsigned i, word tag, word size) noexcept {
  const word room = c->rooms[i];
  if (c->ran_out[i] && room < cache_most_room && c->room_bytes + room * size <= cache_room_budget) {
    c->rooms[i] = static_cast<std::uint16_t>(2 * room);
    c->room_bytes += room * size;
    c->ran_out[i] = false;
    c->overflowed[i] = false;
    file_in_cache(c, p, i, tag);
    return;
  }
  c->overflowed[i] = true;
  process_heap.free(payload_of(p));
}

// A block whose second word is its tag: in the cache already, it is being freed a second time;
// otherwise it is a live block whose contents happen to equal the tag.
[[gnu::noinline, gnu::cold]] void free_tagged_block(thread_cache* c, chunk* p, unsigned i, word tag, word size) noexcept {
  check_not_cached(c, i, p);
  if (!file_in_cache(c, p, i, tag)) free_into_full_list(c, p, i, tag, size);
}

// A larger block waits for the thread's next call to the heap, which frees it under the lock
// that it takes anyway (heap_lock sees to that): a block that is freed and replaced, as a growing
// buffer is, then costs one taking of the lock instead of two. A block that waits there already
// is freed now.
[[gnu::noinline]] void defer_free(thread_cache* c, void* mem, word size) noexcept {
  if (size >= deferred_sizes_below) return process_heap.free(mem);
  void* const earlier = take_deferred(c);
  if (earlier == mem) corrupted();  // freed twice
  if (earlier != nullptr) process_heap.free(earlier);
  poison_block(mem);
  c->deferred = mem;
  c->deferred_bytes.store(size, std::memory_order_relaxed);
}

[[gnu::noinline, gnu::cold]] void free_setting_up_cache(void* mem) noexcept {
  set_up_own_cache();
  cached_free(mem);
}

[[gnu::noinline, gnu::cold]] void* malloc_setting_up_cache(word bytes) noexcept {
  set_up_own_cache();
  return cached_malloc(bytes);
}

// While other threads have caches too, a request that finds its list empty takes several chunks
// of its size at once, side by side, and leaves all but one in the list. So each thread's small
// blocks lie together: taken one at a time, two threads' blocks would alternate in memory, and
// every write to one would take the cache line from the other thread's processor (two threads
// churning a thousand small blocks each ran two to four times slower). It also takes the lock
// once for the lot. A size whose list overflowed into the heap since its room last grew takes
// one chunk at a time: the thread has more of that size than its cache keeps, and batches taken
// anew from wherever the best fit finds room would spread its blocks over ever more memory. A
// lone thread takes one chunk at a time too: there is nobody to share lines with, and in a
// varied workload the chunks beyond the first cost more to lay out than the lock they save.
[[gnu::noinline]] void* take_from_heap(thread_cache* c, word bytes, unsigned i, word size) noexcept {
  heap_lock lock(process_heap);
  if (c->overflowed[i] || live_caches.load(std::memory_order_relaxed) < 2) return process_heap.counted_allocate(bytes);
  const word pieces = std::min<word>(cache_batch_bytes / size, c->rooms[i]);
  void* mem = process_heap.heap_allocate(pieces * size - chunk_overhead, direct_mapping::forbidden);
  if (mem == nullptr) return process_heap.counted_allocate(bytes);
  chunk* p = chunk_of(mem);
  const word total = size_of(p);
  process_heap.add_in_use(total);
  // The last piece, which takes any rest, is handed out; the others go in the list (empty, with
  // room for them all), lowest first.
  chunk* const last = chunk_at(p, (pieces - 1) * size);
  set_size_of_in_use(last, total - (pieces - 1) * size);
  for (word j = pieces - 1; j-- > 0;) {
    chunk* const piece = chunk_at(p, j * size);
    set_size_of_in_use(piece, size);
    file_in_cache(c, piece, i, tag_of(piece));
  }
  mem = payload_of(last);
  unpoison_block(mem);
  return mem;
}

}  // namespace

void* cached_malloc(word bytes) noexcept {
  thread_cache* const c = current_cache;
  if (HALYX_LIKELY(c != nullptr && c != no_cache)) {
    if (bytes < cached_sizes_below - alignment_mask - chunk_overhead) {
      const word size = chunk_size_for(bytes);
      const unsigned i = small_index(size);
      if (chunk* const p = c->heads[i]) {
        c->heads[i] = p->fd;
        c->counts[i].store(static_cast<std::uint16_t>(count_of(c, i) - 1), std::memory_order_relaxed);
        tag_word(p) = 0;
        void* const mem = payload_of(p);
        unpoison_block(mem);
        return mem;
      }
      c->ran_out[i] = true;
      return take_from_heap(c, bytes, i, size);
    }
  } else if (c == nullptr) {
    return malloc_setting_up_cache(bytes);
  }
  return process_heap.malloc(bytes);
}

void cached_free(void* mem) noexcept {
  if (mem == nullptr) return;
  const word size_word = live_size_word(mem);
  const word size = size_word & ~flag_mask;
  chunk* const p = chunk_of(mem);
  const char* const lowest = std::atomic_ref<char*>(process_heap.lowest_address).load(std::memory_order_relaxed);
  // Only a block that looks in use and lies in the heap's segments; anything else meets the
  // heap's own checks.
  if ((size_word & in_use_bit) != 0 && size >= min_chunk_size && lowest != nullptr &&
      reinterpret_cast<const char*>(p) >= lowest) {
    thread_cache* const c = current_cache;
    if (c == nullptr) return free_setting_up_cache(mem);
    if (c != no_cache) {
      if (size >= cached_sizes_below) return defer_free(c, mem, size);
      const unsigned i = small_index(size);
      const word tag = tag_of(p);
      if (tag_word(p) == tag) return free_tagged_block(c, p, i, tag, size);
      if (file_in_cache(c, p, i, tag)) return;
      return free_into_full_list(c, p, i, tag, size);
    }
  }
  process_heap.free(mem);
}

void* take_own_deferred() noexcept {
  thread_cache* const c = own_cache();
  return c != nullptr ? take_deferred(c) : nullptr;
}

void lock_cache_registry() noexcept { spin_acquire(registry_lock); }
void unlock_cache_registry() noexcept { spin_release(registry_lock); }
void reset_cache_registry_after_fork() noexcept {
  std::atomic_ref<std::uint32_t>(registry_lock).store(lock_free, std::memory_order_relaxed);
  live_caches.store(own_cache() != nullptr ? 1 : 0, std::memory_order_relaxed);
}

void flush_own_cache() noexcept {
  if (thread_cache* const c = own_cache()) flush(c);
}

void reset_own_cache() noexcept {
  if (thread_cache* const c = own_cache()) {
    flush(c);
    reset_rooms(c);
  }
}

cache_totals all_caches() noexcept {
  cache_totals totals{};
  for (thread_cache* c = all_records.load(std::memory_order_acquire); c != nullptr; c = c->next_record) {
    const cache_contents held = contents_of(c);
    const word deferred = c->deferred_bytes.load(std::memory_order_relaxed);
    totals.in_use_delta -= held.bytes + deferred + c->flushed_bytes.load(std::memory_order_relaxed);
    totals.cached_bytes += held.bytes + deferred;
    totals.cached_chunks += held.chunks + (deferred != 0 ? 1 : 0);
  }
  return totals;
}

}  // namespace halyx::container::detail
