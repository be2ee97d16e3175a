// A long seeded run of every kind of operation against a shadow model: each block is filled with
// its own pattern and checked when it is resized, moved or freed; no two live blocks may overlap;
// the heap's counter must match the chunks the model holds; the heap's structures are walked at
// intervals. HALYX_MODEL_SEED=n repeats a run; a failure prints its seed and step.
#include "heap_fixture.hpp"

#include <halyx/platform/memory.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace halyx::container::test {
namespace {

// Enough steps to reach segment release and the trim paths many times over; the emulated lane
// runs a quarter.
constexpr int model_steps = word32 ? 100'000 : 400'000;
constexpr int steps_between_walks = word32 ? 500 : 2'000;
// Past this many live blocks the run frees instead of allocating, so the heap stays near a steady size.
constexpr std::size_t max_live_blocks = word32 ? 500 : 2'000;
// The run takes turns: it fills the heap up to max_live_blocks, then drains it to a tenth of that,
// so that older segments empty out and go back to the system.
constexpr int steps_per_phase = model_steps / 10;
// Now and then another user of the address space takes a region or gives one back; it holds a
// few at most.
constexpr int steps_between_foreign_regions = model_steps / 400;
constexpr std::size_t max_foreign_regions = 8;

std::uint64_t model_seed() {
  const char* text = std::getenv("HALYX_MODEL_SEED");
  return text != nullptr ? std::strtoull(text, nullptr, 10) : 20261213;
}

struct block {
  word bytes;       // the bytes the model filled, from `first_byte` on
  word first_byte;  // chain blocks keep their link in the first word
  unsigned char pattern;
  word chunk;       // the chunk size the model last saw
};

class model {
 public:
  // `sole_user`: no other model works on the heap, so its counter must equal this model's chunks
  // and its structures can be read between operations.
  model(heap& h, std::uint64_t seed, bool sole_user) : h_(h), random_(seed), sole_user_(sole_user) {}

  std::string failure;  // the first thing that went wrong

  void run(int steps, bool walk) {
    for (int step = 0; step < steps && failure.empty(); ++step) {
      step_ = step;
      if (step % steps_between_foreign_regions == 0) take_or_give_back_foreign_region();
      one_operation();
      if (walk && step % steps_between_walks == 0) check_everything();
    }
    if (walk && failure.empty()) check_everything();
  }

  void free_everything() {
    for (auto& chain : chains_) release_chain(*chain);
    chains_.clear();
    while (!live_.empty()) release(live_.begin()->first);
    for (void* region : foreign_regions_) VirtualFree(region, 0, MEM_RELEASE);
    foreign_regions_.clear();
  }

  std::map<char*, block> live_;
  std::vector<std::unique_ptr<halyx_cont_memchain_impl>> chains_;

  // How often the run reached the paths that are easy to miss.
  struct {
    int direct_mapped = 0;        // blocks with a mapping of their own
    int moved_backwards = 0;      // backward expansions that moved the start
    int grown_in_place = 0;       // forward expansions and grows that succeeded
    int chains = 0;               // successful multi-allocations
    int segments_given_back = 0;  // operations after which the heap had fewer segments
  } reached;

 private:
  word pick(word low, word high) { return std::uniform_int_distribution<word>(low, high)(random_); }

  // Mostly small requests, some medium, a few large enough for a mapping of their own.
  word request_size() {
    const word kind = pick(0, 99);
    if (kind < 70) return pick(0, 256);
    if (kind < 95) return pick(257, 8192);
    if (kind < 99) return pick(8193, 100'000);
    return pick(200'000, 600'000);
  }

  void fail(const std::string& what) {
    if (failure.empty()) failure = "step " + std::to_string(step_) + ": " + what;
  }

  void fill(char* mem, const block& b) { std::memset(mem + b.first_byte, b.pattern, b.bytes); }
  bool intact(const char* mem, const block& b) {
    for (word i = 0; i < b.bytes; ++i) {
      if (static_cast<unsigned char>(mem[b.first_byte + i]) != b.pattern) return false;
    }
    return true;
  }

  void adopt(void* mem, word bytes, word first_byte = 0) {
    char* const p = static_cast<char*>(mem);
    if (usable_size(chunk_of(p)) < bytes + first_byte) fail("block smaller than asked");
    auto next = live_.lower_bound(p);
    if (next != live_.end() && next->first < p + usable_size(chunk_of(p))) fail("block overlaps a live block above");
    if (next != live_.begin()) {
      auto below = std::prev(next);
      if (below->first + usable_size(chunk_of(below->first)) > p) fail("block overlaps a live block below");
    }
    if (is_direct_mapped(chunk_of(p))) ++reached.direct_mapped;
    const block b{bytes, first_byte, static_cast<unsigned char>(++patterns_), size_of(chunk_of(p))};
    fill(p, b);
    live_[p] = b;
    chunks_ += b.chunk;
  }

  void forget(char* p) {
    chunks_ -= live_[p].chunk;
    live_.erase(p);
  }

  void release(char* p) {
    if (!intact(p, live_[p])) fail("block contents changed");
    forget(p);
    h_.free(p);
  }

  void release_chain(halyx_cont_memchain_impl& chain) {
    for (halyx_cont_memchain_node* n = chain.head_link.next; n != nullptr; n = n->next) {
      char* const p = reinterpret_cast<char*>(n);
      if (!intact(p, live_[p])) fail("chained block contents changed");
      forget(p);
    }
    h_.multidealloc(&chain);
  }

  char* any_live() {
    if (live_.empty()) return nullptr;
    const word lowest = reinterpret_cast<word>(live_.begin()->first);
    const word highest = reinterpret_cast<word>(live_.rbegin()->first);
    auto it = live_.lower_bound(reinterpret_cast<char*>(pick(lowest, highest)));
    return it->second.first_byte == 0 ? it->first : nullptr;  // chained blocks leave with their chain
  }

  // Only giving back an empty segment takes one off the list: trimming shortens the top segment,
  // and new regions become segments or join one.
  word segment_count() const {
    word count = 0;
    for (const segment_record* s = &h_.segment; s != nullptr; s = s->next) ++count;
    return count;
  }

  void one_operation() {
    if (!sole_user_) {
      operation();
      return;
    }
    const word segments_before = segment_count();
    operation();
    if (segment_count() < segments_before) ++reached.segments_given_back;
    check_counter();
  }

  void operation() {
    word op = pick(0, 99);
    const bool allocating = op < 30 || (op >= 58 && op < 63) || (op >= 78 && op < 82) || op >= 85;
    const bool draining = (step_ / steps_per_phase) % 2 == 1;
    if (allocating && live_.size() >= (draining ? max_live_blocks / 10 : max_live_blocks)) op = 30;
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
        if (received < bytes / 2 || received != usable_size(chunk_of(r.first))) fail("received size wrong");
        adopt(r.first, bytes / 2);
      }
    }
  }

  // Another user of the system's memory. The system places each region right below the latest
  // one, so on their own the heap's regions touch and join into one segment; a region taken in
  // between keeps two of them apart, and the heap makes a segment of each.
  void take_or_give_back_foreign_region() {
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
  }

  // Grow, shrink or expand forwards in place; the contents that stay must stay.
  void resize() {
    char* const p = any_live();
    if (p == nullptr) return;
    block& b = live_[p];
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
    if (ok != 0) {
      if (kind != 1) ++reached.grown_in_place;
      if (received != usable_size(chunk_of(p)) && kind != 1) fail("received is not the usable size");
      b.bytes = std::min<word>(received, usable_size(chunk_of(p)));
      fill(p, b);
      chunks_ += size_of(chunk_of(p)) - b.chunk;
      b.chunk = size_of(chunk_of(p));
    } else if (received != 0 && received != usable_size(chunk_of(p))) {
      fail("a refused resize reports another size");
    }
  }

  // Backward expansion by whole objects: the model moves its contents to the new start.
  void expand_backwards() {
    char* const p = any_live();
    if (p == nullptr) return;
    const word object_size = pick(1, 40);
    const word objects = usable_size(chunk_of(p)) / object_size + pick(1, 20);
    word received = 0;
    const halyx_cont_command_ret_impl r = h_.allocation_command(EXPAND_BWD | (pick(0, 1) ? EXPAND_FWD : 0), object_size,
                                                                objects * object_size, objects * object_size, &received, p);
    if (r.first == nullptr) return;
    char* const q = static_cast<char*>(r.first);
    block b = live_[p];
    if (!intact(p, b)) fail("expansion changed the contents");
    if (r.second != 1) fail("an expansion not reported as one");
    if (q != p && (p - q) % static_cast<std::ptrdiff_t>(object_size) != 0) fail("start moved by part of an object");
    if (received < objects * object_size || received != usable_size(chunk_of(q))) fail("expanded size wrong");
    if (q != p) ++reached.moved_backwards;
    forget(p);
    adopt(q, received);
  }

  void multi_allocate() {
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

  void check_counter() {
    if (h_.in_use_counter.load() != chunks_) fail("in_use_counter differs from the chunks handed out");
  }

  void check_everything() {
    word sum = 0;
    for (const auto& [p, b] : live_) sum += size_of(chunk_of(p));
    if (sum != chunks_) fail("a chunk changed size behind the model's back");
    const std::string problems = check_heap(h_);
    if (!problems.empty()) fail("heap walk: " + problems);
    const halyx_cont_malloc_stats_impl stats = h_.malloc_stats();
    if (stats.system_bytes != h_.footprint.load() || stats.max_system_bytes < stats.system_bytes)
      fail("footprint statistics wrong");
    word in_segments = 0;
    for (const auto& [p, b] : live_) {
      if (!is_direct_mapped(chunk_of(p))) in_segments += size_of(chunk_of(p));
    }
    if (h_.top_chunk != nullptr && stats.in_use_bytes < in_segments) fail("in-use statistics below the live chunks");
    if (h_.allocated_memory() > stats.in_use_bytes) fail("allocated memory above the in-use bytes");
  }

  heap& h_;
  std::mt19937_64 random_;
  bool sole_user_;
  std::vector<void*> foreign_regions_;  // regions another user of the address space holds
  unsigned patterns_ = 0;
  int step_ = 0;
  word chunks_ = 0;  // the sizes of the chunks the model holds
};

TEST_F(fresh_heap, ARandomRunKeepsEveryBlockAndEveryCount) {
  const std::uint64_t seed = model_seed();
  SCOPED_TRACE(testing::Message() << "HALYX_MODEL_SEED=" << seed);
  model m(h(), seed, true);
  m.run(model_steps, true);
  ASSERT_EQ(m.failure, "");
  EXPECT_GT(m.reached.direct_mapped, 0);
  EXPECT_GT(m.reached.moved_backwards, 0);
  EXPECT_GT(m.reached.grown_in_place, 0);
  EXPECT_GT(m.reached.chains, 0);
  EXPECT_GT(m.reached.segments_given_back, 0);
  m.free_everything();
  ASSERT_EQ(m.failure, "");
  EXPECT_EQ(h().in_use_counter.load(), 0u);
  h().trim(0);
  expect_consistent();
}

// Several threads on one heap, each with its own model: the heap lock keeps their blocks apart.
TEST_F(fresh_heap, ThreadsSharingTheHeapKeepTheirBlocks) {
  const std::uint64_t seed = model_seed();
  SCOPED_TRACE(testing::Message() << "HALYX_MODEL_SEED=" << seed);
  constexpr int threads = 3;
  constexpr int steps = word32 ? 10'000 : 40'000;
  // The counter is shared, so each model checks only its own blocks and contents here.
  std::vector<model> models;
  for (int i = 0; i < threads; ++i) models.emplace_back(h(), seed + static_cast<std::uint64_t>(i), false);
  std::vector<std::thread> running;
  for (model& m : models) running.emplace_back([&m] { m.run(steps, false); });
  for (std::thread& t : running) t.join();
  for (model& m : models) ASSERT_EQ(m.failure, "");
  expect_consistent();
  std::vector<std::pair<char*, char*>> all;
  for (model& m : models) {
    for (const auto& [p, b] : m.live_) all.emplace_back(p, p + usable_size(chunk_of(p)));
  }
  std::sort(all.begin(), all.end());
  for (std::size_t i = 1; i < all.size(); ++i) ASSERT_LE(all[i - 1].second, all[i].first) << "blocks of two threads overlap";
  for (model& m : models) m.free_everything();
  EXPECT_EQ(h().in_use_counter.load(), 0u);
  expect_consistent();
}

}  // namespace
}  // namespace halyx::container::test
