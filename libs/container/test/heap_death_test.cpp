// The checks that end the process: a pointer that is not a live block, a second free, and
// headers or links that something other than the heap overwrote.
#include "heap_fixture.hpp"

namespace halyx::container::test {
namespace {

class HeapDeathTest : public fresh_heap {};

TEST_F(HeapDeathTest, FreeingABlockTwiceEndsTheProcess) {
  void* const a = h().malloc(100);
  void* const guard = h().malloc(8);
  h().free(a);  // filed in a small bin
  EXPECT_DEATH(h().free(a), "");
  void* const large = h().malloc(1000);
  h().malloc(8);
  h().free(large);  // filed in a size list
  EXPECT_DEATH(h().free(large), "");
  h().free(guard);
}

TEST_F(HeapDeathTest, FreeingAForeignPointerEndsTheProcess) {
  void* const block = h().malloc(128);
  // Header words inside a live block that read as a free chunk.
  word* const fake = static_cast<word*>(block) + 4;
  fake[0] = 0;
  fake[1] = min_chunk_size | prev_in_use_bit;
  EXPECT_DEATH(h().free(fake + 2), "");
  // Outside the heap altogether: a header of size 0.
  static word outside[4] = {0, in_use_bits, 0, 0};
  EXPECT_DEATH(h().free(&outside[2]), "");
}

TEST_F(HeapDeathTest, ACorruptedHeaderEndsTheProcess) {
  void* const a = h().malloc(100);
  void* const b = h().malloc(100);
  chunk_of(b)->size_word &= ~prev_in_use_bit;  // as if a were already free
  EXPECT_DEATH(h().free(a), "");
  word received = 0;
  EXPECT_DEATH(h().grow(a, 200, 300, &received), "");
  EXPECT_DEATH(h().shrink(a, 10, 200, &received, true), "");
}

TEST_F(HeapDeathTest, ACorruptedSmallBinLinkEndsTheProcess) {
  void* const x = h().malloc(40);
  h().malloc(8);
  void* const y = h().malloc(40);
  h().malloc(8);
  void* const elsewhere = h().malloc(40);
  h().free(x);
  h().free(y);  // the bin holds y, then x
  *static_cast<void**>(y) = chunk_of(elsewhere);  // y's forward link now points at a chunk that does not point back
  EXPECT_DEATH(h().malloc(40), "");
}

TEST_F(HeapDeathTest, ACorruptedSizeListOrTreeLinkEndsTheProcess) {
  h().mode_flags = parameters.default_mode_flags & ~direct_map_flag;  // large blocks from segments
  // Two chunks of one size: a list of y then x, or x in the tree with y in its ring. Each forward
  // link then points at a chunk that does not point back. (All in the child: the heap stays sound.)
  auto corrupt_and_allocate = [this](word size) {
    void* const x = h().malloc(size);
    h().malloc(8);
    void* const y = h().malloc(size);
    h().malloc(8);
    void* const elsewhere = h().malloc(size);
    h().free(x);
    h().free(y);
    static_cast<void**>(x)[0] = chunk_of(elsewhere);
    static_cast<void**>(y)[0] = chunk_of(elsewhere);
    h().malloc(size);
  };
  EXPECT_DEATH(corrupt_and_allocate(1000), "");
  EXPECT_DEATH(corrupt_and_allocate(word{300} << 10), "");
}

TEST_F(HeapDeathTest, APowerOfTwoObjectSizeThatDoesNotDivideTheTargetEndsTheProcess) {
  void* const below = h().malloc(100);
  void* const block = h().malloc(36);
  h().malloc(8);
  h().free(below);
  word received = 0;
  EXPECT_DEATH(h().allocation_command(EXPAND_BWD, 8, 60, 60, &received, block), "");
  EXPECT_NE(h().allocation_command(EXPAND_BWD, 8, 64, 64, &received, block).first, nullptr);
}

}  // namespace
}  // namespace halyx::container::test
