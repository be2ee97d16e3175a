// A shadow model of the blocks of a heap, driven by a stream of choices: a seeded random run in
// the model test, the input's bytes in the heap's fuzz target. Every kind of operation runs; each
// block is filled with its own pattern and checked when it is resized, moved or freed; no two live
// blocks may overlap; the heap's counter must match the chunks the model holds; the heap's
// structures are walked at intervals; under AddressSanitizer exactly the usable bytes of each
// live block are addressable.
#ifndef HALYX_CONTAINER_TEST_HEAP_MODEL_HPP
#define HALYX_CONTAINER_TEST_HEAP_MODEL_HPP

#include "../src/heap.hpp"

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace halyx::container::test {

using detail::word;

// Where the model's choices come from.
class choices {
 public:
  virtual ~choices() = default;
  // A number in [low, high].
  virtual word pick(word low, word high) = 0;
  // True once the source has nothing more to say: the run stops.
  virtual bool exhausted() const = 0;
};

struct model_limits {
  // Past this many live blocks the run frees instead of allocating, so the heap stays near a
  // steady size.
  std::size_t max_live_blocks;
  // The run takes turns: it fills the heap up to max_live_blocks, then drains it to a tenth of
  // that, so that older segments empty out and go back to the system.
  int steps_per_phase;
  // Now and then another user of the address space takes a region or gives one back.
  int steps_between_foreign_regions;
  int steps_between_walks;
};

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
  model(detail::heap& h, choices& source, const model_limits& limits, bool sole_user)
      : h_(h), source_(source), limits_(limits), sole_user_(sole_user) {}

  std::string failure;  // the first thing that went wrong

  // Runs up to `steps` operations (fewer when the choices run out), walking the heap's structures
  // at intervals and at the end when `walk` is set.
  void run(int steps, bool walk);
  void free_everything();

  std::map<char*, block> live;

  // How often the run reached the paths that are easy to miss.
  struct {
    int direct_mapped = 0;        // blocks with a mapping of their own
    int moved_backwards = 0;      // backward expansions that moved the start
    int grown_in_place = 0;       // forward expansions and grows that succeeded
    int chains = 0;               // successful multi-allocations
    int segments_given_back = 0;  // operations after which the heap had fewer segments
  } reached;

 private:
  word pick(word low, word high) { return source_.pick(low, high); }
  word request_size();
  void fail(const std::string& what);
  void fill(char* mem, const block& b);
  bool intact(const char* mem, const block& b);
  void adopt(void* mem, word bytes, word first_byte = 0);
  void forget(char* p);
  void release(char* p);
  void release_chain(halyx_cont_memchain_impl& chain);
  char* any_live();
  word segment_count() const;
  void one_operation();
  void operation();
  void take_or_give_back_foreign_region();
  void resize();
  void expand_backwards();
  void multi_allocate();
  void check_counter();
  void check_everything();
  void check_addressable(const char* p);
  void check_given_back(const char* p, bool direct_mapped);

  detail::heap& h_;
  choices& source_;
  model_limits limits_;
  bool sole_user_;
  std::vector<std::unique_ptr<halyx_cont_memchain_impl>> chains_;
  std::vector<void*> foreign_regions_;  // regions another user of the address space holds
  unsigned patterns_ = 0;
  int step_ = 0;
  word chunks_ = 0;  // the sizes of the chunks the model holds
};

}  // namespace halyx::container::test

#endif
