// The heap under a sequence of operations that the input chooses: the shadow model of the heap's
// tests (which operation, what size, which block, ...) with each choice read from the input's
// bytes, on a heap of the target's own. A block that changes behind the model's back, a broken
// heap structure, a count that disagrees or a sanitizer report is a finding.
#include "heap_checks.hpp"
#include "heap_model.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

using namespace halyx::container;
using namespace halyx::container::test;

// Each choice takes as many bytes as its range needs; the run ends with the input.
class input_choices : public choices {
 public:
  input_choices(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  detail::word pick(detail::word low, detail::word high) override {
    const detail::word range = high - low;
    detail::word value = 0;
    for (detail::word left = range; left != 0 && at_ < size_; left >>= 8) value = value << 8 | data_[at_++];
    return range == detail::all_ones ? value : low + value % (range + 1);
  }
  bool exhausted() const override { return at_ >= size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// Small enough that an input of a few kilobytes fills and drains the heap a few times.
constexpr model_limits limits{
    .max_live_blocks = 64,
    .steps_per_phase = 200,
    .steps_between_foreign_regions = 50,
    .steps_between_walks = 10,
};
constexpr int most_steps = 100'000;  // the input runs out long before

[[noreturn]] void finding(const std::string& what) {
  std::fprintf(stderr, "heap_fuzz: %s\n", what.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  detail::ensure_initialised();
  const auto h = std::make_unique<detail::heap>();
  h->mode_flags = detail::parameters.default_mode_flags;
  input_choices source(data, size);
  model m(*h, source, limits, true);
  m.run(most_steps, true);
  if (!m.failure.empty()) finding(m.failure);
  m.free_everything();
  if (!m.failure.empty()) finding(m.failure);
  if (h->in_use_counter.load() != 0) finding("in_use_counter is not 0 with every block freed");
  if (const std::string problems = check_heap(*h); !problems.empty()) finding("heap walk: " + problems);
  give_back_segments(*h);
  return 0;
}
