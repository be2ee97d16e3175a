// Each resource against a shadow model, under random requests: every block is aligned as asked,
// overlaps no other live block, and keeps its contents until it is given back; release() and
// destruction give back to upstream everything but what a resource keeps by design (the pools'
// array until destruction).
#include <halyx/container/pmr/monotonic_buffer_resource.hpp>
#include <halyx/container/pmr/synchronized_pool_resource.hpp>
#include <halyx/container/pmr/unsynchronized_pool_resource.hpp>

#include "resource_fixture.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>

namespace halyx::container::test {
namespace {

struct live_block {
  std::size_t bytes;
  std::size_t alignment;
  unsigned char seed;
};

// The live blocks by address, with their sizes, alignments and the pattern that fills them.
class shadow_model {
 public:
  void add(unsigned char* p, std::size_t bytes, std::size_t alignment, unsigned char seed) {
    EXPECT_TRUE(aligned_to(p, alignment)) << static_cast<void*>(p) << " for " << alignment;
    const std::size_t extent = std::max<std::size_t>(bytes, 1);
    const auto next = blocks_.lower_bound(p);
    if (next != blocks_.end()) {
      EXPECT_LE(p + extent, next->first) << "overlaps the block above";
    }
    if (next != blocks_.begin()) {
      const auto below = std::prev(next);
      EXPECT_LE(below->first + std::max<std::size_t>(below->second.bytes, 1), p) << "overlaps the block below";
    }
    for (std::size_t i = 0; i < bytes; ++i) p[i] = static_cast<unsigned char>(seed + i);
    blocks_[p] = {bytes, alignment, seed};
  }

  void check(unsigned char* p, const live_block& b) const {
    for (std::size_t i = 0; i < b.bytes; ++i) {
      if (p[i] != static_cast<unsigned char>(b.seed + i)) {
        ADD_FAILURE() << "byte " << i << " of the " << b.bytes << "-byte block at " << static_cast<void*>(p)
                      << " changed";
        return;
      }
    }
  }

  void check_all() const {
    for (const auto& [p, b] : blocks_) check(p, b);
  }

  std::size_t size() const { return blocks_.size(); }
  // Removes the n-th live block after checking it, and returns it.
  std::pair<unsigned char*, live_block> take(std::size_t n) {
    const auto it = std::next(blocks_.begin(), static_cast<std::ptrdiff_t>(n));
    const auto taken = *it;
    check(taken.first, taken.second);
    blocks_.erase(it);
    return taken;
  }
  void clear() { blocks_.clear(); }

 private:
  std::map<unsigned char*, live_block> blocks_;
};

// A resource under test, its release(), and how many upstream blocks it keeps after a release.
struct resource_under_test {
  std::unique_ptr<memory_resource> resource;
  std::function<void()> release;
  std::size_t kept_after_release;  // once it has allocated
  std::size_t largest_alignment;
};

struct model_case {
  const char* name;
  std::function<resource_under_test(memory_resource* upstream, void* buffer, std::size_t buffer_size)> make;
};

template <class Pool>
resource_under_test pool_under_test(memory_resource* upstream, pmr::pool_options options) {
  auto pool = std::make_unique<Pool>(options, upstream);
  Pool* const p = pool.get();
  return {std::move(pool), [p] { p->release(); }, 1, 256};
}

const model_case model_cases[] = {
    {"monotonic_buffer",
     [](memory_resource* upstream, void* buffer, std::size_t buffer_size) {
       auto r = std::make_unique<pmr::monotonic_buffer_resource>(buffer, buffer_size, upstream);
       pmr::monotonic_buffer_resource* const p = r.get();
       return resource_under_test{std::move(r), [p] { p->release(); }, 0, 2 * sizeof(void*)};
     }},
    {"unsynchronized_pool",
     [](memory_resource* upstream, void*, std::size_t) {
       return pool_under_test<pmr::unsynchronized_pool_resource>(upstream, {8, 1024});
     }},
    {"synchronized_pool",
     [](memory_resource* upstream, void*, std::size_t) {
       return pool_under_test<pmr::synchronized_pool_resource>(upstream, {0, 0});
     }},
};

class ResourceModel : public testing::TestWithParam<model_case> {};

TEST_P(ResourceModel, KeepsEveryLiveBlockIntactAndGivesEverythingBack) {
  std::mt19937 random(20261213);
  recording_resource upstream;
  alignas(16) unsigned char buffer[700];
  {
    resource_under_test r = GetParam().make(&upstream, buffer, sizeof buffer);
    shadow_model model;
    // Mostly small requests, some beyond the pools' largest block.
    const auto request_size = [&]() -> std::size_t {
      const unsigned kind = random() % 16;
      if (kind == 0) return 0;
      if (kind < 13) return random() % 200;
      return 1000 + random() % 5000;
    };
    const auto request_alignment = [&] { return std::min(std::size_t{1} << random() % 9, r.largest_alignment); };
    unsigned char seed = 0;
    for (int step = 0; step < 3000; ++step) {
      const unsigned action = random() % 100;
      if (action < 55 || model.size() == 0) {
        const std::size_t bytes = request_size(), alignment = request_alignment();
        auto* const p = static_cast<unsigned char*>(r.resource->allocate(bytes, alignment));
        model.add(p, bytes, alignment, ++seed);
      } else if (action < 99) {
        const auto [p, b] = model.take(random() % model.size());
        r.resource->deallocate(p, b.bytes, b.alignment);
      } else {
        model.check_all();
        r.release();
        model.clear();
        EXPECT_LE(upstream.live.size(), r.kept_after_release);
      }
    }
    model.check_all();
    EXPECT_GT(upstream.allocations.size(), 10u);
  }
  EXPECT_TRUE(upstream.live.empty());
}

INSTANTIATE_TEST_SUITE_P(EachResource, ResourceModel, testing::ValuesIn(model_cases),
                         [](const testing::TestParamInfo<model_case>& param) { return param.param.name; });

}  // namespace
}  // namespace halyx::container::test
