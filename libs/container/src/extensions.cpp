// What containers need beyond allocate and free: growing a block in place forwards or backwards
// (by whole objects), shrinking in place, allocating many nodes or arrays into a chain in one call
// and freeing a chain in one call, and statistics.
#include "heap.hpp"

#include <algorithm>

namespace halyx::container::detail {

namespace {

// The distance by which a block's start must move down so that, with its objects of
// `object_size` bytes kept whole, it reaches `target` bytes: a multiple of both the object size
// and the chunk alignment, at least target less the bytes the whole objects already fill. A
// power-of-two object size must divide the target. Not possible when the step does not fit in a
// word.
struct backward_step {
  word unit;      // the distance moves in multiples of this
  word distance;  // the smallest distance that reaches the target
  bool possible;
};

backward_step step_backwards(word target, word object_size, word usable) {
  const word filled = object_size * (usable / object_size);
  if (is_power_of_two(object_size) && target % object_size != 0) corrupted();
  // lcm(object_size, chunk_alignment): the alignment is a power of two, so the common factor is
  // the object size's lowest set bit, capped at the alignment.
  const word common = std::min(object_size & (word{0} - object_size), chunk_alignment);
  word unit;
  if (__builtin_mul_overflow(object_size / common, chunk_alignment, &unit)) return {0, 0, false};
  const word shortfall = target - filled;
  word distance;
  if (__builtin_add_overflow(shortfall, unit - 1, &distance)) return {0, 0, false};
  return {unit, distance / unit * unit, true};
}

}  // namespace

chunk* heap::resize_in_place(chunk* p, word min_nb, word max_nb) noexcept {
  const word oldsize = size_of(p);
  chunk* const next = chunk_at(p, oldsize);
  if (!(ok_address(p) && is_in_use(p) && p < next && prev_in_use(next))) corrupted();

  if (is_direct_mapped(p)) {
    chunk* const q = direct_map_resize(p, max_nb);
    return q != nullptr ? q : direct_map_resize(p, min_nb);
  }
  // p becomes `target` of the `total` bytes from p on; a rest large enough to be a chunk is freed.
  const auto keep_in_use = [this, p](word total, word target) {
    const word rest = total - target;
    if (rest >= min_chunk_size) {
      chunk* const r = chunk_at(p, target);
      set_in_use(p, target);
      set_in_use(r, rest);
      coalesce_and_bin(r, rest);
    } else {
      set_in_use(p, total);
    }
    return p;
  };
  if (oldsize >= min_nb) return keep_in_use(oldsize, std::min(max_nb, oldsize));
  if (next == top_chunk) {
    if (oldsize + top_size <= min_nb && !grow_top_segment(min_nb - oldsize)) return nullptr;
    const word total = oldsize + top_size;
    // The top chunk keeps at least one alignment step.
    const word target = max_nb < total ? max_nb : total - chunk_alignment;
    p->size_word = (p->size_word & prev_in_use_bit) | target | in_use_bit;
    top_chunk = chunk_at(p, target);
    top_size = total - target;
    top_chunk->size_word = top_size | prev_in_use_bit;
    return p;
  }
  if (next == spare_chunk) {
    const word total = oldsize + spare_size;
    if (total < min_nb) return nullptr;
    const word target = std::min(max_nb, total);
    const word rest = total - target;
    if (rest >= min_chunk_size) {
      chunk* const r = chunk_at(p, target);
      p->size_word = (p->size_word & prev_in_use_bit) | target | in_use_bit;
      set_free_with_prev(r, rest, chunk_at(r, rest));
      spare_chunk = r;
      spare_size = rest;
    } else {
      set_in_use(p, total);
      spare_chunk = nullptr;
      spare_size = 0;
    }
    return p;
  }
  if (!this_in_use(next)) {
    const word nsize = size_of(next);
    const word total = oldsize + nsize;
    if (total < min_nb) return nullptr;
    unlink_chunk(next, nsize);
    return keep_in_use(total, std::min(max_nb, total));
  }
  return nullptr;
}

void* heap::allocate_to_grow(word nb) noexcept {
  if (nb >= parameters.direct_map_threshold) {
    const bool may_map = (mode_flags.load(std::memory_order_relaxed) & direct_map_flag) != 0 && top_size != 0;
    return may_map ? direct_map_allocate(nb) : nullptr;
  }
  if (nb >= growth_at_top_from) {
    if (top_chunk == nullptr || (nb >= top_size && !grow_top_segment(nb))) return nullptr;
    return take_from_top(nb);
  }
  chunk* const p = !is_small(nb) && is_listed(2 * nb) ? smallest_listed_from(2 * nb) : nullptr;
  return p != nullptr ? carve_large_chunk(p, nb, size_of(p) - nb, remainder_goes::to_bins) : nullptr;
}

void* heap::expand_block(int command, void* reuse, word min, word preferred, word* received, word object_size,
                         bool backward_to_preferred) noexcept {
  chunk* const old = chunk_of(reuse);
  *received = usable_size(old);
  if (min <= *received) return reuse;
  if (!ok_address(old) || !is_in_use(old)) corrupted();
  if (min >= request_limit || preferred >= request_limit) return nullptr;

  if ((command & EXPAND_FWD) != 0) {
    const word oldsize = size_of(old);
    if (resize_in_place(old, chunk_size_for(min), chunk_size_for(preferred)) != nullptr) {
      *received = usable_size(old);
      add_in_use(size_of(old) - oldsize);
      return reuse;
    }
  }
  // A direct-mapped block has no chunk below it to grow into.
  if ((command & EXPAND_BWD) == 0 || prev_in_use(old) || is_direct_mapped(old) || object_size == 0) return nullptr;

  const word oldsize = size_of(old);
  const word prevsize = old->prev_size;
  chunk* const prev = chunk_below(old, prevsize);
  const word target = backward_to_preferred ? preferred : min;
  const backward_step step = step_backwards(target, object_size, *received);
  if (!ok_address(prev)) corrupted();
  if (!step.possible || prevsize < step.distance) return nullptr;

  chunk* grown;
  if (prevsize >= step.distance + min_chunk_size) {
    // Split the free chunk below: its upper part joins the block.
    const word remaining = prevsize - step.distance;
    if (prev == spare_chunk) {
      spare_size = remaining;
    } else {
      unlink_chunk(prev, prevsize);
    }
    grown = chunk_below(old, step.distance);
    grown->size_word = (step.distance + oldsize) | in_use_bit;
    set_size_of_free(prev, remaining);
    if (prev != spare_chunk) insert_chunk(prev, remaining);
    add_in_use(step.distance);
  } else {
    // Take the whole free chunk below, if that moves the start by whole steps.
    if (prevsize % step.unit != 0) return nullptr;
    if (prev == spare_chunk) {
      spare_chunk = nullptr;
      spare_size = 0;
    } else {
      unlink_chunk(prev, prevsize);
    }
    grown = prev;
    grown->size_word = (grown->size_word & prev_in_use_bit) | (prevsize + oldsize) | in_use_bit;
    add_in_use(prevsize);
  }
  *received = usable_size(grown);
  return payload_of(grown);
}

halyx_cont_command_ret_impl heap::allocation_command(int command, word object_size, word min, word preferred,
                                                     word* received, void* reuse) noexcept {
  ensure_initialised();
  if ((command & (SHRINK_IN_PLACE | TRY_SHRINK_IN_PLACE)) != 0) {
    // Here the minimum is the upper bound and the preferred size the target.
    const int shrunk = shrink(reuse, preferred, min, received, (command & SHRINK_IN_PLACE) != 0);
    return {shrunk != 0 ? reuse : nullptr, 0};
  }
  *received = 0;
  if (preferred < min) return {nullptr, 0};
  const bool expand = reuse != nullptr && (command & (EXPAND_FWD | EXPAND_BWD)) != 0;
  heap_lock lock(*this);
  // An expansion only ever grows the block, so its whole new extent is handed out.
  if (expand) {
    if (void* mem = expand_block(command, reuse, min, preferred, received, object_size, true)) {
      unpoison_block(mem);
      return {mem, 1};
    }
  }
  if ((command & ALLOCATE_NEW) != 0) {
    void* mem = expand && preferred < request_limit ? allocate_to_grow(chunk_size_for(preferred)) : nullptr;
    if (mem == nullptr) mem = heap_allocate(preferred);
    if (mem == nullptr) mem = heap_allocate(min);
    if (mem != nullptr) {
      chunk* const p = chunk_of(mem);
      *received = usable_size(p);
      add_in_use(size_of(p));
      unpoison_block(mem);
      return {mem, 0};
    }
  }
  if (expand) {
    if (void* mem = expand_block(command, reuse, min, preferred, received, object_size, false)) {
      unpoison_block(mem);
      return {mem, 1};
    }
  }
  return {nullptr, 0};
}

int heap::grow(void* mem, word min, word max, word* received) noexcept {
  heap_lock lock(*this);
  if (min >= request_limit || max >= request_limit) return 0;
  chunk* const p = chunk_of(mem);
  const word oldsize = size_of(p);
  const word old_usable = usable_size(p);
  if (resize_in_place(p, chunk_size_for(min), chunk_size_for(max)) == nullptr) return 0;
  *received = usable_size(p);
  add_in_use(size_of(p) - oldsize);
  repoison_block_tail(mem, old_usable);
  return 1;
}

int heap::shrink(void* mem, word min, word max, word* received, bool commit) noexcept {
  heap_lock lock(*this);
  chunk* const p = chunk_of(mem);
  *received = usable_size(p);
  if (min >= request_limit || max >= request_limit) return 0;
  min = std::max(min, min_request);
  if (min > max) return 0;
  const word oldsize = size_of(p);
  chunk* const next = chunk_at(p, oldsize);
  if (!(ok_address(p) && is_in_use(p) && p < next && prev_in_use(next))) corrupted();
  const word target = chunk_size_for(min);
  if (target > oldsize || is_direct_mapped(p) || oldsize - target < min_chunk_size) return 0;
  if (commit) {
    sub_in_use(oldsize - target);
    chunk* const rest = chunk_at(p, target);
    set_in_use(p, target);
    set_in_use(rest, oldsize - target);
    heap_free(payload_of(rest));
    repoison_block_tail(mem, *received);
  }
  *received = target - chunk_overhead;
  return 1;
}

namespace {

// Cuts the chunk at p (of `total` bytes) into pieces of the given sizes, the last taking the
// rest, marks each in use, hands it out and links them in address order; returns the last piece's
// node.
template <class SizeOf>
halyx_cont_memchain_node* cut_into_run(chunk* p, word total, word pieces, SizeOf piece_size) {
  halyx_cont_memchain_node* previous = nullptr;
  for (word j = 0; j < pieces; ++j) {
    const word size = j + 1 < pieces ? piece_size(j) : total;
    set_size_of_in_use(p, size);
    auto* const node = static_cast<halyx_cont_memchain_node*>(payload_of(p));
    unpoison_block(node);
    node->next = nullptr;
    if (previous != nullptr) previous->next = node;
    previous = node;
    total -= size;
    p = chunk_at(p, size);
  }
  return previous;
}

// Appends the blocks of one system-level allocation to a chain, remembering where the call's
// own blocks begin so that a failed call can take them back.
class chain_builder {
 public:
  explicit chain_builder(halyx_cont_memchain_impl* chain) noexcept
      : chain_(chain), old_last_(chain->last), old_count_(chain->count) {}

  // Allocates one block of `bytes`, cuts it into `pieces` blocks sized by `piece_size` (the last
  // taking the rest) and appends them. When the heap cannot give the block, takes back everything
  // this call appended and returns false.
  template <class SizeOf>
  bool allocate_run(heap& h, word bytes, word pieces, SizeOf piece_size) noexcept {
    // Multi-allocation carves its blocks from segment memory: no mapping of their own.
    void* const mem = h.heap_allocate(bytes, direct_mapping::forbidden);
    if (mem == nullptr) {
      undo(h);
      return false;
    }
    chunk* const p = chunk_of(mem);
    const word total = size_of(p);
    h.add_in_use(total);
    append_run(static_cast<halyx_cont_memchain_node*>(mem), cut_into_run(p, total, pieces, piece_size), pieces);
    return true;
  }

  // Frees every block this call appended and puts the chain back as it was.
  void undo(heap& h) noexcept {
    for (halyx_cont_memchain_node* n = old_last_->next; n != nullptr;) {
      halyx_cont_memchain_node* const next = n->next;
      h.sub_in_use(size_of(chunk_of(n)));
      h.heap_free(n);
      n = next;
    }
    old_last_->next = nullptr;
    chain_->last = old_last_;
    chain_->count = old_count_;
  }

 private:
  // Links the run first..last (already linked among themselves) behind the chain's last node.
  void append_run(halyx_cont_memchain_node* first, halyx_cont_memchain_node* last, word length) noexcept {
    last->next = chain_->last->next;
    chain_->last->next = first;
    chain_->last = last;
    chain_->count += length;
  }

  halyx_cont_memchain_impl* chain_;
  halyx_cont_memchain_node* old_last_;
  word old_count_;
};

}  // namespace

// Elements per block when the caller leaves it to the heap: about a page's worth.
constexpr word default_block_bytes = 4096;

int heap::multialloc_nodes(word n, word element_size, word per_block, halyx_cont_memchain_impl* chain) noexcept {
  ensure_initialised();
  heap_lock lock(*this);
  if (element_size == 0 || element_size >= request_limit) return 0;
  if (per_block != 0 && per_block != all_ones && n < per_block) return 0;
  const word e = chunk_size_for(element_size);
  word product;
  if (__builtin_mul_overflow(e, per_block == all_ones ? n : per_block, &product)) return 0;
  const word per = per_block == 0 ? std::max<word>(1, default_block_bytes / e) : per_block == all_ones ? n : per_block;

  chain_builder builder(chain);
  for (word done = 0; done < n;) {
    const word k = std::min(per, n - done);
    if (!builder.allocate_run(*this, e * k - chunk_overhead, k, [e](word) { return e; })) return 0;
    done += k;
  }
  return 1;
}

int heap::multialloc_arrays(word n, const word* counts, word element_size, word per_block,
                            halyx_cont_memchain_impl* chain) noexcept {
  ensure_initialised();
  heap_lock lock(*this);
  if (element_size == 0) return 0;
  const word max_count = request_limit / element_size;
  word byte_limit;
  if (per_block == 0) {
    byte_limit = default_block_bytes;
  } else if (per_block == all_ones) {
    byte_limit = request_limit + chunk_overhead;
  } else if (per_block > max_count) {
    return 0;
  } else {
    byte_limit = element_size * per_block;
  }

  chain_builder builder(chain);
  for (word i = 0; i < n;) {
    // Gather arrays while they fit the byte limit; the first is taken even when it alone does not.
    word total = 0;
    word j = i;
    for (; j < n; ++j) {
      if (counts[j] > max_count) {
        builder.undo(*this);
        return 0;
      }
      const word size = chunk_size_for(counts[j] * element_size);
      const bool fits = total + chunk_overhead <= byte_limit && byte_limit - total - chunk_overhead >= size;
      if (j != i && !fits) break;
      total += size;
    }
    if (!builder.allocate_run(*this, total - chunk_overhead, j - i,
                              [&](word k) { return chunk_size_for(counts[i + k] * element_size); }))
      return 0;
    i = j;
  }
  return 1;
}

void heap::multidealloc(halyx_cont_memchain_impl* chain) noexcept {
  heap_lock lock(*this);
  for (halyx_cont_memchain_node* n = chain->head_link.next; n != nullptr;) {
    halyx_cont_memchain_node* const next = n->next;
    sub_in_use(size_of(chunk_of(n)));
    heap_free(n);
    n = next;
  }
}

void heap::walk_free_chunks(word& total, word& count) noexcept {
  total = 0;
  count = 0;
  for (segment_record* s = &segment; s != nullptr; s = s->next) {
    for (chunk* q = align_as_chunk(s->base);
         reinterpret_cast<char*>(q) >= s->base && reinterpret_cast<char*>(q) < s->base + s->size && q != top_chunk &&
         q->size_word != fencepost;
         q = chunk_at(q, size_of(q))) {
      if (!this_in_use(q)) {
        total += size_of(q);
        ++count;
      }
    }
  }
}

halyx_cont_malloc_stats_impl heap::malloc_stats() noexcept {
  ensure_initialised();
  heap_lock lock(*this);
  if (top_chunk == nullptr) return {0, 0, 0};
  word free_total;
  word free_count;
  walk_free_chunks(free_total, free_count);
  const word now = footprint.load(std::memory_order_relaxed);
  return {peak_footprint, now, now - (top_size + top_reserve) - free_total};
}

word heap::allocated_memory() noexcept {
  ensure_initialised();
  heap_lock lock(*this);
  if (top_chunk == nullptr) return 0;
  word free_total;
  word free_count;
  walk_free_chunks(free_total, free_count);
  const word now = footprint.load(std::memory_order_relaxed);
  const word not_allocated = top_size + top_reserve + free_total + top_reserve * free_count;
  return now > not_allocated ? now - not_allocated : 0;
}

}  // namespace halyx::container::detail

namespace halyx::container {

using detail::process_heap;

halyx_cont_command_ret_impl halyx_cont_allocation_command(int command, std::size_t object_size, std::size_t min_size,
                                                          std::size_t preferred_size, std::size_t* received,
                                                          void* reuse) noexcept {
  return process_heap.allocation_command(command, object_size, min_size, preferred_size, received, reuse);
}

void* halyx_cont_alloc(std::size_t min_size, std::size_t preferred_size, std::size_t* received) noexcept {
  return process_heap.allocation_command(ALLOCATE_NEW, 1, min_size, preferred_size, received, nullptr).first;
}

int halyx_cont_grow(void* mem, std::size_t min_size, std::size_t max_size, std::size_t* received) noexcept {
  return process_heap.grow(mem, min_size, max_size, received);
}

int halyx_cont_shrink(void* mem, std::size_t min_size, std::size_t max_size, std::size_t* received,
                      int commit) noexcept {
  return process_heap.shrink(mem, min_size, max_size, received, commit != 0);
}

int halyx_cont_multialloc_nodes(std::size_t n, std::size_t element_size, std::size_t elements_per_block,
                                halyx_cont_memchain_impl* chain) noexcept {
  return process_heap.multialloc_nodes(n, element_size, elements_per_block, chain);
}

int halyx_cont_multialloc_arrays(std::size_t n, const std::size_t* counts, std::size_t element_size,
                                 std::size_t elements_per_block, halyx_cont_memchain_impl* chain) noexcept {
  return process_heap.multialloc_arrays(n, counts, element_size, elements_per_block, chain);
}

void halyx_cont_multidealloc(halyx_cont_memchain_impl* chain) noexcept { process_heap.multidealloc(chain); }

// Chunks in other threads' caches are free, though the heap sees them in use.
halyx_cont_malloc_stats_impl halyx_cont_malloc_stats() noexcept {
  detail::flush_own_cache();
  halyx_cont_malloc_stats_impl stats = process_heap.malloc_stats();
  const std::size_t cached = detail::all_caches().cached_bytes;
  if (stats.system_bytes != 0) stats.in_use_bytes -= cached;
  return stats;
}

std::size_t halyx_cont_allocated_memory() noexcept {
  detail::flush_own_cache();
  const std::size_t allocated = process_heap.allocated_memory();
  const detail::cache_totals caches = detail::all_caches();
  const std::size_t cached = caches.cached_bytes + detail::top_reserve * caches.cached_chunks;
  return allocated > cached ? allocated - cached : 0;
}

std::size_t halyx_cont_in_use_memory() noexcept {
  return process_heap.in_use_counter.load(std::memory_order_relaxed) + detail::all_caches().in_use_delta;
}

int halyx_cont_all_deallocated() noexcept { return halyx_cont_in_use_memory() == 0 ? 1 : 0; }

}  // namespace halyx::container
