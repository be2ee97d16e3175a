// The consistency walk over a heap's segments and bins, and the clean-up of a test's heap.
#include "heap_checks.hpp"

#include <set>
#include <sstream>
#include <vector>

namespace halyx::container::test {

using namespace halyx::container::detail;

namespace {

// Gathers every inconsistency into one string instead of stopping at the first. The three bin
// passes fill binned, and check_segments compares that set with the free chunks it meets, so it
// has to run after them.
struct checker {
  heap& h;
  std::ostringstream problems;
  std::set<const chunk*> binned;  // free chunks found in the bins

  void fail(const char* what, const void* where) { problems << what << " at " << where << "; "; }

  void check_small_bins() {
    for (unsigned i = 0; i < bin_count; ++i) {
      chunk* const b = h.small_bin(i);
      const bool marked = (h.small_bin_map >> i & 1u) != 0;
      // An unmarked bin is passed over without reading its links. Chunks left in one still show up
      // later, as free chunks in no bin.
      if (!marked) continue;
      if (b->fd == b) fail("small bin marked but empty", b);
      for (chunk* p = b->fd; p != b; p = p->fd) {
        if (p->fd->bk != p) fail("small bin link does not point back", p);
        if (size_of(p) != word{i} << small_bin_shift) fail("chunk in the wrong small bin", p);
        if (!binned.insert(p).second) {
          fail("chunk twice in the bins", p);  // a loop that misses the header
          break;
        }
      }
    }
  }

  void check_size_lists() {
    for (word s = 0; s < size_summary_words; ++s) {
      // A summary bit must be set exactly when the word it stands for is non-zero, so a stale bit
      // and a missing one both fail.
      if (((h.size_top >> s & 1) != 0) != (h.size_summary[s] != 0)) fail("size top disagrees with the summary", &h.size_summary[s]);
    }
    for (word m = 0; m < size_map_words; ++m) {
      // With 32-bit words, map word 37 is bit 5 of summary word 1.
      const bool marked = (h.size_summary[m / word_bits] >> (m % word_bits) & 1) != 0;
      if (marked != (h.size_map[m] != 0)) fail("size summary disagrees with the map", &h.size_map[m]);
    }
    for (word i = 0; i < size_list_count; ++i) {
      if (h.list_is_empty(i)) continue;
      if (i < list_index(tree_chunk_threshold)) fail("list of a small size marked", &h.size_lists[i]);
      chunk* const first = h.size_lists[i];
      if (first == nullptr) fail("size list marked but empty", &h.size_lists[i]);
      // Unlike the small bins, which run in a circle through their header, a size list ends in
      // null at both ends.
      if (first != nullptr && first->bk != nullptr) fail("first chunk of a size list has a bk", first);
      for (chunk* p = first; p != nullptr; p = p->fd) {
        if (p->fd != nullptr && p->fd->bk != p) fail("size list link does not point back", p);
        if (size_of(p) != i << size_step_shift) fail("chunk in the wrong size list", p);
        if (!binned.insert(p).second) {
          fail("chunk twice in the bins", p);
          break;
        }
      }
    }
  }

  // Checks the ring of equal-sized chunks hanging from t, then descends into both children, which
  // must belong to the same bin index. Only t itself carries a parent; the other ring members have
  // null there.
  void check_tree(tree_chunk* t, tree_chunk* parent, unsigned index) {
    if (t == nullptr) return;
    const word size = size_of(reinterpret_cast<chunk*>(t));
    if (t->parent != parent) fail("tree parent link wrong", t);
    if (t->index != index || tree_index(size) != index) fail("tree chunk in the wrong bin", t);
    if (is_listed(size)) fail("chunk of a listed size in a tree", t);
    tree_chunk* member = t;
    // The body runs before the test because a chunk alone in its ring links to itself.
    do {
      if (size_of(reinterpret_cast<chunk*>(member)) != size) fail("tree ring member of another size", member);
      if (member != t && member->parent != nullptr) fail("tree ring member with a parent", member);
      if (member->fd->bk != member) fail("tree ring link does not point back", member);
      if (!binned.insert(reinterpret_cast<chunk*>(member)).second) {
        fail("chunk twice in the bins", member);  // a ring that misses its trie chunk
        break;
      }
      member = member->fd;
    } while (member != t);
    for (int side = 0; side < 2; ++side) {
      tree_chunk* const c = t->child[side];
      // A chunk of an equal size belongs in t's ring, not below it.
      if (c != nullptr && size_of(reinterpret_cast<chunk*>(c)) == size) fail("child of the same size", c);
      check_tree(c, t, index);
    }
  }

  void check_tree_bins() {
    for (unsigned i = 0; i < bin_count; ++i) {
      const bool marked = (h.tree_bin_map >> i & 1u) != 0;
      if (marked != (h.tree_bins[i] != nullptr)) fail("tree bin map disagrees with the root", &h.tree_bins[i]);
      // A root's parent is the address of its own slot in tree_bins, which keeps it non-null and
      // so distinct from a plain ring member.
      if (h.tree_bins[i] != nullptr) check_tree(h.tree_bins[i], reinterpret_cast<tree_chunk*>(&h.tree_bins[i]), i);
    }
  }

  // Every chunk of every segment: sizes, flags, footers, no two free neighbours, and each free
  // chunk either the spare chunk or in a bin.
  void check_segments() {
    std::size_t free_in_segments = 0;
    bool top_seen = false;
    for (segment_record* s = &h.segment; s != nullptr; s = s->next) {
      chunk* q = align_as_chunk(s->base);
      // Nothing lies below a segment's first chunk, so its PREV_IN_USE bit must be set.
      bool below_free = false;
      while (true) {
        const char* at = reinterpret_cast<const char*>(q);
        // Tested before the header is read, since a wrong size in the previous chunk could have
        // led outside the segment.
        if (at < s->base || at >= s->base + s->size) {
          fail("walk left its segment", q);
          break;
        }
        if (q == h.top_chunk) {
          top_seen = true;
          if (q->size_word != (h.top_size | prev_in_use_bit)) fail("top chunk header wrong", q);
          if (below_free) fail("free chunk below the top chunk", q);
          if (chunk_at(q, h.top_size)->size_word != top_reserve) fail("word behind the top chunk wrong", q);
          break;
        }
        // A segment that does not hold the top chunk ends at a fencepost.
        if (q->size_word == fencepost) break;
        const word size = size_of(q);
        // The walk steps by this size, so it cannot go on from a bad one; a size of 0 would keep
        // it on the same chunk for ever.
        if (size < min_chunk_size || (size & alignment_mask) != 0) {
          fail("chunk size not a chunk size", q);
          break;
        }
        chunk* const next = chunk_at(q, size);
        // The bit and below_free must be opposites, so equal values are the error: above a free
        // chunk the bit has to be clear.
        if (prev_in_use(q) == below_free) fail("PREV_IN_USE disagrees with the chunk below", q);
        if (!this_in_use(q)) {
          ++free_in_segments;
          if (below_free) fail("two free chunks touch", q);
          // A free chunk repeats its size in the prev_size field of the chunk above it.
          if (next->prev_size != size) fail("free chunk footer wrong", q);
          if (q != h.spare_chunk && !binned.contains(q)) fail("free chunk in no bin", q);
          if (q == h.spare_chunk && size != h.spare_size) fail("spare size wrong", q);
        }
        below_free = !this_in_use(q);
        q = next;
      }
    }
    if (h.top_chunk != nullptr && !top_seen) fail("top chunk not in the newest segments", h.top_chunk);
    // Catches the reverse case, a binned chunk that no segment walk reached. Five free chunks
    // agree with four binned ones plus the spare.
    if (free_in_segments != binned.size() + (h.spare_chunk != nullptr ? 1 : 0))
      fail("free chunks and binned chunks differ in number", nullptr);
  }
};

}  // namespace

std::string check_heap(heap& h) {
  // Without a top chunk the heap counts as having no segments, and its bins are not read.
  if (h.top_chunk == nullptr) return "";
  checker c{h, {}, {}};
  c.check_small_bins();
  c.check_size_lists();
  c.check_tree_bins();
  // The spare chunk is counted apart from the binned ones, so it must not be among them.
  if (h.spare_chunk != nullptr && c.binned.contains(h.spare_chunk)) c.fail("spare chunk in a bin", h.spare_chunk);
  c.check_segments();
  return c.problems.str();
}

void give_back_segments(heap& h) {
  std::vector<segment_record> segments;
  // The records are copied first so that no next pointer is followed once releasing has begun. The
  // heap's own segment and top fields are not reset here, so it must not be allocated from
  // afterwards.
  for (segment_record* s = &h.segment; s != nullptr && h.top_chunk != nullptr; s = s->next) segments.push_back(*s);
  for (const segment_record& s : segments) release_range(s.base, s.size);
  h.release_cached_regions();
}

}  // namespace halyx::container::test
