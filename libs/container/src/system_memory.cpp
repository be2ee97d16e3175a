// Where the heap's memory comes from and how it goes back: segments (system regions carved into
// chunks, with address space reserved behind them for the top chunk to grow into), direct
// mappings (one region for one large request, with address space reserved behind it to grow
// into, and kept for reuse when freed), trimming the top of the newest segment, and giving back
// older segments that have become empty.
#include "heap.hpp"

#include <halyx/platform/memory.hpp>

#include <algorithm>

namespace halyx::container::detail {

namespace {

word round_to_granularity(word size) {
  const word unit = parameters.granularity;
  return (size + (unit - 1)) & ~(unit - 1);
}

// A new region whose first `size` bytes are committed, with address space reserved behind them to
// grow into; made to measure when such a reservation cannot be had. Null when not even that can.
char* new_region(word size, DWORD placement) {
  word reservation = 0;
  if (!__builtin_mul_overflow(size, reservation_factor, &reservation)) {
    reservation = round_to_granularity(std::max(reservation, least_reservation));
  }
  if (reservation > size) {
    if (void* const region = VirtualAlloc(nullptr, reservation, MEM_RESERVE | placement, PAGE_READWRITE)) {
      if (VirtualAlloc(region, size, MEM_COMMIT, PAGE_READWRITE) != nullptr) return static_cast<char*>(region);
      // The machine cannot back the pages: a region to measure could not be backed either.
      VirtualFree(region, 0, MEM_RELEASE);
      return nullptr;
    }
  }
  return static_cast<char*>(VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT | placement, PAGE_READWRITE));
}

// A new segment's region, or null. None of it is a block yet.
char* obtain_region(word size) {
  char* const region = new_region(size, 0);
  if (region != nullptr) poison_range(region, size);
  return region;
}

// Commits `length` bytes at `end`, where committed memory ends, when the allocation that holds the
// byte before `end` has that much address space reserved there.
bool commit_behind(char* end, word length) {
  MEMORY_BASIC_INFORMATION last;
  MEMORY_BASIC_INFORMATION behind;
  if (VirtualQuery(end - 1, &last, sizeof last) == 0 || VirtualQuery(end, &behind, sizeof behind) == 0 ||
      behind.State != MEM_RESERVE || behind.AllocationBase != last.AllocationBase || behind.RegionSize < length ||
      VirtualAlloc(end, length, MEM_COMMIT, PAGE_READWRITE) == nullptr)
    return false;
  poison_range(end, length);
  return true;
}

// Gives back the last `length` bytes of a segment: released when they are whole allocations,
// decommitted when they are the end of one (the segment can grow back into them).
bool give_back_tail(char* address, word length) {
  MEMORY_BASIC_INFORMATION info;
  if (VirtualQuery(address, &info, sizeof info) == 0) return false;
  if (info.AllocationBase == address) return release_range(address, length);
  return info.State == MEM_COMMIT && info.RegionSize >= length && VirtualFree(address, length, MEM_DECOMMIT) != 0;
}

bool segment_holds(const segment_record* s, const void* address) {
  const char* a = static_cast<const char*>(address);
  return a >= s->base && a < s->base + s->size;
}

}  // namespace

bool release_range(char* address, word length) noexcept {
  while (length != 0) {
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(address, &info, sizeof info) == 0) return false;
    if (info.BaseAddress != address || info.AllocationBase != address || info.State != MEM_COMMIT ||
        info.RegionSize > length)
      return false;
    if (VirtualFree(address, 0, MEM_RELEASE) == 0) return false;
    address += info.RegionSize;
    length -= info.RegionSize;
  }
  return true;
}

void heap::add_footprint(word bytes) noexcept {
  const word now = footprint.load(std::memory_order_relaxed) + bytes;
  footprint.store(now, std::memory_order_relaxed);
  if (now > peak_footprint) peak_footprint = now;
}

segment_record* heap::segment_holding(const void* address) noexcept {
  for (segment_record* s = &segment; s != nullptr; s = s->next) {
    if (segment_holds(s, address)) return s;
  }
  return nullptr;
}

void heap::set_up_top(chunk* p, word size) noexcept {
  const word offset = align_offset(payload_of(p));
  p = chunk_at(p, offset);
  size -= offset;
  top_chunk = p;
  top_size = size;
  p->size_word = size | prev_in_use_bit;
  chunk_at(p, size)->size_word = top_reserve;
  trim_trigger = parameters.trim_threshold;
}

namespace {

// Lays out a direct-mapped chunk of `psize` bytes at `p`, with its trailer: the size word of the
// would-be chunk above says "in use", so checks on it pass; the next size word is 0.
void lay_out_direct_chunk(chunk* p, word psize) {
  p->size_word = psize;
  chunk_at(p, psize)->size_word = fencepost;
  chunk_at(p, psize + word_size)->size_word = 0;
}

}  // namespace

// A cached region for a mapping of `size` bytes, taken out of the cache, or null. The best fit
// is the smallest committed part that holds the mapping and kept its memory (its pages need not
// be faulted in again), else the smallest that holds it, else the largest that does not, grown
// by a commit. A larger committed part serves whole (and `size` becomes it) when it kept its
// memory, which is counted already and would only be faulted in again, or when it is at most
// twice the size (reset pages hold no memory until touched); otherwise its rest is decommitted.
char* heap::take_cached_region(word& size) noexcept {
  const auto rank = [size](const cached_region& r) { return r.committed < size ? 2 : r.memory_kept ? 0 : 1; };
  unsigned best = cached_regions;
  for (unsigned i = 0; i < cached_regions; ++i) {
    const cached_region& r = region_cache[i];
    if (r.reserved < size) continue;
    if (best == cached_regions) {
      best = i;
      continue;
    }
    const int a = rank(r);
    const int b = rank(region_cache[best]);
    const word c = r.committed;
    const word d = region_cache[best].committed;
    if (a != b ? a < b : (a < 2 ? c < d : c > d)) best = i;
  }
  if (best == cached_regions) return nullptr;
  const cached_region r = region_cache[best];
  // The caller counts the mapping in the footprint anew.
  if (r.memory_kept) {
    sub_footprint(r.committed);
    cached_memory -= r.committed;
  }
  if (r.committed < size) {
    if (VirtualAlloc(r.base + r.committed, size - r.committed, MEM_COMMIT, PAGE_READWRITE) == nullptr) {
      if (r.memory_kept) {
        add_footprint(r.committed);
        cached_memory += r.committed;
      }
      return nullptr;
    }
  } else if (r.memory_kept || r.committed / 2 < size ||
             VirtualFree(r.base + size, r.committed - size, MEM_DECOMMIT) == 0) {
    size = r.committed;
  }
  std::copy(region_cache + best + 1, region_cache + cached_regions, region_cache + best);
  --cached_regions;
  return r.base;
}

void* heap::direct_map_allocate(word nb) noexcept {
  word size = round_to_granularity(nb + direct_map_padding);
  if (size <= nb) return nullptr;
  char* region = take_cached_region(size);
  if (region == nullptr) region = new_region(size, MEM_TOP_DOWN);
  if (region == nullptr) return nullptr;
  poison_range(region, size);
  const word offset = align_offset(region + header_size);
  chunk* const p = chunk_at(region, offset);
  p->prev_size = offset;
  lay_out_direct_chunk(p, size - offset - direct_map_trailer);
  if (lowest_address == nullptr || region < lowest_address) set_lowest_address(region);
  add_footprint(size);
  return payload_of(p);
}

// A direct-mapped chunk shrinks only on paper: it stays as it is when it is big enough and not
// wastefully so. It grows by committing more of the reservation behind it.
chunk* heap::direct_map_resize(chunk* p, word nb) noexcept {
  if (is_small(nb)) return nullptr;
  const word size = size_of(p);
  if (size >= nb + word_size) return size - nb <= 2 * parameters.granularity ? p : nullptr;
  const word wanted = round_to_granularity(nb + direct_map_padding);
  if (wanted <= nb) return nullptr;
  const word offset = p->prev_size;
  const word committed = offset + size + direct_map_trailer;
  if (!commit_behind(reinterpret_cast<char*>(p) - offset + committed, wanted - committed)) return nullptr;
  lay_out_direct_chunk(p, wanted - offset - direct_map_trailer);
  add_footprint(wanted - committed);
  return p;
}

// A freed mapping that is one whole allocation is kept for reuse, with its memory while the
// budget allows, else reset (the oldest cached region makes room when the cache is full); one the
// system refuses to reset stays as it is. Anything else goes back by the release routine.
void heap::release_direct_mapping(chunk* p) noexcept {
  const word offset = p->prev_size;
  const word length = offset + size_of(p) + direct_map_trailer;
  char* const region = reinterpret_cast<char*>(p) - offset;
  MEMORY_BASIC_INFORMATION info;
  if (VirtualQuery(region, &info, sizeof info) != 0 && info.AllocationBase == region && info.BaseAddress == region &&
      info.State == MEM_COMMIT && info.RegionSize == length) {
    word reserved = length;
    if (VirtualQuery(region + length, &info, sizeof info) != 0 && info.AllocationBase == region &&
        info.State == MEM_RESERVE)
      reserved += info.RegionSize;
    if (cached_regions == region_cache_slots) {
      release_region(region_cache[0]);
      std::copy(region_cache + 1, region_cache + cached_regions, region_cache);
      --cached_regions;
    }
    // The mapping freed last is the likeliest to serve the next large request: older ones give
    // their memory back, oldest first, to make room for it.
    const word budget = kept_memory_budget();
    for (unsigned i = 0; i < cached_regions && length <= budget && cached_memory > budget - length; ++i) {
      cached_region& r = region_cache[i];
      if (r.memory_kept && VirtualAlloc(r.base, r.committed, MEM_RESET, PAGE_READWRITE) != nullptr) {
        r.memory_kept = false;
        cached_memory -= r.committed;
        sub_footprint(r.committed);
      }
    }
    const bool keep = length <= budget && cached_memory <= budget - length;
    if (!keep && VirtualAlloc(region, length, MEM_RESET, PAGE_READWRITE) == nullptr) return;
    region_cache[cached_regions++] = {region, length, reserved, keep};
    if (keep) {
      cached_memory += length;
    } else {
      sub_footprint(length);
    }
    return;
  }
  if (release_range(region, length)) sub_footprint(length);
}

word heap::release_region(const cached_region& r) noexcept {
  if (VirtualFree(r.base, 0, MEM_RELEASE) == 0) return 0;
  if (!r.memory_kept) return 0;
  sub_footprint(r.committed);
  cached_memory -= r.committed;
  return r.committed;
}

word heap::release_cached_regions() noexcept {
  word released = 0;
  for (unsigned i = 0; i < cached_regions; ++i) released += release_region(region_cache[i]);
  cached_regions = 0;
  return released;
}

void* heap::prepend_allocate(char* new_base, char* old_base, word nb) noexcept {
  chunk* const p = align_as_chunk(new_base);
  chunk* oldfirst = align_as_chunk(old_base);
  const word psize = static_cast<word>(reinterpret_cast<char*>(oldfirst) - reinterpret_cast<char*>(p));
  chunk* const q = chunk_at(p, nb);
  word qsize = psize - nb;
  set_size_of_in_use(p, nb);
  if (oldfirst == top_chunk) {
    top_size += qsize;
    top_chunk = q;
    q->size_word = top_size | prev_in_use_bit;
  } else if (oldfirst == spare_chunk) {
    spare_size += qsize;
    spare_chunk = q;
    set_size_of_free(q, spare_size);
  } else {
    if (!is_in_use(oldfirst)) {
      const word nsize = size_of(oldfirst);
      unlink_chunk(oldfirst, nsize);
      oldfirst = chunk_at(oldfirst, nsize);
      qsize += nsize;
    }
    set_free_with_prev(q, qsize, oldfirst);
    insert_chunk(q, qsize);
  }
  return payload_of(p);
}

void heap::add_segment(char* base, word size) noexcept {
  chunk* const old_top = top_chunk;
  segment_record* const old_segment = segment_holding(old_top);
  char* const old_end = old_segment->base + old_segment->size;
  char* const raw = old_end - record_distance_from_end;
  char* const aligned = raw + align_offset(raw + header_size);
  char* const record_position =
      aligned < reinterpret_cast<char*>(old_top) + min_chunk_size ? reinterpret_cast<char*>(old_top) : aligned;
  chunk* const record_chunk = reinterpret_cast<chunk*>(record_position);
  auto* const record = static_cast<segment_record*>(payload_of(record_chunk));

  set_up_top(reinterpret_cast<chunk*>(base), size - top_reserve);

  set_size_of_in_use(record_chunk, segment_record_chunk_size);
  *record = segment;
  segment = {base, size, record, segment_from_mapping};

  // Fence the rest of the old segment, so that walks over it stop.
  for (char* w = record_position + segment_record_chunk_size + word_size; w < old_end; w += word_size) {
    *reinterpret_cast<word*>(w) = fencepost;
  }

  if (record_chunk != old_top) {
    const word rest = static_cast<word>(record_position - reinterpret_cast<char*>(old_top));
    set_free_with_prev(old_top, rest, record_chunk);
    insert_chunk(old_top, rest);
  }
}

bool heap::grow_top_segment(word nb) noexcept {
  if (nb < top_size) return true;
  word wanted;
  if (__builtin_add_overflow(nb - top_size, chunk_alignment, &wanted)) return false;
  const word size = round_to_granularity(wanted);
  if (size < wanted) return false;
  segment_record* const s = segment_holding(top_chunk);
  if (!commit_behind(s->base + s->size, size)) return false;
  s->size += size;
  add_footprint(size);
  set_up_top(top_chunk, top_size + size);
  return true;
}

void* heap::system_allocate(word nb, direct_mapping mapping) noexcept {
  ensure_initialised();
  if (mapping == direct_mapping::allowed && (mode_flags.load(std::memory_order_relaxed) & direct_map_flag) != 0 &&
      nb >= parameters.direct_map_threshold && top_size != 0) {
    if (void* mem = direct_map_allocate(nb)) return mem;
  }
  if (top_chunk != nullptr && grow_top_segment(nb)) return take_from_top(nb);
  const word size = round_to_granularity(nb + segment_padding);
  if (size <= nb) return nullptr;
  char* const base = obtain_region(size);
  if (base == nullptr) return nullptr;
  add_footprint(size);

  if (top_chunk == nullptr) {
    if (lowest_address == nullptr || base < lowest_address) set_lowest_address(base);
    segment = {base, size, nullptr, segment_from_mapping};
    release_countdown = release_check_interval;
    empty_bins();
    set_up_top(reinterpret_cast<chunk*>(base), size - top_reserve);
  } else {
    segment_record* s = &segment;
    while (s != nullptr && base != s->base + s->size) s = s->next;
    if (s != nullptr && s->flags == segment_from_mapping && segment_holds(s, top_chunk)) {
      s->size += size;
      set_up_top(top_chunk, top_size + size);
    } else {
      if (base < lowest_address) set_lowest_address(base);
      s = &segment;
      while (s != nullptr && s->base != base + size) s = s->next;
      if (s != nullptr && s->flags == segment_from_mapping) {
        char* const old_base = s->base;
        s->base = base;
        s->size += size;
        return prepend_allocate(base, old_base, nb);
      }
      add_segment(base, size);
    }
  }

  return nb < top_size ? take_from_top(nb) : nullptr;
}

bool heap::system_trim(word pad) noexcept {
  ensure_initialised();
  word released = 0;
  if (pad < request_limit && top_chunk != nullptr) {
    pad += top_reserve;
    if (top_size > pad) {
      const word unit = parameters.granularity;
      const word extra = ((top_size - pad + (unit - 1)) / unit - 1) * unit;
      segment_record* const s = segment_holding(top_chunk);
      bool holds_a_record = false;
      for (segment_record* r = &segment; r != nullptr; r = r->next) holds_a_record |= segment_holds(s, r);
      if (extra != 0 && s->flags == segment_from_mapping && s->size >= extra && !holds_a_record &&
          give_back_tail(s->base + s->size - extra, extra)) {
        released = extra;
        s->size -= extra;
        footprint.store(footprint.load(std::memory_order_relaxed) - extra, std::memory_order_relaxed);
        set_up_top(top_chunk, top_size - extra);
      }
    }
  }
  released += release_empty_segments();
  if (released == 0 && top_size > trim_trigger) trim_trigger = all_ones;
  return released != 0;
}

word heap::release_empty_segments() noexcept {
  word released = 0;
  word visited = 0;
  segment_record* pred = &segment;
  segment_record* s = pred->next;
  while (s != nullptr) {
    char* const base = s->base;
    const word size = s->size;
    segment_record* const next = s->next;
    ++visited;
    if (s->flags == segment_from_mapping) {
      chunk* const c = align_as_chunk(base);
      const word csize = size_of(c);
      if (!is_in_use(c) && reinterpret_cast<char*>(c) + csize >= base + size - top_reserve) {
        if (c == spare_chunk) {
          spare_chunk = nullptr;
          spare_size = 0;
        } else {
          unlink_chunk(c, csize);
        }
        if (release_range(base, size)) {
          released += size;
          footprint.store(footprint.load(std::memory_order_relaxed) - size, std::memory_order_relaxed);
          pred->next = next;
          s = pred;
        } else {
          insert_chunk(c, csize);
        }
      }
    }
    pred = s;
    s = next;
  }
  release_countdown = std::max(visited, release_check_interval);
  return released;
}

// Also gives back the cached mappings.
int heap::trim(word pad) noexcept {
  ensure_initialised();
  heap_lock lock(*this);
  const bool released_cached = release_cached_regions() != 0;
  return system_trim(pad) || released_cached ? 1 : 0;
}

}  // namespace halyx::container::detail

namespace halyx::container {

using detail::process_heap;

int halyx_cont_trim(std::size_t pad) noexcept {
  detail::reset_own_cache();
  return process_heap.trim(pad);
}

std::size_t halyx_cont_footprint() noexcept { return process_heap.footprint.load(std::memory_order_relaxed); }

int halyx_cont_mallopt(int parameter, int value) noexcept {
  using namespace detail;
  ensure_initialised();
  const word v = value == -1 ? all_ones : static_cast<word>(value);
  switch (parameter) {
    case -1:
      parameters.trim_threshold = v;
      return 1;
    case -2:
      if (v >= parameters.page_size && (v & (v - 1)) == 0) {
        parameters.granularity = v;
        return 1;
      }
      return 0;
    case -3:
      parameters.direct_map_threshold = v;
      return 1;
    default:
      return 0;
  }
}

}  // namespace halyx::container
