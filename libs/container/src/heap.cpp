// The heap's core: initialisation, the spin locks, the bins, allocation, freeing with coalescing,
// aligned allocation, and the exported functions built on them.

// The run-time header goes first: it declares names that the C library's headers define as macros.
#include <halyx/platform/runtime.hpp>

#include "heap.hpp"

#include <halyx/platform/memory.hpp>

#include <bit>

namespace halyx::container::detail {

// All-zero before the first instruction of the process runs: the heap may be used by other
// libraries' start-up code before this library's own initialisers, and must not be reset by them.
constinit heap_parameters parameters{};
constinit std::uint32_t global_lock = 0;
constinit heap process_heap{};

namespace {

// Any nonzero value marks the parameters as set up; this one also differs between processes
// whose library is loaded at different addresses.
word make_magic() {
  return (reinterpret_cast<word>(&parameters) ^ static_cast<word>(0x58585858u)) | chunk_alignment;
}

tree_chunk* as_tree(chunk* p) { return reinterpret_cast<tree_chunk*>(p); }
chunk* as_chunk(tree_chunk* p) { return reinterpret_cast<chunk*>(p); }
tree_chunk* leftmost_child(tree_chunk* t) { return t->child[0] != nullptr ? t->child[0] : t->child[1]; }

// The key of a size in tree bin i: shifted so that the first bit below the two bits that chose the
// bin is the top bit. The last bin takes every size from 12 MiB on and uses the whole size.
unsigned key_shift(unsigned i) {
  return i == bin_count - 1 ? 0 : (word_bits - 1) - ((i >> 1) + tree_bin_shift - 2);
}
constexpr unsigned top_bit = word_bits - 1;

// The bits of the bins above bin i in a bin map.
std::uint32_t bins_above(unsigned i) { return i + 1 >= bin_count ? 0u : ~std::uint32_t{0} << (i + 1); }

}  // namespace

// Two bins per power of two from 256 bytes on: the leading bit picks the pair, the bit below it
// the half. Sizes of 16 MiB and more all go to the last bin.
unsigned tree_index(word size) {
  const word x = size >> tree_bin_shift;
  if (x == 0) return 0;
  if (x > 0xFFFF) return bin_count - 1;
  const unsigned k = static_cast<unsigned>(std::bit_width(x)) - 1;
  return (k << 1) + static_cast<unsigned>((size >> (k + (tree_bin_shift - 1))) & 1);
}

void corrupted() noexcept { halyx::crt::abort(); }

void ensure_initialised() noexcept {
  if (HALYX_LIKELY(parameters.magic.load(std::memory_order_acquire) != 0)) return;
  spin_acquire(global_lock);
  if (parameters.magic.load(std::memory_order_relaxed) == 0) {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    if (!is_power_of_two(info.dwPageSize) || !is_power_of_two(info.dwAllocationGranularity)) corrupted();
    parameters.page_size = info.dwPageSize;
    parameters.granularity = info.dwAllocationGranularity;
    parameters.direct_map_threshold = default_direct_map_threshold;
    parameters.trim_threshold = default_trim_threshold;
    parameters.default_mode_flags = default_mode_flags;
    process_heap.mode_flags.store(default_mode_flags, std::memory_order_relaxed);
    process_heap.lock_word = 0;
    parameters.magic.store(make_magic(), std::memory_order_release);
  }
  spin_release(global_lock);
}

// ---- Bins -----------------------------------------------------------------------------------

void heap::empty_bins() noexcept {
  for (unsigned i = 0; i < bin_count; ++i) small_bins[i].fd = small_bins[i].bk = &small_bins[i];
  small_bin_map = 0;
  tree_bin_map = 0;
  for (tree_chunk*& root : tree_bins) root = nullptr;
  size_top = 0;
  for (word& w : size_summary) w = 0;
  for (word& w : size_map) w = 0;
}

void heap::insert_small(chunk* p, word size) noexcept {
  const unsigned i = small_index(size);
  chunk* const b = small_bin(i);
  chunk* f = b;
  if ((small_bin_map & (1u << i)) == 0) {
    small_bin_map |= 1u << i;
  } else {
    f = b->fd;
    if (!ok_address(f)) corrupted();
  }
  b->fd = p;
  f->bk = p;
  p->fd = f;
  p->bk = b;
}

void heap::unlink_small(chunk* p, word size) noexcept {
  const unsigned i = small_index(size);
  chunk* const b = small_bin(i);
  chunk* const f = p->fd;
  chunk* const k = p->bk;
  if (!(f == b || (ok_address(f) && f->bk == p))) corrupted();
  if (!(k == b || (ok_address(k) && k->fd == p))) corrupted();
  if (f == k) {
    small_bin_map &= ~(1u << i);
  } else {
    f->bk = k;
    k->fd = f;
  }
}

chunk* heap::take_first_small(unsigned i) noexcept {
  chunk* const b = small_bin(i);
  chunk* const p = b->fd;
  chunk* const f = p->fd;
  if (!ok_address(p) || !(f == b || (ok_address(f) && f->bk == p))) corrupted();
  if (f == b) {
    small_bin_map &= ~(1u << i);
    b->fd = b->bk = b;
  } else {
    f->bk = b;
    b->fd = f;
  }
  return p;
}

word heap::next_nonempty_list(word i) const noexcept {
  word m = i / word_bits;
  const word in_word = size_map[m] & (all_ones << (i % word_bits));
  if (in_word != 0) return m * word_bits + static_cast<word>(std::countr_zero(in_word));
  if (++m == size_map_words) return size_list_count;
  word s = m / word_bits;
  word in_summary = size_summary[s] & (all_ones << (m % word_bits));
  if (in_summary == 0) {
    if (++s == size_summary_words) return size_list_count;
    const word above = size_top & (all_ones << s);
    if (above == 0) return size_list_count;
    s = static_cast<word>(std::countr_zero(above));
    in_summary = size_summary[s];
  }
  m = s * word_bits + static_cast<word>(std::countr_zero(in_summary));
  return m * word_bits + static_cast<word>(std::countr_zero(size_map[m]));
}

chunk* heap::smallest_listed_from(word size) const noexcept {
  const word i = next_nonempty_list(list_index(size));
  return i != size_list_count ? size_lists[i] : nullptr;
}

void heap::insert_listed(chunk* p, word size) noexcept {
  const word i = list_index(size);
  chunk* f = nullptr;
  if (list_is_empty(i)) {
    const word m = i / word_bits;
    size_map[m] |= word{1} << (i % word_bits);
    size_summary[m / word_bits] |= word{1} << (m % word_bits);
    size_top |= word{1} << (m / word_bits);
  } else {
    f = size_lists[i];
    if (!ok_address(f) || f->bk != nullptr) corrupted();
    f->bk = p;
  }
  p->fd = f;
  p->bk = nullptr;
  size_lists[i] = p;
}

void heap::unlink_listed(chunk* p, word size) noexcept {
  const word i = list_index(size);
  chunk* const f = p->fd;
  chunk* const k = p->bk;
  if (f != nullptr && !(ok_address(f) && f->bk == p)) corrupted();
  if (k != nullptr ? !(ok_address(k) && k->fd == p) : (list_is_empty(i) || size_lists[i] != p)) corrupted();
  if (f != nullptr) f->bk = k;
  if (k != nullptr) {
    k->fd = f;
    return;
  }
  size_lists[i] = f;
  if (f != nullptr) return;
  const word m = i / word_bits;
  if ((size_map[m] &= ~(word{1} << (i % word_bits))) != 0) return;
  if ((size_summary[m / word_bits] &= ~(word{1} << (m % word_bits))) != 0) return;
  size_top &= ~(word{1} << (m / word_bits));
}

void heap::insert_large(tree_chunk* x, word size) noexcept {
  const unsigned i = tree_index(size);
  tree_chunk** const root = &tree_bins[i];
  x->index = i;
  x->child[0] = x->child[1] = nullptr;
  if ((tree_bin_map & (1u << i)) == 0) {
    tree_bin_map |= 1u << i;
    *root = x;
    x->parent = reinterpret_cast<tree_chunk*>(root);
    x->fd = x->bk = x;
    return;
  }
  tree_chunk* t = *root;
  word key = size << key_shift(i);
  for (;;) {
    if (size_of(as_chunk(t)) != size) {
      tree_chunk** const slot = &t->child[(key >> top_bit) & 1];
      key <<= 1;
      if (*slot != nullptr) {
        t = *slot;
      } else if (ok_address(slot)) {
        *slot = x;
        x->parent = t;
        x->fd = x->bk = x;
        return;
      } else {
        corrupted();
      }
    } else {
      // Another chunk of this size is in the trie: x joins its ring, right behind it.
      tree_chunk* const f = t->fd;
      if (!ok_address(t) || !ok_address(f)) corrupted();
      t->fd = f->bk = x;
      x->fd = f;
      x->bk = t;
      x->parent = nullptr;
      return;
    }
  }
}

void heap::unlink_large(tree_chunk* x) noexcept {
  tree_chunk* const xp = x->parent;
  tree_chunk* r;
  if (x->bk != x) {
    // The next chunk of the same size takes x's place.
    tree_chunk* const f = x->fd;
    r = x->bk;
    if (!(ok_address(f) && f->bk == x && ok_address(r) && r->fd == x)) corrupted();
    f->bk = r;
    r->fd = f;
  } else {
    // A leaf found by descending from x's right child (else its left) takes x's place.
    tree_chunk** rp = &x->child[1];
    r = *rp;
    if (r == nullptr) {
      rp = &x->child[0];
      r = *rp;
    }
    if (r != nullptr) {
      for (;;) {
        tree_chunk** cp = &r->child[1];
        if (*cp == nullptr) cp = &r->child[0];
        if (*cp == nullptr) break;
        rp = cp;
        r = *rp;
      }
      if (!ok_address(rp)) corrupted();
      *rp = nullptr;
    }
  }
  if (xp == nullptr) return;  // x was a ring member outside the trie
  tree_chunk** const root = &tree_bins[x->index];
  if (x == *root) {
    *root = r;
    if (r == nullptr) tree_bin_map &= ~(1u << x->index);
  } else if (ok_address(xp)) {
    xp->child[xp->child[0] == x ? 0 : 1] = r;
  } else {
    corrupted();
  }
  if (r == nullptr) return;
  if (!ok_address(r)) corrupted();
  r->parent = xp;
  for (int side = 0; side < 2; ++side) {
    tree_chunk* const c = x->child[side];
    if (c == nullptr) continue;
    if (!ok_address(c)) corrupted();
    r->child[side] = c;
    c->parent = r;
  }
}

void heap::insert_chunk(chunk* p, word size) noexcept {
  if (is_small(size)) {
    insert_small(p, size);
  } else if (is_listed(size)) {
    insert_listed(p, size);
  } else {
    insert_large(as_tree(p), size);
  }
}

void heap::unlink_chunk(chunk* p, word size) noexcept {
  if (is_small(size)) {
    unlink_small(p, size);
  } else if (is_listed(size)) {
    unlink_listed(p, size);
  } else {
    unlink_large(as_tree(p));
  }
}

// The spare chunk is only ever replaced while it is smaller than a small request, so the old one
// goes to a small bin.
void heap::replace_spare(chunk* p, word size) noexcept {
  if (spare_size != 0) insert_chunk(spare_chunk, spare_size);
  spare_size = size;
  spare_chunk = p;
}

// ---- Allocation -----------------------------------------------------------------------------

// Hands out the first nb bytes of the free chunk p of 256 bytes or more, which has rsize bytes
// more: a remainder too small to be a chunk goes along, a larger one becomes a free chunk of its
// own.
void* heap::carve_large_chunk(chunk* p, word nb, word rsize, remainder_goes remainder) noexcept {
  chunk* const r = chunk_at(p, nb);
  if (!ok_address(p) || !(p < r)) corrupted();
  unlink_chunk(p, nb + rsize);
  if (rsize < min_chunk_size) {
    set_in_use_and_prev(p, rsize + nb);
  } else {
    set_size_of_in_use(p, nb);
    set_size_of_free(r, rsize);
    if (remainder == remainder_goes::to_spare) {
      replace_spare(r, rsize);
    } else {
      insert_chunk(r, rsize);
    }
  }
  return payload_of(p);
}

void* heap::smallest_large_chunk(word nb) noexcept {
  if (chunk* const p = smallest_listed_from(0)) {
    return carve_large_chunk(p, nb, size_of(p) - nb, remainder_goes::to_spare);
  }
  const unsigned i = static_cast<unsigned>(std::countr_zero(tree_bin_map));
  tree_chunk* v = tree_bins[i];
  word rsize = size_of(as_chunk(v)) - nb;
  for (tree_chunk* t = leftmost_child(v); t != nullptr; t = leftmost_child(t)) {
    const word trem = size_of(as_chunk(t)) - nb;
    if (trem < rsize) {
      rsize = trem;
      v = t;
    }
  }
  return carve_large_chunk(as_chunk(v), nb, rsize, remainder_goes::to_spare);
}

void* heap::best_large_fit(word nb) noexcept {
  if (chunk* const p = is_listed(nb) ? smallest_listed_from(nb) : nullptr) {
    const word rsize = size_of(p) - nb;
    // Leave the request to the spare chunk when that fits at least as well.
    if (rsize >= spare_size - nb) return nullptr;
    return carve_large_chunk(p, nb, rsize, remainder_goes::to_bins);
  }
  // Every chunk in the tries is larger than a listed request.
  tree_chunk* v = nullptr;
  word rsize = word{0} - nb;
  const unsigned idx = tree_index(nb);
  tree_chunk* t = tree_bins[idx];
  if (t != nullptr) {
    // Walk the path of nb's key, remembering the last right subtree left behind: it holds the
    // next larger sizes if the path itself has no fit.
    word key = nb << key_shift(idx);
    tree_chunk* right_left_behind = nullptr;
    for (;;) {
      const word trem = size_of(as_chunk(t)) - nb;
      if (trem < rsize) {
        v = t;
        rsize = trem;
        if (rsize == 0) {
          t = nullptr;
          break;
        }
      }
      tree_chunk* const right = t->child[1];
      t = t->child[(key >> top_bit) & 1];
      if (right != nullptr && right != t) right_left_behind = right;
      if (t == nullptr) {
        t = right_left_behind;
        break;
      }
      key <<= 1;
    }
  }
  if (t == nullptr && v == nullptr) {
    const std::uint32_t above = bins_above(idx) & tree_bin_map;
    if (above != 0) t = tree_bins[std::countr_zero(above)];
  }
  for (; t != nullptr; t = leftmost_child(t)) {
    const word trem = size_of(as_chunk(t)) - nb;
    if (trem < rsize) {
      rsize = trem;
      v = t;
    }
  }
  // Leave the request to the spare chunk when that fits at least as well.
  if (v == nullptr || rsize >= spare_size - nb) return nullptr;
  return carve_large_chunk(as_chunk(v), nb, rsize, remainder_goes::to_bins);
}

void* heap::heap_allocate(word bytes, direct_mapping mapping) noexcept {
  word nb;
  if (bytes <= max_small_request) {
    nb = chunk_size_for(bytes);
    unsigned idx = small_index(nb);
    const std::uint32_t bits = small_bin_map >> idx;
    if ((bits & 3u) != 0) {
      // An exact fit, or one step larger: handed out whole.
      idx += ~bits & 1u;
      chunk* const p = take_first_small(idx);
      set_in_use_and_prev(p, word{idx} << small_bin_shift);
      return payload_of(p);
    }
    if (nb > spare_size) {
      if (bits != 0) {
        const unsigned i = static_cast<unsigned>(std::countr_zero((bits << idx) & bins_above(idx)));
        chunk* const p = take_first_small(i);
        const word rsize = (word{i} << small_bin_shift) - nb;
        if (rsize < min_chunk_size) {  // only where a chunk step exceeds a bin step
          set_in_use_and_prev(p, word{i} << small_bin_shift);
        } else {
          set_size_of_in_use(p, nb);
          chunk* const r = chunk_at(p, nb);
          set_size_of_free(r, rsize);
          replace_spare(r, rsize);
        }
        return payload_of(p);
      }
      if (has_large_free_chunks()) {
        if (void* mem = smallest_large_chunk(nb)) return mem;
      }
    }
  } else if (bytes >= request_limit) {
    nb = all_ones;  // every step below fails
  } else {
    nb = pad_request(bytes);
    if (has_large_free_chunks()) {
      if (void* mem = best_large_fit(nb)) return mem;
    }
  }

  if (nb <= spare_size) {
    chunk* const p = spare_chunk;
    const word rsize = spare_size - nb;
    if (rsize >= min_chunk_size) {
      chunk* const r = chunk_at(p, nb);
      spare_chunk = r;
      spare_size = rsize;
      set_size_of_free(r, rsize);
      set_size_of_in_use(p, nb);
    } else {
      const word whole = spare_size;
      spare_size = 0;
      spare_chunk = nullptr;
      set_in_use_and_prev(p, whole);
    }
    return payload_of(p);
  }
  if (nb < top_size) return take_from_top(nb);
  return system_allocate(nb, mapping);
}

void* heap::take_from_top(word nb) noexcept {
  chunk* const p = top_chunk;
  top_size -= nb;
  top_chunk = chunk_at(p, nb);
  top_chunk->size_word = top_size | prev_in_use_bit;
  set_size_of_in_use(p, nb);
  return payload_of(p);
}

// ---- Freeing --------------------------------------------------------------------------------

void heap::heap_free(void* mem) noexcept {
  if (mem == nullptr) return;
  chunk* const p = chunk_of(mem);
  if (!ok_address(p) || !is_in_use(p)) corrupted();
  poison_block(mem);
  merge_and_bin(p, size_of(p), true);
}

void heap::coalesce_and_bin(chunk* p, word size) noexcept { merge_and_bin(p, size, false); }

void heap::merge_and_bin(chunk* p, word psize, bool from_free) noexcept {
  const word block_size = psize;
  chunk* const next = chunk_at(p, psize);
  if (!prev_in_use(p)) {
    if (is_direct_mapped(p)) {
      release_direct_mapping(p);
      return;
    }
    const word prevsize = p->prev_size;
    chunk* const prev = chunk_below(p, prevsize);
    if (!ok_address(prev)) corrupted();
    psize += prevsize;
    p = prev;
    if (p != spare_chunk) {
      unlink_chunk(p, prevsize);
    } else if ((next->size_word & in_use_bits) == in_use_bits) {
      spare_size = psize;
      set_free_with_prev(p, psize, next);
      return;
    }
  }
  if (!(p < next) || !prev_in_use(next)) corrupted();
  if (!this_in_use(next)) {
    if (next == top_chunk) {
      top_size += psize;
      top_chunk = p;
      p->size_word = top_size | prev_in_use_bit;
      if (p == spare_chunk) {
        spare_chunk = nullptr;
        spare_size = 0;
      }
      if (!from_free) return;
      // A program that frees a large buffer tends to need one again soon: the top keeps twice
      // its size before trimming, so the pages are not given back and faulted in anew each time.
      if (block_size >= parameters.direct_map_threshold) {
        const word budget = kept_memory_budget();
        trim_trigger = std::max(trim_trigger, block_size > budget / 2 ? budget : 2 * block_size);
      }
      if (top_size > trim_trigger) system_trim(0);
      return;
    }
    if (next == spare_chunk) {
      spare_size += psize;
      spare_chunk = p;
      set_size_of_free(p, spare_size);
      return;
    }
    const word nsize = size_of(next);
    psize += nsize;
    unlink_chunk(next, nsize);
    set_size_of_free(p, psize);
    if (p == spare_chunk) {
      spare_size = psize;
      return;
    }
  } else {
    set_free_with_prev(p, psize, next);
  }
  insert_chunk(p, psize);
  if (!is_small(psize) && from_free && --release_countdown == 0) release_empty_segments();
}

// ---- Aligned allocation ---------------------------------------------------------------------

void* heap::aligned_allocate(word bytes, word alignment) noexcept {
  if (alignment < min_chunk_size) alignment = min_chunk_size;
  if (!is_power_of_two(alignment)) {
    word a = min_chunk_size;
    while (a < alignment) a <<= 1;
    alignment = a;
  }
  if (bytes >= request_limit - alignment) return nullptr;
  const word nb = chunk_size_for(bytes);
  // Enough for nb at any alignment, with room to split off a leading free chunk.
  const word padded = nb + alignment + min_chunk_size - chunk_overhead;
  void* mem;
  {
    heap_lock lock(*this);
    mem = heap_allocate(padded);
  }
  if (mem == nullptr) return nullptr;
  heap_lock lock(*this);
  chunk* p = chunk_of(mem);
  if (reinterpret_cast<word>(mem) % alignment != 0) {
    char* const aligned_payload =
        reinterpret_cast<char*>((reinterpret_cast<word>(mem) + alignment - 1) & (word{0} - alignment));
    chunk* start = chunk_of(aligned_payload);
    // The leading piece must be a chunk of its own.
    if (static_cast<word>(reinterpret_cast<char*>(start) - reinterpret_cast<char*>(p)) < min_chunk_size)
      start = chunk_at(start, alignment);
    const word lead = static_cast<word>(reinterpret_cast<char*>(start) - reinterpret_cast<char*>(p));
    const word rest = size_of(p) - lead;
    if (is_direct_mapped(p)) {
      start->prev_size = p->prev_size + lead;
      start->size_word = rest;
    } else {
      set_in_use(start, rest);
      set_in_use(p, lead);
      coalesce_and_bin(p, lead);
    }
    p = start;
  }
  if (!is_direct_mapped(p)) {
    const word size = size_of(p);
    if (size > nb + min_chunk_size) {
      chunk* const tail = chunk_at(p, nb);
      set_in_use(p, nb);
      set_in_use(tail, size - nb);
      coalesce_and_bin(tail, size - nb);
    }
  }
  add_in_use(size_of(p));
  unpoison_block(payload_of(p));
  return payload_of(p);
}

// ---- Exported-level operations --------------------------------------------------------------

void* heap::malloc(word bytes) noexcept {
  ensure_initialised();
  heap_lock lock(*this);
  return counted_allocate(bytes);
}

void* heap::counted_allocate(word bytes) noexcept {
  void* mem = heap_allocate(bytes);
  if (mem == nullptr) mem = heap_allocate(bytes);
  if (mem != nullptr) {
    add_in_use(size_of(chunk_of(mem)));
    unpoison_block(mem);
  }
  return mem;
}

void heap::free_deferred(void* mem) noexcept {
  if (mem == nullptr) return;
  sub_in_use(size_of(chunk_of(mem)));
  heap_free(mem);
}

void heap::free(void* mem) noexcept {
  heap_lock lock(*this);
  if (mem == nullptr) return;
  sub_in_use(size_of(chunk_of(mem)));
  heap_free(mem);
}

void* heap::memalign(word bytes, word alignment) noexcept {
  ensure_initialised();
  if (alignment <= chunk_alignment) {
    heap_lock lock(*this);
    void* const mem = heap_allocate(bytes);
    if (mem != nullptr) {
      add_in_use(size_of(chunk_of(mem)));
      unpoison_block(mem);
    }
    return mem;
  }
  return aligned_allocate(bytes, alignment);
}

}  // namespace halyx::container::detail

namespace halyx::container {

using detail::process_heap;

void* halyx_cont_malloc(std::size_t bytes) noexcept { return detail::cached_malloc(bytes); }
void halyx_cont_free(void* mem) noexcept { detail::cached_free(mem); }
void* halyx_cont_memalign(std::size_t bytes, std::size_t alignment) noexcept {
  return process_heap.memalign(bytes, alignment);
}
std::size_t halyx_cont_size(const void* mem) noexcept { return detail::live_usable_size(mem); }
std::size_t halyx_cont_chunksize(const void* mem) noexcept { return detail::live_chunk_size(mem); }
int halyx_cont_malloc_check() noexcept {
  detail::ensure_initialised();
  detail::flush_own_cache();
  return 1;
}

}  // namespace halyx::container
