// The shadow model's operations. Headers are read as a block's owner reads them without the heap
// lock (live_usable_size and its kin), since in the threaded test other threads change the heap
// meanwhile.
#include "heap_model.hpp"

#include "heap_checks.hpp"

#include <halyx/platform/errors.hpp>
#include <halyx/platform/fault.hpp>
#include <halyx/platform/memory.hpp>

#include <algorithm>
#include <cstring>

namespace halyx::container::test {

using namespace halyx::container::detail;

void model::run(int steps, bool walk) {
  for (int step = 0; step < steps && failure.empty() && !source_.exhausted(); ++step) {
    step_ = step;
    if (step % limits_.steps_between_foreign_regions == 0) take_or_give_back_foreign_region();
    one_operation();
    if (walk && step % limits_.steps_between_walks == 0) check_everything();
  }
  if (walk && failure.empty()) check_everything();
}

void model::free_everything() {
  for (auto& chain : chains_) release_chain(*chain);
  chains_.clear();
  while (!live.empty()) release(live.begin()->first);
  for (void* region : foreign_regions_) VirtualFree(region, 0, MEM_RELEASE);
  foreign_regions_.clear();
}

// Mostly small requests, some medium, a few large enough for a mapping of their own.
word model::request_size() {
  const word kind = pick(0, 99);
  if (kind < 70) return pick(0, 256);
  if (kind < 95) return pick(257, 8192);
  if (kind < 99) return pick(8193, 100'000);
  return pick(200'000, 600'000);
}

void model::fail(const std::string& what) {
  if (failure.empty()) failure = "step " + std::to_string(step_) + ": " + what;
}

void model::fill(char* mem, const block& b) { std::memset(mem + b.first_byte, b.pattern, b.bytes); }

bool model::intact(const char* mem, const block& b) {
  for (word i = 0; i < b.bytes; ++i) {
    if (static_cast<unsigned char>(mem[b.first_byte + i]) != b.pattern) return false;
  }
  return true;
}

#if defined(HALYX_HEAP_POISONING)
// A live block's usable bytes are addressable; the header word below it and the word above them
// (the next chunk's size word, or a mapping's fencepost) are not.
void model::check_addressable(const char* p) {
  const word usable = live_usable_size(p);
  if (__asan_region_is_poisoned(const_cast<char*>(p), usable) != nullptr) fail("part of a live block is poisoned");
  if (__asan_address_is_poisoned(p - 1) == 0) fail("the header below a live block is addressable");
  if (__asan_address_is_poisoned(p + usable) == 0) fail("the word above a live block is addressable");
}

// A freed block that is still the heap's memory is poisoned; memory given back to the system is
// not the heap's to poison any more.
void model::check_given_back(const char* p, bool direct_mapped) {
  MEMORY_BASIC_INFORMATION info;
  if (direct_mapped || VirtualQuery(p, &info, sizeof info) == 0 || info.State != MEM_COMMIT) return;
  if (__asan_address_is_poisoned(p) == 0) fail("a freed block is addressable");
}
#else
void model::check_addressable(const char*) {}
void model::check_given_back(const char*, bool) {}
#endif

void model::adopt(void* mem, word bytes, word first_byte) {
  char* const p = static_cast<char*>(mem);
  const word usable = live_usable_size(p);
  if (usable < bytes + first_byte) fail("block smaller than asked");
  auto next = live.lower_bound(p);
  if (next != live.end() && next->first < p + usable) fail("block overlaps a live block above");
  if (next != live.begin()) {
    auto below = std::prev(next);
    if (below->first + live_usable_size(below->first) > p) fail("block overlaps a live block below");
  }
  if (live_direct_mapped(p)) ++reached.direct_mapped;
  check_addressable(p);
  const block b{bytes, first_byte, static_cast<unsigned char>(++patterns_), live_chunk_size(p)};
  fill(p, b);
  live[p] = b;
  chunks_ += b.chunk;
}

void model::forget(char* p) {
  chunks_ -= live[p].chunk;
  live.erase(p);
}

void model::release(char* p) {
  if (!intact(p, live[p])) fail("block contents changed");
  forget(p);
  const bool direct_mapped = live_direct_mapped(p);
  h_.free(p);
  if (sole_user_) check_given_back(p, direct_mapped);
}

void model::release_chain(halyx_cont_memchain_impl& chain) {
  for (halyx_cont_memchain_node* n = chain.head_link.next; n != nullptr; n = n->next) {
    char* const p = reinterpret_cast<char*>(n);
    if (!intact(p, live[p])) fail("chained block contents changed");
    forget(p);
  }
  h_.multidealloc(&chain);
}

char* model::any_live() {
  if (live.empty()) return nullptr;
  const word lowest = reinterpret_cast<word>(live.begin()->first);
  const word highest = reinterpret_cast<word>(live.rbegin()->first);
  auto it = live.lower_bound(reinterpret_cast<char*>(pick(lowest, highest)));
  return it->second.first_byte == 0 ? it->first : nullptr;  // chained blocks leave with their chain
}

// Only giving back an empty segment takes one off the list: trimming shortens the top segment,
// and new regions become segments or join one.
word model::segment_count() const {
  word count = 0;
  for (const segment_record* s = &h_.segment; s != nullptr; s = s->next) ++count;
  return count;
}

void model::one_operation() {
  if (!sole_user_) {
    operation();
    return;
  }
  const word segments_before = segment_count();
  operation();
  if (segment_count() < segments_before) ++reached.segments_given_back;
  check_counter();
}

void model::operation() {
  word op = pick(0, 99);
  const bool allocating = op < 30 || (op >= 58 && op < 63) || (op >= 78 && op < 82) || op >= 85;
  const bool draining = (step_ / limits_.steps_per_phase) % 2 == 1;
  if (allocating && live.size() >= (draining ? limits_.max_live_blocks / 10 : limits_.max_live_blocks)) op = 30;
  if (op < 30) {
    const word bytes = request_size();
    if (void* mem = h_.malloc(bytes)) adopt(mem, bytes);
  } else if (op < 58) {
    if (char* p = any_live()) release(p);
  } else if (op < 63) {
    const word bytes = request_size() / 4;
    const word alignment = word{1} << pick(0, 13);
    if (void* mem = h_.memalign(bytes, alignment + (pick(0, 3) == 0 ? 1 : 0))) {
      if (reinterpret_cast<word>(mem) % alignment != 0) fail("memalign result not aligned");
      adopt(mem, bytes);
    }
  } else if (op < 73) {
    resize();
  } else if (op < 78) {
    expand_backwards();
  } else if (op < 82) {
    multi_allocate();
  } else if (op < 84) {
    if (!chains_.empty()) {
      const word i = pick(0, chains_.size() - 1);
      release_chain(*chains_[i]);
      chains_.erase(chains_.begin() + static_cast<std::ptrdiff_t>(i));
    }
  } else if (op < 85) {
    h_.trim(pick(0, 100'000));
  } else {
    const word bytes = request_size();
    word received = 0;
    const halyx_cont_command_ret_impl r = h_.allocation_command(ALLOCATE_NEW, 1, bytes / 2, bytes, &received, nullptr);
    if (r.first != nullptr) {
      if (received < bytes / 2 || received != live_usable_size(r.first)) fail("received size wrong");
      adopt(r.first, bytes / 2);
    }
  }
}

// Another user of the system's memory. The system places each region right below the latest
// one, so on their own the heap's regions touch and join into one segment; a region taken in
// between keeps two of them apart, and the heap makes a segment of each. A run alone on the heap
// also has the system refuse the heap's next request for memory: the top segment then cannot
// grow into the address space reserved behind it, and a new segment takes over.
void model::take_or_give_back_foreign_region() {
  halyx::platform::clear_faults();
  constexpr std::size_t max_foreign_regions = 8;
  if (foreign_regions_.empty() || (foreign_regions_.size() < max_foreign_regions && pick(0, 1) == 0)) {
    if (void* const region = VirtualAlloc(nullptr, parameters.granularity, MEM_RESERVE, PAGE_NOACCESS)) {
      foreign_regions_.push_back(region);
    } else {
      fail("no address space left for another user's region");
    }
  } else {
    const word i = pick(0, foreign_regions_.size() - 1);
    VirtualFree(foreign_regions_[i], 0, MEM_RELEASE);
    foreign_regions_.erase(foreign_regions_.begin() + static_cast<std::ptrdiff_t>(i));
  }
  if (sole_user_) {
    halyx::platform::inject_fault(halyx::platform::operation::VirtualAlloc, 1, ERROR_NOT_ENOUGH_MEMORY);
  }
}

// Grow, shrink or expand forwards in place; the contents that stay must stay.
void model::resize() {
  char* const p = any_live();
  if (p == nullptr) return;
  block& b = live[p];
  word received = 0;
  const word kind = pick(0, 3);
  const word target = request_size();
  int ok = 0;
  if (kind == 0) {
    ok = h_.grow(p, target, target + pick(0, 500), &received);
  } else if (kind == 1) {
    ok = h_.shrink(p, target / 4, target, &received, pick(0, 1) == 1);
  } else {
    const halyx_cont_command_ret_impl r = h_.allocation_command(EXPAND_FWD, 1, target, target + pick(0, 1000), &received, p);
    ok = r.first == p ? 1 : 0;
    if (r.first != nullptr && r.first != p) fail("forward expansion moved the block");
  }
  if (!intact(p, block{std::min(b.bytes, received), 0, b.pattern, b.chunk})) fail("resize changed the kept contents");
  const word usable = live_usable_size(p);
  if (ok != 0) {
    if (kind != 1) ++reached.grown_in_place;
    if (received != usable && kind != 1) fail("received is not the usable size");
    check_addressable(p);
    b.bytes = std::min<word>(received, usable);
    fill(p, b);
    chunks_ += live_chunk_size(p) - b.chunk;
    b.chunk = live_chunk_size(p);
  } else if (received != 0 && received != usable) {
    fail("a refused resize reports another size");
  }
}

// Backward expansion by whole objects: the model moves its contents to the new start.
void model::expand_backwards() {
  char* const p = any_live();
  if (p == nullptr) return;
  const word object_size = pick(1, 40);
  const word objects = live_usable_size(p) / object_size + pick(1, 20);
  word received = 0;
  const halyx_cont_command_ret_impl r = h_.allocation_command(EXPAND_BWD | (pick(0, 1) ? EXPAND_FWD : 0), object_size,
                                                              objects * object_size, objects * object_size, &received, p);
  if (r.first == nullptr) return;
  char* const q = static_cast<char*>(r.first);
  block b = live[p];
  if (!intact(p, b)) fail("expansion changed the contents");
  if (r.second != 1) fail("an expansion not reported as one");
  if (q != p && (p - q) % static_cast<std::ptrdiff_t>(object_size) != 0) fail("start moved by part of an object");
  if (received < objects * object_size || received != live_usable_size(q)) fail("expanded size wrong");
  if (q != p) ++reached.moved_backwards;
  forget(p);
  adopt(q, received);
}

void model::multi_allocate() {
  const word n = pick(0, 40);
  const word element = pick(word_size, 300);
  const word per = pick(0, 3) == 0 ? all_ones : pick(0, 2) == 0 ? 0 : pick(1, std::max<word>(1, n));
  std::vector<word> counts(n);
  for (word& c : counts) c = pick(1, 30);
  chains_.push_back(std::make_unique<halyx_cont_memchain_impl>());
  halyx_cont_memchain_impl& c = *chains_.back();
  c = {0, {nullptr}, &c.head_link};
  const int ok = pick(0, 1) == 0 ? h_.multialloc_nodes(n, element, per, &c)
                                 : h_.multialloc_arrays(n, counts.data(), element, per == all_ones ? per : per % 64, &c);
  if (ok == 0) {
    if (c.count != 0 || c.head_link.next != nullptr) fail("failed multi-allocation left blocks in the chain");
    chains_.pop_back();
    return;
  }
  if (c.count != n) fail("chain count wrong");
  word found = 0;
  for (halyx_cont_memchain_node* node = c.head_link.next; node != nullptr; node = node->next) {
    ++found;
    if (node->next == nullptr && node != c.last) fail("chain's last node wrong");
    adopt(node, element - word_size, word_size);
  }
  if (found != n) fail("chain length wrong");
  ++reached.chains;
}

void model::check_counter() {
  if (h_.in_use_counter.load() != chunks_) fail("in_use_counter differs from the chunks handed out");
}

void model::check_everything() {
  word sum = 0;
  for (const auto& [p, b] : live) sum += live_chunk_size(p);
  if (sum != chunks_) fail("a chunk changed size behind the model's back");
  const std::string problems = check_heap(h_);
  if (!problems.empty()) fail("heap walk: " + problems);
  const halyx_cont_malloc_stats_impl stats = h_.malloc_stats();
  if (stats.system_bytes != h_.footprint.load() || stats.max_system_bytes < stats.system_bytes)
    fail("footprint statistics wrong");
  word in_segments = 0;
  for (const auto& [p, b] : live) {
    if (!live_direct_mapped(p)) in_segments += live_chunk_size(p);
  }
  if (h_.top_chunk != nullptr && stats.in_use_bytes < in_segments) fail("in-use statistics below the live chunks");
  if (h_.allocated_memory() > stats.in_use_bytes) fail("allocated memory above the in-use bytes");
}

}  // namespace halyx::container::test
