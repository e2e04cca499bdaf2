// The stores behind a node table: what a reader holds stays good while the
// stores grow, and lists that outgrow their room keep their ids in order.
#include "foundation/packed_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorsa {
namespace {

std::vector<uint32_t> Ids(const ChildLists& lists, const ChildLists::List& list) {
  const std::span<const uint32_t> ids = lists.Of(list);
  return {ids.begin(), ids.end()};
}

TEST(ByteArena, PiecesNeverMoveAndNoneLiesAtPositionZero) {
  ByteArena arena;
  EXPECT_EQ(arena.Add(std::string_view()), 0u) << "nothing to store";
  const uint32_t first = arena.Add("first");
  ASSERT_NE(first, 0u);
  const std::string_view held = arena.Text(first, 5);
  // Enough to fill several blocks, and one piece larger than a block's quarter.
  const std::string big(ByteArena::kBlockBytes / 2, 'b');
  const uint32_t large = arena.Add(big);
  for (int i = 0; i < 5000; ++i) arena.Add(std::string(500, static_cast<char>('a' + i % 26)));
  const uint32_t last = arena.Add("last");
  EXPECT_EQ(held.data(), arena.Text(first, 5).data());
  EXPECT_EQ(held, "first");
  EXPECT_EQ(arena.Text(large, big.size()), big);
  EXPECT_EQ(arena.Text(last, 4), "last");
  EXPECT_GE(arena.reserved(), arena.used());
}

TEST(ChildLists, ListsGrowApartAndKeepTheirOrder) {
  ChildLists lists;
  ChildLists::List a, b;
  // Appending to two lists in turns moves each as it outgrows its room.
  for (uint32_t i = 0; i < 100; ++i) {
    ASSERT_TRUE(lists.Append(a, i));
    ASSERT_TRUE(lists.Append(b, 1000 + i));
  }
  std::vector<uint32_t> wantA(100), wantB(100);
  for (uint32_t i = 0; i < 100; ++i) {
    wantA[i] = i;
    wantB[i] = 1000 + i;
  }
  EXPECT_EQ(Ids(lists, a), wantA);
  EXPECT_EQ(Ids(lists, b), wantB);
  EXPECT_GT(lists.unused(), 0u) << "the rooms left behind are counted";

  // A part of a list assigned to it moves down in place; a longer list
  // taken from its own ids moves out first.
  const std::span<const uint32_t> tail = lists.Of(a).subspan(90);
  ASSERT_TRUE(lists.Assign(a, tail));
  EXPECT_EQ(Ids(lists, a), (std::vector<uint32_t>{90, 91, 92, 93, 94, 95, 96, 97, 98, 99}));
  ChildLists::List c;
  ASSERT_TRUE(lists.Assign(c, lists.Of(b)));
  ASSERT_TRUE(lists.Assign(b, lists.Of(c).subspan(0, 3)));
  EXPECT_EQ(Ids(lists, b), (std::vector<uint32_t>{1000, 1001, 1002}));
  EXPECT_EQ(Ids(lists, c), wantB);

  ChildLists::List reserved;
  ASSERT_TRUE(lists.Reserve(reserved, 3));
  const size_t words = lists.words();
  for (uint32_t i = 0; i < 3; ++i) lists.Append(reserved, i);
  EXPECT_EQ(lists.words(), words) << "reserved room is used in place";
  EXPECT_TRUE(lists.Of(ChildLists::List{}).empty());
}

TEST(BlockArray, BlocksAreMadeWhenWrittenAndClearedWhenGivenUp) {
  BlockArray<uint64_t> array;
  array.Resize(3'000'000);
  EXPECT_EQ(array.BlockCount(), 0u);
  EXPECT_EQ(array.Peek(2'999'999), nullptr);
  array.Slot(2'999'999) = 7;
  uint64_t* held = &array.Slot(2'999'999);
  array.Slot(5) = 9;
  array.Slot(10) = 4;
  EXPECT_EQ(array.BlockCount(), 2u) << "a sparse range costs the blocks it touches";
  array.Resize(4'000'000);
  EXPECT_EQ(held, array.Peek(2'999'999)) << "growing moves nothing";
  array.Resize(6);
  EXPECT_EQ(array.BlockCount(), 1u);
  array.Resize(100);
  EXPECT_EQ(*array.Peek(5), 9u);
  EXPECT_EQ(*array.Peek(10), 0u) << "a slot given up comes back empty";
}

}  // namespace
}  // namespace vorsa
