// Long seeded runs of the shadow model (heap_model.hpp) on a heap of the test's own, alone and
// with several threads. HALYX_MODEL_SEED=n repeats a run; a failure prints its seed and step.
#include "heap_fixture.hpp"
#include "heap_model.hpp"

#include <algorithm>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

namespace halyx::container::test {
namespace {

// Enough steps to reach segment release and the trim paths many times over; the emulated lane
// runs a quarter.
constexpr int model_steps = word32 ? 100'000 : 400'000;
constexpr model_limits limits{
    .max_live_blocks = word32 ? 500 : 2'000,
    .steps_per_phase = model_steps / 10,
    .steps_between_foreign_regions = model_steps / 400,
    .steps_between_walks = word32 ? 500 : 2'000,
};

std::uint64_t model_seed() {
  const char* text = std::getenv("HALYX_MODEL_SEED");
  return text != nullptr ? std::strtoull(text, nullptr, 10) : 20261213;
}

class random_choices : public choices {
 public:
  explicit random_choices(std::uint64_t seed) : random_(seed) {}
  word pick(word low, word high) override { return std::uniform_int_distribution<word>(low, high)(random_); }
  bool exhausted() const override { return false; }

 private:
  std::mt19937_64 random_;
};

TEST_F(fresh_heap, ARandomRunKeepsEveryBlockAndEveryCount) {
  const std::uint64_t seed = model_seed();
  SCOPED_TRACE(testing::Message() << "HALYX_MODEL_SEED=" << seed);
  random_choices source(seed);
  model m(h(), source, limits, true);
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
  std::vector<random_choices> sources;
  std::vector<model> models;
  sources.reserve(threads);
  for (int i = 0; i < threads; ++i) sources.emplace_back(seed + static_cast<std::uint64_t>(i));
  for (random_choices& source : sources) models.emplace_back(h(), source, limits, false);
  std::vector<std::thread> running;
  for (model& m : models) running.emplace_back([&m] { m.run(steps, false); });
  for (std::thread& t : running) t.join();
  for (model& m : models) ASSERT_EQ(m.failure, "");
  expect_consistent();
  std::vector<std::pair<char*, char*>> all;
  for (model& m : models) {
    for (const auto& [p, b] : m.live) all.emplace_back(p, p + usable_size(chunk_of(p)));
  }
  std::sort(all.begin(), all.end());
  for (std::size_t i = 1; i < all.size(); ++i) ASSERT_LE(all[i - 1].second, all[i].first) << "blocks of two threads overlap";
  for (model& m : models) m.free_everything();
  EXPECT_EQ(h().in_use_counter.load(), 0u);
  expect_consistent();
}

}  // namespace
}  // namespace halyx::container::test
