// The heap's insides, shared by its sources (the core, system memory, the container extensions,
// the locks) and by the tests that look at its structures.
//
// Memory is handed out in chunks. A chunk starts on a two-word boundary with two header words:
// prev_size (the size of the chunk below while that one is free; otherwise the last word of its
// payload) and size_word (the size with two flags: the chunk below is in use, this chunk is in
// use). Free chunks carry two list links in their payload. Free chunks below 256 bytes sit in 32
// exact-size lists, those from 256 bytes up to 256 KiB in lists of one exact size each, found
// through a bitmap, and the larger ones in 32 tries keyed on the size, whose chunks also carry
// their place in the trie. Beside the bins, the heap keeps a spare chunk (the
// remainder of the latest split for a small request, preferred for small requests) and the top
// chunk (the free end of the newest system region).
//
// Every size here is a machine word; on a 32-bit target each constant has the value in the
// static_assert below it.
#ifndef HALYX_CONTAINER_SRC_HEAP_HPP
#define HALYX_CONTAINER_SRC_HEAP_HPP

#include <halyx/container/heap.hpp>
#include <halyx/platform/sync.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
#define HALYX_HEAP_POISONING 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HALYX_HEAP_POISONING 1
#endif
#endif
#if defined(HALYX_HEAP_POISONING)
#include <sanitizer/asan_interface.h>
#endif

namespace halyx::container::detail {

using word = std::size_t;

inline constexpr word word_size = sizeof(word);
inline constexpr unsigned word_bits = 8 * sizeof(word);
inline constexpr word all_ones = ~word{0};

// Chunks start on a two-word boundary, so every payload can hold any fundamental type.
inline constexpr word chunk_alignment = 2 * word_size;
inline constexpr word alignment_mask = chunk_alignment - 1;
// The payload follows the two header words.
inline constexpr word header_size = 2 * word_size;
// An in-use chunk takes the prev_size word of the chunk above as its last payload word, so its
// header costs one word. A direct-mapped chunk has no chunk above to borrow from.
inline constexpr word chunk_overhead = word_size;
inline constexpr word direct_mapped_overhead = 2 * word_size;
// A free chunk holds its two header words and its two list links.
inline constexpr word min_chunk_size = 4 * word_size;
// Requests below this take a minimum chunk.
inline constexpr word min_request = min_chunk_size - chunk_overhead - 1;
// The first request size that never succeeds: four minimum chunks short of the address space, so
// that no size computation built on a request can wrap.
inline constexpr word request_limit = word{0} - 4 * min_chunk_size;

// Flags in size_word; the size is size_word without the three low bits.
inline constexpr word prev_in_use_bit = 1;
inline constexpr word in_use_bit = 2;
inline constexpr word in_use_bits = prev_in_use_bit | in_use_bit;
inline constexpr word flag_mask = 7;
// A size word of one word with both in-use flags: ends a segment or a mapping.
inline constexpr word fencepost = word_size | in_use_bits;

// Small bins hold exact sizes in steps of 8 below 256 bytes; tree bins the rest.
inline constexpr unsigned bin_count = 32;
inline constexpr unsigned small_bin_shift = 3;
inline constexpr unsigned tree_bin_shift = 8;
inline constexpr word tree_chunk_threshold = word{1} << tree_bin_shift;
// The largest request whose chunk stays below the tree threshold.
inline constexpr word max_small_request = tree_chunk_threshold - 1 - alignment_mask - chunk_overhead;

inline constexpr word pad_request(word request) { return (request + chunk_overhead + alignment_mask) & ~alignment_mask; }
// The chunk size for a request below request_limit.
inline constexpr word chunk_size_for(word request) {
  return request < min_request ? min_chunk_size : pad_request(request);
}

struct segment_record {
  char* base;
  word size;
  segment_record* next;  // the next older segment
  word flags;            // always segment_from_mapping
};
inline constexpr word segment_from_mapping = 1;

// A segment record of an older segment lives in an in-use chunk at the end of that segment.
inline constexpr word segment_record_chunk_size = pad_request(sizeof(segment_record));
// Behind the top chunk the segment keeps room for a record chunk and a minimum chunk of fenceposts.
inline constexpr word top_reserve = segment_record_chunk_size + min_chunk_size;
// A new segment is at least the request, the reserve and one alignment step.
inline constexpr word segment_padding = top_reserve + chunk_alignment;
// Where a record goes when a segment is closed: a record chunk, four words of fenceposts, and the
// alignment slack, below the segment's end.
inline constexpr word record_distance_from_end = segment_record_chunk_size + 4 * word_size + alignment_mask;
// A direct mapping ends in four words: the fencepost size word, a zero size word and their
// prev_size words.
inline constexpr word direct_map_trailer = 4 * word_size;
// Room for the header words, the trailer and the alignment slack of a direct mapping.
inline constexpr word direct_map_padding = 6 * word_size + alignment_mask;

// Parameters that are not word-derived.
inline constexpr word default_direct_map_threshold = 0x40000;  // 256 KiB
inline constexpr word default_trim_threshold = 0x200000;        // 2 MiB
inline constexpr std::uint32_t default_mode_flags = 7;
// Frees of chunks of 256 bytes or more between sweeps for empty segments.
inline constexpr word release_check_interval = 4095;
inline constexpr std::uint32_t direct_map_flag = 1;   // mode_flags: large requests may get a mapping
inline constexpr std::uint32_t use_lock_flag = 2;     // mode_flags: the heap lock is taken

// The sizes from the tree threshold up to the mapping threshold's default are kept out of the
// tries, in a list for each chunk size: the best fit among them is the first nonempty list at or
// above the request's, which the maps below find without touching a chunk, where a trie walk
// visits a chunk at every level, each a likely cache miss in a heap of megabytes. Larger requests
// get mappings of their own, so larger free chunks are few, and stay in tries.
inline constexpr word listed_sizes_below = default_direct_map_threshold;
// A size's list is size >> size_step_shift (one list per chunk size, from 0; those below the tree
// threshold stay unused). Each word of the size map marks the nonempty ones among word_bits lists,
// each word of the summary the nonzero words of the size map, and the top word the nonzero words
// of the summary.
inline constexpr unsigned size_step_shift = chunk_alignment == 16 ? 4 : 3;
inline constexpr word size_list_count = listed_sizes_below >> size_step_shift;
inline constexpr word size_map_words = size_list_count / word_bits;
inline constexpr word size_summary_words = size_map_words / word_bits;
static_assert(size_list_count % word_bits == 0 && size_map_words % word_bits == 0);
static_assert(size_summary_words <= word_bits);

// A segment or a direct mapping reserves address space beyond the pages it commits, so that the
// top chunk or the block can grow in place by committing more of it (as a break that moves up
// would), and a buffer at the end of the segment need not be copied out of it. On a 64-bit
// machine address space is plentiful: eight times the region, and at least 64 MiB, lets a buffer
// that grows by half or doubles go on growing in place for a long way. A 32-bit machine reserves
// twice the region. When such a reservation cannot be had, the region is made to measure.
inline constexpr word reservation_factor = word_size == 8 ? 8 : 2;
inline constexpr word least_reservation = word_size == 8 ? word{64} << 20 : 0;
// Freed direct mappings kept for reuse, so that a later large request reuses one without a
// system call, or with one that commits or decommits the difference, instead of mapping anew.
// A cached mapping keeps its memory while the memory of all of them stays within a budget of
// sixteen trim thresholds, 32 MiB by default (glibc, likewise, keeps freed memory of up to twice
// its largest freed block, up to 64 MiB); past it, its pages are reset (their memory goes back to
// the system at once). A large block freed into the top chunk raises the trim trigger to twice
// its size, within the same budget.
inline constexpr unsigned region_cache_slots = 8;
inline constexpr word cached_memory_per_trim_threshold = 16;

// A block of this size or more that must move to grow goes to the start of the top chunk. Smaller
// ones do not: blocks that grow in turn (two vectors doubling) would only push each other along
// the top.
inline constexpr word growth_at_top_from = 0x10000;  // 64 KiB

// Whether a request that reaches the system may get a mapping of its own. Multi-allocation
// forbids it: it cuts its blocks from segment memory.
enum class direct_mapping : bool { allowed, forbidden };

#if defined(__i386__)
static_assert(chunk_alignment == 8 && header_size == 8 && min_chunk_size == 16 && min_request == 11);
static_assert(request_limit == 0xFFFFFFC0u && fencepost == 7 && max_small_request == 244);
static_assert(segment_record_chunk_size == 24 && top_reserve == 40 && segment_padding == 48);
static_assert(record_distance_from_end == 47 && direct_map_trailer == 16 && direct_map_padding == 31);
#endif

struct chunk {
  word prev_size;
  word size_word;
  chunk* fd;  // free chunks: forward and backward links of their list
  chunk* bk;
};

// A free chunk of 256 bytes or more: a list node, and a node of its bin's trie unless another
// chunk of the same size is in the trie already (then its parent is null).
struct tree_chunk {
  word prev_size;
  word size_word;
  tree_chunk* fd;
  tree_chunk* bk;
  tree_chunk* child[2];
  tree_chunk* parent;  // the root's parent is its bin's root slot
  word index;
};

#if defined(__i386__)
static_assert(sizeof(chunk) == 16 && sizeof(tree_chunk) == 32 && sizeof(segment_record) == 16);
#endif

inline word size_of(const chunk* p) { return p->size_word & ~flag_mask; }
inline bool prev_in_use(const chunk* p) { return (p->size_word & prev_in_use_bit) != 0; }
inline bool this_in_use(const chunk* p) { return (p->size_word & in_use_bit) != 0; }
// In use unless the flags say exactly "free with an in-use chunk below".
inline bool is_in_use(const chunk* p) { return (p->size_word & in_use_bits) != prev_in_use_bit; }
inline bool is_direct_mapped(const chunk* p) { return (p->size_word & in_use_bits) == 0; }
inline chunk* chunk_at(void* base, word offset) { return reinterpret_cast<chunk*>(static_cast<char*>(base) + offset); }
inline chunk* chunk_below(chunk* p, word offset) { return reinterpret_cast<chunk*>(reinterpret_cast<char*>(p) - offset); }
inline chunk* chunk_of(const void* mem) {
  return reinterpret_cast<chunk*>(const_cast<char*>(static_cast<const char*>(mem)) - header_size);
}
inline void* payload_of(chunk* p) { return reinterpret_cast<char*>(p) + header_size; }
inline word usable_size(const chunk* p) {
  return size_of(p) - (is_direct_mapped(p) ? direct_mapped_overhead : chunk_overhead);
}
// The distance from `address` up to the next chunk boundary.
inline word align_offset(const void* address) { return (word{0} - reinterpret_cast<word>(address)) & alignment_mask; }
// The first chunk whose payload is aligned at or above `base`.
inline chunk* align_as_chunk(char* base) { return chunk_at(base, align_offset(base + header_size)); }

// A live block's size word, read without the heap lock (halyx_cont_size, halyx_cont_chunksize),
// while the heap, under its lock, may rewrite the block's PREV_IN_USE bit for the sake of the
// chunk below. Both sides access the word atomically; relaxed order suffices, since the size bits
// never change under a reader. On x86 either access is a plain move.
inline word live_size_word(const void* mem) {
  return std::atomic_ref<word>(chunk_of(mem)->size_word).load(std::memory_order_relaxed);
}
inline word live_chunk_size(const void* mem) { return live_size_word(mem) & ~flag_mask; }
inline bool live_direct_mapped(const void* mem) { return (live_size_word(mem) & in_use_bits) == 0; }
inline word live_usable_size(const void* mem) {
  const word size_word = live_size_word(mem);
  return (size_word & ~flag_mask) - ((size_word & in_use_bits) == 0 ? direct_mapped_overhead : chunk_overhead);
}
// Changes the PREV_IN_USE bit of the chunk above one that changes state: that chunk may be a live
// block whose owner reads its size word meanwhile (above).
inline void set_prev_in_use(chunk* next) {
  std::atomic_ref<word> size_word(next->size_word);
  size_word.store(size_word.load(std::memory_order_relaxed) | prev_in_use_bit, std::memory_order_relaxed);
}
inline void clear_prev_in_use(chunk* next) {
  std::atomic_ref<word> size_word(next->size_word);
  size_word.store(size_word.load(std::memory_order_relaxed) & ~prev_in_use_bit, std::memory_order_relaxed);
}

// Marking chunks. "In use" keeps the chunk's own PREV_IN_USE and tells the chunk above; a free
// chunk always has an in-use chunk below it and repeats its size in the footer (the prev_size
// word of the chunk above).
inline void set_in_use(chunk* p, word size) {
  p->size_word = (p->size_word & prev_in_use_bit) | size | in_use_bit;
  set_prev_in_use(chunk_at(p, size));
}
inline void set_in_use_and_prev(chunk* p, word size) {
  p->size_word = size | in_use_bits;
  set_prev_in_use(chunk_at(p, size));
}
inline void set_size_of_in_use(chunk* p, word size) { p->size_word = size | in_use_bits; }
inline void set_size_of_free(chunk* p, word size) {
  p->size_word = size | prev_in_use_bit;
  chunk_at(p, size)->prev_size = size;
}
inline void set_free_with_prev(chunk* p, word size, chunk* next) {
  clear_prev_in_use(next);
  set_size_of_free(p, size);
}

// Under AddressSanitizer every byte of the heap's regions is poisoned except the usable bytes of
// live blocks, so that a program that writes past a block (into the next chunk's header) or into
// a freed block gets a report, as it would from malloc. A region is poisoned when the heap obtains
// it and unpoisoned when it goes back to the system; a block is unpoisoned when an exported
// operation hands it out, poisoned when heap_free takes it back, and its tail is poisoned or
// unpoisoned when it is resized in place. Chunks that never leave the heap (split remainders,
// segment records, fenceposts) stay poisoned. Without the sanitizer all of this is compiled out.
#if defined(HALYX_HEAP_POISONING)
inline void poison_range(const void* p, word bytes) { __asan_poison_memory_region(p, bytes); }
inline void unpoison_range(const void* p, word bytes) { __asan_unpoison_memory_region(p, bytes); }
inline void unpoison_block(void* mem) { unpoison_range(mem, usable_size(chunk_of(mem))); }
inline void poison_block(void* mem) { poison_range(mem, usable_size(chunk_of(mem))); }
// After a block changed its size in place from `old_usable` bytes.
inline void repoison_block_tail(void* mem, word old_usable) {
  const word now = usable_size(chunk_of(mem));
  char* const bytes = static_cast<char*>(mem);
  if (now < old_usable) poison_range(bytes + now, old_usable - now);
  if (now > old_usable) unpoison_range(bytes + old_usable, now - old_usable);
}
#else
inline void poison_range(const void*, word) {}
inline void unpoison_range(const void*, word) {}
inline void unpoison_block(void*) {}
inline void poison_block(void*) {}
inline void repoison_block_tail(void*, word) {}
#endif

inline bool is_power_of_two(word x) { return x != 0 && (x & (x - 1)) == 0; }

inline unsigned small_index(word size) { return static_cast<unsigned>(size >> small_bin_shift); }
inline bool is_small(word size) { return (size >> small_bin_shift) < bin_count; }
inline word list_index(word size) { return size >> size_step_shift; }
inline bool is_listed(word size) { return size < listed_sizes_below; }  // of a chunk that is not small
unsigned tree_index(word size);

struct heap_parameters {
  std::atomic<word> magic;  // nonzero once initialisation has run; written last
  word page_size;
  word granularity;
  word direct_map_threshold;
  word trim_threshold;
  std::uint32_t default_mode_flags;
};

extern heap_parameters parameters;

// How much freed memory the heap keeps for reuse, in cached mappings and, apart, in the top chunk.
inline word kept_memory_budget() {
  word budget;
  return __builtin_mul_overflow(parameters.trim_threshold, cached_memory_per_trim_threshold, &budget) ? all_ones
                                                                                                    : budget;
}

extern std::uint32_t global_lock;

// Sets up `parameters` once per process (and the process heap's mode); every entry point that may
// allocate calls it first.
void ensure_initialised() noexcept;

// The heap's lock (also the global lock and the lock objects): one word, 0 free, 1 held, 2 held
// while another thread may be asleep waiting for it. A taker that finds it held watches it for a
// short while, then marks it 2 and sleeps on the word until a release wakes it; the release that
// finds 2 wakes one sleeper. Nobody sleeps for a fixed time.
inline constexpr std::uint32_t lock_free = 0;
inline constexpr std::uint32_t lock_held = 1;
inline constexpr std::uint32_t lock_held_with_sleepers = 2;

// The slow paths of the lock, when it was found held and when a sleeper may need waking.
void wait_for_lock(std::uint32_t& lock) noexcept;
void wake_lock_sleeper(std::uint32_t& lock) noexcept;

// While the process has a single thread nobody can hold the lock but the caller, so taking and
// releasing it are plain loads and stores (a caller that takes a lock it holds waits for ever
// either way).
inline void spin_acquire(std::uint32_t& lock) noexcept {
  std::atomic_ref<std::uint32_t> word_ref(lock);
  if (halyx::platform::process_is_single_threaded() && word_ref.load(std::memory_order_relaxed) == lock_free) {
    word_ref.store(lock_held, std::memory_order_relaxed);
    return;
  }
  std::uint32_t expected = lock_free;
  if (HALYX_LIKELY(word_ref.compare_exchange_strong(expected, lock_held, std::memory_order_acquire,
                                                    std::memory_order_relaxed)))
    return;
  wait_for_lock(lock);
}

inline void spin_release(std::uint32_t& lock) noexcept {
  if (halyx::platform::process_is_single_threaded()) {
    std::atomic_ref<std::uint32_t>(lock).store(lock_free, std::memory_order_relaxed);
    return;
  }
  if (std::atomic_ref<std::uint32_t>(lock).exchange(lock_free, std::memory_order_release) == lock_held_with_sleepers)
    wake_lock_sleeper(lock);
}

// Ends the process: a header or a link is not what the heap wrote, or a pointer is not a live block.
[[noreturn]] void corrupted() noexcept;

// Gives back `length` bytes at `address`, made of whole system allocations; false, with what was
// already freed staying freed, as soon as something is not a whole allocation or is refused.
bool release_range(char* address, word length) noexcept;

// The heap: heap_state, with the counter of bytes handed out, and the routines that work on it.
// The process has one (process_heap); tests make fresh ones. Every routine below runs with the
// heap lock held by its caller, except the exported-level entry points at the end.
struct heap {
  std::uint32_t small_bin_map;
  std::uint32_t tree_bin_map;
  word spare_size;
  word top_size;
  char* lowest_address;
  chunk* spare_chunk;
  chunk* top_chunk;
  word trim_trigger;
  word release_countdown;
  chunk small_bins[bin_count];  // list headers; only the links are used
  tree_chunk* tree_bins[bin_count];
  std::atomic<word> footprint;
  word peak_footprint;
  // Written once, by initialisation; every entry point reads it without the lock.
  std::atomic<std::uint32_t> mode_flags;
  std::uint32_t lock_word;
  segment_record segment;  // the newest segment, which holds the top chunk
  std::atomic<word> in_use_counter;
  // Freed direct mappings, oldest first: `committed` bytes from `base` are committed, of an
  // allocation of `reserved` bytes; their memory is kept (and counts in the footprint) or reset.
  struct cached_region {
    char* base;
    word committed;
    word reserved;
    bool memory_kept;
  };
  cached_region region_cache[region_cache_slots];
  unsigned cached_regions;
  word cached_memory;  // the committed bytes of the cached regions that keep their memory
  // The lists of the sizes below listed_sizes_below, and their maps. A list's first chunk has no
  // bk; a list whose bit is clear is empty, whatever its head says (so the heads need no clearing).
  word size_top;
  word size_summary[size_summary_words];
  word size_map[size_map_words];
  chunk* size_lists[size_list_count];

  // Core.
  void* heap_allocate(word bytes, direct_mapping mapping = direct_mapping::allowed) noexcept;
  // malloc's work once the lock is held: the block, counted in use and open to its user.
  void* counted_allocate(word bytes) noexcept;
  void heap_free(void* mem) noexcept;
  void coalesce_and_bin(chunk* p, word size) noexcept;
  void* aligned_allocate(word bytes, word alignment) noexcept;

  // System memory.
  void* system_allocate(word nb, direct_mapping mapping) noexcept;
  bool system_trim(word pad) noexcept;
  word release_empty_segments() noexcept;
  void* direct_map_allocate(word nb) noexcept;
  chunk* direct_map_resize(chunk* p, word nb) noexcept;
  void release_direct_mapping(chunk* p) noexcept;
  char* take_cached_region(word& size) noexcept;
  word release_region(const cached_region& r) noexcept;
  // Gives every cached region back to the system; the bytes of memory that went back with them.
  word release_cached_regions() noexcept;
  void sub_footprint(word bytes) noexcept {
    footprint.store(footprint.load(std::memory_order_relaxed) - bytes, std::memory_order_relaxed);
  }
  void set_up_top(chunk* p, word size) noexcept;
  // Commits more of the address space reserved behind the top chunk's segment, so that the top
  // chunk holds more than `nb` bytes; false when there is not enough of it, or the system refuses.
  bool grow_top_segment(word nb) noexcept;
  segment_record* segment_holding(const void* address) noexcept;

  // Extensions.
  chunk* resize_in_place(chunk* p, word min_nb, word max_nb) noexcept;
  // Where a block that could not grow in place moves to: where it can grow again. A best fit
  // among the free chunks would leave it no room, so that it moved again at its next growth,
  // copying all of it each time. One large enough for a mapping of its own moves into one, whose
  // reserved address space it grows into; one of growth_at_top_from bytes or more to the start of
  // the top chunk, which it grows into (and the top can grow in turn); a smaller one of 256 bytes
  // or more into the smallest free chunk of at least twice its size, whose rest, right above it,
  // lets it double in place. Null when none of these is to be had: the caller takes the best fit.
  void* allocate_to_grow(word nb) noexcept;
  void* expand_block(int command, void* reuse, word min, word preferred, word* received, word object_size,
                     bool backward_to_preferred) noexcept;

  // Exported-level operations, each taking the heap lock itself.
  void* malloc(word bytes) noexcept;
  void free(void* mem) noexcept;
  void* memalign(word bytes, word alignment) noexcept;
  int trim(word pad) noexcept;
  halyx_cont_command_ret_impl allocation_command(int command, word object_size, word min, word preferred,
                                                 word* received, void* reuse) noexcept;
  int grow(void* mem, word min, word max, word* received) noexcept;
  int shrink(void* mem, word min, word max, word* received, bool commit) noexcept;
  int multialloc_nodes(word n, word element_size, word per_block, halyx_cont_memchain_impl* chain) noexcept;
  int multialloc_arrays(word n, const word* counts, word element_size, word per_block,
                        halyx_cont_memchain_impl* chain) noexcept;
  void multidealloc(halyx_cont_memchain_impl* chain) noexcept;
  halyx_cont_malloc_stats_impl malloc_stats() noexcept;
  // With the lock held: frees a deferred block, if there is one.
  void free_deferred(void* mem) noexcept;
  word allocated_memory() noexcept;

  // Bins.
  bool ok_address(const void* a) const { return static_cast<const char*>(a) >= lowest_address; }
  chunk* small_bin(unsigned i) { return &small_bins[i]; }
  void empty_bins() noexcept;
  void insert_small(chunk* p, word size) noexcept;
  void unlink_small(chunk* p, word size) noexcept;
  chunk* take_first_small(unsigned i) noexcept;
  bool list_is_empty(word i) const { return (size_map[i / word_bits] >> (i % word_bits) & 1) == 0; }
  // The first nonempty list from list i on, or size_list_count when there is none.
  word next_nonempty_list(word i) const noexcept;
  // The first chunk of the first nonempty list for chunks of `size` bytes (a chunk size) or more,
  // or null.
  chunk* smallest_listed_from(word size) const noexcept;
  void insert_listed(chunk* p, word size) noexcept;
  void unlink_listed(chunk* p, word size) noexcept;
  void insert_large(tree_chunk* x, word size) noexcept;
  void unlink_large(tree_chunk* x) noexcept;
  // Whether a chunk of 256 bytes or more is free in the lists or the tries.
  bool has_large_free_chunks() const { return size_top != 0 || tree_bin_map != 0; }
  void insert_chunk(chunk* p, word size) noexcept;
  void unlink_chunk(chunk* p, word size) noexcept;
  void replace_spare(chunk* p, word size) noexcept;
  // Hands out the first nb bytes of the top chunk (nb below top_size).
  void* take_from_top(word nb) noexcept;
  enum class remainder_goes { to_spare, to_bins };
  void* carve_large_chunk(chunk* p, word nb, word rsize, remainder_goes remainder) noexcept;
  void* smallest_large_chunk(word nb) noexcept;
  void* best_large_fit(word nb) noexcept;
  // heap_free (from_free true) and coalesce_and_bin (false) from the point where p is known.
  void merge_and_bin(chunk* p, word psize, bool from_free) noexcept;
  void add_footprint(word bytes) noexcept;
  // Freeing through a thread's cache reads lowest_address without the lock.
  void set_lowest_address(char* a) noexcept { std::atomic_ref<char*>(lowest_address).store(a, std::memory_order_relaxed); }
  void add_in_use(word bytes) noexcept { in_use_counter.store(in_use_counter.load(std::memory_order_relaxed) + bytes, std::memory_order_relaxed); }
  void sub_in_use(word bytes) noexcept { in_use_counter.store(in_use_counter.load(std::memory_order_relaxed) - bytes, std::memory_order_relaxed); }
  // Free chunks in the segments (not the top chunk): their total size and their number.
  void walk_free_chunks(word& total, word& count) noexcept;
  void add_segment(char* base, word size) noexcept;
  void* prepend_allocate(char* new_base, char* old_base, word nb) noexcept;
};

extern heap process_heap;

// Each size first has room for this many chunks in a thread's cache; further frees go to the
// heap, where the chunks can merge. That is at most 64 KiB of each size and about 1 MiB in all
// (2 MiB with the 8-byte steps of 32-bit sizes). Sixty-four of a size were too few for a thread
// that keeps a thousand small blocks of mixed sizes: the sizes above it spilled into the heap,
// and threads met at its lock.
inline constexpr std::uint16_t cache_first_room = 128;
// The room of a size doubles up to this many chunks, while the rooms of all sizes together, in
// bytes, stay within the budget: a thread that churns sixteen thousand blocks of a few hundred
// bytes keeps them all.
inline constexpr std::uint16_t cache_most_room = 8192;
inline constexpr word cache_room_budget = word{4} << 20;
// While several threads have caches, a list that runs out takes as many chunks of its size as
// fit in this many bytes (at least four), side by side.
inline constexpr word cache_batch_bytes = 2048;

// The process heap's allocation and freeing through the calling thread's cache of small chunks
// (thread_cache.cpp); a larger block that the thread frees waits for its next call to the heap.
void* cached_malloc(word bytes) noexcept;
void cached_free(void* mem) noexcept;
// The larger block that the calling thread freed last and the heap has not yet taken back, or
// null; the caller frees it.
void* take_own_deferred() noexcept;
// Gives the calling thread's cached chunks, and its deferred block, back to the heap.
void flush_own_cache() noexcept;
// Flushes it, and gives every size its first room again (trim).
void reset_own_cache() noexcept;
// The lock over the records of the caches, for fork: taken before, released after in the parent,
// found free in the child, where only the forking thread's cache lives on.
void lock_cache_registry() noexcept;
void unlock_cache_registry() noexcept;
void reset_cache_registry_after_fork() noexcept;
// The sums over every thread's cache record.
struct cache_totals {
  word in_use_delta;  // wraps: to be added to in_use_counter
  word cached_bytes;   // of the chunks in the caches and the blocks that wait
  word cached_chunks;  // likewise
};
cache_totals all_caches() noexcept;

// Holds the heap lock for a scope, while the heap's mode says to use it. Taking the process heap's
// lock first frees the block that the calling thread's last free left waiting, if any.
class heap_lock {
 public:
  explicit heap_lock(heap& h) noexcept
      : h_(h), locked_((h.mode_flags.load(std::memory_order_relaxed) & use_lock_flag) != 0) {
    if (locked_) spin_acquire(h_.lock_word);
    if (&h == &process_heap) h.free_deferred(take_own_deferred());
  }
  ~heap_lock() {
    if (locked_) spin_release(h_.lock_word);
  }
  heap_lock(const heap_lock&) = delete;
  heap_lock& operator=(const heap_lock&) = delete;

 private:
  heap& h_;
  bool locked_;
};

}  // namespace halyx::container::detail

#endif
